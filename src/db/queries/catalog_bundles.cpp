/*
 * Turns the JSON bundle stored for a set into link rows and install state, and answers the
 * listings around that. Import and reinstall share one path: find_bundle reads the text with its
 * version, read_payload proves it parses, and write_bundle hands the same text to the engine
 * inside one transaction. Uninstall changes only the set's own row, so a later import adds just
 * the links that are missing. The preview writes nothing: it parses the bundle and looks its ids
 * up in the local tables.
 */
#include "db/queries/catalog_bundles.hpp"

#include <map>

#include <fmt/format.h>

#include "core/json_tree.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

namespace {

// Text and version come from the same row read, so the version recorded after an import is the one
// whose links were written.
struct StoredBundle {
  std::string bundle_json;
  int32_t catalog_version = 0;
};

// One dance's vivencia line, as the preview collects them.
struct BundlePreviewLinea {
  std::string danza_id;
  int32_t linea_vivencia_id = 0;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::StoredBundle, bundle_json, catalog_version);
MV_ROW(marvolt::db::BundlePreviewLinea, danza_id, linea_vivencia_id);

namespace marvolt::db {
namespace {

// An empty optional means that no bundle is stored, apart from a failed query; each caller decides
// whether that is an error.
Result<std::optional<StoredBundle>> find_bundle(Connection& c, std::string_view elenco_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM catalog_bundle WHERE elenco_id = ?1", column_list<StoredBundle>());
  return query_optional(c, sql, read_row<StoredBundle>, elenco_id);
}

AppError no_bundle(std::string_view elenco_id) {
  return AppError::not_found(fmt::format("No catalog bundle found for elenco_id '{}'", elenco_id));
}

Result<BundlePayload> read_payload(std::string_view elenco_id, const std::string& text) {
  auto doc = parse_json(text);
  // A syntax error is wrapped in the codec's result type, so the one check below answers both
  // malformed JSON and JSON of the wrong shape.
  auto payload = doc ? codec::read<BundlePayload>(*doc) : codec::ReadResult<BundlePayload>(std::unexpected(doc.error()));
  if (!payload)
    return fail(AppError::database(fmt::format("Failed to parse bundle_json for '{}': {}", elenco_id, payload.error())));
  return std::move(*payload);
}

// The links of one list, inserted in list order by the engine straight from the stored text,
// which has already been read as a bundle; answers the number of new rows (an id linked already,
// or listed twice, adds none).
Result<int32_t> insert_links(Connection& c, std::string_view sql, std::string_view elenco_id,
                             const std::string& bundle_json) {
  return static_cast<int32_t>(MV_TRY(execute(c, sql, elenco_id, bundle_json)));
}

// Immediate takes the write lock at the start, before the first insert. Links, install mark and
// applied version stand or fall together.
Result<BundleImportResult> write_bundle(Connection& c, std::string_view elenco_id, const StoredBundle& stored) {
  return in_transaction(
      c,
      [&]() -> Result<BundleImportResult> {
        BundleImportResult out{std::string(elenco_id), 0, 0};
        // The paths '$.danzaIds' and '$.cancionIds' must match the camel-case keys BundlePayload
        // is read with, since json_each gives no rows for a path it does not find. With danzaIds
        // ["a","b","a"] and "b" linked already, danzas_linked is 1.
        out.danzas_linked = MV_TRY(insert_links(c,
                                                "INSERT OR IGNORE INTO elenco_danza (elenco_id, danza_id) "
                                                "SELECT ?1, value FROM json_each(?2, '$.danzaIds') ORDER BY key",
                                                elenco_id, stored.bundle_json));
        out.canciones_linked = MV_TRY(insert_links(c,
                                                   "INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) "
                                                   "SELECT ?1, value FROM json_each(?2, '$.cancionIds') ORDER BY key",
                                                   elenco_id, stored.bundle_json));
        MV_TRY(execute(c, "UPDATE elenco SET is_installed = 1, uninstalled_at = NULL WHERE id = ?1", elenco_id));
        // An unchanged version leaves the bundle's large row unwritten.
        MV_TRY(execute(c,
                       "UPDATE catalog_bundle SET applied_version = ?1 WHERE elenco_id = ?2 AND applied_version IS NOT ?1",
                       stored.catalog_version, elenco_id));
        return out;
      },
      Transaction::Kind::Immediate);
}

// The bundle is read and parsed before the transaction, so an apply committing meanwhile does
// not change what this import links or records.
Result<BundleImportResult> import_stored(Connection& c, std::string_view elenco_id, const StoredBundle& stored) {
  // Only the success of the parse counts here; the lists themselves are dropped, because the
  // inserts read the text again through json_each.
  MV_TRY(read_payload(elenco_id, stored.bundle_json));
  return write_bundle(c, elenco_id, stored);
}

std::string json_text_list(const std::vector<std::string>& ids) { return json(ids).dump(); }

// The first placeholder takes the columns, the second an extra condition or nothing. Both must use
// the alias e. NULLS LAST is needed because SQLite otherwise sorts NULL first.
constexpr const char* kInstalledElencosSql =
    "SELECT {} FROM elenco e WHERE e.eliminado = 0 AND e.is_installed = 1{} "
    "ORDER BY e.tipo, e.etiqueta NULLS LAST, e.nombre";

}  // namespace

Result<BundleImportResult> import_catalog_bundle(Connection& c, std::string_view elenco_id) {
  const auto stored = MV_TRY(find_bundle(c, elenco_id));
  if (!stored) return fail(no_bundle(elenco_id));
  return import_stored(c, elenco_id, *stored);
}

Result<void> uninstall_catalog_bundle(Connection& c, std::string_view elenco_id) {
  const std::string tipo = MV_TRY(query_scalar<std::string>(c, "SELECT tipo FROM elenco WHERE id = ?1", elenco_id));
  // Checked before the update, so a set of another kind keeps its state.
  if (tipo != "escuela" && tipo != "comunidad")
    return fail(AppError::validation(fmt::format(
        "No se puede desinstalar un elenco de tipo '{}'. Solo escuela y comunidad pueden desinstalarse.", tipo)));
  MV_TRY(execute(c, "UPDATE elenco SET is_installed = 0, uninstalled_at = datetime('now') WHERE id = ?1",
                 elenco_id));
  return {};
}

Result<void> reinstall_catalog_bundle(Connection& c, std::string_view elenco_id) {
  const auto stored = MV_TRY(find_bundle(c, elenco_id));
  // The import sets the installed mark itself. Without a bundle only the mark changes, and that is
  // no error here, unlike in import_catalog_bundle.
  if (stored) {
    MV_TRY(import_stored(c, elenco_id, *stored));
    return {};
  }
  MV_TRY(execute(c, "UPDATE elenco SET is_installed = 1, uninstalled_at = NULL WHERE id = ?1", elenco_id));
  return {};
}

// The left join keeps a bundle whose set has no elenco row: its name and author are then empty,
// and COALESCE turns the missing mark into not installed.
Result<std::vector<AvailableBundle>> list_available_bundles(Connection& c) {
  return query(c,
               "SELECT cb.elenco_id, cb.catalog_version, cb.tipo, e.nombre, e.autor_nombre, cb.downloaded_at, "
               "cb.applied_version, COALESCE(e.is_installed, 0) <> 0 AS installed FROM catalog_bundle cb "
               "LEFT JOIN elenco e ON cb.elenco_id = e.id ORDER BY cb.downloaded_at DESC",
               read_row<AvailableBundle>);
}

Result<BundlePreview> preview_catalog_bundle(Connection& c, std::string_view elenco_id) {
  const auto text =
      MV_TRY(query_optional(c, "SELECT bundle_json FROM catalog_bundle WHERE elenco_id = ?1",
                            [](const Row& r) { return r.get<std::string>(0); }, elenco_id));
  if (!text) return fail(no_bundle(elenco_id));
  const BundlePayload payload = MV_TRY(read_payload(elenco_id, *text));

  BundlePreview out;
  auto elenco = MV_TRY(query_optional(
      c, "SELECT id, nombre, tipo, etiqueta, autor_nombre, descripcion_publica FROM elenco WHERE id = ?1",
      read_row<BundlePreviewElenco>, elenco_id));
  // The bundle alone is not enough for a preview, since the set's name and description come from
  // its elenco row.
  if (!elenco) return fail(AppError::not_found(fmt::format("Elenco '{}' not found in local database", elenco_id)));
  out.elenco = std::move(*elenco);

  if (!payload.danza_ids.empty()) {
    static const std::string danzas_sql = fmt::format(
        "SELECT {} FROM danza WHERE id IN (SELECT value FROM json_each(?1))", column_list<BundlePreviewDanza>());
    out.danzas = MV_TRY(query(c, danzas_sql, read_row<BundlePreviewDanza>, json_text_list(payload.danza_ids)));
  }
  if (!out.danzas.empty()) {
    std::vector<std::string> found;
    // Maps a dance id to its position in out.danzas, so that each line row finds its dance without
    // a search. With dances d7 and d2, a row (d2, 4) appends 4 to out.danzas[1].
    std::map<std::string, size_t> at;
    found.reserve(out.danzas.size());
    for (size_t i = 0; i < out.danzas.size(); ++i) {
      found.push_back(out.danzas[i].id);
      at.emplace(out.danzas[i].id, i);
    }
    // The order by linea_vivencia_id leaves each dance's lines ascending.
    static const std::string lineas_sql = fmt::format(
        "SELECT {} FROM danza_linea_vivencia WHERE danza_id IN (SELECT value FROM json_each(?1)) "
        "ORDER BY danza_id, linea_vivencia_id",
        column_list<BundlePreviewLinea>());
    MV_TRYV(for_each_row(
        c, lineas_sql,
        [&](const Row& r) {
          const auto linea = read_row<BundlePreviewLinea>(r);
          if (auto it = at.find(linea.danza_id); it != at.end())
            out.danzas[it->second].lineas_vivencia.push_back(linea.linea_vivencia_id);
        },
        json_text_list(found)));
  }
  if (!payload.cancion_ids.empty()) {
    // The role test belongs in the join condition: in WHERE it would drop the songs without a
    // principal artist, which now appear with artista empty.
    out.canciones = MV_TRY(query(
        c,
        "SELECT c.id, c.titulo, a.nombre AS artista, c.album FROM cancion c "
        "LEFT JOIN cancion_artista ca ON ca.cancion_id = c.id AND ca.rol = 'principal' "
        "LEFT JOIN artista a ON a.id = ca.artista_id WHERE c.id IN (SELECT value FROM json_each(?1))",
        read_row<BundlePreviewCancion>, json_text_list(payload.cancion_ids)));
  }
  // Counts the rows found, not the ids listed: a bundle naming 5 dances of which 3 are held here
  // gives 3.
  out.danza_count = static_cast<int32_t>(out.danzas.size());
  out.cancion_count = static_cast<int32_t>(out.canciones.size());
  return out;
}

// The filter's value is bound, and only fixed text is formatted into the statement.
Result<std::vector<ElencoRow>> list_installed_elencos(Connection& c, const std::optional<std::string>& tipo) {
  if (!tipo) return query(c, fmt::format(kInstalledElencosSql, ELENCO_COLUMNS, ""), read_row<ElencoRow>);
  return query(c, fmt::format(kInstalledElencosSql, ELENCO_COLUMNS, " AND e.tipo = ?1"), read_row<ElencoRow>, *tipo);
}

// Columns are matched to DanzaOrigin by position (e.id fills elenco_id), so their order must
// follow the record's. The inner join gives nothing for a dance without a first source, while an
// uninstalled set is still answered, with its mark false.
Result<std::optional<DanzaOrigin>> get_danza_origin(Connection& c, std::string_view danza_id) {
  return query_optional(c,
                        "SELECT e.id, e.nombre, e.tipo, e.autor_nombre, e.is_installed <> 0 FROM danza d "
                        "JOIN elenco e ON d.primera_fuente_elenco_id = e.id WHERE d.id = ?1 AND d.is_canonical = 0",
                        read_row<DanzaOrigin>, danza_id);
}

}  // namespace marvolt::db
