#include "shell/plugins/fs_plugin.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fs_util.hpp"
#include "core/text.hpp"
#include "shell/plugins/plugin_router.hpp"

namespace marvolt::shell::plugins {

namespace fs = std::filesystem;

namespace {

// Resolves symbolic links of the part that exists, so that a link inside the scope cannot
// lead outside it.
fs::path real_path(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

bool is_within(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

AppError fs_io_error(const fs::path& p, const std::error_code& ec) {
  return AppError::io(fmt::format("{}: {}", p.string(), ec.message()));
}

Result<fs::path> path_arg(const FsScope& scope, const json& args) {
  const std::string raw = MV_TRY(arg_text(args, "path"));
  return scope.resolve(raw);
}

Result<std::string> read_bytes(const fs::path& p) {
  auto r = read_file(p);
  if (!r) return fail(AppError::io(fmt::format("{}: {}", p.string(), r.error().message())));
  return std::move(*r);
}

AppError out_of_scope(const std::string& raw) {
  return AppError::validation(fmt::format("path not allowed by the file-system scope: {}", raw));
}

// The resolved path has no link in its existing part; a link met now is one that led nowhere
// when it was resolved (or was put there since), so where it leads was never checked.
Result<void> refuse_links(const fs::path& p, const std::string& raw) {
  fs::path prefix;
  for (const auto& part : p) {
    prefix /= part;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) return {};  // nothing below exists yet
    if (S_ISLNK(st.st_mode)) return fail(out_of_scope(raw));
  }
  return {};
}

// The path of every write: resolved in the scope, with no link anywhere on it.
struct WriteTarget {
  fs::path path;
  std::string raw;  // as the page gave it, for the refusal
};
Result<WriteTarget> write_path_arg(const FsScope& scope, const json& args) {
  std::string raw = MV_TRY(arg_text(args, "path"));
  fs::path p = MV_TRY(scope.resolve(raw));
  MV_TRYV(refuse_links(p, raw));
  return WriteTarget{std::move(p), std::move(raw)};
}

// Opens the last part without following a link, so nothing put there since the check leads
// the bytes out of the scope.
Result<json> write_bytes(const WriteTarget& target, std::string_view bytes) {
  const fs::path& p = target.path;
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ELOOP) return fail(out_of_scope(target.raw));
    return fail(AppError::io(fmt::format("{}: {}", p.string(), errno_text(errno))));
  }
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) return fail(AppError::io(fmt::format("{}: cannot write the file", p.string())));
  return json(nullptr);
}

}  // namespace

void FsScope::allow_tree(const fs::path& dir) {
  std::lock_guard lock(mutex_);
  trees_.push_back(real_path(dir));
}

void FsScope::allow_path(const fs::path& path) {
  std::lock_guard lock(mutex_);
  paths_.push_back(real_path(path));
}

Result<fs::path> FsScope::resolve(const std::string& path) const {
  const fs::path p(path);
  if (!p.is_absolute()) return fail(AppError::validation(fmt::format("path not allowed (not absolute): {}", path)));
  const fs::path real = real_path(p);
  std::lock_guard lock(mutex_);
  for (const auto& root : trees_)
    if (is_within(real, root)) return real;
  for (const auto& allowed : paths_)
    if (real == allowed || real.parent_path() == allowed) return real;
  return fail(out_of_scope(path));
}

void register_fs_plugin(PluginRouter& router, std::shared_ptr<FsScope> scope) {
  router.add_blocking("fs", "read_text_file", [scope](const json& args) -> Result<json> {
    const fs::path p = MV_TRY(path_arg(*scope, args));
    return json(MV_TRY(read_bytes(p)));
  });
  router.add_blocking("fs", "read_file", [scope](const json& args) -> Result<json> {
    const fs::path p = MV_TRY(path_arg(*scope, args));
    const std::string bytes = MV_TRY(read_bytes(p));
    json out = json::array();
    for (unsigned char c : bytes) out.push_back(c);
    return out;
  });
  router.add_blocking("fs", "write_text_file", [scope](const json& args) -> Result<json> {
    const WriteTarget target = MV_TRY(write_path_arg(*scope, args));
    const std::string contents = MV_TRY(arg_text(args, "contents"));
    return write_bytes(target, contents);
  });
  router.add_blocking("fs", "write_file", [scope](const json& args) -> Result<json> {
    const WriteTarget target = MV_TRY(write_path_arg(*scope, args));
    const auto it = args.find("contents");
    if (it == args.end() || !it->is_array())
      return fail(AppError::validation("missing byte array argument `contents`"));
    std::string bytes;
    for (const auto& b : *it) {
      if (!b.is_number_unsigned() || b.get<uint64_t>() > 255)
        return fail(AppError::validation("`contents` must hold bytes"));
      bytes.push_back(static_cast<char>(b.get<uint64_t>()));
    }
    return write_bytes(target, bytes);
  });
  router.add_blocking("fs", "exists", [scope](const json& args) -> Result<json> {
    const fs::path p = MV_TRY(path_arg(*scope, args));
    std::error_code ec;
    return json(fs::exists(p, ec));
  });
  router.add_blocking("fs", "read_dir", [scope](const json& args) -> Result<json> {
    const fs::path p = MV_TRY(path_arg(*scope, args));
    std::error_code ec;
    fs::directory_iterator it(p, ec);
    if (ec) return fail(fs_io_error(p, ec));
    json out = json::array();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail(fs_io_error(p, ec));
      std::error_code tec;
      out.push_back(json{{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(tec)},
                         {"isFile", it->is_regular_file(tec)}});
    }
    return out;
  });
  // mkdir and remove: one form for a single entry, one for a whole tree.
  // mkdir makes folders where no link may lead; remove takes a link itself, never its target.
  using DirOp = void (*)(const fs::path&, std::error_code&);
  const auto add_dir_op = [&](const char* op, DirOp single, DirOp recursive, bool creates) {
    router.add_blocking("fs", op, [scope, single, recursive, creates](const json& args) -> Result<json> {
      const fs::path p = creates ? MV_TRY(write_path_arg(*scope, args)).path : MV_TRY(path_arg(*scope, args));
      std::error_code ec;
      (arg_flag(args, "recursive") ? recursive : single)(p, ec);
      if (ec) return fail(fs_io_error(p, ec));
      return json(nullptr);
    });
  };
  add_dir_op(
      "mkdir", [](const fs::path& p, std::error_code& ec) { fs::create_directory(p, ec); },
      [](const fs::path& p, std::error_code& ec) { fs::create_directories(p, ec); }, true);
  add_dir_op(
      "remove", [](const fs::path& p, std::error_code& ec) { fs::remove(p, ec); },
      [](const fs::path& p, std::error_code& ec) { fs::remove_all(p, ec); }, false);
}

}  // namespace marvolt::shell::plugins
