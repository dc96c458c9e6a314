#include "commands/exchange_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "commands/acting_user.hpp"
#include "core/text.hpp"
#include "db/queries/archivos_audio.hpp"
#include "dispatch/command_table.hpp"
#include "import/exchange_documents.hpp"
#include "import/exchange_import.hpp"
#include "import/package_reader.hpp"

namespace marvolt::commands {

namespace {

// The answer with its kind first.
json tagged(std::string_view type, const json& fields) {
  json out = json::object();
  out["type"] = type;
  for (const auto& [key, value] : fields.items()) out[key] = value;
  return out;
}

AppError read_failure(int err) {
  return AppError::io(fmt::format("Failed to read .biodanza file: {}", std::strerror(err)));
}

// A document is never larger than one entry of a package may inflate to.
constexpr uint64_t kMaxDocumentBytes = import::PackageLimits{}.max_entry_bytes;

AppError too_large() {
  return AppError::validation(fmt::format(".biodanza file is too large (max {} bytes)", kMaxDocumentBytes));
}

Result<void> check_document_file(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return fail(AppError::validation(".biodanza file is not a regular file"));
  if (static_cast<uint64_t>(st.st_size) > kMaxDocumentBytes) return fail(too_large());
  return {};
}

// The whole document, read only from a regular file within the bound. The path is looked at
// before it is opened, and opened without waiting, so a pipe or a device never holds the read;
// the open file is looked at again in case the path changed in between, and a file that grows
// while it is read is held to the same bound.
Result<std::string> read_document(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(read_failure(errno));
  MV_TRYV(check_document_file(st));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(read_failure(errno));
  auto read_all = [&]() -> Result<std::string> {
    if (::fstat(fd, &st) != 0) return fail(read_failure(errno));
    MV_TRYV(check_document_file(st));
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(read_failure(errno));
      }
      if (n == 0) return out;
      if (out.size() + static_cast<uint64_t>(n) > kMaxDocumentBytes) return fail(too_large());
      out.append(buf, static_cast<size_t>(n));
    }
  };
  auto text = read_all();
  ::close(fd);
  return text;
}

std::function<void()> package_import_gate;

}  // namespace

void set_package_import_gate(std::function<void()> gate) { package_import_gate = std::move(gate); }

Result<json> import_biodanza_file(db::DbPool& pool, std::string usuario_id, std::string file_path) {
  const std::string owner = MV_TRY(require_acting_user(usuario_id));
  auto text = MV_TRY(read_document(file_path));
  if (!is_valid_utf8(text))
    return fail(AppError::io("Failed to read .biodanza file: stream did not contain valid UTF-8"));
  const auto elenco = import::is_elenco_document(text);
  if (!elenco) return fail(AppError::validation(fmt::format("Invalid .biodanza format: {}", elenco.error().message())));

  // Everything is read before the first write, so a refused document writes nothing.
  if (*elenco) {
    auto doc = import::parse_elenco_document(text);
    if (!doc) return fail(AppError::validation(fmt::format("Invalid elenco .biodanza format: {}", doc.error().message())));
    return transact(pool, [&](db::Connection& c) -> Result<json> {
      auto catalog = MV_TRY(import::load_exchange_catalog(c));
      return tagged("Elenco", codec::write(MV_TRY(import::import_elenco_document(c, *doc, owner, catalog))));
    });
  }
  auto doc = import::parse_session_document(text);
  if (!doc) return fail(AppError::validation(fmt::format("Invalid .biodanza format: {}", doc.error().message())));
  return transact(pool, [&](db::Connection& c) -> Result<json> {
    auto catalog = MV_TRY(import::load_exchange_catalog(c));
    return tagged("Session", codec::write(MV_TRY(import::import_session_document(c, *doc, owner, catalog))));
  });
}

Result<import::PackageImportResult> import_biodanza_zip(db::DbPool& pool, std::string usuario_id,
                                                        std::string file_path, bool recreate_collections) {
  const std::string owner = MV_TRY(require_acting_user(usuario_id));
  if (package_import_gate) package_import_gate();
  return import::import_exchange_package(pool, owner, file_path, recreate_collections);
}

void register_exchange_import(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::import")
      .async("import_biodanza_file", import_biodanza_file, {"usuarioId", "filePath"})
      .async("import_biodanza_zip", import_biodanza_zip, {"usuarioId", "filePath", "recreateCollections"});
}

}  // namespace marvolt::commands
