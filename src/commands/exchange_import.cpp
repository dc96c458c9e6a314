#include "commands/exchange_import.hpp"

#include <fmt/format.h>

#include "commands/acting_user.hpp"
#include "core/fs_util.hpp"
#include "core/text.hpp"
#include "db/queries/archivos_audio.hpp"
#include "dispatch/command_table.hpp"
#include "import/exchange_documents.hpp"
#include "import/exchange_import.hpp"

namespace marvolt::commands {

namespace {

// The answer with its kind first.
json tagged(std::string_view type, const json& fields) {
  json out = json::object();
  out["type"] = type;
  for (const auto& [key, value] : fields.items()) out[key] = value;
  return out;
}

}  // namespace

Result<json> import_biodanza_file(db::DbPool& pool, std::string usuario_id, std::string file_path) {
  const std::string owner = MV_TRY(require_acting_user(usuario_id));
  auto text = read_file(file_path);
  if (!text) return fail(AppError::io(fmt::format("Failed to read .biodanza file: {}", text.error())));
  if (!is_valid_utf8(*text))
    return fail(AppError::io("Failed to read .biodanza file: stream did not contain valid UTF-8"));
  const auto elenco = import::is_elenco_document(*text);
  if (!elenco) return fail(AppError::validation(fmt::format("Invalid .biodanza format: {}", elenco.error())));

  // Everything is read before the first write, so a refused document writes nothing.
  if (*elenco) {
    auto doc = import::parse_elenco_document(*text);
    if (!doc) return fail(AppError::validation(fmt::format("Invalid elenco .biodanza format: {}", doc.error())));
    return transact(pool, [&](db::Connection& c) -> Result<json> {
      auto catalog = MV_TRY(import::load_exchange_catalog(c));
      return tagged("Elenco", codec::write(MV_TRY(import::import_elenco_document(c, *doc, owner, catalog))));
    });
  }
  auto doc = import::parse_session_document(*text);
  if (!doc) return fail(AppError::validation(fmt::format("Invalid .biodanza format: {}", doc.error())));
  return transact(pool, [&](db::Connection& c) -> Result<json> {
    auto catalog = MV_TRY(import::load_exchange_catalog(c));
    return tagged("Session", codec::write(MV_TRY(import::import_session_document(c, *doc, owner, catalog))));
  });
}

Result<import::PackageImportResult> import_biodanza_zip(db::DbPool& pool, std::string usuario_id,
                                                        std::string file_path, bool recreate_collections) {
  const std::string owner = MV_TRY(require_acting_user(usuario_id));
  return import::import_exchange_package(pool, owner, file_path, recreate_collections);
}

void register_exchange_import(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::import")
      .sync("import_biodanza_file", import_biodanza_file, {"usuarioId", "filePath"})
      .sync("import_biodanza_zip", import_biodanza_zip, {"usuarioId", "filePath", "recreateCollections"});
}

}  // namespace marvolt::commands
