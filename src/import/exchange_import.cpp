#include "import/exchange_import.hpp"

#include <cmath>
#include <limits>

#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"
#include "db/queries/elencos.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/tags.hpp"
#include "log/log.hpp"
#include "sync/outbox.hpp"
#include "sync/payload.hpp"

namespace marvolt::import {

namespace {

constexpr const char* kLogTarget = "marvolt_lib::commands::import";
constexpr std::string_view kElencoOrigin = "Importado de .biodanza";

using sync::SyncOperation;

// The live dance of exactly that name; a failing look-up finds none, and the item or link
// goes on without it.
std::optional<std::string> find_danza_by_name(db::Connection& c, std::string_view nombre) {
  auto found = db::query_optional(
      c, "SELECT id FROM danza WHERE nombre = ?1 AND eliminado = 0 LIMIT 1",
      [](const db::Row& r) { return r.get<std::string>(0); }, nombre);
  return found ? std::move(*found) : std::nullopt;
}

const std::string* match_fingerprint(const FingerprintCatalog& catalog, const std::string& fingerprint) {
  const auto it = catalog.find(fingerprint);
  if (it == catalog.end() || it->second.empty()) return nullptr;
  return &it->second.front().cancion_id;
}

// What the items' music plays: per live item with a song of known length, from its start mark
// to its end mark (or the song's end), never below zero; the total in whole seconds, halves
// away from zero.
Result<int32_t> imported_duracion(db::Connection& c, std::string_view sesion_id) {
  const double total = MV_TRY(db::query_scalar<double>(
      c,
      "SELECT COALESCE(SUM(CASE WHEN i.es_sin_musica = 1 OR c.duracion_segundos IS NULL THEN 0.0 ELSE "
      "MAX(0.0, COALESCE(i.marcador_fin_seg, c.duracion_segundos) - i.marcador_inicio_seg) END), 0.0) "
      "FROM item_sesion i LEFT JOIN cancion c ON c.id = i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0",
      sesion_id));
  const double rounded = std::round(total);
  if (!(rounded < static_cast<double>(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rounded);
}

json created_sesion_payload(std::string_view id, const ExchangeSesion& s, std::string_view now) {
  json p = json::object();
  p["id"] = id;
  p["titulo"] = s.titulo;
  p["descripcion"] = codec::write(s.descripcion);
  p["fecha"] = codec::write(s.fecha);
  p["linea_vivencial_principal_id"] = codec::write(s.linea_vivencial_principal_id);
  p["nivel_id"] = codec::write(s.nivel_id);
  p["notas_generales"] = codec::write(s.notas_generales);
  p["es_publica"] = false;
  p["es_colaborativa"] = false;
  p["created_at"] = now;
  p["updated_at"] = now;
  return sorted_keys(p);
}

Result<void> insert_item(db::Connection& c, std::string_view sesion_id, const ExchangeItem& it,
                         const std::optional<std::string>& danza_id, const std::string* cancion_id,
                         std::string_view now) {
  const std::string id = new_uuid_v4();
  MV_TRY(db::execute(c,
                     "INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, es_sin_musica, notas, "
                     "marcador_inicio_seg, marcador_fin_seg, fade_in_activo, fade_in_segundos, fade_out_activo, "
                     "fade_out_segundos, bucle_activo, bucle_repeticiones, bucle_fades_entre_rep, created_at, "
                     "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
                     "?17, ?17)",
                     id, sesion_id, it.posicion, danza_id,
                     cancion_id ? std::optional<std::string>(*cancion_id) : std::nullopt, it.es_sin_musica, it.notas,
                     it.marcador_inicio_seg, it.marcador_fin_seg, it.fade_in_activo, it.fade_in_segundos,
                     it.fade_out_activo, it.fade_out_segundos, it.bucle_activo, it.bucle_repeticiones,
                     it.bucle_fades_entre_rep, now));
  MV_TRY(db::enqueue_item_sesion(c, id, SyncOperation::Create));
  return {};
}

// Links each tag once: the user's tag of the same key is reused (and revived when deleted),
// otherwise made; new tags and links are recorded.
Result<void> attach_tags(db::Connection& c, std::string_view sesion_id, const std::vector<std::string>& tags,
                         std::string_view usuario_id) {
  for (const std::string& texto : tags) {
    if (db::normalize_tag_text(texto).empty()) continue;
    const std::string tag_id = MV_TRY(db::ensure_user_tag(c, usuario_id, texto));
    if (MV_TRY(db::execute(c, "INSERT OR IGNORE INTO sesion_tag (sesion_id, tag_id) VALUES (?1, ?2)", sesion_id,
                           tag_id)) > 0)
      MV_TRY(sync::enqueue(c, "sesion_tag", sync::link_id(sesion_id, tag_id), SyncOperation::Create,
                           sync::link_payload("sesion_id", sesion_id, "tag_id", tag_id)));
  }
  return {};
}

}  // namespace

Result<SessionImportResult> import_session_document(db::Connection& c, const SessionDocument& doc,
                                                    std::string_view usuario_id, const FingerprintCatalog& catalog) {
  const std::string now = utc_now_iso();
  const ExchangeSesion& s = doc.sesion;
  SessionImportResult result{new_uuid_v4(), s.titulo, 0, 0};
  const std::string& id = result.sesion_id;

  MV_TRY(db::execute(c,
                     "INSERT INTO sesion (id, titulo, descripcion, fecha, linea_vivencial_principal_id, nivel_id, "
                     "notas_generales, es_publica, es_colaborativa, created_at, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 0, ?8, ?8)",
                     id, s.titulo, s.descripcion, s.fecha, s.linea_vivencial_principal_id, s.nivel_id,
                     s.notas_generales, now));
  MV_TRY(sync::enqueue(c, "sesion", id, SyncOperation::Create, created_sesion_payload(id, s, now)));
  MV_TRY(db::execute(c,
                     "INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) "
                     "VALUES (?1, ?2, 'propietario', ?3)",
                     id, usuario_id, now));
  MV_TRYV(db::enqueue_sesion_owner(c, id, usuario_id, now));

  for (const ExchangeItem& it : doc.items) {
    const std::optional<std::string> danza_id =
        it.danza_nombre ? find_danza_by_name(c, *it.danza_nombre) : std::nullopt;
    const std::string* cancion_id = nullptr;
    if (it.cancion_fingerprint) {
      cancion_id = match_fingerprint(catalog, *it.cancion_fingerprint);
      ++(cancion_id ? result.matched_count : result.unmatched_count);
    }
    MV_TRYV(insert_item(c, id, it, danza_id, cancion_id, now));
  }
  MV_TRYV(attach_tags(c, id, doc.tags, usuario_id));

  const int32_t duracion = MV_TRY(imported_duracion(c, id));
  MV_TRY(db::execute(c, "UPDATE sesion SET duracion_estimada_segundos = ?1 WHERE id = ?2", duracion, id));
  // Lands on the pending creation above: one record of the whole session.
  const db::Sesion stored = MV_TRY(db::load_sesion(c, id));
  MV_TRY(sync::enqueue(c, "sesion", id, SyncOperation::Update, db::sesion_to_json(stored)));

  MV_INFO(kLogTarget, "Imported .biodanza session", log::text("sesion_id", id), log::text("titulo", s.titulo),
          log::kv("matched", result.matched_count), log::kv("unmatched", result.unmatched_count));
  return result;
}

Result<ElencoImportResult> import_elenco_document(db::Connection& c, const ElencoDocument& doc,
                                                  std::string_view usuario_id, const FingerprintCatalog& catalog) {
  const std::string now = utc_now_iso();
  ElencoImportResult result{new_uuid_v4(), doc.elenco_nombre, 0, 0};
  const std::string& id = result.elenco_id;
  MV_TRY(db::execute(c,
                     "INSERT INTO elenco (id, nombre, tipo, descripcion, usuario_id, es_raiz, cadena_autoria, "
                     "created_at, updated_at) VALUES (?1, ?2, 'personalizado', ?3, ?4, 0, ?5, ?6, ?6)",
                     id, doc.elenco_nombre, doc.elenco_descripcion, usuario_id, kElencoOrigin, now));
  // The record is the row as stored, so the server holds what this device holds.
  MV_TRYV(db::enqueue_elenco_upsert(c, MV_TRY(db::get_elenco_by_id(c, id)), SyncOperation::Create));

  for (const std::string& nombre : doc.danza_nombres) {
    const auto danza_id = find_danza_by_name(c, nombre);
    if (!danza_id) continue;
    MV_TRYV(db::link_danza_to_elenco(c, id, *danza_id));
    ++result.danzas_imported;
  }
  for (const auto& fingerprint : doc.cancion_fingerprints) {
    const std::string* cancion_id = fingerprint ? match_fingerprint(catalog, *fingerprint) : nullptr;
    if (!cancion_id) continue;
    MV_TRYV(db::link_cancion_to_elenco(c, id, *cancion_id));
    ++result.canciones_linked;
  }
  MV_INFO(kLogTarget, "Imported .biodanza elenco", log::text("elenco_id", id), log::text("nombre", doc.elenco_nombre),
          log::kv("danzas", result.danzas_imported), log::kv("canciones", result.canciones_linked));
  return result;
}

}  // namespace marvolt::import
