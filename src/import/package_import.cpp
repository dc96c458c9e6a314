/*
 * Imports an exchange package into the database: its session documents first, then, on request,
 * the collections listed in its index. The package is opened and its entries are selected before a
 * connection is taken; all rows are then written in one transaction. Each imported document adds
 * its package id and its new local id to a map, which the collection step uses to link sessions,
 * so the documents have to come first.
 */
#include "import/package_import.hpp"

#include <fmt/format.h>

#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "db/outbox.hpp"
#include "db/queries/colecciones.hpp"
#include "log/log.hpp"

namespace marvolt::import {

namespace {

constexpr std::string_view kDocumentEnding = ".biodanza";
constexpr const char* kDefaultColeccionName = "Importada";

// Other files in the package and entries with a hostile name are passed over without an error.
bool is_session_entry(std::string_view name) {
  return name.size() >= kDocumentEnding.size() && name.ends_with(kDocumentEnding) && !is_hostile_entry_name(name);
}

// The index as one JSON value (a repeated key keeps its last value); none when it is missing
// or no JSON. A limit passed while inflating it is the answer.
Result<std::optional<json>> read_index(ExchangePackage& package) {
  const auto at = package.find("index.json");
  if (!at) return std::optional<json>();
  auto text = package.read(*at);
  if (!text) {
    // Only a validation error, such as a passed limit, stops the import; any other read failure
    // counts as a missing index.
    if (text.error().kind() == AppError::Kind::Validation) return fail(text.error());
    return std::optional<json>();
  }
  auto value = parse_json(*text);
  if (!value) return std::optional<json>();
  collapse_duplicate_keys(*value, true);
  return std::optional<json>(std::move(*value));
}

// Null for a missing key or a value that is no object. The pointer leads into the given object and
// is valid only as long as that is.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

// Collections are always inserted anew, without a search for one of the same name, so a second
// import of the package adds them again. The count includes subcollections: one collection with
// two of them gives 3.
Result<uint32_t> recreate_collections_from_index(db::Connection& c, std::string_view usuario_id, const json& index,
                                                 const SessionMap& sessions) {
  const json* colecciones = member(index, "colecciones");
  if (!colecciones || !colecciones->is_array()) return 0u;
  uint32_t created = 0;
  for (const json& entry : *colecciones) {
    const json* coleccion = member(entry, "coleccion");
    // An entry without its collection object is skipped, along with its sessions and
    // subcollections.
    if (!coleccion) continue;
    db::CreateColeccionInput top;
    top.nombre = text_member(*coleccion, "nombre").value_or(kDefaultColeccionName);
    top.descripcion = text_member(*coleccion, "descripcion");
    const db::Coleccion made = MV_TRY(db::insert_coleccion(c, top, usuario_id));
    ++created;
    if (const json* sueltas = member(entry, "sesiones_sueltas"); sueltas && sueltas->is_array() && !sessions.empty())
      for (const json& item : *sueltas) {
        const auto found = sessions.find(text_member(item, "id").value_or(""));
        // Sessions that are listed in the index but were not imported from this package are left
        // out.
        if (found != sessions.end()) MV_TRYV(db::link_sesion_to_coleccion(c, made.id, found->second));
      }
    if (const json* subs = member(entry, "subcollections"); subs && subs->is_array())
      for (const json& item : *subs) {
        db::CreateColeccionInput sub;
        sub.nombre = text_member(item, "nombre").value_or(kDefaultColeccionName);
        // The parent's new local id ties the subcollection to it, which is why the parent is
        // inserted first.
        sub.coleccion_padre_id = made.id;
        MV_TRY(db::insert_coleccion(c, sub, usuario_id));
        ++created;
      }
  }
  return created;
}

Result<PackageImportResult> import_exchange_package(db::DbPool& pool, std::string_view usuario_id,
                                                    const std::string& file_path, bool recreate_collections,
                                                    const PackageLimits& limits) {
  ExchangePackage package = MV_TRY(ExchangePackage::open(file_path, limits));
  // The index matters only for the collections.
  const std::optional<json> index = recreate_collections ? MV_TRY(read_index(package)) : std::nullopt;
  // Only positions are gathered here; the texts are read one at a time during the import.
  std::vector<uint64_t> documents;
  for (uint64_t i = 0; i < package.entry_count(); ++i) {
    const auto name = package.entry_name(i);
    if (name && is_session_entry(*name)) documents.push_back(i);
  }

  auto conn = MV_TRY(pool.get());
  return db::in_transaction(*conn, [&]() -> Result<PackageImportResult> {
    db::Connection& c = *conn;
    // Every row of the package is recorded through one outbox batch.
    db::OutboxBatch outbox(c);
    ExchangeCatalog catalog = MV_TRY(load_exchange_catalog(c));
    PackageImportResult result;
    SessionMap sessions;
    for (const uint64_t at : documents) {
      // One entry's text at a time, released before the next.
      const std::string text = MV_TRY(package.read(at));
      // Text that is not UTF-8 ends the whole import with an error, while a document that merely
      // does not parse is skipped below.
      if (!is_valid_utf8(text)) return fail(AppError::io("ZIP entry read error: stream did not contain valid UTF-8"));
      const auto doc = parse_session_document(text);
      if (!doc) continue;
      SessionImportResult imported = MV_TRY(import_session_document(c, *doc, usuario_id, catalog));
      // If two documents carry the same id, both are imported and the collections link to the
      // later one.
      sessions.insert_or_assign(doc->sesion.id, imported.sesion_id);
      result.sessions.push_back(std::move(imported));
    }
    result.total_imported = static_cast<uint32_t>(result.sessions.size());
    // The index is empty when collections were not asked for or it could not be read; the count
    // then keeps its default.
    if (index) result.collections_created = MV_TRY(recreate_collections_from_index(c, usuario_id, *index, sessions));
    return result;
  });
}

}  // namespace marvolt::import
