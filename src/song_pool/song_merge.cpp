#include "song_pool/song_merge.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/asociaciones.hpp"
#include "db/queries/current_user.hpp"
#include "db/queries/items_sesion.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"
#include "sync/reconcile.hpp"

namespace marvolt::song_pool {

namespace {

using db::Row;
using db::SyncOperation;

std::vector<std::string> ids_of(db::Connection& c, std::string_view sql, std::string_view a, Result<void>& status) {
  auto r = db::query(c, sql, [](const Row& row) { return row.get<std::string>(0); }, a);
  if (!r) {
    status = fail(r.error());
    return {};
  }
  return std::move(*r);
}

Result<void> enqueue_membership(db::Connection& c, std::string_view elenco_id, std::string_view cancion_id,
                                SyncOperation op) {
  MV_TRY(db::enqueue(c, "elenco_cancion", db::link_id(elenco_id, cancion_id), op,
                       json{{"elenco_id", elenco_id}, {"cancion_id", cancion_id}}));
  return {};
}

Result<void> queue_session_items(db::Connection& c, const std::vector<std::string>& items) {
  const std::optional<std::string> user = db::current_user_id(c, security::user_id_from_session());
  if (!user) {
    MV_WARN("cancion-pool::merge", "No authenticated user; skipping item_sesion enqueue after merge",
            log::kv("items", items.size()));
    return {};
  }
  const auto owned = MV_TRY(sync::owned_item_sesion_ids(c, items, user));
  for (const auto& id : owned) MV_TRY(db::enqueue_item_sesion(c, id, SyncOperation::Update));
  return {};
}

Result<void> queue_favorito(db::Connection& c, const db::FavoritoRow& row, SyncOperation op) {
  auto payload = db::favorito_sync_payload(row);
  if (!payload) return fail(AppError::sync(fmt::format("serialize favorito: {}", payload.error().message())));
  MV_TRY(db::enqueue(c, "favorito", row.id, op, *payload));
  return {};
}

Result<void> merge_favoritos(db::Connection& c, std::string_view target, std::string_view donor, std::string_view now) {
  Result<void> status;
  const auto live = ids_of(c, "SELECT id FROM favorito WHERE tipo = 'cancion' AND referencia_id = ?1 AND eliminado = 0",
                           donor, status);
  MV_TRYV(status);
  if (live.empty()) return {};
  MV_TRY(db::execute(c,
                     "UPDATE OR IGNORE favorito SET referencia_id = ?1, sync_version = sync_version + 1, updated_at = ?3 "
                     "WHERE tipo = 'cancion' AND referencia_id = ?2 AND eliminado = 0",
                     target, donor, now));
  const auto left = ids_of(c, "SELECT id FROM favorito WHERE tipo = 'cancion' AND referencia_id = ?1", donor, status);
  MV_TRYV(status);
  // The rows that could not move are deleted for good; the server hears of it, or it would
  // bring them back on the next pull.
  std::vector<db::FavoritoRow> gone;
  for (const auto& id : left) gone.push_back(MV_TRY(get_favorito_row(c, id)));
  MV_TRY(db::execute(c, "DELETE FROM favorito WHERE tipo = 'cancion' AND referencia_id = ?1", donor));
  for (const auto& id : live)
    if (std::find(left.begin(), left.end(), id) == left.end())
      MV_TRYV(queue_favorito(c, MV_TRY(get_favorito_row(c, id)), SyncOperation::Update));
  for (const auto& row : gone) MV_TRYV(queue_favorito(c, row, SyncOperation::Delete));
  return {};
}

json pool_row_payload(std::string_view usuario_id, std::string_view cancion_id, const PoolRow& r) {
  return json{{"usuario_id", usuario_id},
              {"cancion_id", cancion_id},
              {"added_at", r.added_at},
              {"source", r.source},
              {"path_relative", r.path_relative ? json(*r.path_relative) : json(nullptr)},
              {"file_size_bytes", r.file_size_bytes ? json(*r.file_size_bytes) : json(nullptr)},
              {"file_managed_by_app", r.file_managed_by_app},
              {"eliminado", r.eliminado},
              {"created_at", r.created_at},
              {"updated_at", r.updated_at}};
}

Result<void> merge_pool_rows(db::Connection& c, std::string_view target, std::string_view donor, std::string_view now) {
  Result<void> status;
  const auto users = ids_of(c, "SELECT usuario_id FROM usuario_cancion WHERE cancion_id = ?1", donor, status);
  MV_TRYV(status);
  for (const auto& user : users) {
    auto d = get_usuario_cancion_file_state(c, user, donor);
    auto t = get_usuario_cancion_file_state(c, user, target);
    if (!d || !t) continue;
    UsuarioCancionFileState m;
    m.path_relative = t->path_relative ? t->path_relative : d->path_relative;
    m.file_size_bytes = t->file_size_bytes ? t->file_size_bytes : d->file_size_bytes;
    m.file_managed_by_app = t->file_managed_by_app || d->file_managed_by_app;
    m.source = !t->path_relative && d->path_relative ? "local_file" : t->source;
    m.eliminado = t->eliminado && d->eliminado;
    if (m.path_relative == t->path_relative && m.file_size_bytes == t->file_size_bytes &&
        m.file_managed_by_app == t->file_managed_by_app && m.source == t->source && m.eliminado == t->eliminado)
      continue;
    MV_TRY(db::execute(c,
                       "UPDATE usuario_cancion SET path_relative = ?3, file_size_bytes = ?4, file_managed_by_app = ?5, "
                       "source = ?6, eliminado = ?7, eliminado_at = CASE WHEN ?7 = 0 THEN NULL ELSE eliminado_at END, "
                       "sync_version = sync_version + 1, updated_at = ?8 WHERE usuario_id = ?1 AND cancion_id = ?2",
                       user, target, m.path_relative, m.file_size_bytes, m.file_managed_by_app, m.source, m.eliminado,
                       now));
  }
  MV_TRY(db::execute(c,
                     "UPDATE OR IGNORE usuario_cancion SET cancion_id = ?1, sync_version = sync_version + 1, "
                     "updated_at = ?3 WHERE cancion_id = ?2",
                     target, donor, now));
  MV_TRY(db::execute(c, "DELETE FROM usuario_cancion WHERE cancion_id = ?1", donor));
  for (const auto& user : users) {
    MV_TRY(db::enqueue(c, "usuario_cancion", db::link_id(user, donor), SyncOperation::Delete,
                         json{{"usuario_id", user}, {"cancion_id", donor}, {"eliminado", true}, {"eliminado_at", now}}));
    if (auto row = get_usuario_cancion_row(c, user, target))
      MV_TRY(db::enqueue(c, "usuario_cancion", db::link_id(user, target),
                           row->eliminado ? SyncOperation::Delete : SyncOperation::Update,
                           pool_row_payload(user, target, *row)));
  }
  return {};
}

}  // namespace

Result<db::AsociacionRow> get_asociacion_row(db::Connection& c, std::string_view id) {
  auto row = MV_TRY(db::find_asociacion(c, id));
  if (!row) return fail(db::no_rows());
  return std::move(*row);
}

Result<db::FavoritoRow> get_favorito_row(db::Connection& c, std::string_view id) {
  return db::query_one(
      c, "SELECT id, usuario_id, tipo, referencia_id, created_at, updated_at FROM favorito WHERE id = ?1",
      [](const Row& r) {
        return db::FavoritoRow{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2),
                                 r.get<std::string>(3), r.get<std::string>(4), r.get<std::string>(5)};
      },
      id);
}

Result<PoolRow> get_usuario_cancion_row(db::Connection& c, std::string_view usuario_id, std::string_view cancion_id) {
  return db::query_one(
      c,
      "SELECT added_at, source, path_relative, file_size_bytes, file_managed_by_app, eliminado, created_at, updated_at "
      "FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2",
      [](const Row& r) {
        return PoolRow{r.get<std::string>(0), r.get<std::string>(1), r.get<std::optional<std::string>>(2),
                       r.get<std::optional<int64_t>>(3), r.get<bool>(4), r.get<bool>(5), r.get<std::string>(6),
                       r.get<std::string>(7)};
      },
      usuario_id, cancion_id);
}

Result<UsuarioCancionFileState> get_usuario_cancion_file_state(db::Connection& c, std::string_view usuario_id,
                                                               std::string_view cancion_id) {
  return db::query_one(
      c,
      "SELECT path_relative, file_size_bytes, file_managed_by_app, source, eliminado FROM usuario_cancion "
      "WHERE usuario_id = ?1 AND cancion_id = ?2",
      [](const Row& r) {
        return UsuarioCancionFileState{r.get<std::optional<std::string>>(0), r.get<std::optional<int64_t>>(1),
                                       r.get<bool>(2), r.get<std::string>(3), r.get<bool>(4)};
      },
      usuario_id, cancion_id);
}

Result<void> merge_cancion_into(db::Connection& c, std::string_view target, std::string_view donor) {
  const std::string now = utc_now_iso();
  Result<void> status;

  // Files: a target that already has a principal file keeps it as the only one.
  MV_TRY(db::execute(c,
                     "UPDATE archivo_audio_local SET es_principal = 0, elegido_por_usuario = 0 WHERE cancion_id = ?2 "
                     "AND EXISTS (SELECT 1 FROM archivo_audio_local WHERE cancion_id = ?1 AND es_principal = 1)",
                     target, donor));
  MV_TRY(db::execute(c, "UPDATE archivo_audio_local SET cancion_id = ?1 WHERE cancion_id = ?2", target, donor));

  MV_TRY(db::execute(c,
                     "UPDATE cancion SET "
                     "fingerprint_chromaprint = COALESCE(t.fingerprint_chromaprint, d.fingerprint_chromaprint), "
                     "musicbrainz_recording_id = COALESCE(t.musicbrainz_recording_id, d.musicbrainz_recording_id), "
                     "isrc = COALESCE(t.isrc, d.isrc), duracion_segundos = COALESCE(t.duracion_segundos, d.duracion_segundos), "
                     "duracion_origen = COALESCE(t.duracion_origen, d.duracion_origen), bpm = COALESCE(t.bpm, d.bpm), "
                     "bpm_origen = COALESCE(t.bpm_origen, d.bpm_origen), energia = COALESCE(t.energia, d.energia), "
                     "energia_origen = COALESCE(t.energia_origen, d.energia_origen), "
                     "densidad = COALESCE(t.densidad, d.densidad), densidad_origen = COALESCE(t.densidad_origen, d.densidad_origen), "
                     "waveform_data = COALESCE(t.waveform_data, d.waveform_data), "
                     "portada_album_id = COALESCE(t.portada_album_id, d.portada_album_id), album = COALESCE(t.album, d.album), "
                     "album_anio = COALESCE(t.album_anio, d.album_anio), essentia_data = COALESCE(t.essentia_data, d.essentia_data), "
                     "updated_at = ?3 FROM (SELECT * FROM cancion WHERE id = ?1) t, (SELECT * FROM cancion WHERE id = ?2) d "
                     "WHERE cancion.id = ?1",
                     target, donor, now));

  MV_TRY(db::execute(c,
                     "INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden) "
                     "SELECT ?1, artista_id, rol, orden FROM cancion_artista WHERE cancion_id = ?2",
                     target, donor));
  MV_TRY(db::execute(c, "DELETE FROM cancion_artista WHERE cancion_id = ?1", donor));

  MV_TRY(db::execute(c, "UPDATE OR IGNORE cancion_fingerprint SET cancion_id = ?1 WHERE cancion_id = ?2", target, donor));
  MV_TRY(db::execute(c, "DELETE FROM cancion_fingerprint WHERE cancion_id = ?1", donor));

  const auto memberships = MV_TRY(db::query(
      c, "SELECT ec.elenco_id, e.tipo FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id WHERE ec.cancion_id = ?1",
      [](const Row& r) { return std::pair{r.get<std::string>(0), r.get<std::string>(1)}; }, donor));
  MV_TRY(db::execute(c,
                     "INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) SELECT elenco_id, ?1 FROM elenco_cancion "
                     "WHERE cancion_id = ?2",
                     target, donor));
  MV_TRY(db::execute(c, "DELETE FROM elenco_cancion WHERE cancion_id = ?1", donor));
  for (const auto& [elenco, tipo] : memberships) {
    if (tipo != "personalizado") continue;
    MV_TRYV(enqueue_membership(c, elenco, target, SyncOperation::Create));
    MV_TRYV(enqueue_membership(c, elenco, donor, SyncOperation::Delete));
  }

  MV_TRY(db::execute(c, "UPDATE elenco_carpeta_cancion SET cancion_id = ?1 WHERE cancion_id = ?2", target, donor));

  const auto items = ids_of(c, "SELECT id FROM item_sesion WHERE cancion_id = ?1", donor, status);
  MV_TRYV(status);
  MV_TRY(db::execute(c, "UPDATE item_sesion SET cancion_id = ?1, updated_at = ?3 WHERE cancion_id = ?2", target, donor, now));
  MV_TRYV(queue_session_items(c, items));

  const auto personal = ids_of(
      c, "SELECT id FROM asociacion_danza_cancion WHERE cancion_id = ?1 AND origen_tipo = 'personal'", donor, status);
  MV_TRYV(status);
  MV_TRY(db::execute(c,
                     "UPDATE asociacion_danza_cancion SET cancion_id = ?1 WHERE cancion_id = ?2 AND origen_tipo = 'personal'",
                     target, donor));
  for (const auto& id : personal) {
    const auto row = MV_TRY(get_asociacion_row(c, id));
    auto payload = db::asociacion_sync_payload(row);
    if (!payload)
      return fail(AppError::sync(fmt::format("serialize asociacion_danza_cancion: {}", payload.error().message())));
    MV_TRY(db::enqueue(c, "asociacion_danza_cancion", id, SyncOperation::Update, *payload));
  }

  MV_TRYV(merge_favoritos(c, target, donor, now));
  MV_TRYV(merge_pool_rows(c, target, donor, now));
  MV_TRY(db::execute(c, "DELETE FROM cancion WHERE id = ?1", donor));
  return {};
}

}  // namespace marvolt::song_pool
