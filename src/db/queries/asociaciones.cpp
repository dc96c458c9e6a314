/*
 * Personal dance-song associations are created, revived, edited and removed in the table
 * `asociacion_danza_cancion`, while the set lists and page queries read associations with their
 * dance, song and origin set. Creation looks for an earlier row, writes, then puts the resulting
 * record in the outbox on the same connection; the note edit and the delete queue nothing
 * themselves. The reads work in two steps where dances need classifications: one statement fetches
 * the page's rows, then batched lookups keyed by dance id fill in the lists. SQL is assembled from
 * shared fragments whose column order has to agree with the field order declared in the header.
 */
#include "db/queries/asociaciones.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "db/queries/archivos_audio.hpp"
#include "db/queries/derived_ids.hpp"
#include "db/queries/soft_delete_mark.hpp"

namespace marvolt::db {

namespace {

// SQLite's extended result code for a UNIQUE constraint: 19 + (8 << 8) = 2067. A primary key clash
// has an extended code of its own, so it does not match this value.
constexpr int kUniqueViolation = 2067;

// The origin set of an association as an ElencoRef's columns, from its id on; a set gone from
// the left join keeps its id with empty name and type.
std::string origin_columns(std::string_view id, std::string_view alias) {
  // Yields five columns for the single `origen_elenco` field. With "adc.origen_elenco_id" and "e"
  // the text is "adc.origen_elenco_id, COALESCE(e.nombre, ''), COALESCE(e.tipo, ''), e.etiqueta,
  // NULL"; the closing NULL holds the place of the last column, so dropping it would shift each
  // column selected after it.
  return fmt::format("{0}, COALESCE({1}.nombre, ''), COALESCE({1}.tipo, ''), {1}.etiqueta, NULL", id, alias);
}

// The four classification lists of every dance on the page, in one statement each.
Result<void> attach_derived_classifications(Connection& c, std::vector<DerivedDanzaView>& rows,
                                            std::string_view idioma) {
  if (rows.empty()) return {};
  std::vector<std::string> ids;
  // One id is pushed per row, so a dance with both an official and a personal association is
  // listed twice. The results are maps by dance id, and both rows get the same lists.
  for (const auto& r : rows) ids.push_back(r.danza_id);
  auto lineas = MV_TRY(read_clasificaciones(c, Clasificacion::LineaVivencia, ids, idioma, LineasOrden::PrincipalPrimero));
  auto niveles = MV_TRY(read_clasificaciones(c, Clasificacion::Nivel, ids, idioma));
  auto fases = MV_TRY(read_clasificaciones(c, Clasificacion::FaseCurva, ids, idioma));
  auto agrupaciones = MV_TRY(read_clasificaciones(c, Clasificacion::Agrupacion, ids, idioma));
  // A dance without entries in a classification is missing from the map; it gets an empty list
  // rather than an error.
  auto names = [](const auto& map, const std::string& id) {
    auto it = map.find(id);
    return it == map.end() ? std::vector<std::string>{} : names_of(it->second);
  };
  for (auto& r : rows) {
    r.lineas_vivencia = names(lineas, r.danza_id);
    r.niveles = names(niveles, r.danza_id);
    r.fases_curva = names(fases, r.danza_id);
    r.agrupaciones = names(agrupaciones, r.danza_id);
  }
  return {};
}

// The returned name is formatted straight into the FROM clause, since a table or view name cannot
// be a bound parameter.
const char* view_of(AssociationScope scope) {
  return scope == AssociationScope::Visible ? "asociacion_visible" : "asociacion_no_instalada";
}

// The common select of the set lists; `set_name` is the expression of the origin set's name.
std::string list_sql(std::string_view set_name, std::string_view joins, std::string_view where) {
  // The inner joins drop an association whose dance or song is soft-deleted, even while the
  // association itself is live. The artist subquery gives NULL for a song with no principal
  // credit. All three arguments enter the SQL as raw text, so user values must go through
  // placeholders in `where` or `set_name` and be bound by the caller.
  return fmt::format(
      "SELECT a.id, a.danza_id, d.nombre, a.cancion_id, c.titulo, "
      "(SELECT art.nombre FROM cancion_artista ca JOIN artista art ON art.id = ca.artista_id "
      "WHERE ca.cancion_id = c.id AND ca.rol = 'principal' ORDER BY ca.orden LIMIT 1), "
      "c.duracion_segundos, a.notas_asociacion, a.origen_elenco_id, {}, a.created_at "
      "FROM asociacion_danza_cancion a "
      "JOIN danza d ON d.id = a.danza_id AND d.eliminado = 0 "
      "JOIN cancion c ON c.id = a.cancion_id AND c.eliminado = 0 {} "
      "WHERE {} ORDER BY a.created_at DESC",
      set_name, joins, where);
}

// Runs a statement built by `list_sql`, then adds the dances' lines with one more read for the
// whole list. An empty result returns before that read. Dances without lines keep the default
// empty vector, and line names are requested in "es" whatever the user's language.
Result<std::vector<AsociacionListItem>> load_list(Connection& c, const std::string& sql, const std::vector<Value>& args) {
  auto items = MV_TRY(query_values(c, sql, read_row<AsociacionListItem>, args));
  if (items.empty()) return items;
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.danza_id);
  const auto lineas =
      MV_TRY(read_clasificaciones(c, Clasificacion::LineaVivencia, ids, "es", LineasOrden::PrincipalPrimero));
  for (auto& i : items)
    if (auto it = lineas.find(i.danza_id); it != lineas.end()) i.danza_vivencias = as_lineas(it->second);
  return items;
}

}  // namespace

Result<std::optional<AsociacionDanzaCancion>> find_asociacion(Connection& c, std::string_view id) {
  // Built on the first call and reused, which works because the text depends only on the record's
  // column list and the id is bound.
  static const std::string sql =
      fmt::format("SELECT {} FROM asociacion_danza_cancion WHERE id = ?1", column_list<AsociacionDanzaCancion>());
  return query_optional(c, sql, read_row<AsociacionDanzaCancion>, std::string(id));
}

Result<AsociacionDanzaCancion> create_personal_asociacion(Connection& c, std::string_view danza_id,
                                                         std::string_view cancion_id, std::string_view usuario_id,
                                                         const std::optional<std::string>& elenco_id,
                                                         const std::optional<std::string>& notas,
                                                         const std::string& now) {
  // The unique index counts soft-deleted rows too: an association deleted on another device
  // comes back from the server marked deleted, and the user must still be able to make it.
  static const std::string existing_sql = fmt::format(
      "SELECT {} FROM asociacion_danza_cancion WHERE origen_tipo = 'personal' AND danza_id = ?1 "
      "AND cancion_id = ?2 AND origen_usuario_id = ?3",
      column_list<SoftDeleteMark>());
  auto existing = MV_TRY(query_optional(c, existing_sql, read_row<SoftDeleteMark>, std::string(danza_id),
                                        std::string(cancion_id), std::string(usuario_id)));
  // Only a live row is refused here. A soft-deleted one goes on to the update below, because
  // inserting beside it would break the unique index.
  if (existing && !existing->eliminado) return fail(AppError::validation(kDuplicateAssociation));

  AsociacionDanzaCancion record;
  if (existing) {
    // Reviving keeps the id, `created_at` and social count, and replaces the set and note with
    // those of this call. The row is then read back so that the returned and queued record carries
    // the stored values the caller never supplied.
    MV_TRY(execute(c,
                   "UPDATE asociacion_danza_cancion SET eliminado = 0, eliminado_at = NULL, origen_elenco_id = ?2, "
                   "notas_asociacion = ?3, updated_at = ?4 WHERE id = ?1",
                   existing->id, elenco_id, notas, now));
    auto revived = MV_TRY(find_asociacion(c, existing->id));
    if (!revived) return fail(no_rows());
    record = std::move(*revived);
  } else {
    // This record is returned and queued without being read back, so its literals have to agree
    // with the INSERT below: count 0, no collection reference, no proposer, and `now` for both
    // timestamps (?7 is used twice). Change one side and the outbox would differ from the table.
    record = AsociacionDanzaCancion{asociacion_personal_id(usuario_id, danza_id, cancion_id),
                                    std::string(danza_id), std::string(cancion_id),
                                    "personal",           elenco_id,             std::string(usuario_id),
                                    0,                    std::nullopt,          notas,
                                    std::nullopt,         now,                   now};
    auto inserted = execute(c,
                            "INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, "
                            "origen_elenco_id, origen_usuario_id, contador_social, coleccion_referencia, "
                            "notas_asociacion, musica_propuesta_por, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, 'personal', ?4, ?5, 0, NULL, ?6, NULL, ?7, ?7)",
                            record.id, record.danza_id, record.cancion_id, record.origen_elenco_id,
                            record.origen_usuario_id, record.notas_asociacion, now);
    if (!inserted) {
      // The extended code describes the connection's most recent failure, so it is read before
      // another statement runs. A unique clash gets the same validation error as the lookup above;
      // other failures pass through unchanged.
      if (c.extended_errcode() == kUniqueViolation) return fail(AppError::validation(kDuplicateAssociation));
      return fail(inserted.error());
    }
  }
  // A revived association is queued as Create too, just like a new one.
  MV_TRYV(enqueue_asociacion(c, record, SyncOperation::Create));
  return record;
}

// The id is the only condition, and matching no row still counts as success. Queueing needs the
// full record, so a caller that wants to sync the deletion has to read the row beforehand.
Result<void> delete_asociacion(Connection& c, std::string_view id) {
  MV_TRY(execute(c, "DELETE FROM asociacion_danza_cancion WHERE id = ?1", std::string(id)));
  return {};
}

Result<bool> update_asociacion_notas(Connection& c, std::string_view id, std::string_view usuario_id,
                                     const std::optional<std::string>& notas, const std::string& now) {
  // Owner and origin are part of the WHERE, so an unknown id, another user's row and a
  // non-personal row all change 0 rows and give the same false.
  const int64_t changed = MV_TRY(execute(c,
                                         "UPDATE asociacion_danza_cancion SET notas_asociacion = ?1, updated_at = ?2 "
                                         "WHERE id = ?3 AND origen_usuario_id = ?4 AND origen_tipo = 'personal'",
                                         notas, now, std::string(id), std::string(usuario_id)));
  return changed > 0;
}

Result<void> enqueue_asociacion(Connection& c, const AsociacionDanzaCancion& a, SyncOperation op) {
  // Other origins return success without queueing, so callers need not test the origin first.
  if (a.origen_tipo != "personal") return {};
  MV_TRY(enqueue(c, "asociacion_danza_cancion", a.id, op, codec::write(a)));
  return {};
}

Result<std::vector<AsociacionListItem>> query_asociaciones_by_elenco(Connection& c, std::string_view elenco_id) {
  // The set name is a constant NULL because every row belongs to the set the caller asked for.
  static const std::string sql = list_sql("NULL", "", "a.origen_elenco_id = ?1 AND a.eliminado = 0");
  return load_list(c, sql, {Value(elenco_id)});
}

Result<std::vector<AsociacionListItem>> query_asociaciones_raiz(Connection& c, std::string_view usuario_id,
                                                                std::string_view root_elenco_id) {
  // The placeholders are numbered because ?2, in the select list, comes before ?1 in the text; the
  // arguments still go in as user, then root set. The inner join on `elenco` leaves out
  // associations that have no origin set.
  static const std::string sql =
      list_sql("CASE WHEN a.origen_elenco_id = ?2 THEN NULL ELSE e.nombre END",
               "JOIN elenco e ON e.id = a.origen_elenco_id",
               "e.usuario_id = ?1 AND e.tipo = 'personalizado' AND e.eliminado = 0 AND a.eliminado = 0");
  return load_list(c, sql, {Value(usuario_id), Value(root_elenco_id)});
}

Result<std::vector<DerivedDanzaView>> query_cancion_associations(
    Connection& c, std::string_view cancion_id, std::string_view idioma, AssociationScope scope,
    const std::optional<std::vector<std::string>>& elenco_ids) {
  // For NotInstalled the clause stays empty, so `elenco_ids` has no effect there.
  SqlClause extra = scope == AssociationScope::Visible ? danza_visible_clause(elenco_ids) : SqlClause{};
  const std::string sql = fmt::format(
      "SELECT adc.id, adc.danza_id, d.nombre, adc.origen_tipo, {}, adc.origen_usuario_id, adc.contador_social "
      "FROM {} adc "
      "JOIN danza d ON d.id = adc.danza_id AND d.eliminado = 0 "
      "LEFT JOIN elenco e ON e.id = adc.origen_elenco_id AND e.eliminado = 0 "
      "WHERE adc.cancion_id = ? AND adc.eliminado = 0 {} "
      "ORDER BY CASE adc.origen_tipo WHEN 'oficial' THEN 0 ELSE 1 END, e.etiqueta NULLS LAST, "
      "adc.contador_social DESC, d.nombre",
      origin_columns("adc.origen_elenco_id", "e"), view_of(scope), extra.sql);
  // Placeholders here are positional: the song id comes first, then the clause's values, matching
  // their order in the text.
  std::vector<Value> values{Value(cancion_id)};
  for (auto& v : extra.values) values.push_back(std::move(v));
  auto rows = MV_TRY(query_values(c, sql, read_row<DerivedDanzaView>, values));
  MV_TRYV(attach_derived_classifications(c, rows, idioma));
  return rows;
}

Result<std::vector<AsociacionView>> query_danza_associations(
    Connection& c, std::string_view danza_id, AssociationScope scope,
    const std::optional<std::vector<std::string>>& elenco_ids) {
  // `elenco_ids` narrows the songs only in the Visible scope. In the select below, equal credit
  // orders are settled by role: a principal A and a featured B, both at order 1, read "A, B". A
  // song without such credits gets an empty string instead of NULL.
  SqlClause extra = scope == AssociationScope::Visible ? cancion_visible_clause(elenco_ids) : SqlClause{};
  // The artist names are ordered inside the aggregate: an ORDER BY of the enclosing select
  // would not order the pieces of a concatenation.
  const std::string sql = fmt::format(
      "SELECT adc.id, adc.cancion_id, c.titulo, "
      "COALESCE((SELECT GROUP_CONCAT(a2.nombre, ', ' ORDER BY ca2.orden, CASE ca2.rol WHEN 'principal' THEN 0 "
      "ELSE 1 END) FROM cancion_artista ca2 JOIN artista a2 ON a2.id = ca2.artista_id AND a2.eliminado = 0 "
      "WHERE ca2.cancion_id = c.id AND ca2.rol IN ('principal','feat')), ''), "
      "c.album, c.duracion_segundos, adc.origen_tipo, {}, adc.origen_usuario_id, adc.contador_social, "
      "adc.coleccion_referencia, adc.notas_asociacion, adc.musica_propuesta_por, {}, {}, "
      "c.uri_spotify, c.uri_apple_music, c.uri_tidal "
      "FROM {} adc JOIN cancion c ON c.id = adc.cancion_id AND c.eliminado = 0 "
      "LEFT JOIN elenco e ON e.id = adc.origen_elenco_id AND e.eliminado = 0 "
      "WHERE adc.danza_id = ? AND adc.eliminado = 0 {} "
      "ORDER BY CASE adc.origen_tipo WHEN 'oficial' THEN 0 ELSE 1 END, e.etiqueta NULLS LAST, "
      "adc.contador_social DESC, c.titulo",
      origin_columns("adc.origen_elenco_id", "e"), HAS_LOCAL_FILE_COLUMN, HAS_UNAVAILABLE_LOCAL_FILE_COLUMN,
      view_of(scope), extra.sql);
  std::vector<Value> values{Value(danza_id)};
  for (auto& v : extra.values) values.push_back(std::move(v));
  return query_values(c, sql, read_row<AsociacionView>, values);
}

Result<std::vector<DerivedDanzaView>> query_artista_derived_danzas(
    Connection& c, std::string_view artista_id, const std::optional<std::vector<std::string>>& elenco_ids) {
  // Both clauses sit inside the subquery, so hidden dances and songs are gone before associations
  // are numbered within each dance. An official association with count 2 therefore gets rn = 1
  // over a personal one with count 40, and the outer filter keeps only that row.
  const SqlClause danzas = danza_visible_clause(elenco_ids);
  const SqlClause canciones = cancion_visible_clause(elenco_ids);
  const std::string sql = fmt::format(
      "SELECT sub.id, sub.danza_id, sub.danza_nombre, sub.origen_tipo, {}, sub.origen_usuario_id, "
      "sub.contador_social FROM ("
      "SELECT adc.id, adc.danza_id, d.nombre AS danza_nombre, adc.origen_tipo, e.id AS elenco_id, "
      "e.nombre AS nombre, e.tipo AS tipo, e.etiqueta AS etiqueta, adc.origen_usuario_id, "
      "adc.contador_social, ROW_NUMBER() OVER ( PARTITION BY adc.danza_id ORDER BY CASE adc.origen_tipo "
      "WHEN 'oficial' THEN 0 ELSE 1 END, e.etiqueta NULLS LAST, adc.contador_social DESC ) AS rn "
      "FROM asociacion_visible adc JOIN cancion c ON c.id = adc.cancion_id AND c.eliminado = 0 "
      "JOIN danza d ON d.id = adc.danza_id AND d.eliminado = 0 "
      "LEFT JOIN elenco e ON e.id = adc.origen_elenco_id AND e.eliminado = 0 "
      "WHERE EXISTS (SELECT 1 FROM cancion_artista ca WHERE ca.cancion_id = c.id AND ca.artista_id = ?) "
      "AND adc.eliminado = 0 {} {}) sub WHERE sub.rn = 1 ORDER BY sub.danza_nombre",
      origin_columns("sub.elenco_id", "sub"), danzas.sql, canciones.sql);
  // The order must follow the text: artist, dance clause, song clause. Swapping the two loops
  // would bind values to the wrong placeholders.
  std::vector<Value> values{Value(artista_id)};
  for (const auto& v : danzas.values) values.push_back(v);
  for (const auto& v : canciones.values) values.push_back(v);
  auto rows = MV_TRY(query_values(c, sql, read_row<DerivedDanzaView>, values));
  MV_TRYV(attach_derived_classifications(c, rows, "es"));
  return rows;
}

}  // namespace marvolt::db
