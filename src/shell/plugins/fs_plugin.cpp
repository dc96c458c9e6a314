#include "shell/plugins/fs_plugin.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/fs_util.hpp"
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

Result<json> write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(AppError::io(fmt::format("{}: cannot write the file", p.string())));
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
  return fail(AppError::validation(fmt::format("path not allowed by the file-system scope: {}", path)));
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
    const fs::path p = MV_TRY(path_arg(*scope, args));
    const std::string contents = MV_TRY(arg_text(args, "contents"));
    return write_bytes(p, contents);
  });
  router.add_blocking("fs", "write_file", [scope](const json& args) -> Result<json> {
    const fs::path p = MV_TRY(path_arg(*scope, args));
    const auto it = args.find("contents");
    if (it == args.end() || !it->is_array())
      return fail(AppError::validation("missing byte array argument `contents`"));
    std::string bytes;
    for (const auto& b : *it) {
      if (!b.is_number_unsigned() || b.get<uint64_t>() > 255)
        return fail(AppError::validation("`contents` must hold bytes"));
      bytes.push_back(static_cast<char>(b.get<uint64_t>()));
    }
    return write_bytes(p, bytes);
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
  using DirOp = void (*)(const fs::path&, std::error_code&);
  const auto add_dir_op = [&](const char* op, DirOp single, DirOp recursive) {
    router.add_blocking("fs", op, [scope, single, recursive](const json& args) -> Result<json> {
      const fs::path p = MV_TRY(path_arg(*scope, args));
      std::error_code ec;
      (arg_flag(args, "recursive") ? recursive : single)(p, ec);
      if (ec) return fail(fs_io_error(p, ec));
      return json(nullptr);
    });
  };
  add_dir_op(
      "mkdir", [](const fs::path& p, std::error_code& ec) { fs::create_directory(p, ec); },
      [](const fs::path& p, std::error_code& ec) { fs::create_directories(p, ec); });
  add_dir_op(
      "remove", [](const fs::path& p, std::error_code& ec) { fs::remove(p, ec); },
      [](const fs::path& p, std::error_code& ec) { fs::remove_all(p, ec); });
}

}  // namespace marvolt::shell::plugins
