/*
 * Holds the single steps of the catalogue apply, which work on one shared ApplyState and return at
 * their first failed statement. None of them begins or commits a transaction; the caller's covers
 * them all. They first free codes that moved to other ids, then write the published rows, then
 * delete what the payload no longer lists. Besides the database they pass data on through the
 * state: bundle_elencos goes from upsert_elencos to the link and bundle steps, while moved and
 * kept go out to the caller for the work after the commit.
 */
#include "catalog_sync/apply_steps.hpp"

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "db/queries/catalog_apply.hpp"
#include "db/queries/catalog_upserts.hpp"
#include "db/queries/catalogo.hpp"
#include "db/queries/current_user.hpp"
#include "db/queries/elencos.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"

namespace marvolt::catalog_sync::steps {

namespace {

constexpr const char* kDedupLog = "marvolt_lib::sync::catalog_apply";

void log_apply_count(const char* target, const std::string& message, int64_t count, bool warn = false) {
                     // Zero counts stay out of the log, so a step that changed nothing writes no
                     // line.
                     if (count <= 0) return;
  if (warn) MV_WARN(target, message, log::kv("count", count));
  else MV_INFO(target, message, log::kv("count", count));
}

// Builds the text stored for one bundle. A missing etiqueta is written as JSON null, so the key is
// present in every bundle, and the two id lists keep the order in which they are passed.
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

// The ids of the rows, as one bound list.
template <class R>
std::string payload_id_list(const std::vector<R>& rows) {
  // The eliminado flag is not looked at, so a row the payload carries as deleted still counts as
  // listed for the prune steps.
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.push_back(r.id);
  return db::id_list_param(ids);
}

}  // namespace

// ---- wipe ------------------------------------------------------------------------------------

ApplyResult<void> wipe_local_catalog_only(ApplyState& s) {
  // The catalogue's own rows go; rows the user's data still refers to stay for the steps
  // after the upserts, which move those references to the row now holding the code or keep
  // the row when its code is no longer published.
  const db::CatalogWipeCounts n = MV_TRY(s.db.call(db::wipe_catalog_rows));
  MV_WARN(kApplyLog, "wipe_local_catalog_only complete — local catalog truncated, user data preserved",
          log::kv("canciones", n.canciones), log::kv("portadas", n.portadas), log::kv("artistas", n.artistas),
          log::kv("danzas", n.danzas), log::kv("elencos", n.elencos));
  return {};
}

// ---- codes moved to other ids ----------------------------------------------------------------

namespace {

// The payload rows of one kind, seen by code. codes and ids grow in step and become the two bound
// lists of the queries, while new_id tells which id holds a code now. If "A1" is listed for x and
// later for y, ids has both and new_id maps "A1" to y.
struct CodeLists {
  std::vector<std::string> codes, ids;
  std::map<std::string, std::string> new_id;  // the later entry of a code wins
};

// key returns an optional; a row for which it is empty adds nothing to any of the three
// containers.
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

// The rows holding a listed code under an id the payload does not list.
ApplyResult<std::vector<db::CodeHolder>> find_displaced_rows(ApplyDb& db, db::CodedTable table, const CodeLists& l) {
  return db.call(db::find_displaced_code_holders, table, db::id_list_param(l.codes), db::id_list_param(l.ids));
}

// Passes the same two lists as find_displaced_rows, so it belongs after the loop that moves the
// references of the rows found there.
ApplyResult<int64_t> delete_displaced_rows(ApplyDb& db, db::CodedTable table, const CodeLists& l) {
  return db.call(db::delete_displaced_code_holders, table, db::id_list_param(l.codes), db::id_list_param(l.ids));
}

}  // namespace

// Frees codes before the upserts claim them. If the device has code "A1" under id x and the
// payload lists it under y, writing y first would put two rows on one code. Artists, covers and
// dances have their references moved to y and the old row deleted; songs only give up the code
// here and are merged after the commit.
ApplyResult<void> predelete_reassigned_codes(ApplyState& s) {
  auto& db = s.db;
  const auto& p = s.payload;

  if (!p.artistas.empty()) {
    const auto l = code_lists(p.artistas, [](const PayloadArtista& a) { return std::optional(a.code); });
    // Song links and covers follow the artist to the id that now holds its code. Nothing found,
    // nothing to delete.
    const auto rows = MV_TRY(find_displaced_rows(db, db::CodedTable::Artista, l));
    // The codes found come from l.codes, which are also the keys of new_id, so at() has an entry
    // for them; a code returned in another spelling would make it throw. The move comes before the
    // deletion, while the old row is still there to move from.
    for (const auto& [old_id, code] : rows) MV_TRYV(db.call(db::move_artista_references, old_id, l.new_id.at(code)));
    const int64_t n = rows.empty() ? 0 : MV_TRY(delete_displaced_rows(db, db::CodedTable::Artista, l));
    if (n > 0)
      MV_INFO(kDedupLog,
              fmt::format("catalog_apply: pre-deleted {} artistas whose code was reassigned to a different id by "
                          "server-side dedup",
                          n),
              log::kv("count", n));
  }

  if (!p.canciones.empty()) {
    const auto l = code_lists(p.canciones, [](const PayloadCancion& c) { return std::optional(c.code); });
    const auto rows = MV_TRY(find_displaced_rows(db, db::CodedTable::Cancion, l));
    // The old row gives up its code and stays until the commit, when every use of it merges
    // into the row now holding the code; deleting it here would take the user's pool rows,
    // items and files with it.
    for (const auto& [old_id, code] : rows) {
      MV_TRYV(db.call(db::release_cancion_code, old_id, s.now));
      // rehome_retired_canciones gets these pairs after the commit: from is the id that lost the
      // code, to is the id the payload now gives it.
      s.moved.push_back({old_id, l.new_id.at(code)});
    }
    if (!rows.empty())
      MV_INFO(kDedupLog,
              fmt::format("catalog_apply: pre-deleted {} canciones whose code was reassigned to a different id by "
                          "server-side dedup",
                          rows.size()),
              log::kv("count", rows.size()));
  }

  {
    // Covers have no code of their own, so album and artist joined by the separator 0x1F act as
    // one. The separator keeps "ab" + "c" apart from "a" + "bc". The query has to return keys
    // joined the same way, because new_id is searched with them below. A cover lacking either part
    // is left out.
    const auto l = code_lists(p.portadas_album, [](const PayloadPortadaAlbum& c) -> std::optional<std::string> {
      if (!c.album || !c.artista_id) return std::nullopt;
      return *c.album + '\x1f' + *c.artista_id;
    });
    // Tests the keys and not the payload's list: covers may be published without one that has both
    // an album and an artist.
    if (!l.codes.empty()) {
      const auto rows = MV_TRY(find_displaced_rows(db, db::CodedTable::PortadaAlbum, l));
      for (const auto& [old_id, k] : rows) MV_TRYV(db.call(db::move_cancion_portada, old_id, l.new_id.at(k)));
      const int64_t n = rows.empty() ? 0 : MV_TRY(delete_displaced_rows(db, db::CodedTable::PortadaAlbum, l));
      if (n > 0)
        MV_INFO(kDedupLog,
                fmt::format("catalog_apply: pre-deleted {} portadas whose (album, artista_id) was reassigned to a "
                            "different id by server-side dedup",
                            n),
                log::kv("count", n));
    }
  }

  if (!p.danzas.empty()) {
    const auto l = code_lists(p.danzas, [](const PayloadDanza& d) { return std::optional(d.code); });
    const auto rows = MV_TRY(find_displaced_rows(db, db::CodedTable::Danza, l));
    // Leaving the whole step here works because dances are the last kind handled; a kind added
    // below would be skipped.
    if (rows.empty()) return {};
    std::vector<std::string> old_ids;
    for (const auto& [old_id, code] : rows) {
      old_ids.push_back(old_id);
      // The user's notes, items, personal associations, personal song-set links and
      // favourites follow the dance to its new id.
      MV_TRYV(db.call(db::move_danza_references, old_id, l.new_id.at(code)));
    }
    // The old dance's link rows are dropped and not moved, since upsert_danzas writes the links of
    // the new id from the payload. They go before the dances they hang on.
    MV_TRYV(db.call(db::delete_danza_links, db::id_list_param(old_ids)));
    const int64_t n = MV_TRY(delete_displaced_rows(db, db::CodedTable::Danza, l));
    log_apply_count(kApplyLog,
                    fmt::format("catalog_apply: pre-deleted {} danzas whose code was reassigned to a different id by "
                                "server-side dedup",
                                n),
                    n);
  }
  return {};
}

// ---- artists, covers, song sets -------------------------------------------------------------

ApplyResult<void> upsert_artistas(ApplyState& s) {
  for (const auto& a : s.payload.artistas) {
    const db::CatalogArtistaValues row{
        .id = a.id, .nombre = a.nombre, .nombre_normalizado = a.nombre_normalizado, .code = a.code,
        .foto_url = a.foto_url, .fuente = a.fuente, .musicbrainz_id = a.musicbrainz_id,
        .es_desconocido = a.es_desconocido, .created_at = a.created_at, .updated_at = a.updated_at,
        .sync_version = a.sync_version, .eliminado = a.eliminado, .eliminado_at = a.eliminado_at};
    MV_TRYV(s.db.call(db::upsert_catalog_artista, row));
  }
  // Counts the rows of the payload, not the rows that changed, so applying the same content twice
  // reports the same number.
  s.stats.artistas = s.payload.artistas.size();
  return {};
}

// Covers go in after the artists they name and before the songs that point at them through
// portada_album_id. The stats have no counter for them.
ApplyResult<void> upsert_portadas(ApplyState& s) {
  for (const auto& c : s.payload.portadas_album) {
    const db::CatalogPortadaValues row{
        .id = c.id, .album = c.album, .artista_id = c.artista_id, .imagen_url = c.imagen_url, .fuente = c.fuente,
        .created_at = c.created_at, .updated_at = c.updated_at, .sync_version = c.sync_version,
        .eliminado = c.eliminado, .eliminado_at = c.eliminado_at};
    MV_TRYV(s.db.call(db::upsert_catalog_portada, row));
  }
  return {};
}

// Splits the song sets by tipo. Those of type "oficial" are written with their installation flag;
// the ids of all others are also remembered in bundle_elencos, which later decides whether their
// links are written and a bundle is stored.
ApplyResult<void> upsert_elencos(ApplyState& s) {
  // The installation of the 2018 set is the current user's, not whichever user row comes first.
  // A keychain that cannot be read fails the apply, which the next pull makes again.
  auto signed_in = security::session_user_id();
  // The 0 stands for no engine result, so a keychain failure is reported as DB_ERROR with the
  // keychain's own message.
  if (!signed_in) return std::unexpected(catalog_apply_error_from_sqlite(0, signed_in.error()));
  const std::optional<std::string> user = db::current_user_id(s.db.conn(), std::move(*signed_in));
  for (const auto& e : s.payload.elencos) {
    db::CatalogElencoValues row{.id = e.id,
                                .nombre = e.nombre,
                                .tipo = e.tipo,
                                .etiqueta = e.etiqueta,
                                .is_installed = e.is_installed,
                                .created_at = e.created_at,
                                .updated_at = e.updated_at};
    if (e.tipo != "oficial") {
      s.bundle_elencos.insert(e.id);
      MV_TRYV(s.db.call(db::upsert_catalog_bundle_elenco, row));
      continue;
    }
    if (e.nombre == "Elenco Oficial 2018") {
      // The payload's flag is not used for this set. Without a current user it is written as not
      // installed; otherwise the answer looked up for that user decides.
      row.is_installed = false;
      if (user) row.is_installed = MV_TRY(s.db.call(db::catalog_elenco_installed_by, *user, e.id));
    }
    MV_TRYV(s.db.call(db::upsert_catalog_official_elenco, row));
  }
  s.stats.elencos = s.payload.elencos.size();
  return {};
}

// ---- dances ---------------------------------------------------------------------------------

ApplyResult<void> upsert_fuente_elencos(ApplyState& s) {
  // Writes a song-set row for each source the dances cite, because upsert_danzas stores those ids
  // in its content rows. The set remembers ids already written: a source cited by 40 dances is
  // upserted once, with the values of its first citation.
  std::set<std::string> written;
  for (const auto& d : s.payload.danzas)
    for (const auto& f : d.contenidos_fuente) {
      // Without an embedded elenco the id doubles as the name, so elenco_id "e9" gives a row with
      // id and name "e9" and no etiqueta.
      const std::string& id = f.elenco ? f.elenco->id : f.elenco_id;
      const std::string& nombre = f.elenco ? f.elenco->nombre : f.elenco_id;
      const std::optional<std::string> etiqueta = f.elenco ? f.elenco->etiqueta : std::nullopt;
      if (!written.insert(id).second) continue;
      MV_TRYV(s.db.call(db::upsert_fuente_elenco, id, nombre, db::OptionalText(etiqueta), f.updated_at));
      // Adds to the number upsert_elencos assigned, so this step has to run after it: 3 published
      // sets and 2 distinct sources give 5. Run earlier, its share would be overwritten.
      ++s.stats.elencos;
    }
  return {};
}

namespace {

// Replaces the dance's rows of the link table with the listed ones, when the payload lists them.
template <class T, class Insert>
ApplyResult<void> replace_danza_links(ApplyDb& db, const std::optional<std::vector<T>>& list, db::DanzaLinkTable table,
                                      const std::string& danza_id, Insert insert) {
  // An absent list and an empty one differ: the first leaves the dance's stored rows alone, the
  // second clears them and inserts nothing.
  if (!list) return {};
  MV_TRYV(db.call(db::clear_danza_link_rows, table, danza_id));
  for (const auto& item : *list) MV_TRYV(insert(item));
  return {};
}

}  // namespace

ApplyResult<void> upsert_danzas(ApplyState& s) {
  auto& db = s.db;
  using db::DanzaLinkTable;
  for (const auto& d : s.payload.danzas) {
    const db::CatalogDanzaValues row{
        .id = d.id, .nombre = d.nombre, .alias = d.alias, .resumen = d.resumen, .code = d.code,
        .extension_aplicacion = d.extension_aplicacion, .es_oficial = d.es_oficial,
        .creado_por_usuario_id = d.creado_por_usuario_id, .is_canonical = d.is_canonical,
        .primera_fuente_elenco_id = d.primera_fuente_elenco_id, .created_at = d.created_at,
        .updated_at = d.updated_at, .sync_version = d.sync_version, .eliminado = d.eliminado,
        .eliminado_at = d.eliminado_at};
    MV_TRYV(db.call(db::upsert_catalog_danza, row));
    // Serves the link tables that hold only a value id. The lineas_vivencia rows also carry
    // es_principal, so they go through an insert of their own.
    auto link = [&](DanzaLinkTable table, int32_t value_id) {
      return db.call(db::insert_danza_link, table, d.id, value_id);
    };
    MV_TRYV(replace_danza_links(db, d.categorias, DanzaLinkTable::Categoria, d.id,
                               [&](int32_t c) { return link(DanzaLinkTable::Categoria, c); }));
    MV_TRYV(replace_danza_links(db, d.lineas_vivencia, DanzaLinkTable::LineaVivencia, d.id,
                               [&](const PayloadDanzaLineaVivencia& l) {
                                 return db.call(db::insert_danza_linea_vivencia, d.id, l.linea_vivencia_id,
                                                l.es_principal);
                               }));
    MV_TRYV(replace_danza_links(db, d.niveles, DanzaLinkTable::Nivel, d.id,
                               [&](const PayloadDanzaNivel& l) { return link(DanzaLinkTable::Nivel, l.nivel_id); }));
    MV_TRYV(replace_danza_links(db, d.fases_curva, DanzaLinkTable::FaseCurva, d.id, [&](const PayloadDanzaFaseCurva& l) {
      return link(DanzaLinkTable::FaseCurva, l.fase_curva_id);
    }));
    MV_TRYV(replace_danza_links(db, d.agrupaciones, DanzaLinkTable::Agrupacion, d.id,
                               [&](const PayloadDanzaAgrupacion& l) {
                                 return link(DanzaLinkTable::Agrupacion, l.agrupacion_id);
                               }));
    // Sources are replaced one at a time by their own id; unlike the link tables above, no
    // clearing of the whole dance comes first.
    for (const auto& f : d.contenidos_fuente) {
      MV_TRYV(db.call(db::replace_danza_contenido_fuente, f.id, f.danza_id, f.elenco_id, f.created_at, f.updated_at,
                     f.sync_version));
      // Blocks get a new random id on every apply, so the old ones are cleared first; otherwise a
      // second apply would add the same blocks again. A block id must therefore not be remembered
      // from one apply to the next.
      MV_TRYV(db.call(db::clear_contenido_bloques, f.id));
      for (const auto& b : f.bloques)
        MV_TRYV(db.call(db::insert_contenido_bloque, "dcb-" + new_uuid_v4(), f.id, b.clave, b.contenido, b.orden,
                       f.updated_at));
      ++s.stats.contenido_fuentes;
    }
  }
  s.stats.danzas = s.payload.danzas.size();
  return {};
}

// ---- songs ----------------------------------------------------------------------------------

ApplyResult<void> upsert_canciones(ApplyState& s) {
  auto& db = s.db;
  // Declared outside the loop to reuse its storage, so it has to be cleared for each song or the
  // credits of the previous one would be written again.
  std::vector<db::CatalogCreditValues> credits;
  for (const auto& c : s.payload.canciones) {
    std::optional<std::string> essentia;
    if (c.essentia_data) {
      // Works on a copy, as the payload is const. Duplicate keys are collapsed and the rest sorted
      // before the dump, so the stored text does not depend on the key order of the payload.
      json sorted = *c.essentia_data;
      collapse_duplicate_keys(sorted, true);
      essentia = sorted_keys(sorted).dump();
    }
    std::optional<db::Blob> waveform;
    // Text that is not strict base64 leaves waveform empty and the song is still written; it does
    // not fail the apply.
    if (c.waveform_data)
      if (auto bytes = base64_decode_strict(*c.waveform_data)) waveform = db::Blob(bytes->begin(), bytes->end());
    const db::CatalogCancionValues row{
        .id = c.id, .titulo = c.titulo, .code = c.code, .album = c.album, .album_anio = c.album_anio,
        .essentia_data = essentia, .waveform_data = waveform, .duracion_segundos = c.duracion_segundos,
        .duracion_origen = c.duracion_origen, .fingerprint_chromaprint = c.fingerprint_chromaprint,
        .portada_album_id = c.portada_album_id, .uri_spotify = c.uri_spotify, .uri_apple_music = c.uri_apple_music,
        .uri_tidal = c.uri_tidal, .isrc = c.isrc, .musicbrainz_recording_id = c.musicbrainz_recording_id,
        .bpm = c.bpm, .bpm_origen = c.bpm_origen, .energia = c.energia, .energia_origen = c.energia_origen,
        .densidad = c.densidad, .densidad_origen = c.densidad_origen, .lufs = c.lufs, .lufs_origen = c.lufs_origen,
        .created_at = c.created_at, .updated_at = c.updated_at, .sync_version = c.sync_version,
        .eliminado = c.eliminado, .eliminado_at = c.eliminado_at};
    MV_TRYV(db.call(db::upsert_catalog_cancion, row));
    credits.clear();
    for (const auto& a : c.artistas) credits.push_back({a.artista_id, a.rol, a.orden});
    MV_TRYV(db.call(db::replace_cancion_artistas, c.id, credits));
    // Fingerprints are touched only when the payload has the list: absent keeps the stored ones,
    // empty clears them. The credits above are replaced in either case, with an empty list if the
    // song names no artist.
    if (c.fingerprints) {
      MV_TRYV(db.call(db::clear_cancion_fingerprints, c.id));
      for (const auto& f : *c.fingerprints) {
        // The id is random, so the clearing above is what keeps a repeated apply from adding the
        // same fingerprints again. created_at is filled from the song's updated_at.
        const std::string id = "cfp-" + new_uuid_v4();
        const db::CatalogFingerprintValues row{
            .id = id, .cancion_id = c.id, .fingerprint = f.fingerprint, .duracion_segundos = f.duracion_segundos,
            .fuente_elenco_id = f.fuente_elenco_id, .lufs = f.lufs, .lufs_origen = f.lufs_origen,
            .created_at = c.updated_at};
        MV_TRYV(db.call(db::insert_cancion_fingerprint, row));
      }
    }
  }
  s.stats.canciones = s.payload.canciones.size();
  return {};
}

// ---- song-set links, folders, bundles -------------------------------------------------------

ApplyResult<void> apply_elenco_links(ApplyState& s) {
  // Links of bundles are written only when the bundle is installed here. With an official set o1,
  // an installed bundle b1 and another bundle b2, the links of o1 and b1 go in and those of b2 are
  // skipped; upsert_catalog_bundles keeps them in the bundle text. Without bundles in the payload
  // the installed ids are not even queried.
  std::set<std::string> installed;
  if (!s.bundle_elencos.empty()) {
    for (auto& id : MV_TRY(s.db.call(db::installed_elenco_ids)))
      if (s.bundle_elencos.contains(id)) installed.insert(std::move(id));
  }
  // Only ids in bundle_elencos can be held back, so a link to a set that the payload itself does
  // not list is wanted too.
  auto wanted = [&](const std::string& elenco) { return !s.bundle_elencos.contains(elenco) || installed.contains(elenco); };
  for (const auto& l : s.payload.elenco_danzas)
    if (wanted(l.elenco_id)) MV_TRY(s.db.call(db::insert_elenco_danza, l.elenco_id, l.danza_id));
  for (const auto& l : s.payload.elenco_canciones)
    if (wanted(l.elenco_id)) MV_TRYV(s.db.call(db::insert_elenco_cancion_row, l.elenco_id, l.cancion_id));
  return {};
}

// An absent list leaves the stored folders alone. A list that is present, even an empty one,
// replaces the folders of all sets at once, since the clearing takes no set id.
ApplyResult<void> replace_elenco_carpetas(ApplyState& s) {
  if (!s.payload.elenco_carpetas) return {};
  MV_TRYV(s.db.call(db::clear_elenco_carpetas));
  for (const auto& f : *s.payload.elenco_carpetas) {
    MV_TRYV(s.db.call(db::insert_elenco_carpeta, f.id, f.elenco_id, f.orden, f.numero, f.nombre,
                     db::OptionalText(f.nombre_original)));
    for (const auto& c : f.canciones)
      MV_TRYV(s.db.call(db::insert_elenco_carpeta_cancion, f.id, c.orden, c.cancion_id, c.numero,
                       db::OptionalText(c.nota)));
  }
  s.stats.carpetas = s.payload.elenco_carpetas->size();
  return {};
}

// Stores every bundle of the payload as one JSON text, installed or not. The ids come from the
// payload and not from the link tables, because apply_elenco_links leaves out the links of bundles
// that are not installed.
ApplyResult<void> upsert_catalog_bundles(ApplyState& s) {
  if (s.bundle_elencos.empty()) return {};
  // A payload without a version number stores its bundles as version 1.
  const int64_t version = s.payload.version.value_or(1);
  for (const auto& e : s.payload.elencos) {
    if (!s.bundle_elencos.contains(e.id)) continue;
    // Both link lists are scanned in full for each bundle, which keeps the ids in payload order; a
    // bundle without links gets two empty lists.
    std::vector<std::string> canciones, danzas;
    for (const auto& l : s.payload.elenco_canciones)
      if (l.elenco_id == e.id) canciones.push_back(l.cancion_id);
    for (const auto& l : s.payload.elenco_danzas)
      if (l.elenco_id == e.id) danzas.push_back(l.danza_id);
    MV_TRYV(s.db.call(db::upsert_catalog_bundle, e.id, version, e.tipo, bundle_json(e, canciones, danzas, version),
                     s.now));
    ++s.stats.bundles;
  }
  return {};
}

// ---- associations, translations, derived covers ---------------------------------------------

ApplyResult<void> upsert_asociaciones(ApplyState& s) {
  // Asked once before the loop, because the loop fills the table: asked per row, the answer would
  // change after the first insert. With no associations to write, the query is skipped.
  const bool into_empty_table = !s.payload.asociaciones.empty() && MV_TRY(s.db.call(db::asociaciones_table_empty));
  for (const auto& a : s.payload.asociaciones) {
    const db::CatalogAsociacionValues row{
        .id = a.id, .danza_id = a.danza_id, .cancion_id = a.cancion_id, .origen_tipo = a.origen_tipo,
        .origen_elenco_id = a.origen_elenco_id, .origen_usuario_id = a.origen_usuario_id,
        .contador_social = a.contador_social, .coleccion_referencia = a.coleccion_referencia,
        .notas_asociacion = a.notas_asociacion, .musica_propuesta_por = a.musica_propuesta_por,
        .created_at = a.created_at, .updated_at = a.updated_at, .sync_version = a.sync_version};
    MV_TRYV(s.db.call(db::replace_catalog_asociacion, row, into_empty_table));
  }
  s.stats.asociaciones = s.payload.asociaciones.size();
  return {};
}

ApplyResult<void> apply_traducciones(ApplyState& s) {
  // Without this section the stored translations stay as they are. With it, the dances and their
  // blocks must already be written, as the lookup below searches for them.
  if (!s.payload.traducciones) return {};
  const auto& t = *s.payload.traducciones;
  for (const auto& d : t.danzas)
    MV_TRYV(s.db.call(db::upsert_danza_traduccion, d.danza_id, d.idioma, d.nombre, db::OptionalText(d.alias),
                     db::OptionalText(d.resumen)));
  s.stats.danza_traducciones = t.danzas.size();
  for (const auto& c : t.contenidos) {
    // The payload names a block by source and key, since its row id changes with each apply. A
    // translation whose block is not found is skipped without an error and not counted: of 10 with
    // 2 unmatched, bloque_traducciones becomes 8.
    const std::optional<std::string> block = MV_TRY(s.db.call(db::find_contenido_bloque, c.contenido_fuente_id, c.clave));
    if (!block) continue;
    MV_TRYV(s.db.call(db::upsert_bloque_traduccion, *block, c.idioma, c.contenido));
    ++s.stats.bloque_traducciones;
  }
  for (const auto& e : t.enums) MV_TRYV(s.db.call(db::replace_enum_traduccion, e.tabla, e.id_enum, e.idioma, e.nombre));
  s.stats.enum_traducciones = t.enums.size();
  return {};
}

// Runs when songs and covers are all written and before the prunes. The two counts are kept apart
// only for the log line, which is left out when both are 0.
ApplyResult<void> derive_cancion_portadas(ApplyState& s) {
  const int64_t with_album = MV_TRY(s.db.call(db::derive_portadas_from_album));
  const int64_t fallback = MV_TRY(s.db.call(db::derive_portadas_without_album));
  if (with_album + fallback > 0)
    MV_INFO(kApplyLog, "derived missing cancion→portada FKs", log::kv("with_album", with_album),
            log::kv("null_album_fallback", fallback));
  return {};
}

// ---- pruning --------------------------------------------------------------------------------

ApplyResult<void> prune_retired_canciones(ApplyState& s) {
  // An empty list prunes nothing; read as "no song is published any more" it would retire the
  // whole catalogue. The other prune steps start with the same guard.
  if (s.payload.canciones.empty()) return {};
  auto& db = s.db;
  const std::string listed = payload_id_list(s.payload.canciones);
  // Every statement below is confined to the retired songs; with none, the prune has nothing
  // to do (the common case of a catalogue that only grows or stays as it was).
  if (!MV_TRY(db.call(db::any_retired_cancion, listed))) return {};

  const int64_t moved_files = MV_TRY(db.call(db::move_retired_cancion_files, listed));
  // The songs in use are read before the statements below change file rows and session items, and
  // the list is kept for the caller's work after the commit.
  std::vector<std::string> kept = MV_TRY(db.call(db::retired_canciones_in_use, listed));
  MV_TRYV(db.call(db::keep_retired_canciones_in_use, listed, s.now));
  MV_TRYV(db.call(db::release_retired_cancion_files, listed, s.now));
  const int64_t released = MV_TRY(db.call(db::delete_retired_cancion_file_rows, listed));
  if (static_cast<int64_t>(kept.size()) + moved_files + released > 0)
    MV_WARN(kApplyLog, "catalog retired canciones this device was using; re-homing them",
            log::kv("in_use", kept.size()), log::kv("files_moved", moved_files), log::kv("files_released", released));

  // From here on the rows that refer to retired songs go first and the songs themselves last, with
  // n reused for the count of each log line.
  int64_t n = MV_TRY(db.call(db::delete_retired_cancion_fingerprints, listed));
  log_apply_count(kApplyLog, "orphan cancion_fingerprint rows deleted (cascade for orphan canciones)", n);
  n = MV_TRY(db.call(db::delete_retired_cancion_official_asociaciones, listed));
  log_apply_count(kApplyLog, "orphan asociacion_danza_cancion rows deleted (cascade for orphan canciones)", n);
  MV_TRYV(db.call(db::delete_retired_cancion_carpeta_rows, listed));
  n = MV_TRY(db.call(db::clear_retired_cancion_items, listed));
  log_apply_count(kApplyLog, "item_sesion.cancion_id NULL-outed (preserves user session items pointing at orphan canciones)", n);
  n = MV_TRY(db.call(db::delete_retired_canciones, listed));
  log_apply_count(kApplyLog, "orphan cancion rows deleted (server no longer publishes them)", n);
  // Handed over only once all the statements have succeeded; the caller passes it to
  // rehome_retired_canciones as the retired songs.
  s.kept = std::move(kept);
  return {};
}

ApplyResult<void> prune_retired_danzas(ApplyState& s) {
  if (s.payload.danzas.empty()) return {};
  auto& db = s.db;
  // Only catalogue dances the user no longer uses go; the user's own dances, and retired ones
  // still noted, planned or associated, stay with everything that hangs on them.
  const auto retired = MV_TRY(db.call(db::unused_retired_danzas, payload_id_list(s.payload.danzas)));
  if (retired.empty()) return {};
  // The statements below take the ids to delete, the opposite of the song prune, whose list holds
  // the ids to keep. Passing the payload's ids here would delete the published dances.
  const std::string gone = db::id_list_param(retired);
  // Session items are emptied of the dance and not deleted, so the user's session keeps its entry.
  // This comes before the dance goes, as does the removal of its notes, associations and links.
  int64_t n = MV_TRY(db.call(db::clear_danza_items, gone));
  log_apply_count(kApplyLog, "item_sesion.danza_id NULL-outed (preserves user session items pointing at orphan danzas)", n);
  // Dances with notes are meant to be outside the retired list, so a note deleted here is out of
  // the ordinary and its count is logged as a warning.
  n = MV_TRY(db.call(db::delete_danza_notas, gone));
  log_apply_count(kApplyLog,
                  "nota_personal_danza rows deleted (parent danza no longer in catalog; schema is NOT NULL so reassignment "
                  "is the only preservation path and it failed)",
                  n, true);
  // The dance's associations go with it; its official ones would otherwise point at nothing.
  MV_TRYV(db.call(db::delete_danza_asociaciones, gone));
  MV_TRYV(db.call(db::delete_danza_links, gone));
  n = MV_TRY(db.call(db::delete_danzas, gone));
  log_apply_count(kApplyLog, "orphan danza rows deleted (server no longer publishes them)", n);
  return {};
}

// Comes after the retired songs were deleted, so those no longer refer to the covers that go here.
ApplyResult<void> prune_orphan_portadas(ApplyState& s) {
  if (s.payload.portadas_album.empty()) return {};
  const int64_t n = MV_TRY(s.db.call(db::delete_unlisted_portadas, payload_id_list(s.payload.portadas_album)));
  log_apply_count(kApplyLog, "orphan portada_album rows deleted", n);
  return {};
}

// Comes last because songs and covers, which both name artists, have been pruned by then. A
// reference still pointing at a deleted artist would show up in the foreign-key check after the
// steps and undo the apply.
ApplyResult<void> prune_orphan_artistas(ApplyState& s) {
  if (s.payload.artistas.empty()) return {};
  const int64_t n = MV_TRY(s.db.call(db::delete_unlisted_artistas, payload_id_list(s.payload.artistas)));
  log_apply_count(kApplyLog, "orphan artista rows deleted", n);
  return {};
}

}  // namespace marvolt::catalog_sync::steps
