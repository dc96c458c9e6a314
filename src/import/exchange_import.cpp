#include "import/exchange_import.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/elencos.hpp"
#include "db/queries/exchange_imports.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/tags.hpp"
#include "import/log_target.hpp"
#include "log/log.hpp"

namespace marvolt::import {

namespace {
constexpr std::string_view kElencoOrigin = "Importado de .biodanza";

using db::SyncOperation;

std::optional<std::string> find_danza(const ExchangeCatalog& catalog, const std::string& nombre) {
  const auto it = catalog.danzas.find(nombre);
  if (it == catalog.danzas.end()) return std::nullopt;
  return it->second;
}

const std::string* match_fingerprint(const FingerprintCatalog& catalog, const std::string& fingerprint) {
  const auto it = catalog.find(fingerprint);
  if (it == catalog.end() || it->second.empty()) return nullptr;
  return &it->second.front().cancion_id;
}

// What the items' music plays: per item with a song of known length, from its start mark to its
// end mark (or the song's end), never below zero; the total in whole seconds, halves away from
// zero, within the 32-bit range.
int32_t imported_duracion(const std::vector<ExchangeItem>& items, const std::vector<const std::string*>& songs,
                          const ExchangeCatalog& catalog) {
  double total = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].es_sin_musica || !songs[i]) continue;
    const auto length = catalog.song_lengths.find(*songs[i]);
    if (length == catalog.song_lengths.end()) continue;
    const db::ItemPlayback& playback = items[i].playback;
    total += std::max(0.0, playback.marcador_fin_seg.value_or(length->second) - playback.marcador_inicio_seg);
  }
  const double rounded = std::round(total);
  if (!(rounded < static_cast<double>(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rounded);
}

// A document's playback values held to what the player can play, clamped rather than refused
// (like the editor's partner-change settings), so that a file written from any stored item still
// imports: a pass count below zero counts as 0, as the duration estimate already reads it (the
// player plays no negative count); a fade below zero is none, as the player reads it; a fade
// longer than kMaxFadeSegundos lasts that long, which is past the end of any song, so it sounds
// the same and stays an ordinary number in every sum and payload.
constexpr double kMaxFadeSegundos = 86400;

db::ItemPlayback playable(db::ItemPlayback p) {
  if (p.bucle_repeticiones) p.bucle_repeticiones = std::max(*p.bucle_repeticiones, 0);
  p.fade_in_segundos = std::clamp(p.fade_in_segundos, 0.0, kMaxFadeSegundos);
  p.fade_out_segundos = std::clamp(p.fade_out_segundos, 0.0, kMaxFadeSegundos);
  return p;
}

// The items' places in the session: 0 … n−1 in the order their positions give (document order
// among equal ones), whatever numbers the document wrote, so that the session always has room
// for one more item after its last.
std::vector<int32_t> renumbered_positions(const std::vector<ExchangeItem>& items) {
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return items[a].posicion < items[b].posicion; });
  std::vector<int32_t> out(items.size());
  for (size_t rank = 0; rank < order.size(); ++rank) out[order[rank]] = static_cast<int32_t>(rank);
  return out;
}

// The item as stored (defaults included) is what the outbox records.
Result<void> insert_item(db::Connection& c, std::string_view sesion_id, const ExchangeItem& it, int32_t posicion,
                         const std::optional<std::string>& danza_id, const std::string* cancion_id,
                         std::string_view now, UuidSource& ids) {
  db::ItemSesion values;
  values.id = ids.next();
  values.sesion_id = std::string(sesion_id);
  values.posicion = posicion;
  values.danza_id = danza_id;
  if (cancion_id) values.cancion_id = *cancion_id;
  values.es_sin_musica = it.es_sin_musica;
  values.notas = it.notas;
  values.playback = playable(it.playback);
  const db::ItemSesion stored = MV_TRY(db::insert_imported_item(c, values, now));
  return db::enqueue_item_record(c, stored, SyncOperation::Create);
}

// Links each tag once: the user's tag of the same key is reused (and revived when deleted),
// otherwise made; new tags and links are recorded.
Result<void> attach_tags(db::Connection& c, std::string_view sesion_id, const std::vector<std::string>& tags,
                         std::string_view usuario_id, ExchangeCatalog& catalog) {
  for (const std::string& texto : tags) {
    const std::string key = db::normalize_tag_text(texto);
    if (key.empty()) continue;
    auto [known, fresh] = catalog.tag_ids.try_emplace(key);
    if (fresh) known->second = MV_TRY(db::ensure_user_tag(c, usuario_id, texto));
    MV_TRYV(db::link_tag_to_sesion(c, sesion_id, known->second));
  }
  return {};
}

}  // namespace

Result<ExchangeCatalog> load_exchange_catalog(db::Connection& c) {
  ExchangeCatalog out;
  out.fingerprints = MV_TRY(db::load_fingerprint_catalog(c));
  for (auto& danza : MV_TRY(db::list_live_danza_names(c))) out.danzas.try_emplace(std::move(danza.nombre), std::move(danza.id));
  for (const auto& song : MV_TRY(db::list_cancion_lengths(c))) out.song_lengths.emplace(song.id, song.duracion_segundos);
  return out;
}

Result<SessionImportResult> import_session_document(db::Connection& c, const SessionDocument& doc,
                                                    std::string_view usuario_id, ExchangeCatalog& catalog) {
  const std::string now = utc_now_iso();
  const ExchangeSesion& s = doc.sesion;
  SessionImportResult result{catalog.ids.next(), s.titulo, 0, 0};
  const std::string& id = result.sesion_id;

  std::vector<const std::string*> songs(doc.items.size(), nullptr);
  for (size_t i = 0; i < doc.items.size(); ++i) {
    const auto& fingerprint = doc.items[i].cancion_fingerprint;
    if (!fingerprint) continue;
    songs[i] = match_fingerprint(catalog.fingerprints, *fingerprint);
    ++(songs[i] ? result.matched_count : result.unmatched_count);
  }
  // The estimate is known before the first write, so the session is written and recorded once,
  // as stored.
  db::Sesion values;
  values.id = id;
  values.titulo = s.titulo;
  values.descripcion = s.descripcion;
  values.fecha = s.fecha;
  values.linea_vivencial_principal_id = s.linea_vivencial_principal_id;
  values.nivel_id = s.nivel_id;
  values.notas_generales = s.notas_generales;
  values.duracion_estimada_segundos = imported_duracion(doc.items, songs, catalog);
  const db::Sesion stored = MV_TRY(db::insert_imported_sesion(c, values, now));
  MV_TRYV(db::enqueue_sesion_record(c, stored, SyncOperation::Create));
  MV_TRYV(db::insert_sesion_owner(c, id, usuario_id, now));
  MV_TRYV(db::enqueue_sesion_owner(c, id, usuario_id, now));

  const std::vector<int32_t> posiciones = renumbered_positions(doc.items);
  for (size_t i = 0; i < doc.items.size(); ++i) {
    const ExchangeItem& it = doc.items[i];
    const std::optional<std::string> danza_id = it.danza_nombre ? find_danza(catalog, *it.danza_nombre) : std::nullopt;
    MV_TRYV(insert_item(c, id, it, posiciones[i], danza_id, songs[i], now, catalog.ids));
  }
  MV_TRYV(attach_tags(c, id, doc.tags, usuario_id, catalog));

  MV_INFO(kLogTarget, "Imported .biodanza session", log::text("sesion_id", id), log::text("titulo", s.titulo),
          log::kv("matched", result.matched_count), log::kv("unmatched", result.unmatched_count));
  return result;
}

Result<ElencoImportResult> import_elenco_document(db::Connection& c, const ElencoDocument& doc,
                                                  std::string_view usuario_id, ExchangeCatalog& catalog) {
  const std::string now = utc_now_iso();
  ElencoImportResult result{new_uuid_v4(), doc.elenco_nombre, 0, 0};
  const std::string& id = result.elenco_id;
  MV_TRYV(db::insert_imported_elenco(c, id, doc.elenco_nombre, doc.elenco_descripcion, usuario_id, kElencoOrigin, now));
  // The record is the row as stored, so the server holds what this device holds.
  MV_TRYV(db::enqueue_elenco_upsert(c, MV_TRY(db::get_elenco_by_id(c, id)), SyncOperation::Create));

  for (const std::string& nombre : doc.danza_nombres) {
    const auto danza_id = find_danza(catalog, nombre);
    if (!danza_id) continue;
    MV_TRYV(db::link_danza_to_elenco(c, id, *danza_id));
    ++result.danzas_imported;
  }
  for (const auto& fingerprint : doc.cancion_fingerprints) {
    const std::string* cancion_id = fingerprint ? match_fingerprint(catalog.fingerprints, *fingerprint) : nullptr;
    if (!cancion_id) continue;
    MV_TRYV(db::link_cancion_to_elenco(c, id, *cancion_id));
    ++result.canciones_linked;
  }
  MV_INFO(kLogTarget, "Imported .biodanza elenco", log::text("elenco_id", id), log::text("nombre", doc.elenco_nombre),
          log::kv("danzas", result.danzas_imported), log::kv("canciones", result.canciones_linked));
  return result;
}

}  // namespace marvolt::import
