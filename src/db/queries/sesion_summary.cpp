#include "db/queries/sesion_summary.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/queries/catalogo.hpp"
#include "db/queries/item_sesion_order.hpp"

namespace marvolt::db {

namespace {

// Each statement below runs once for a JSON list of sessions (?1) and gives the session's id in
// its first column, so a list of sessions costs a few statements however long it is.
constexpr const char* kIn = "IN (SELECT value FROM json_each(?1))";

std::optional<std::string> code_of(const std::unordered_map<int32_t, std::string>& codes, std::optional<int32_t> id) {
  if (!id) return std::nullopt;
  const auto it = codes.find(*id);
  if (it == codes.end()) return std::nullopt;
  return it->second;
}

// One row per live item in position order: whether it is incomplete, its song's energy (else its
// dance's curve phase), its dance's lines, whether it counts for availability (a live song) and
// then whether the song has a file at hand and a streaming link.
const std::string kItemFactsSql = fmt::format(
    "SELECT i.sesion_id, ((i.danza_id IS NULL AND i.cancion_id IS NOT NULL) OR (i.cancion_id IS NULL AND "
    "i.danza_id IS NOT NULL AND i.es_sin_musica = 0)), c.energia, CASE WHEN c.energia IS NULL THEN (SELECT fc.codigo "
    "FROM danza_fase_curva dfc JOIN fase_curva fc ON fc.id = dfc.fase_curva_id WHERE dfc.danza_id = i.danza_id "
    "LIMIT 1) END, (SELECT group_concat(dlv.linea_vivencia_id) FROM danza_linea_vivencia dlv WHERE dlv.danza_id = "
    "i.danza_id), i.cancion_id IS NOT NULL AND c.eliminado = 0, CASE WHEN i.cancion_id IS NOT NULL AND c.eliminado = "
    "0 THEN EXISTS (SELECT 1 FROM archivo_audio_local aal WHERE aal.cancion_id = i.cancion_id AND "
    "aal.esta_disponible = 1) END, c.uri_spotify IS NOT NULL OR c.uri_apple_music IS NOT NULL OR c.uri_tidal IS NOT "
    "NULL FROM item_sesion i LEFT JOIN cancion c ON c.id = i.cancion_id WHERE i.sesion_id {} AND i.eliminado = 0 "
    "ORDER BY i.sesion_id, {}",
    kIn, ITEM_SESION_ORDER);

// The ids of a comma-separated list ("3,1,3") added to the list.
void add_ids(std::string_view list, std::vector<int32_t>& into) {
  while (!list.empty()) {
    const size_t comma = std::min(list.find(','), list.size());
    int32_t id = 0;
    if (std::from_chars(list.data(), list.data() + comma, id).ec == std::errc()) into.push_back(id);
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
}

// Walks the rows of a statement over a JSON list of sessions (?1) that gives the session's id in
// its first column and orders its rows by it, so that a session's rows come together: the
// session's place is asked for once, on its first row, `each` takes each of its rows and `done`
// follows its last. The id is read into the same buffer on every row, with no text made for it.
template <class T, class Each, class Done>
Result<void> for_each_sesion_row(Connection& c, const std::string& sql, const std::string& ids,
                                 const SesionSlot<T>& slot_of, Each&& each, Done&& done) {
  std::string id, current;
  bool started = false;
  T* slot = nullptr;
  MV_TRYV(for_each_row(
      c, sql,
      [&](const Row& r) {
        r.get(0, id);
        if (!started || id != current) {
          if (slot != nullptr) done(*slot);
          started = true;
          current.swap(id);
          slot = slot_of(current);
        }
        if (slot != nullptr) each(*slot, r);
      },
      ids));
  if (slot != nullptr) done(*slot);
  return {};
}

constexpr auto kNothingAfter = [](const auto&) {};

// The summaries' places by session id, for the statements that give their rows by session.
class SummaryPlaces {
 public:
  explicit SummaryPlaces(const std::vector<SesionSummary>& list) {
    by_id_.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) by_id_.emplace_back(list[i].sesion.id, i);
    std::sort(by_id_.begin(), by_id_.end());
  }
  // The place of the session in the list (its first, should it be listed twice), or none.
  std::optional<size_t> find(std::string_view id) const {
    const auto it = std::lower_bound(by_id_.begin(), by_id_.end(), id,
                                     [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (it == by_id_.end() || it->first != id) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::pair<std::string_view, size_t>> by_id_;
};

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

Result<std::unordered_map<int32_t, std::string>> codes_by_id(Connection& c, std::string_view table) {
  std::unordered_map<int32_t, std::string> out;
  MV_TRYV(for_each_row(c, fmt::format("SELECT id, codigo FROM {}", table),
                       [&](const Row& row) { out.emplace(row.get<int32_t>(0), row.get<std::string>(1)); }));
  return out;
}

Result<void> load_tags_of_sesiones(Connection& c, const std::string& ids,
                                   const SesionSlot<std::vector<std::string>>& slot) {
  static const std::string sql = fmt::format(
      "SELECT st.sesion_id, t.texto FROM sesion_tag st JOIN tag t ON t.id = st.tag_id WHERE st.sesion_id {} "
      "AND t.eliminado = 0 ORDER BY st.sesion_id, t.texto",
      kIn);
  return for_each_sesion_row(
      c, sql, ids, slot, [](std::vector<std::string>& tags, const Row& r) { tags.push_back(r.get<std::string>(1)); },
      kNothingAfter);
}

Result<PorSesion<std::string>> load_tags_of_sesiones(Connection& c, const std::string& ids) {
  PorSesion<std::string> out;
  MV_TRYV(load_tags_of_sesiones(c, ids, [&](std::string_view id) { return &out[std::string(id)]; }));
  return out;
}

Result<std::vector<std::string>> load_sesion_tags(Connection& c, std::string_view sesion_id) {
  const std::string id(sesion_id);
  auto all = MV_TRY(load_tags_of_sesiones(c, id_list_param(std::vector<std::string>{id})));
  const auto it = all.find(id);
  return it == all.end() ? std::vector<std::string>{} : std::move(it->second);
}

Result<void> read_item_facts(Connection& c, const std::string& ids, const std::unordered_map<int32_t, std::string>& lineas,
                             const SesionSlot<SesionItemFacts>& slot) {
  // What a session's rows gather until its last one: its curve, made once at its length, and
  // its dances' lines, which repeat.
  std::vector<double> curve;
  std::vector<int32_t> lines;
  std::optional<std::string> text;  // a row's phase code or list of lines, read into one buffer
  return for_each_sesion_row(
      c, kItemFactsSql, ids, slot,
      [&](SesionItemFacts& f, const Row& r) {
        ++f.item_count;
        if (r.get<std::optional<bool>>(1).value_or(false)) ++f.incomplete_item_count;
        if (const auto energia = r.get<std::optional<double>>(2)) {
          curve.push_back(*energia);
        } else {
          r.get(3, text);
          curve.push_back(energy_for_phase(text));
        }
        r.get(4, text);
        if (text) add_ids(*text, lines);
        if (r.get<std::optional<bool>>(5).value_or(false)) {
          if (r.get<std::optional<bool>>(6).value_or(false)) ++f.disponibles.offline;
          else if (r.get<std::optional<bool>>(7).value_or(false)) ++f.disponibles.streaming_only;
          else ++f.disponibles.unplayable;
        }
      },
      [&](SesionItemFacts& f) {
        f.energy_curve.insert(f.energy_curve.end(), curve.begin(), curve.end());
        curve.clear();
        // A line's code is unique: the session's distinct lines, by id, are its distinct codes.
        std::sort(lines.begin(), lines.end());
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        f.vivencia_codes.reserve(f.vivencia_codes.size() + lines.size());
        for (int32_t linea : lines)
          if (const auto it = lineas.find(linea); it != lineas.end()) f.vivencia_codes.push_back(it->second);
        lines.clear();
      });
}

Result<std::unordered_map<std::string, SesionItemFacts>> read_item_facts(Connection& c, const std::string& ids) {
  const auto lineas = MV_TRY(codes_by_id(c, "linea_vivencia"));
  std::unordered_map<std::string, SesionItemFacts> out;
  MV_TRYV(read_item_facts(c, ids, lineas, [&](std::string_view id) { return &out[std::string(id)]; }));
  return out;
}

namespace {

// Fills the summaries of the listed sessions, whose `sesion` each holds already.
Result<void> fill_sesion_summaries(Connection& c, std::vector<SesionSummary>& out) {
  std::vector<std::string> id_list;
  id_list.reserve(out.size());
  for (const SesionSummary& s : out) id_list.push_back(s.sesion.id);
  const std::string ids = id_list_param(id_list);
  const ReadSnapshot snapshot(c);  // one read of the database for every statement below
  // Lines and levels are a few codes, read whole. A level that cannot be read is left unknown;
  // the lines cannot be, since the items' lines are named by them.
  const auto lineas = MV_TRY(codes_by_id(c, "linea_vivencia"));
  const auto niveles = codes_by_id(c, "nivel").value_or(std::unordered_map<int32_t, std::string>{});
  // Each statement's rows go straight to their session's summary, found once per session.
  const SummaryPlaces places(out);
  MV_TRYV(load_tags_of_sesiones(c, ids, [&](std::string_view id) -> std::vector<std::string>* {
    const auto at = places.find(id);
    return at ? &out[*at].tags : nullptr;
  }));
  static const std::string grupos_sql = fmt::format(
      "SELECT sg.sesion_id, sg.grupo_id, COALESCE(g.nombre, sg.grupo_id) FROM sesion_grupo sg LEFT JOIN grupo g ON "
      "g.id = sg.grupo_id WHERE sg.sesion_id {} ORDER BY sg.sesion_id, sg.grupo_id",
      kIn);
  MV_TRYV(for_each_sesion_row(
      c, grupos_sql, ids,
      SesionSlot<std::vector<SesionGrupoRef>>([&](std::string_view id) -> std::vector<SesionGrupoRef>* {
        const auto at = places.find(id);
        return at ? &out[*at].grupos : nullptr;
      }),
      [](std::vector<SesionGrupoRef>& grupos, const Row& r) { grupos.push_back(read_row<SesionGrupoRef>(r, 1)); },
      kNothingAfter));
  std::vector<SesionItemFacts> facts(out.size());  // by place
  MV_TRYV(read_item_facts(c, ids, lineas, [&](std::string_view id) -> SesionItemFacts* {
    const auto at = places.find(id);
    return at ? &facts[*at] : nullptr;
  }));

  for (size_t i = 0; i < out.size(); ++i) {
    SesionSummary& s = out[i];
    SesionItemFacts& f = facts[i];
    s.linea_vivencial_nombre = code_of(lineas, s.sesion.linea_vivencial_principal_id);
    s.nivel_nombre = code_of(niveles, s.sesion.nivel_id);
    s.item_count = f.item_count;
    s.incomplete_item_count = f.incomplete_item_count;
    s.vivencia_codes = std::move(f.vivencia_codes);
    s.energy_curve = std::move(f.energy_curve);
    s.offline_count = f.disponibles.offline;
    s.streaming_only_count = f.disponibles.streaming_only;
    s.unplayable_count = f.disponibles.unplayable;
    // A session whose dances carry no line still shows its own.
    if (s.vivencia_codes.empty() && s.linea_vivencial_nombre) s.vivencia_codes.push_back(*s.linea_vivencial_nombre);
  }
  return {};
}

}  // namespace

Result<std::vector<SesionSummary>> build_sesion_summaries(Connection& c, std::vector<Sesion> sesiones) {
  std::vector<SesionSummary> out(sesiones.size());
  for (size_t i = 0; i < sesiones.size(); ++i) out[i].sesion = std::move(sesiones[i]);
  MV_TRYV(fill_sesion_summaries(c, out));
  return out;
}

Result<SesionSummary> build_sesion_summary(Connection& c, Sesion sesion) {
  std::vector<Sesion> one;
  one.push_back(std::move(sesion));
  auto all = MV_TRY(build_sesion_summaries(c, std::move(one)));
  return std::move(all.front());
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
  const ReadSnapshot snapshot(c);  // the list and its summaries, read at once
  // Each session is read straight into its summary.
  auto out = MV_TRY(query_values(
      c, q.sql,
      [](const Row& r) {
        SesionSummary s;
        RowReader<Sesion>::read_into(r, 0, s.sesion);
        return s;
      },
      q.values));
  MV_TRYV(fill_sesion_summaries(c, out));
  return out;
}

}  // namespace marvolt::db
