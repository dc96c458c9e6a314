#include "db/queries/sesion_summary.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace marvolt::db {

namespace {

std::string text0(const Row& r) { return r.get<std::string>(0); }

// A code lookup that never fails the summary: no row or an odd value leave the code unknown.
std::optional<std::string> lookup_code(Connection& c, const char* sql, std::optional<int32_t> id) {
  if (!id) return std::nullopt;
  auto r = query_optional(c, sql, [](const Row& row) { return row.get<std::string>(0); }, *id);
  if (!r) return std::nullopt;
  return std::move(*r);
}

constexpr const char* kEnergySql =
    "SELECT c.energia, (SELECT fc.codigo FROM danza_fase_curva dfc JOIN fase_curva fc ON fc.id = dfc.fase_curva_id "
    "WHERE dfc.danza_id = i.danza_id LIMIT 1) FROM item_sesion i LEFT JOIN cancion c ON c.id = i.cancion_id "
    "WHERE i.sesion_id = ?1 AND i.eliminado = 0 ORDER BY i.posicion ASC";

constexpr const char* kAvailabilitySql =
    "SELECT "
    "COALESCE(SUM(CASE WHEN EXISTS (SELECT 1 FROM archivo_audio_local aal WHERE aal.cancion_id = isn.cancion_id AND "
    "aal.esta_disponible = 1) THEN 1 ELSE 0 END), 0) AS offline, "
    "COALESCE(SUM(CASE WHEN NOT EXISTS (SELECT 1 FROM archivo_audio_local aal WHERE aal.cancion_id = isn.cancion_id AND "
    "aal.esta_disponible = 1) AND (c.uri_spotify IS NOT NULL OR c.uri_apple_music IS NOT NULL OR c.uri_tidal IS NOT "
    "NULL) THEN 1 ELSE 0 END), 0) AS streaming_only, "
    "COALESCE(SUM(CASE WHEN NOT EXISTS (SELECT 1 FROM archivo_audio_local aal WHERE aal.cancion_id = isn.cancion_id AND "
    "aal.esta_disponible = 1) AND c.uri_spotify IS NULL AND c.uri_apple_music IS NULL AND c.uri_tidal IS NULL "
    "THEN 1 ELSE 0 END), 0) AS unplayable "
    "FROM item_sesion isn LEFT JOIN cancion c ON c.id = isn.cancion_id "
    "WHERE isn.sesion_id = ?1 AND isn.eliminado = 0 AND isn.cancion_id IS NOT NULL AND c.eliminado = 0";

}  // namespace

double energy_for_phase(const std::optional<std::string>& codigo) {
  if (!codigo) return 0.5;
  if (*codigo == "FASE_I") return 0.35;
  if (*codigo == "FASE_II") return 0.85;
  if (*codigo == "FASE_III") return 0.55;
  if (*codigo == "FASE_IV") return 0.3;
  if (*codigo == "FASE_V") return 0.45;
  return 0.5;
}

Result<std::vector<std::string>> load_sesion_tags(Connection& c, std::string_view sesion_id) {
  return query(c,
               "SELECT t.texto FROM sesion_tag st JOIN tag t ON t.id = st.tag_id WHERE st.sesion_id = ?1 "
               "AND t.eliminado = 0 ORDER BY t.texto",
               text0, sesion_id);
}

Result<std::vector<std::string>> load_sesion_vivencia_codes(Connection& c, std::string_view sesion_id) {
  return query(c,
               "SELECT DISTINCT lv.codigo FROM item_sesion i JOIN danza_linea_vivencia dlv ON dlv.danza_id = "
               "i.danza_id JOIN linea_vivencia lv ON lv.id = dlv.linea_vivencia_id WHERE i.sesion_id = ?1 AND "
               "i.eliminado = 0 AND i.danza_id IS NOT NULL ORDER BY lv.id",
               text0, sesion_id);
}

Result<std::vector<double>> read_energy_curve(Connection& c, std::string_view sesion_id) {
  return query(
      c, kEnergySql,
      [](const Row& r) {
        if (const auto energia = r.get<std::optional<double>>(0)) return *energia;
        return energy_for_phase(r.get<std::optional<std::string>>(1));
      },
      sesion_id);
}

Result<SesionAvailability> count_sesion_availability(Connection& c, std::string_view sesion_id) {
  return query_one(c, kAvailabilitySql, read_row<SesionAvailability>, sesion_id);
}

Result<SesionSummary> build_sesion_summary(Connection& c, Sesion sesion) {
  SesionSummary out;
  const std::string& id = sesion.id;
  out.linea_vivencial_nombre =
      lookup_code(c, "SELECT codigo FROM linea_vivencia WHERE id = ?1", sesion.linea_vivencial_principal_id);
  out.nivel_nombre = lookup_code(c, "SELECT codigo FROM nivel WHERE id = ?1", sesion.nivel_id);
  out.tags = MV_TRY(load_sesion_tags(c, id));
  out.item_count = MV_TRY(query_scalar<int32_t>(
      c, "SELECT COUNT(*) FROM item_sesion WHERE sesion_id = ?1 AND eliminado = 0", id));
  out.incomplete_item_count = MV_TRY(query_scalar<int32_t>(
      c,
      "SELECT COUNT(*) FROM item_sesion WHERE sesion_id = ?1 AND eliminado = 0 AND ((danza_id IS NULL AND "
      "cancion_id IS NOT NULL) OR (cancion_id IS NULL AND danza_id IS NOT NULL AND es_sin_musica = 0))",
      id));
  out.grupos = MV_TRY(query(
      c,
      "SELECT sg.grupo_id, COALESCE(g.nombre, sg.grupo_id) FROM sesion_grupo sg LEFT JOIN grupo g ON g.id = "
      "sg.grupo_id WHERE sg.sesion_id = ?1",
      read_row<SesionGrupoRef>, id));
  out.vivencia_codes = MV_TRY(load_sesion_vivencia_codes(c, id));
  // A session whose dances carry no line still shows its own.
  if (out.vivencia_codes.empty() && out.linea_vivencial_nombre)
    out.vivencia_codes.push_back(*out.linea_vivencial_nombre);
  out.energy_curve = MV_TRY(read_energy_curve(c, id));
  const SesionAvailability a = MV_TRY(count_sesion_availability(c, id));
  out.offline_count = a.offline;
  out.streaming_only_count = a.streaming_only;
  out.unplayable_count = a.unplayable;
  out.sesion = std::move(sesion);
  return out;
}

BiodanzaExportItem map_sesion_export_item_row(const Row& r) { return read_row<BiodanzaExportItem>(r); }

SesionListQuery build_sesion_list_query(const SesionFilter& f, std::string_view reader) {
  SesionListQuery q;
  std::vector<std::string> conditions{"s.eliminado = 0"};
  // Each value's placeholder number is its position among the bound values.
  auto bind = [&](const auto& v) {
    q.values.emplace_back(v);
    return q.values.size();
  };
  if (f.texto_busqueda && !f.texto_busqueda->empty()) {
    const size_t n = bind(fmt::format("%{}%", *f.texto_busqueda));
    conditions.push_back(fmt::format("(s.titulo LIKE ?{0} OR s.descripcion LIKE ?{0})", n));
  }
  if (f.linea_vivencial_id)
    conditions.push_back(fmt::format("s.linea_vivencial_principal_id = ?{}", bind(*f.linea_vivencial_id)));
  if (f.nivel_id) conditions.push_back(fmt::format("s.nivel_id = ?{}", bind(*f.nivel_id)));
  if (f.grupo_id)
    conditions.push_back(fmt::format(
        "EXISTS (SELECT 1 FROM sesion_grupo sg WHERE sg.sesion_id = s.id AND sg.grupo_id = ?{})", bind(*f.grupo_id)));
  if (f.tag_texto)
    conditions.push_back(fmt::format("EXISTS (SELECT 1 FROM sesion_tag st JOIN tag t ON t.id = st.tag_id WHERE "
                                     "st.sesion_id = s.id AND t.texto = ?{})",
                                     bind(*f.tag_texto)));
  if (f.coleccion_id)
    conditions.push_back(fmt::format("EXISTS (SELECT 1 FROM coleccion_sesion cs WHERE cs.sesion_id = s.id AND "
                                     "cs.coleccion_id = ?{} AND cs.eliminado = 0)",
                                     bind(*f.coleccion_id)));
  if (f.sin_coleccion.value_or(false))
    conditions.emplace_back(
        "NOT EXISTS (SELECT 1 FROM coleccion_sesion cs WHERE cs.sesion_id = s.id AND cs.eliminado = 0)");
  if (f.solo_favoritas.value_or(false) && f.usuario_id_favoritas)
    conditions.push_back(fmt::format("EXISTS (SELECT 1 FROM sesion_favorita sf WHERE sf.sesion_id = s.id AND "
                                     "sf.usuario_id = ?{} AND sf.eliminado = 0)",
                                     bind(*f.usuario_id_favoritas)));
  if (f.fecha_desde) conditions.push_back(fmt::format("s.fecha >= ?{}", bind(*f.fecha_desde)));
  if (f.fecha_hasta) conditions.push_back(fmt::format("s.fecha <= ?{}", bind(*f.fecha_hasta)));
  conditions.push_back(sesion_readable_condition(static_cast<int>(bind(std::string(reader)))));

  const std::string orden = f.orden.value_or("");
  const char* order = orden == "fecha"        ? "s.fecha DESC NULLS LAST"
                      : orden == "titulo"     ? "s.titulo ASC"
                      : orden == "created_at" ? "s.created_at DESC"
                                              : "s.updated_at DESC";
  q.sql = fmt::format("SELECT {} FROM sesion s WHERE {} ORDER BY {}", SESION_COLUMNS, fmt::join(conditions, " AND "),
                      order);
  // SQLite needs a LIMIT before an OFFSET; -1 stands for no limit.
  if (f.limit) q.sql += fmt::format(" LIMIT {}", *f.limit);
  if (f.offset) q.sql += fmt::format("{} OFFSET {}", f.limit ? "" : " LIMIT -1", *f.offset);
  return q;
}

Result<std::vector<SesionSummary>> list_sesion_summaries(Connection& c, const SesionFilter& filter,
                                                         std::string_view reader) {
  const SesionListQuery q = build_sesion_list_query(filter, reader);
  std::vector<Sesion> sesiones = MV_TRY(query_values(c, q.sql, sesion_from_row, q.values));
  std::vector<SesionSummary> out;
  out.reserve(sesiones.size());
  for (Sesion& s : sesiones) out.push_back(MV_TRY(build_sesion_summary(c, std::move(s))));
  return out;
}

}  // namespace marvolt::db
