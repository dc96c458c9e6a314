#include "catalog_sync/apply_steps.hpp"

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "db/queries/current_user.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"

namespace marvolt::catalog_sync::steps {

namespace {

constexpr const char* kDedupLog = "marvolt_lib::sync::catalog_apply";

// A live use of the song by the user; a personal association counts even once deleted, since
// its row still refers to the song.
std::string song_in_use(std::string_view id) {
  return fmt::format(
      "(EXISTS (SELECT 1 FROM item_sesion i WHERE i.cancion_id = {0} AND i.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM usuario_cancion u WHERE u.cancion_id = {0} AND u.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM favorito f WHERE f.tipo = 'cancion' AND f.referencia_id = {0} AND f.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id"
      " WHERE ec.cancion_id = {0} AND e.tipo = 'personalizado' AND e.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM asociacion_danza_cancion a WHERE a.cancion_id = {0} AND a.origen_tipo = 'personal'))",
      id);
}

// The same for a dance: a live note, a live session item, a personal association, a live
// personal song set or a live favourite.
std::string dance_in_use(std::string_view id) {
  return fmt::format(
      "(EXISTS (SELECT 1 FROM nota_personal_danza n WHERE n.danza_id = {0} AND n.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM item_sesion i WHERE i.danza_id = {0} AND i.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM asociacion_danza_cancion a WHERE a.danza_id = {0} AND a.origen_tipo = 'personal')"
      " OR EXISTS (SELECT 1 FROM elenco_danza ed JOIN elenco e ON e.id = ed.elenco_id"
      " WHERE ed.danza_id = {0} AND e.tipo = 'personalizado' AND e.eliminado = 0)"
      " OR EXISTS (SELECT 1 FROM favorito f WHERE f.tipo = 'danza' AND f.referencia_id = {0} AND f.eliminado = 0))",
      id);
}

// Any row of the user's that refers to the song, live or deleted.
std::string song_referenced(std::string_view id) {
  return fmt::format(
      "(EXISTS (SELECT 1 FROM item_sesion i WHERE i.cancion_id = {0})"
      " OR EXISTS (SELECT 1 FROM usuario_cancion u WHERE u.cancion_id = {0})"
      " OR EXISTS (SELECT 1 FROM archivo_audio_local l WHERE l.cancion_id = {0})"
      " OR EXISTS (SELECT 1 FROM favorito f WHERE f.tipo = 'cancion' AND f.referencia_id = {0})"
      " OR EXISTS (SELECT 1 FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id"
      " WHERE ec.cancion_id = {0} AND e.tipo = 'personalizado')"
      " OR EXISTS (SELECT 1 FROM asociacion_danza_cancion a WHERE a.cancion_id = {0} AND a.origen_tipo = 'personal'))",
      id);
}

std::string dance_referenced(std::string_view id) {
  return fmt::format(
      "(EXISTS (SELECT 1 FROM nota_personal_danza n WHERE n.danza_id = {0})"
      " OR EXISTS (SELECT 1 FROM item_sesion i WHERE i.danza_id = {0})"
      " OR EXISTS (SELECT 1 FROM asociacion_danza_cancion a WHERE a.danza_id = {0} AND a.origen_tipo = 'personal')"
      " OR EXISTS (SELECT 1 FROM elenco_danza ed JOIN elenco e ON e.id = ed.elenco_id"
      " WHERE ed.danza_id = {0} AND e.tipo = 'personalizado')"
      " OR EXISTS (SELECT 1 FROM favorito f WHERE f.tipo = 'danza' AND f.referencia_id = {0}))",
      id);
}

constexpr std::array<const char*, 8> kDanzaLinkTables = {
    "danza_categoria", "danza_linea_vivencia", "danza_nivel",           "danza_fase_curva",
    "danza_agrupacion", "danza_traduccion",    "danza_contenido_fuente", "elenco_danza"};

void log_count(const char* target, const std::string& message, int64_t count, bool warn = false) {
  if (count <= 0) return;
  if (warn) MV_WARN(target, message, log::kv("count", count));
  else MV_INFO(target, message, log::kv("count", count));
}

std::string bundle_json(const PayloadElenco& e, const std::vector<std::string>& cancion_ids,
                        const std::vector<std::string>& danza_ids, int64_t version) {
  // The unordered form keeps its keys sorted at every level.
  nlohmann::json doc;
  doc["cancionIds"] = cancion_ids;
  doc["danzaIds"] = danza_ids;
  doc["elenco"] = {{"etiqueta", e.etiqueta ? nlohmann::json(*e.etiqueta) : nlohmann::json(nullptr)},
                   {"id", e.id},
                   {"nombre", e.nombre},
                   {"tipo", e.tipo}};
  doc["version"] = version;
  return doc.dump();
}

}  // namespace

// ---- wipe ------------------------------------------------------------------------------------

ApplyResult<void> wipe_local_catalog_only(ApplyState& s) {
  auto& db = s.db;
  // The catalogue's own rows go; rows the user's data still refers to stay for the steps
  // after the upserts, which move those references to the row now holding the code or keep
  // the row when its code is no longer published.
  const std::string catalog_songs = "SELECT id FROM cancion WHERE code IS NOT NULL";
  const std::string catalog_dances = fmt::format("SELECT id FROM danza WHERE {}", kCatalogDance);
  if (auto r = db.run("DELETE FROM asociacion_danza_cancion WHERE origen_tipo = 'oficial'"); !r) return std::unexpected(r.error());
  if (auto r = db.run(fmt::format("DELETE FROM cancion_fingerprint WHERE cancion_id IN ({})", catalog_songs)); !r)
    return std::unexpected(r.error());
  if (auto r = db.run(fmt::format("DELETE FROM cancion_artista WHERE cancion_id IN ({})", catalog_songs)); !r)
    return std::unexpected(r.error());
  for (const char* table : {"danza_traduccion", "danza_contenido_fuente", "danza_categoria", "danza_linea_vivencia",
                            "danza_nivel", "danza_fase_curva", "danza_agrupacion"}) {
    if (std::string_view(table) == "danza_contenido_fuente")
      if (auto r = db.run(fmt::format("DELETE FROM danza_contenido_bloque WHERE contenido_fuente_id IN (SELECT id FROM "
                                      "danza_contenido_fuente WHERE danza_id IN ({}))",
                                      catalog_dances));
          !r)
        return std::unexpected(r.error());
    if (auto r = db.run(fmt::format("DELETE FROM {} WHERE danza_id IN ({})", table, catalog_dances)); !r)
      return std::unexpected(r.error());
  }
  const char* catalog_sets = "SELECT id FROM elenco WHERE tipo <> 'personalizado'";
  if (auto r = db.run(fmt::format("DELETE FROM elenco_danza WHERE elenco_id IN ({})", catalog_sets)); !r)
    return std::unexpected(r.error());
  if (auto r = db.run(fmt::format("DELETE FROM elenco_cancion WHERE elenco_id IN ({})", catalog_sets)); !r)
    return std::unexpected(r.error());
  if (auto r = db.run("DELETE FROM elenco_carpeta_cancion"); !r) return std::unexpected(r.error());
  if (auto r = db.run("DELETE FROM elenco_carpeta"); !r) return std::unexpected(r.error());

  auto canciones = db.run(fmt::format("DELETE FROM cancion WHERE code IS NOT NULL AND NOT {}", song_referenced("cancion.id")));
  if (!canciones) return std::unexpected(canciones.error());
  auto portadas = db.run(
      "DELETE FROM portada_album WHERE NOT EXISTS (SELECT 1 FROM cancion c WHERE c.portada_album_id = portada_album.id)");
  if (!portadas) return std::unexpected(portadas.error());
  auto artistas = db.run(
      "DELETE FROM artista WHERE es_desconocido = 0"
      " AND NOT EXISTS (SELECT 1 FROM cancion_artista ca WHERE ca.artista_id = artista.id)"
      " AND NOT EXISTS (SELECT 1 FROM portada_album p WHERE p.artista_id = artista.id)");
  if (!artistas) return std::unexpected(artistas.error());
  auto danzas = db.run(fmt::format("DELETE FROM danza WHERE {} AND NOT {}", kCatalogDance, dance_referenced("danza.id")));
  if (!danzas) return std::unexpected(danzas.error());
  auto elencos = db.run(
      "DELETE FROM elenco WHERE tipo = 'oficial'"
      " AND NOT EXISTS (SELECT 1 FROM usuario_catalogo_instalado u WHERE u.elenco_id = elenco.id)"
      " AND NOT EXISTS (SELECT 1 FROM asociacion_danza_cancion a WHERE a.origen_elenco_id = elenco.id)"
      " AND NOT EXISTS (SELECT 1 FROM cancion_fingerprint f WHERE f.fuente_elenco_id = elenco.id)"
      " AND NOT EXISTS (SELECT 1 FROM danza_contenido_fuente d WHERE d.elenco_id = elenco.id)"
      " AND NOT EXISTS (SELECT 1 FROM elenco_danza ed WHERE ed.elenco_id = elenco.id)"
      " AND NOT EXISTS (SELECT 1 FROM elenco_cancion ec WHERE ec.elenco_id = elenco.id)");
  if (!elencos) return std::unexpected(elencos.error());
  MV_WARN(kApplyLog, "wipe_local_catalog_only complete — local catalog truncated, user data preserved",
          log::kv("canciones", *canciones), log::kv("portadas", *portadas), log::kv("artistas", *artistas),
          log::kv("danzas", *danzas), log::kv("elencos", *elencos));
  return {};
}

// ---- codes moved to other ids ----------------------------------------------------------------

namespace {

struct CodeLists {
  std::vector<std::string> codes, ids;
  std::map<std::string, std::string> new_id;  // the later entry of a code wins
};

template <class R, class Key>
CodeLists code_lists(const std::vector<R>& rows, Key key) {
  CodeLists out;
  for (const auto& r : rows) {
    auto k = key(r);
    if (!k) continue;
    out.codes.push_back(*k);
    out.ids.push_back(r.id);
    out.new_id[*k] = r.id;
  }
  return out;
}

// (old id, code) of the rows holding a listed code under an id the payload does not list.
ApplyResult<std::vector<std::pair<std::string, std::string>>> displaced(ApplyDb& db, const std::string& sql,
                                                                        const CodeLists& l) {
  std::vector<std::pair<std::string, std::string>> out;
  auto r = db.rows(
      sql, [&](const db::Row& row) { out.emplace_back(row.get<std::string>(0), row.get<std::string>(1)); },
      id_list(l.codes), id_list(l.ids));
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace

ApplyResult<void> predelete_reassigned_codes(ApplyState& s) {
  auto& db = s.db;
  const auto& p = s.payload;
  constexpr const char* kIn = "IN (SELECT value FROM json_each(?1))";
  constexpr const char* kNotIn = "NOT IN (SELECT value FROM json_each(?2))";

  if (!p.artistas.empty()) {
    const auto l = code_lists(p.artistas, [](const PayloadArtista& a) { return std::optional(a.code); });
    auto rows = displaced(db, fmt::format("SELECT id, code FROM artista WHERE code {} AND id {}", kIn, kNotIn), l);
    if (!rows) return std::unexpected(rows.error());
    // Song links and covers follow the artist to the id that now holds its code.
    for (const auto& [old_id, code] : *rows) {
      const std::string& to = l.new_id.at(code);
      // What cannot move (the new id already has that link or that album) is dropped.
      for (const char* sql :
           {"UPDATE OR IGNORE cancion_artista SET artista_id = ?2 WHERE artista_id = ?1",
            "DELETE FROM cancion_artista WHERE artista_id = ?1 AND ?2 IS NOT NULL",
            "UPDATE OR IGNORE portada_album SET artista_id = ?2 WHERE artista_id = ?1",
            "UPDATE cancion SET portada_album_id = (SELECT p2.id FROM portada_album p1 JOIN portada_album p2"
            " ON p2.album IS p1.album AND p2.artista_id = ?2 WHERE p1.id = cancion.portada_album_id)"
            " WHERE portada_album_id IN (SELECT id FROM portada_album WHERE artista_id = ?1)",
            "DELETE FROM portada_album WHERE artista_id = ?1 AND ?2 IS NOT NULL"})
        if (auto r = db.run(sql, old_id, to); !r) return std::unexpected(r.error());
    }
    auto n = db.run(fmt::format("DELETE FROM artista WHERE code {} AND id {}", kIn, kNotIn), id_list(l.codes),
                    id_list(l.ids));
    if (!n) return std::unexpected(n.error());
    if (*n > 0)
      MV_INFO(kDedupLog,
              fmt::format("catalog_apply: pre-deleted {} artistas whose code was reassigned to a different id by "
                          "server-side dedup",
                          *n),
              log::kv("count", *n));
  }

  if (!p.canciones.empty()) {
    const auto l = code_lists(p.canciones, [](const PayloadCancion& c) { return std::optional(c.code); });
    auto rows = displaced(
        db, fmt::format("SELECT id, code FROM cancion WHERE code IS NOT NULL AND code {} AND id {}", kIn, kNotIn), l);
    if (!rows) return std::unexpected(rows.error());
    // The old row gives up its code and stays until the commit, when every use of it merges
    // into the row now holding the code; deleting it here would take the user's pool rows,
    // items and files with it.
    for (const auto& [old_id, code] : *rows) {
      if (auto r = db.run("UPDATE cancion SET code = NULL, pending_reconciliation = 1,"
                          " client_provisional_id = COALESCE(client_provisional_id, id), updated_at = ?2 WHERE id = ?1",
                          old_id, s.now);
          !r)
        return std::unexpected(r.error());
      s.moved.push_back({old_id, l.new_id.at(code)});
    }
    if (!rows->empty())
      MV_INFO(kDedupLog,
              fmt::format("catalog_apply: pre-deleted {} canciones whose code was reassigned to a different id by "
                          "server-side dedup",
                          rows->size()),
              log::kv("count", rows->size()));
  }

  {
    const auto l = code_lists(p.portadas_album, [](const PayloadPortadaAlbum& c) -> std::optional<std::string> {
      if (!c.album || !c.artista_id) return std::nullopt;
      return *c.album + '\x1f' + *c.artista_id;
    });
    if (!l.codes.empty()) {
      const std::string key = "album || char(31) || artista_id";
      auto rows = displaced(db, fmt::format("SELECT id, {0} FROM portada_album WHERE {0} {1} AND id {2}", key, kIn, kNotIn), l);
      if (!rows) return std::unexpected(rows.error());
      for (const auto& [old_id, k] : *rows)
        if (auto r = db.run("UPDATE cancion SET portada_album_id = ?2 WHERE portada_album_id = ?1", old_id, l.new_id.at(k));
            !r)
          return std::unexpected(r.error());
      auto n = db.run(fmt::format("DELETE FROM portada_album WHERE {} {} AND id {}", key, kIn, kNotIn), id_list(l.codes),
                      id_list(l.ids));
      if (!n) return std::unexpected(n.error());
      if (*n > 0)
        MV_INFO(kDedupLog,
                fmt::format("catalog_apply: pre-deleted {} portadas whose (album, artista_id) was reassigned to a "
                            "different id by server-side dedup",
                            *n),
                log::kv("count", *n));
    }
  }

  if (!p.danzas.empty()) {
    const auto l = code_lists(p.danzas, [](const PayloadDanza& d) { return std::optional(d.code); });
    auto rows = displaced(db, fmt::format("SELECT id, code FROM danza WHERE code {} AND id {}", kIn, kNotIn), l);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return {};
    std::vector<std::string> old_ids;
    for (const auto& [old_id, code] : *rows) {
      old_ids.push_back(old_id);
      const std::string& to = l.new_id.at(code);
      // The user's notes, items, personal associations, personal song-set links and
      // favourites follow the dance to its new id.
      for (const char* sql :
           {"UPDATE nota_personal_danza SET danza_id = ?2 WHERE danza_id = ?1",
            "UPDATE item_sesion SET danza_id = ?2 WHERE danza_id = ?1",
            "UPDATE OR IGNORE asociacion_danza_cancion SET danza_id = ?2 WHERE danza_id = ?1 AND origen_tipo = 'personal'",
            "DELETE FROM asociacion_danza_cancion WHERE danza_id = ?1 AND ?2 IS NOT NULL",
            "UPDATE OR IGNORE elenco_danza SET danza_id = ?2 WHERE danza_id = ?1"
            " AND elenco_id IN (SELECT id FROM elenco WHERE tipo = 'personalizado')",
            "UPDATE OR IGNORE favorito SET referencia_id = ?2 WHERE tipo = 'danza' AND referencia_id = ?1"})
        if (auto r = db.run(sql, old_id, to); !r) return std::unexpected(r.error());
    }
    for (const char* table : kDanzaLinkTables)
      if (auto r = db.run(fmt::format("DELETE FROM {} WHERE danza_id IN (SELECT value FROM json_each(?1))", table),
                          id_list(old_ids));
          !r)
        return std::unexpected(r.error());
    auto n = db.run(fmt::format("DELETE FROM danza WHERE code {} AND id {}", kIn, kNotIn), id_list(l.codes), id_list(l.ids));
    if (!n) return std::unexpected(n.error());
    log_count(kApplyLog,
              fmt::format("catalog_apply: pre-deleted {} danzas whose code was reassigned to a different id by "
                          "server-side dedup",
                          *n),
              *n);
  }
  return {};
}

// ---- artists, covers, song sets -------------------------------------------------------------

ApplyResult<void> upsert_artistas(ApplyState& s) {
  constexpr const char* sql =
      "INSERT INTO artista (id, nombre, nombre_normalizado, code, foto_url, fuente, musicbrainz_id, es_desconocido,"
      " created_at, updated_at, sync_version, eliminado, eliminado_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"
      " ON CONFLICT(id) DO UPDATE SET nombre = excluded.nombre, nombre_normalizado = excluded.nombre_normalizado,"
      " code = excluded.code, foto_url = excluded.foto_url, fuente = excluded.fuente,"
      " musicbrainz_id = excluded.musicbrainz_id, es_desconocido = excluded.es_desconocido,"
      " created_at = excluded.created_at, updated_at = excluded.updated_at, sync_version = excluded.sync_version,"
      " eliminado = excluded.eliminado, eliminado_at = excluded.eliminado_at";
  for (const auto& a : s.payload.artistas)
    if (auto r = s.db.run(sql, a.id, a.nombre, a.nombre_normalizado, a.code, a.foto_url, a.fuente, a.musicbrainz_id,
                          a.es_desconocido, a.created_at, a.updated_at, a.sync_version, a.eliminado, a.eliminado_at);
        !r)
      return std::unexpected(r.error());
  s.stats.artistas = s.payload.artistas.size();
  return {};
}

ApplyResult<void> upsert_portadas(ApplyState& s) {
  constexpr const char* sql =
      "INSERT INTO portada_album (id, album, artista_id, imagen_url, fuente, created_at, updated_at, sync_version,"
      " eliminado, eliminado_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
      " ON CONFLICT(id) DO UPDATE SET album = excluded.album, artista_id = excluded.artista_id,"
      " imagen_url = excluded.imagen_url, fuente = excluded.fuente, created_at = excluded.created_at,"
      " updated_at = excluded.updated_at, sync_version = excluded.sync_version, eliminado = excluded.eliminado,"
      " eliminado_at = excluded.eliminado_at";
  for (const auto& c : s.payload.portadas_album)
    if (auto r = s.db.run(sql, c.id, c.album, c.artista_id, c.imagen_url, c.fuente, c.created_at, c.updated_at,
                          c.sync_version, c.eliminado, c.eliminado_at);
        !r)
      return std::unexpected(r.error());
  return {};
}

ApplyResult<void> upsert_elencos(ApplyState& s) {
  // The installation of the 2018 set is the current user's, not whichever user row comes first.
  const std::optional<std::string> user = db::current_user_id(s.db.conn(), security::user_id_from_session());
  constexpr const char* bundle_sql =
      "INSERT INTO elenco (id, nombre, tipo, etiqueta, is_installed, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6) ON CONFLICT(id) DO UPDATE SET nombre = excluded.nombre,"
      " tipo = excluded.tipo, etiqueta = excluded.etiqueta, updated_at = excluded.updated_at";
  constexpr const char* official_sql =
      "INSERT INTO elenco (id, nombre, tipo, etiqueta, is_installed, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET nombre = excluded.nombre,"
      " tipo = excluded.tipo, etiqueta = excluded.etiqueta, is_installed = excluded.is_installed,"
      " updated_at = excluded.updated_at";
  for (const auto& e : s.payload.elencos) {
    if (e.tipo != "oficial") {
      s.bundle_elencos.insert(e.id);
      if (auto r = s.db.run(bundle_sql, e.id, e.nombre, e.tipo, e.etiqueta, e.created_at, e.updated_at); !r)
        return std::unexpected(r.error());
      continue;
    }
    bool installed = e.is_installed;
    if (e.nombre == "Elenco Oficial 2018") {
      installed = false;
      if (user) {
        auto n = s.db.texts(
            "SELECT CAST(COUNT(*) AS TEXT) FROM usuario_catalogo_instalado WHERE usuario_id = ?1 AND elenco_id = ?2"
            " AND eliminado = 0",
            *user, e.id);
        if (!n) return std::unexpected(n.error());
        installed = !n->empty() && (*n)[0] != "0";
      }
    }
    if (auto r = s.db.run(official_sql, e.id, e.nombre, e.tipo, e.etiqueta, installed, e.created_at, e.updated_at); !r)
      return std::unexpected(r.error());
  }
  s.stats.elencos = s.payload.elencos.size();
  return {};
}

// ---- dances ---------------------------------------------------------------------------------

ApplyResult<void> upsert_fuente_elencos(ApplyState& s) {
  constexpr const char* sql =
      "INSERT INTO elenco (id, nombre, tipo, etiqueta, created_at, updated_at) VALUES (?1, ?2, 'oficial', ?3, ?4, ?4)"
      " ON CONFLICT(id) DO UPDATE SET nombre = excluded.nombre, etiqueta = excluded.etiqueta,"
      " updated_at = excluded.updated_at";
  std::set<std::string> written;
  for (const auto& d : s.payload.danzas)
    for (const auto& f : d.contenidos_fuente) {
      const std::string& id = f.elenco ? f.elenco->id : f.elenco_id;
      const std::string& nombre = f.elenco ? f.elenco->nombre : f.elenco_id;
      const std::optional<std::string> etiqueta = f.elenco ? f.elenco->etiqueta : std::nullopt;
      if (!written.insert(id).second) continue;
      if (auto r = s.db.run(sql, id, nombre, etiqueta, f.updated_at); !r) return std::unexpected(r.error());
      ++s.stats.elencos;
    }
  return {};
}

namespace {

template <class T, class F>
ApplyResult<void> replace_links(ApplyDb& db, const std::optional<std::vector<T>>& list, const char* table,
                                const char* insert, const std::string& danza_id, F bind) {
  if (!list) return {};
  if (auto r = db.run(fmt::format("DELETE FROM {} WHERE danza_id = ?1", table), danza_id); !r)
    return std::unexpected(r.error());
  for (const auto& item : *list)
    if (auto r = bind(insert, item); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace

ApplyResult<void> upsert_danzas(ApplyState& s) {
  auto& db = s.db;
  constexpr const char* danza_sql =
      "INSERT OR REPLACE INTO danza (id, nombre, alias, resumen, code, extension_aplicacion, es_oficial,"
      " creado_por_usuario_id, is_canonical, primera_fuente_elenco_id, created_at, updated_at, sync_version,"
      " eliminado, eliminado_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
  constexpr const char* fuente_sql =
      "INSERT OR REPLACE INTO danza_contenido_fuente (id, danza_id, elenco_id, created_at, updated_at, sync_version,"
      " eliminado) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)";
  constexpr const char* bloque_sql =
      "INSERT INTO danza_contenido_bloque (id, contenido_fuente_id, clave, contenido, orden, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)";
  for (const auto& d : s.payload.danzas) {
    if (auto r = db.run(danza_sql, d.id, d.nombre, d.alias, d.resumen, d.code, d.extension_aplicacion, d.es_oficial,
                        d.creado_por_usuario_id, d.is_canonical, d.primera_fuente_elenco_id, d.created_at, d.updated_at,
                        d.sync_version, d.eliminado, d.eliminado_at);
        !r)
      return std::unexpected(r.error());
    auto two = [&](const char* sql, auto first, auto second) { return db.run(sql, d.id, first, second); };
    if (d.categorias) {
      if (auto r = db.run("DELETE FROM danza_categoria WHERE danza_id = ?1", d.id); !r) return std::unexpected(r.error());
      for (int32_t c : *d.categorias)
        if (auto r = db.run("INSERT INTO danza_categoria (danza_id, categoria_id) VALUES (?1, ?2)", d.id, c); !r)
          return std::unexpected(r.error());
    }
    if (auto r = replace_links(db, d.lineas_vivencia, "danza_linea_vivencia",
                               "INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id, es_principal) VALUES (?1, ?2, ?3)",
                               d.id, [&](const char* sql, const PayloadDanzaLineaVivencia& l) {
                                 return two(sql, l.linea_vivencia_id, l.es_principal);
                               });
        !r)
      return r;
    if (auto r = replace_links(db, d.niveles, "danza_nivel", "INSERT INTO danza_nivel (danza_id, nivel_id) VALUES (?1, ?2)",
                               d.id, [&](const char* sql, const PayloadDanzaNivel& l) { return db.run(sql, d.id, l.nivel_id); });
        !r)
      return r;
    if (auto r = replace_links(db, d.fases_curva, "danza_fase_curva",
                               "INSERT INTO danza_fase_curva (danza_id, fase_curva_id) VALUES (?1, ?2)", d.id,
                               [&](const char* sql, const PayloadDanzaFaseCurva& l) { return db.run(sql, d.id, l.fase_curva_id); });
        !r)
      return r;
    if (auto r = replace_links(db, d.agrupaciones, "danza_agrupacion",
                               "INSERT INTO danza_agrupacion (danza_id, agrupacion_id) VALUES (?1, ?2)", d.id,
                               [&](const char* sql, const PayloadDanzaAgrupacion& l) { return db.run(sql, d.id, l.agrupacion_id); });
        !r)
      return r;
    for (const auto& f : d.contenidos_fuente) {
      if (auto r = db.run(fuente_sql, f.id, f.danza_id, f.elenco_id, f.created_at, f.updated_at, f.sync_version); !r)
        return std::unexpected(r.error());
      if (auto r = db.run("DELETE FROM danza_contenido_bloque WHERE contenido_fuente_id = ?1", f.id); !r)
        return std::unexpected(r.error());
      for (const auto& b : f.bloques)
        if (auto r = db.run(bloque_sql, "dcb-" + new_uuid_v4(), f.id, b.clave, b.contenido, b.orden, f.updated_at); !r)
          return std::unexpected(r.error());
      ++s.stats.contenido_fuentes;
    }
  }
  s.stats.danzas = s.payload.danzas.size();
  return {};
}

// ---- songs ----------------------------------------------------------------------------------

ApplyResult<void> upsert_canciones(ApplyState& s) {
  auto& db = s.db;
  constexpr const char* sql =
      "INSERT INTO cancion (id, titulo, code, album, album_anio, essentia_data, waveform_data, duracion_segundos,"
      " duracion_origen, fingerprint_chromaprint, portada_album_id, uri_spotify, uri_apple_music, uri_tidal, isrc,"
      " musicbrainz_recording_id, bpm, bpm_origen, energia, energia_origen, densidad, densidad_origen, lufs,"
      " lufs_origen, created_at, updated_at, sync_version, eliminado, eliminado_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22,"
      " ?23, ?24, ?25, ?26, ?27, ?28, ?29)"
      " ON CONFLICT(id) DO UPDATE SET titulo = excluded.titulo, code = excluded.code, album = excluded.album,"
      " album_anio = excluded.album_anio, essentia_data = excluded.essentia_data,"
      " waveform_data = COALESCE(cancion.waveform_data, excluded.waveform_data),"
      " duracion_segundos = excluded.duracion_segundos, duracion_origen = excluded.duracion_origen,"
      " fingerprint_chromaprint = excluded.fingerprint_chromaprint, portada_album_id = excluded.portada_album_id,"
      " uri_spotify = excluded.uri_spotify, uri_apple_music = excluded.uri_apple_music, uri_tidal = excluded.uri_tidal,"
      " isrc = excluded.isrc, musicbrainz_recording_id = excluded.musicbrainz_recording_id, bpm = excluded.bpm,"
      " bpm_origen = excluded.bpm_origen, energia = excluded.energia, energia_origen = excluded.energia_origen,"
      " densidad = excluded.densidad, densidad_origen = excluded.densidad_origen, lufs = excluded.lufs,"
      " lufs_origen = excluded.lufs_origen, created_at = excluded.created_at, updated_at = excluded.updated_at,"
      " sync_version = excluded.sync_version, eliminado = excluded.eliminado, eliminado_at = excluded.eliminado_at";
  constexpr const char* artista_sql = "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, ?3, ?4)";
  constexpr const char* fp_sql =
      "INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, fuente_elenco_id, lufs,"
      " lufs_origen, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
  for (const auto& c : s.payload.canciones) {
    std::optional<std::string> essentia;
    if (c.essentia_data) {
      json sorted = *c.essentia_data;
      collapse_duplicate_keys(sorted, true);
      essentia = sorted_keys(sorted).dump();
    }
    std::optional<db::Blob> waveform;
    if (c.waveform_data)
      if (auto bytes = base64_decode_strict(*c.waveform_data)) waveform = db::Blob(bytes->begin(), bytes->end());
    if (auto r = db.run(sql, c.id, c.titulo, c.code, c.album, c.album_anio, essentia, waveform, c.duracion_segundos,
                        c.duracion_origen, c.fingerprint_chromaprint, c.portada_album_id, c.uri_spotify,
                        c.uri_apple_music, c.uri_tidal, c.isrc, c.musicbrainz_recording_id, c.bpm, c.bpm_origen,
                        c.energia, c.energia_origen, c.densidad, c.densidad_origen, c.lufs, c.lufs_origen,
                        c.created_at, c.updated_at, c.sync_version, c.eliminado, c.eliminado_at);
        !r)
      return std::unexpected(r.error());
    if (auto r = db.run("DELETE FROM cancion_artista WHERE cancion_id = ?1", c.id); !r) return std::unexpected(r.error());
    for (const auto& a : c.artistas)
      if (auto r = db.run(artista_sql, c.id, a.artista_id, a.rol, a.orden); !r) return std::unexpected(r.error());
    if (c.fingerprints) {
      if (auto r = db.run("DELETE FROM cancion_fingerprint WHERE cancion_id = ?1", c.id); !r)
        return std::unexpected(r.error());
      for (const auto& f : *c.fingerprints)
        if (auto r = db.run(fp_sql, "cfp-" + new_uuid_v4(), c.id, f.fingerprint, f.duracion_segundos,
                            f.fuente_elenco_id, f.lufs, f.lufs_origen, c.updated_at);
            !r)
          return std::unexpected(r.error());
    }
  }
  s.stats.canciones = s.payload.canciones.size();
  return {};
}

// ---- song-set links, folders, bundles -------------------------------------------------------

ApplyResult<void> apply_elenco_links(ApplyState& s) {
  std::set<std::string> installed;
  if (!s.bundle_elencos.empty()) {
    auto ids = s.db.texts("SELECT id FROM elenco WHERE is_installed = 1 AND uninstalled_at IS NULL");
    if (!ids) return std::unexpected(ids.error());
    for (auto& id : *ids)
      if (s.bundle_elencos.contains(id)) installed.insert(std::move(id));
  }
  auto wanted = [&](const std::string& elenco) { return !s.bundle_elencos.contains(elenco) || installed.contains(elenco); };
  for (const auto& l : s.payload.elenco_danzas)
    if (wanted(l.elenco_id))
      if (auto r = s.db.run("INSERT OR IGNORE INTO elenco_danza (elenco_id, danza_id) VALUES (?1, ?2)", l.elenco_id, l.danza_id); !r)
        return std::unexpected(r.error());
  for (const auto& l : s.payload.elenco_canciones)
    if (wanted(l.elenco_id))
      if (auto r = s.db.run("INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) VALUES (?1, ?2)", l.elenco_id,
                            l.cancion_id);
          !r)
        return std::unexpected(r.error());
  return {};
}

ApplyResult<void> replace_elenco_carpetas(ApplyState& s) {
  if (!s.payload.elenco_carpetas) return {};
  if (auto r = s.db.run("DELETE FROM elenco_carpeta_cancion"); !r) return std::unexpected(r.error());
  if (auto r = s.db.run("DELETE FROM elenco_carpeta"); !r) return std::unexpected(r.error());
  for (const auto& f : *s.payload.elenco_carpetas) {
    if (auto r = s.db.run("INSERT INTO elenco_carpeta (id, elenco_id, orden, numero, nombre, nombre_original)"
                          " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          f.id, f.elenco_id, f.orden, f.numero, f.nombre, f.nombre_original);
        !r)
      return std::unexpected(r.error());
    for (const auto& c : f.canciones)
      if (auto r = s.db.run("INSERT INTO elenco_carpeta_cancion (carpeta_id, orden, cancion_id, numero, nota)"
                            " VALUES (?1, ?2, ?3, ?4, ?5)",
                            f.id, c.orden, c.cancion_id, c.numero, c.nota);
          !r)
        return std::unexpected(r.error());
  }
  s.stats.carpetas = s.payload.elenco_carpetas->size();
  return {};
}

ApplyResult<void> upsert_catalog_bundles(ApplyState& s) {
  if (s.bundle_elencos.empty()) return {};
  const int64_t version = s.payload.version.value_or(1);
  constexpr const char* sql =
      "INSERT INTO catalog_bundle (elenco_id, catalog_version, tipo, bundle_json, downloaded_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(elenco_id) DO UPDATE SET catalog_version = excluded.catalog_version,"
      " tipo = excluded.tipo, bundle_json = excluded.bundle_json, downloaded_at = excluded.downloaded_at";
  for (const auto& e : s.payload.elencos) {
    if (!s.bundle_elencos.contains(e.id)) continue;
    std::vector<std::string> canciones, danzas;
    for (const auto& l : s.payload.elenco_canciones)
      if (l.elenco_id == e.id) canciones.push_back(l.cancion_id);
    for (const auto& l : s.payload.elenco_danzas)
      if (l.elenco_id == e.id) danzas.push_back(l.danza_id);
    if (auto r = s.db.run(sql, e.id, version, e.tipo, bundle_json(e, canciones, danzas, version), s.now); !r)
      return std::unexpected(r.error());
    ++s.stats.bundles;
  }
  return {};
}

// ---- associations, translations, derived covers ---------------------------------------------

ApplyResult<void> upsert_asociaciones(ApplyState& s) {
  constexpr const char* sql =
      "INSERT OR REPLACE INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_elenco_id,"
      " origen_usuario_id, contador_social, coleccion_referencia, notas_asociacion, musica_propuesta_por, created_at,"
      " updated_at, sync_version, eliminado) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0)";
  for (const auto& a : s.payload.asociaciones)
    if (auto r = s.db.run(sql, a.id, a.danza_id, a.cancion_id, a.origen_tipo, a.origen_elenco_id, a.origen_usuario_id,
                          a.contador_social, a.coleccion_referencia, a.notas_asociacion, a.musica_propuesta_por,
                          a.created_at, a.updated_at, a.sync_version);
        !r)
      return std::unexpected(r.error());
  s.stats.asociaciones = s.payload.asociaciones.size();
  return {};
}

ApplyResult<void> apply_traducciones(ApplyState& s) {
  if (!s.payload.traducciones) return {};
  const auto& t = *s.payload.traducciones;
  for (const auto& d : t.danzas)
    if (auto r = s.db.run("INSERT OR REPLACE INTO danza_traduccion (danza_id, idioma, nombre, alias, resumen)"
                          " VALUES (?1, ?2, ?3, ?4, ?5)",
                          d.danza_id, d.idioma, d.nombre, d.alias, d.resumen);
        !r)
      return std::unexpected(r.error());
  s.stats.danza_traducciones = t.danzas.size();
  for (const auto& c : t.contenidos) {
    auto block = s.db.texts("SELECT id FROM danza_contenido_bloque WHERE contenido_fuente_id = ?1 AND clave = ?2",
                            c.contenido_fuente_id, c.clave);
    if (!block) return std::unexpected(block.error());
    if (block->empty()) continue;
    if (auto r = s.db.run("INSERT OR REPLACE INTO danza_contenido_bloque_traduccion (contenido_bloque_id, idioma,"
                          " contenido) VALUES (?1, ?2, ?3)",
                          block->front(), c.idioma, c.contenido);
        !r)
      return std::unexpected(r.error());
    ++s.stats.bloque_traducciones;
  }
  for (const auto& e : t.enums)
    if (auto r = s.db.run("INSERT OR REPLACE INTO enum_traduccion (tabla, id_enum, idioma, nombre) VALUES (?1, ?2, ?3, ?4)",
                          e.tabla, e.id_enum, e.idioma, e.nombre);
        !r)
      return std::unexpected(r.error());
  s.stats.enum_traducciones = t.enums.size();
  return {};
}

ApplyResult<void> derive_cancion_portadas(ApplyState& s) {
  constexpr const char* main_artist =
      "(SELECT ca.artista_id FROM cancion_artista ca WHERE ca.cancion_id = cancion.id AND ca.rol = 'principal'"
      " AND ca.orden = 0 LIMIT 1)";
  auto with_album = s.db.run(fmt::format(
      "UPDATE cancion SET portada_album_id = (SELECT p.id FROM portada_album p WHERE p.eliminado = 0"
      " AND p.artista_id = {} AND p.album = cancion.album LIMIT 1)"
      " WHERE portada_album_id IS NULL AND album IS NOT NULL AND eliminado = 0",
      main_artist));
  if (!with_album) return std::unexpected(with_album.error());
  auto fallback = s.db.run(fmt::format(
      "UPDATE cancion SET portada_album_id = (SELECT p.id FROM portada_album p WHERE p.eliminado = 0"
      " AND p.artista_id = {} AND (p.album IS NULL OR p.album = '') LIMIT 1)"
      " WHERE portada_album_id IS NULL AND eliminado = 0",
      main_artist));
  if (!fallback) return std::unexpected(fallback.error());
  if (*with_album + *fallback > 0)
    MV_INFO(kApplyLog, "derived missing cancion→portada FKs", log::kv("with_album", *with_album),
            log::kv("null_album_fallback", *fallback));
  return {};
}

// ---- pruning --------------------------------------------------------------------------------

ApplyResult<void> prune_retired_canciones(ApplyState& s) {
  if (s.payload.canciones.empty()) return {};
  auto& db = s.db;
  std::vector<std::string> ids;
  ids.reserve(s.payload.canciones.size());
  for (const auto& c : s.payload.canciones) ids.push_back(c.id);
  const std::string listed = id_list(ids);
  const std::string retired_here = "code IS NOT NULL AND eliminado = 0 AND id NOT IN (SELECT value FROM json_each(?1))";

  auto moved_files = db.run(
      "UPDATE archivo_audio_local SET es_principal = 0, cancion_id = (SELECT t.cancion_id FROM cancion_fingerprint m"
      " JOIN cancion_fingerprint t ON t.fingerprint = m.fingerprint AND t.cancion_id <> m.cancion_id"
      " JOIN cancion c ON c.id = t.cancion_id WHERE m.cancion_id = archivo_audio_local.cancion_id"
      " AND c.code IS NOT NULL AND c.eliminado = 0 AND c.id IN (SELECT value FROM json_each(?1))"
      " ORDER BY t.cancion_id LIMIT 1)"
      " WHERE cancion_id IN (SELECT id FROM cancion WHERE " + retired_here + ") AND EXISTS (SELECT 1 FROM"
      " cancion_fingerprint m JOIN cancion_fingerprint t ON t.fingerprint = m.fingerprint AND t.cancion_id <> m.cancion_id"
      " JOIN cancion c ON c.id = t.cancion_id WHERE m.cancion_id = archivo_audio_local.cancion_id"
      " AND c.code IS NOT NULL AND c.eliminado = 0 AND c.id IN (SELECT value FROM json_each(?1)))",
      listed);
  if (!moved_files) return std::unexpected(moved_files.error());

  const std::string kept_where = retired_here + " AND " + song_in_use("cancion.id");
  auto kept = db.texts("SELECT id FROM cancion WHERE " + kept_where, listed);
  if (!kept) return std::unexpected(kept.error());
  if (auto r = db.run("UPDATE cancion SET code = NULL, pending_reconciliation = 1,"
                      " client_provisional_id = COALESCE(client_provisional_id, id),"
                      " fingerprint_chromaprint = COALESCE(fingerprint_chromaprint,"
                      " (SELECT f.fingerprint FROM cancion_fingerprint f WHERE f.cancion_id = cancion.id LIMIT 1)),"
                      " updated_at = ?2 WHERE " + kept_where,
                      listed, s.now);
      !r)
    return std::unexpected(r.error());

  const std::string of_retired = "cancion_id IN (SELECT id FROM cancion WHERE " + retired_here + ")";
  if (auto r = db.run("INSERT OR IGNORE INTO archivo_no_asociado (ruta_local, fingerprint, duracion_segundos, scan_at)"
                      " SELECT l.ruta_local, COALESCE((SELECT f.fingerprint FROM cancion_fingerprint f WHERE"
                      " f.cancion_id = l.cancion_id LIMIT 1), ''), NULL, ?2 FROM archivo_audio_local l WHERE l." + of_retired,
                      listed, s.now);
      !r)
    return std::unexpected(r.error());
  auto released = db.run("DELETE FROM archivo_audio_local WHERE " + of_retired, listed);
  if (!released) return std::unexpected(released.error());
  if (static_cast<int64_t>(kept->size()) + *moved_files + *released > 0)
    MV_WARN(kApplyLog, "catalog retired canciones this device was using; re-homing them",
            log::kv("in_use", kept->size()), log::kv("files_moved", *moved_files), log::kv("files_released", *released));

  auto n = db.run("DELETE FROM cancion_fingerprint WHERE " + of_retired, listed);
  if (!n) return std::unexpected(n.error());
  log_count(kApplyLog, "orphan cancion_fingerprint rows deleted (cascade for orphan canciones)", *n);
  n = db.run("DELETE FROM asociacion_danza_cancion WHERE origen_tipo = 'oficial' AND " + of_retired, listed);
  if (!n) return std::unexpected(n.error());
  log_count(kApplyLog, "orphan asociacion_danza_cancion rows deleted (cascade for orphan canciones)", *n);
  if (auto r = db.run("DELETE FROM elenco_carpeta_cancion WHERE " + of_retired, listed); !r) return std::unexpected(r.error());
  n = db.run("UPDATE item_sesion SET cancion_id = NULL WHERE " + of_retired, listed);
  if (!n) return std::unexpected(n.error());
  log_count(kApplyLog, "item_sesion.cancion_id NULL-outed (preserves user session items pointing at orphan canciones)", *n);
  n = db.run("DELETE FROM cancion WHERE " + retired_here, listed);
  if (!n) return std::unexpected(n.error());
  log_count(kApplyLog, "orphan cancion rows deleted (server no longer publishes them)", *n);
  s.kept = std::move(*kept);
  return {};
}

ApplyResult<void> prune_retired_danzas(ApplyState& s) {
  if (s.payload.danzas.empty()) return {};
  auto& db = s.db;
  std::vector<std::string> ids;
  for (const auto& d : s.payload.danzas) ids.push_back(d.id);
  // Only catalogue dances the user no longer uses go; the user's own dances, and retired ones
  // still noted, planned or associated, stay with everything that hangs on them.
  auto retired = db.texts(fmt::format("SELECT id FROM danza WHERE eliminado = 0 AND {} AND id NOT IN"
                                      " (SELECT value FROM json_each(?1)) AND NOT {}",
                                      kCatalogDance, dance_in_use("danza.id")),
                          id_list(ids));
  if (!retired) return std::unexpected(retired.error());
  if (retired->empty()) return {};
  const std::string gone = id_list(*retired);
  constexpr const char* kIn = "(SELECT value FROM json_each(?1))";
  auto n = db.run(fmt::format("UPDATE item_sesion SET danza_id = NULL WHERE danza_id IN {}", kIn), gone);
  if (!n) return std::unexpected(n.error());
  log_count(kApplyLog, "item_sesion.danza_id NULL-outed (preserves user session items pointing at orphan danzas)", *n);
  n = db.run(fmt::format("DELETE FROM nota_personal_danza WHERE danza_id IN {}", kIn), gone);
  if (!n) return std::unexpected(n.error());
  log_count(kApplyLog,
            "nota_personal_danza rows deleted (parent danza no longer in catalog; schema is NOT NULL so reassignment "
            "is the only preservation path and it failed)",
            *n, true);
  // The dance's associations go with it; its official ones would otherwise point at nothing.
  if (auto r = db.run(fmt::format("DELETE FROM asociacion_danza_cancion WHERE danza_id IN {}", kIn), gone); !r)
    return std::unexpected(r.error());
  for (const char* table : kDanzaLinkTables)
    if (auto r = db.run(fmt::format("DELETE FROM {} WHERE danza_id IN {}", table, kIn), gone); !r)
      return std::unexpected(r.error());
  n = db.run(fmt::format("DELETE FROM danza WHERE id IN {}", kIn), gone);
  if (!n) return std::unexpected(n.error());
  log_count(kApplyLog, "orphan danza rows deleted (server no longer publishes them)", *n);
  return {};
}

namespace {

// Deletes the live rows of the table the payload no longer lists and nothing uses any more.
template <class R>
ApplyResult<void> prune_unlisted(ApplyState& s, const std::vector<R>& listed, const char* table, const char* unused,
                                 const char* message) {
  if (listed.empty()) return {};
  std::vector<std::string> ids;
  ids.reserve(listed.size());
  for (const auto& r : listed) ids.push_back(r.id);
  auto n = s.db.run(fmt::format("DELETE FROM {0} WHERE eliminado = 0 AND id NOT IN (SELECT value FROM json_each(?1))"
                                " AND {1}",
                                table, unused),
                    id_list(ids));
  if (!n) return std::unexpected(n.error());
  log_count(kApplyLog, message, *n);
  return {};
}

}  // namespace

ApplyResult<void> prune_orphan_portadas(ApplyState& s) {
  return prune_unlisted(s, s.payload.portadas_album, "portada_album",
                        "NOT EXISTS (SELECT 1 FROM cancion c WHERE c.portada_album_id = portada_album.id)",
                        "orphan portada_album rows deleted");
}

ApplyResult<void> prune_orphan_artistas(ApplyState& s) {
  return prune_unlisted(s, s.payload.artistas, "artista",
                        "NOT EXISTS (SELECT 1 FROM cancion_artista ca WHERE ca.artista_id = artista.id)"
                        " AND NOT EXISTS (SELECT 1 FROM portada_album p WHERE p.artista_id = artista.id)",
                        "orphan artista rows deleted");
}

}  // namespace marvolt::catalog_sync::steps
