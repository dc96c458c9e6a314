/*
 * Moves a duplicate song's rows to the song that stays, table by table, and queues outbox entries
 * for the changes the server has to mirror. The steps that queue list the donor's rows first, then
 * move them and queue from that list, because after the move the donor's id no longer finds them.
 * Associations and favourites that cannot move are read in full, deleted and queued as deletions.
 * A failing step ends the merge with its error and undoes nothing itself, so the caller must not
 * commit after one.
 */
#include "song_pool/song_merge.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/asociaciones.hpp"
#include "db/queries/cancion_merge.hpp"
#include "db/queries/current_user.hpp"
#include "db/queries/items_sesion.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"
#include "sync/reconcile.hpp"

namespace marvolt::song_pool {

namespace {

using db::SyncOperation;

// The entry's key is built from both ids, so a membership that changes song cannot be one update:
// the caller queues a Create under the target and a Delete under the donor.
Result<void> enqueue_membership(db::Connection& c, std::string_view elenco_id, std::string_view cancion_id,
                                SyncOperation op) {
  MV_TRY(db::enqueue(c, "elenco_cancion", db::link_id(elenco_id, cancion_id), op,
                       json{{"elenco_id", elenco_id}, {"cancion_id", cancion_id}}));
  return {};
}

Result<void> queue_session_items(db::Connection& c, const std::vector<std::string>& items) {
  // A failed read of the session's user id stops the merge, while having no user only skips the
  // queueing: the items have already moved locally by then.
  const std::optional<std::string> user = db::current_user_id(c, MV_TRY(security::session_user_id()));
  if (!user) {
    MV_WARN("cancion-pool::merge", "No authenticated user; skipping item_sesion enqueue after merge",
            log::kv("items", items.size()));
    return {};
  }
  // Items left out of this answer stay moved in the local database but are not queued.
  const auto owned = MV_TRY(sync::owned_item_sesion_ids(c, items, user));
  for (const auto& id : owned) MV_TRY(db::enqueue_item_sesion(c, id, SyncOperation::Update));
  return {};
}

Result<void> queue_favorito(db::Connection& c, const db::FavoritoRow& row, SyncOperation op) {
  auto payload = db::favorito_sync_payload(row);
  // A row that cannot be serialized fails the whole merge, so no local change is kept whose entry
  // is missing from the outbox.
  if (!payload) return fail(AppError::sync(fmt::format("serialize favorito: {}", payload.error().message())));
  MV_TRY(db::enqueue(c, "favorito", row.id, op, *payload));
  return {};
}

Result<void> queue_asociacion(db::Connection& c, const db::AsociacionRow& row, SyncOperation op) {
  auto payload = db::asociacion_sync_payload(row);
  if (!payload)
    return fail(AppError::sync(fmt::format("serialize asociacion_danza_cancion: {}", payload.error().message())));
  MV_TRY(db::enqueue(c, "asociacion_danza_cancion", row.id, op, *payload));
  return {};
}

// A donor's association for a dance the same user already linked to the target cannot move (one
// association per dance, song and user): it is dropped in favour of the target's own, and the
// server hears of it, or the next pull would bring it back.
Result<void> merge_personal_asociaciones(db::Connection& c, std::string_view target, std::string_view donor) {
  // Taken before the move, since afterwards the donor's former rows could not be told from those
  // the target already had.
  const auto personal = MV_TRY(db::personal_asociacion_ids_of_cancion(c, donor));
  if (personal.empty()) return {};
  MV_TRYV(db::move_personal_asociaciones(c, target, donor));
  // Whatever still names the donor now is a row that could not move. With donor rows A and B,
  // where the target already has B's dance, this holds B alone: A is queued as an Update and B as
  // a Delete.
  const auto left = MV_TRY(db::personal_asociacion_ids_of_cancion(c, donor));
  std::vector<db::AsociacionRow> gone;
  // The deletion's payload is made from the whole row, so it has to be read before the delete
  // below.
  for (const auto& id : left) gone.push_back(MV_TRY(get_asociacion_row(c, id)));
  if (!gone.empty()) MV_TRYV(db::delete_personal_asociaciones_of_cancion(c, donor));
  // Rows that moved are read again here, so that their payload carries the target's id.
  for (const auto& id : personal)
    if (std::find(left.begin(), left.end(), id) == left.end())
      MV_TRYV(queue_asociacion(c, MV_TRY(get_asociacion_row(c, id)), SyncOperation::Update));
  for (const auto& row : gone) MV_TRYV(queue_asociacion(c, row, SyncOperation::Delete));
  return {};
}

// Works like the associations above, but starts from the live favourites only: with none of them,
// it returns before moving, deleting or queueing anything.
Result<void> merge_favoritos(db::Connection& c, std::string_view target, std::string_view donor, std::string_view now) {
  const auto live = MV_TRY(db::live_favorito_ids_of_cancion(c, donor));
  if (live.empty()) return {};
  MV_TRYV(db::move_live_favoritos(c, target, donor, now));
  const auto left = MV_TRY(db::favorito_ids_of_cancion(c, donor));
  // The rows that could not move are deleted for good; the server hears of it, or it would
  // bring them back on the next pull.
  std::vector<db::FavoritoRow> gone;
  for (const auto& id : left) gone.push_back(MV_TRY(db::get_favorito_row(c, id)));
  MV_TRYV(db::delete_favoritos_of_cancion(c, donor));
  for (const auto& id : live)
    if (std::find(left.begin(), left.end(), id) == left.end())
      MV_TRYV(queue_favorito(c, MV_TRY(db::get_favorito_row(c, id)), SyncOperation::Update));
  for (const auto& row : gone) MV_TRYV(queue_favorito(c, row, SyncOperation::Delete));
  return {};
}

// A missing path or size is written as an explicit null, so the payload has the same keys for
// every row.
json pool_row_payload(std::string_view usuario_id, std::string_view cancion_id, const db::UsuarioCancionMergeRow& r) {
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

// Users with a row on both sides get the two file states folded into the target's row first,
// because the move and delete that follow leave no donor row to read.
Result<void> merge_pool_rows(db::Connection& c, std::string_view target, std::string_view donor, std::string_view now) {
  const auto users = MV_TRY(db::usuario_ids_of_cancion(c, donor));
  for (const auto& user : users) {
    // A user without a row on both sides has nothing to merge; a failed read stops the merge,
    // which would otherwise delete the donor's row below without its file.
    const auto d = MV_TRY(db::find_usuario_cancion_file_state(c, user, donor));
    const auto t = MV_TRY(db::find_usuario_cancion_file_state(c, user, target));
    if (!d || !t) continue;
    db::UsuarioCancionFileState m;
    m.path_relative = t->path_relative ? t->path_relative : d->path_relative;
    m.file_size_bytes = t->file_size_bytes ? t->file_size_bytes : d->file_size_bytes;
    m.file_managed_by_app = t->file_managed_by_app || d->file_managed_by_app;
    // The source follows the path. If the target has no path and the donor has "a.mp3", the merged
    // row takes "a.mp3" and becomes "local_file"; if the target has its own path, it keeps its
    // source too.
    m.source = !t->path_relative && d->path_relative ? "local_file" : t->source;
    // The merged row counts as deleted only when both were: a song still in the pool under either
    // id stays there.
    m.eliminado = t->eliminado && d->eliminado;
    // Nothing the donor had changes the target's row, so the write is skipped.
    if (m.path_relative == t->path_relative && m.file_size_bytes == t->file_size_bytes &&
        m.file_managed_by_app == t->file_managed_by_app && m.source == t->source && m.eliminado == t->eliminado)
      continue;
    MV_TRYV(db::update_usuario_cancion_file_state(c, user, target, m, now));
  }
  MV_TRYV(db::move_usuario_cancion_rows(c, target, donor, now));
  MV_TRYV(db::delete_usuario_cancion_rows(c, donor));
  // Covers every user who had the donor, including those whose row simply moved. The donor's pair
  // is gone by now, so its deletion payload is put together by hand instead of being read from a
  // row.
  for (const auto& user : users) {
    MV_TRY(db::enqueue(c, "usuario_cancion", db::link_id(user, donor), SyncOperation::Delete,
                         json{{"usuario_id", user}, {"cancion_id", donor}, {"eliminado", true}, {"eliminado_at", now}}));
    // Read after the merge so the server gets the final values. A row that is still soft-deleted
    // goes out as a Delete, since an Update would announce it as present.
    if (const auto row = MV_TRY(db::find_usuario_cancion_merge_row(c, user, target)))
      MV_TRY(db::enqueue(c, "usuario_cancion", db::link_id(user, target),
                           row->eliminado ? SyncOperation::Delete : SyncOperation::Update,
                           pool_row_payload(user, target, *row)));
  }
  return {};
}

}  // namespace

// Turns an absent row into an error. The merge asks only for ids it has just listed, so a missing
// one stops it.
Result<db::AsociacionRow> get_asociacion_row(db::Connection& c, std::string_view id) {
  auto row = MV_TRY(db::find_asociacion(c, id));
  if (!row) return fail(db::no_rows());
  return std::move(*row);
}

Result<void> merge_cancion_into(db::Connection& c, std::string_view target, std::string_view donor) {
  // One timestamp is shared by all the steps, so the rows of one merge carry the same time.
  const std::string now = utc_now_iso();
  // Files: a target that already has a principal file keeps it as the only one.
  MV_TRYV(db::merge_cancion_files(c, target, donor));
  MV_TRYV(db::merge_cancion_values(c, target, donor, now));
  MV_TRYV(db::merge_cancion_credits(c, target, donor));
  MV_TRYV(db::merge_cancion_fingerprints(c, target, donor));

  // Read before the memberships are merged, as the donor's sets are needed afterwards for the
  // queue.
  const auto memberships = MV_TRY(db::elenco_memberships_of_cancion(c, donor));
  MV_TRYV(db::merge_elenco_memberships(c, target, donor));
  for (const auto& m : memberships) {
    // Memberships of other types are merged locally without an entry being queued here.
    if (m.tipo != "personalizado") continue;
    MV_TRYV(enqueue_membership(c, m.elenco_id, target, SyncOperation::Create));
    MV_TRYV(enqueue_membership(c, m.elenco_id, donor, SyncOperation::Delete));
  }

  MV_TRYV(db::move_elenco_carpeta_canciones(c, target, donor));

  const auto items = MV_TRY(db::item_sesion_ids_of_cancion(c, donor));
  MV_TRYV(db::move_item_sesion_canciones(c, target, donor, now));
  MV_TRYV(queue_session_items(c, items));

  MV_TRYV(merge_personal_asociaciones(c, target, donor));
  MV_TRYV(merge_favoritos(c, target, donor, now));
  MV_TRYV(merge_pool_rows(c, target, donor, now));
  // Comes last because the steps above still look up rows by the donor's id.
  MV_TRYV(db::delete_cancion_row(c, donor));
  return {};
}

}  // namespace marvolt::song_pool
