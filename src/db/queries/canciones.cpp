#include "db/queries/canciones.hpp"

#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json_tree.hpp"

namespace marvolt::db {

namespace {

// The installed live sets holding the song. Here and below, "+e.is_installed" keeps the engine
// from reaching the sets by their installed flag, which picks nearly all of them, once for every
// song: it goes from each song to its few sets instead.
constexpr const char* kInInstalledSet =
    "EXISTS ( SELECT 1 FROM elenco_cancion ec JOIN elenco e ON ec.elenco_id = e.id WHERE ec.cancion_id = c.id "
    "AND +e.is_installed = 1 AND e.eliminado = 0 )";
constexpr const char* kInPool =
    "EXISTS ( SELECT 1 FROM usuario_cancion uc WHERE uc.cancion_id = c.id AND uc.usuario_id = ? AND uc.eliminado = 0 )";

// Map from song id to its position in a page; the keys are the views' own ids, so the views
// must stay where they are while it is used.
using CancionIndex = std::unordered_map<std::string_view, size_t>;
CancionIndex index_by_id(const std::vector<CancionView>& views) {
  CancionIndex at;
  at.reserve(views.size());
  for (size_t i = 0; i < views.size(); ++i) at.emplace(views[i].cancion.id, i);
  return at;
}

Result<void> attach_artistas(Connection& c, std::vector<CancionView>& views, const std::string& ids,
                             const CancionIndex& at) {
  constexpr const char* sql =
      "SELECT ca.cancion_id, a.id, a.code, a.nombre, ca.rol, ca.orden FROM cancion_artista ca "
      "JOIN artista a ON a.id = ca.artista_id AND a.eliminado = 0 "
      "WHERE ca.cancion_id IN (SELECT value FROM json_each(?1)) "
      "ORDER BY ca.cancion_id, CASE ca.rol WHEN 'principal' THEN 0 WHEN 'feat' THEN 1 WHEN 'compositor' THEN 2 END, "
      "ca.orden";
  return for_each_row(
      c, sql,
      [&](const Row& r) {
        auto it = at.find(r.get<std::string>(0));
        if (it == at.end()) return;
        views[it->second].artistas.push_back(read_row<CancionArtistaRef>(r, 1));
      },
      ids);
}

Result<void> attach_elencos(Connection& c, std::vector<CancionView>& views, const std::string& ids,
                            const CancionIndex& at) {
  static const std::string sql = fmt::format(
      "SELECT ec.cancion_id, {} "
      "FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id "
      "WHERE ec.cancion_id IN (SELECT value FROM json_each(?1)) AND e.eliminado = 0 AND +e.is_installed = 1 "
      "ORDER BY ec.cancion_id, {}",
      column_list<ElencoRef, "e">(), ELENCO_ORDER);
  return for_each_row(
      c, sql,
      [&](const Row& r) {
        auto it = at.find(r.get<std::string>(0));
        if (it != at.end()) views[it->second].elencos.push_back(read_row<ElencoRef>(r, 1));
      },
      ids);
}

// Songs in no installed set that are in the user's live pool show the user's root set. Any
// failure here only leaves those songs without a set.
void attach_root_fallback(Connection& c, std::vector<CancionView>& views, const std::string& user_id,
                          const CancionIndex& at) {
  std::vector<std::string> orphans;
  for (const auto& v : views)
    if (v.elencos.empty()) orphans.push_back(v.cancion.id);
  if (orphans.empty()) return;
  auto pooled = query(
      c,
      "SELECT cancion_id FROM usuario_cancion WHERE usuario_id = ?1 AND eliminado = 0 "
      "AND cancion_id IN (SELECT value FROM json_each(?2))",
      [](const Row& r) { return r.get<std::string>(0); }, user_id, id_list_param(orphans));
  if (!pooled || pooled->empty()) return;
  // The root set stands in as it is, without where it was received from.
  auto root = query_optional(
      c,
      "SELECT id, nombre, tipo, etiqueta, NULL FROM elenco WHERE usuario_id = ?1 AND es_raiz = 1 AND eliminado = 0",
      read_row<ElencoRef>, user_id);
  if (!root || !*root) return;
  for (const auto& id : *pooled) {
    auto it = at.find(id);
    if (it != at.end() && views[it->second].elencos.empty()) views[it->second].elencos.push_back(**root);
  }
}

// The distinct vivencia codes of the dances visibly associated with each song; a failure
// leaves the lists empty.
void attach_vivencia_codes(Connection& c, std::vector<CancionView>& views, const std::string& ids,
                           const CancionIndex& at) {
  std::vector<std::pair<size_t, std::vector<std::string>>> found;
  auto r = for_each_row(
      c,
      "SELECT adc.cancion_id, GROUP_CONCAT(DISTINCT lv.codigo) FROM asociacion_visible adc "
      "JOIN danza_linea_vivencia dlv ON dlv.danza_id = adc.danza_id "
      "JOIN linea_vivencia lv ON lv.id = dlv.linea_vivencia_id "
      "WHERE adc.cancion_id IN (SELECT value FROM json_each(?1)) GROUP BY adc.cancion_id",
      [&](const Row& row) {
        auto it = at.find(row.get<std::string>(0));
        if (it != at.end()) found.emplace_back(it->second, split_vivencia_codes(row.get<std::optional<std::string>>(1)));
      },
      ids);
  if (!r) return;
  for (auto& [i, codes] : found) views[i].vivencia_codes = std::move(codes);
}

// A song's file and fingerprint flags.
struct CancionFileFlags {
  std::string cancion_id;
  bool local = false;
  bool unavailable = false;
  bool fingerprint = false;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::CancionFileFlags, cancion_id, local, unavailable, fingerprint);

namespace marvolt::db {
namespace {

// The three file and fingerprint flags; a failure counts as false for all of them. The missing
// files are looked up through the song, not through the index of every missing file.
void attach_flags(Connection& c, std::vector<CancionView>& views, const std::string& ids,
                  const CancionIndex& at) {
  constexpr const char* sql =
      "SELECT j.value, "
      "EXISTS(SELECT 1 FROM archivo_audio_local WHERE cancion_id = j.value AND es_principal = 1 AND esta_disponible = 1), "
      "EXISTS(SELECT 1 FROM archivo_audio_local WHERE cancion_id = j.value AND +esta_disponible = 0), "
      "EXISTS(SELECT 1 FROM cancion_fingerprint WHERE cancion_id = j.value) "
      "FROM json_each(?1) j";
  std::vector<std::pair<size_t, CancionFileFlags>> flags;
  auto r = for_each_row(
      c, sql,
      [&](const Row& row) {
        auto f = read_row<CancionFileFlags>(row);
        auto it = at.find(f.cancion_id);
        if (it != at.end()) flags.emplace_back(it->second, std::move(f));
      },
      ids);
  if (!r) return;
  for (const auto& [i, f] : flags) {
    CancionView& v = views[i];
    v.has_local_file = f.local;
    v.has_unavailable_local_file = !f.local && f.unavailable;
    v.has_fingerprint = f.fingerprint;
  }
}

}  // namespace

std::vector<std::string> read_generos_musicales(const std::optional<std::string>& stored) {
  if (!stored) return {};
  const auto parsed = parse_json(*stored);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& g : *parsed) {
    if (!g.is_string()) return {};
    out.push_back(g.get<std::string>());
  }
  return out;
}

std::string join_principal_artist_names(const std::vector<CancionArtistaRef>& artistas) {
  // An empty name still takes its place, so the role's count, not its text, decides.
  auto join_role = [&](std::string_view rol, size_t& count) {
    std::string out;
    for (const auto& a : artistas) {
      if (a.rol != rol) continue;
      if (count++ > 0) out += ", ";
      out += a.nombre;
    }
    return out;
  };
  size_t principals = 0, featured = 0;
  std::string line = join_role("principal", principals);
  const std::string feat = join_role("feat", featured);
  if (featured > 0) {
    if (!line.empty()) line += " feat. ";
    line += feat;
  }
  return line;
}

namespace {
// Completes views holding only their song, in place.
Result<void> complete_cancion_views(Connection& c, std::vector<CancionView>& views,
                                    const std::optional<std::string>& user_id) {
  if (views.empty()) return {};

  std::vector<std::string> id_list;
  id_list.reserve(views.size());
  for (const auto& v : views) id_list.push_back(v.cancion.id);
  const std::string ids = id_list_param(id_list);
  const auto at = index_by_id(views);

  MV_TRYV(attach_artistas(c, views, ids, at));
  for (auto& v : views) v.artista_display = join_principal_artist_names(v.artistas);
  MV_TRYV(attach_elencos(c, views, ids, at));
  if (user_id) attach_root_fallback(c, views, *user_id, at);
  attach_flags(c, views, ids, at);
  attach_vivencia_codes(c, views, ids, at);
  return {};
}
}  // namespace

Result<std::vector<CancionView>> build_cancion_views(Connection& c, std::vector<Cancion> canciones,
                                                     const std::optional<std::string>& user_id) {
  std::vector<CancionView> views;
  views.reserve(canciones.size());
  for (auto& s : canciones) views.push_back(CancionView{std::move(s)});
  MV_TRYV(complete_cancion_views(c, views, user_id));
  return views;
}

Result<std::vector<CancionView>> query_canciones(Connection& c, const CancionFilter& filter) {
  const ReadSnapshot snapshot(c);  // one read of the database for every statement below
  std::vector<std::string> conditions{"c.eliminado = 0"};
  std::vector<Value> values;

  const bool with_sets = filter.elenco_ids && !filter.elenco_ids->empty();
  const auto& user = filter.pool_usuario_id;
  if (!with_sets && !user) {
    conditions.emplace_back(kInInstalledSet);
  } else if (!with_sets) {
    conditions.push_back(fmt::format("({} OR {})", kInInstalledSet, kInPool));
    values.emplace_back(*user);
  } else if (!user) {
    conditions.emplace_back(kInInstalledSet);
    conditions.emplace_back(
        "EXISTS (SELECT 1 FROM elenco_cancion ec WHERE ec.cancion_id = c.id "
        "AND ec.elenco_id IN (SELECT value FROM json_each(?)))");
    values.emplace_back(id_list_param(*filter.elenco_ids));
  } else {
    // A named set counts while it is live and either the user's own or installed; the user's
    // pool counts whatever the named sets.
    conditions.push_back(fmt::format(
        "(EXISTS (SELECT 1 FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id WHERE ec.cancion_id = c.id "
        "AND ec.elenco_id IN (SELECT value FROM json_each(?)) AND e.eliminado = 0 "
        "AND (e.usuario_id = ? OR e.is_installed = 1)) OR {})",
        kInPool));
    values.emplace_back(id_list_param(*filter.elenco_ids));
    values.emplace_back(*user);
    values.emplace_back(*user);
  }

  if (filter.artista_id) {
    conditions.emplace_back("EXISTS (SELECT 1 FROM cancion_artista ca WHERE ca.cancion_id = c.id AND ca.artista_id = ?)");
    values.emplace_back(*filter.artista_id);
  }

  if (filter.texto_busqueda && !filter.texto_busqueda->empty()) {
    const std::string match = build_fts_match_query(*filter.texto_busqueda);
    if (match.empty()) return std::vector<CancionView>{};
    // Matched inside the statement, so a search that hits every song still binds one value.
    conditions.emplace_back("c.rowid IN (SELECT rowid FROM fts_cancion WHERE fts_cancion MATCH ?)");
    values.emplace_back(match);
  }

  values.emplace_back(filter.limit.value_or(kNoLimit));
  values.emplace_back(filter.offset.value_or(0));

  // The page is cut first; what each song's view adds is then read for the page alone.
  const std::string sql =
      fmt::format("SELECT {} FROM cancion c WHERE {} ORDER BY c.titulo LIMIT ? OFFSET ?", CANCION_COLUMNS,
                  fmt::join(conditions, " AND "));
  // Each row goes straight into its view, in room made for the whole list beforehand.
  std::vector<CancionView> views;
  views.reserve(MV_TRY(list_room(c, "SELECT COUNT(*) FROM cancion", filter.limit)));
  Statement st = MV_TRY(c.prepare(sql));
  MV_TRYV(st.bind_values(values));
  MV_TRYV(detail::run_rows(st, [&](const Row& r) { views.push_back(CancionView{read_row<Cancion>(r)}); }));
  MV_TRYV(complete_cancion_views(c, views, filter.pool_usuario_id));
  return views;
}

Result<std::vector<std::string>> canciones_with_available_file(Connection& c) {
  return query(c, "SELECT DISTINCT cancion_id FROM archivo_audio_local WHERE esta_disponible = 1",
               [](const Row& r) { return r.get<std::string>(0); });
}

Result<std::optional<ArchivoDisponibilidad>> find_archivo_disponibilidad(Connection& c, std::string_view archivo_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM archivo_audio_local WHERE id = ?1", column_list<ArchivoDisponibilidad>());
  return query_optional(c, sql, read_row<ArchivoDisponibilidad>, archivo_id);
}

std::optional<Blob> decode_waveform(const Blob& stored) {
  if (stored.empty() || stored.front() != '[') return stored;
  const auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
  if (!parsed || !parsed->is_array()) return std::nullopt;
  Blob out;
  out.reserve(parsed->size());
  for (const auto& v : *parsed) {
    if (!v.is_number_integer()) return std::nullopt;
    const int64_t b = v.get<int64_t>();
    if (b < 0 || b > 255) return std::nullopt;
    out.push_back(static_cast<uint8_t>(b));
  }
  return out;
}

Result<CancionView> load_cancion_view(Connection& c, std::string_view id, bool detail,
                                      const std::optional<std::string>& user_id) {
  const ReadSnapshot snapshot(c);  // one read of the database for every statement below
  const std::string sql = detail ? fmt::format("SELECT {}, c.waveform_data FROM cancion c WHERE c.id = ?1 AND c.eliminado = 0",
                                               CANCION_COLUMNS)
                                 : fmt::format("SELECT {} FROM cancion c WHERE c.id = ?1 AND c.eliminado = 0",
                                               CANCION_COLUMNS);
  auto row = MV_TRY(query_optional(
      c, sql,
      [&](const Row& r) {
        Cancion s = read_row<Cancion>(r);
        if (detail) {
          auto stored = r.get<std::optional<Blob>>(row_width<Cancion>);
          if (stored) s.waveform_data = decode_waveform(*stored);
        }
        return s;
      },
      std::string(id)));
  if (!row) return fail(AppError::not_found(fmt::format("Cancion not found: {}", id)));

  if (detail) {
    // The newest fingerprint's loudness stands in for the song's own, value by value; no
    // fingerprint, or a failed read, keeps the song's.
    auto latest = query_optional(
        c, "SELECT lufs, lufs_origen FROM cancion_fingerprint WHERE cancion_id = ?1 ORDER BY created_at DESC LIMIT 1",
        [](const Row& r) {
          return std::pair{r.get<std::optional<double>>(0), r.get<std::optional<std::string>>(1)};
        },
        std::string(id));
    if (latest && *latest) {
      if ((*latest)->first) row->lufs = (*latest)->first;
      if ((*latest)->second) row->lufs_origen = (*latest)->second;
    }
  }

  std::vector<Cancion> one;
  one.push_back(std::move(*row));
  auto views = MV_TRY(build_cancion_views(c, std::move(one), user_id));
  return std::move(views.front());
}

}  // namespace marvolt::db
