/*
 * Moves everything that refers to an orphan song over to a canonical one and then deletes the
 * orphan. One Merge value carries the connection, both ids, a single timestamp and the requeue
 * flag through a fixed chain of steps. The typical step notes the ids on the orphan, moves the
 * rows in bulk, reads again what stayed behind as a collision, deletes that, and replaces waiting
 * outbox rows with fresh ones. The ids must be read before the move, because afterwards nothing
 * ties those rows to the orphan. The first failing step returns its error before the commit, so
 * the steps stand or fall together.
 */
#include "sync/reconcile.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/cancion_merge.hpp"
#include "db/queries/current_user.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/sync_payloads.hpp"
#include "db/queries/sync_queue.hpp"
#include "db/queries/archivos_audio.hpp"
#include "db/queries/sync_reconcile.hpp"
#include "db/queries/usuario_cancion.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"

namespace marvolt::sync {

namespace {

constexpr const char* kReconcileLogTarget = "cancion-pool::reconcile";

using Ids = std::vector<std::string>;

bool contains(const Ids& ids, const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Keeps the order of `all`: with all = {a, b, c} and left = {b} the answer is {a, c}. The steps
// use it to tell the rows that moved from those that collided.
Ids not_in(const Ids& all, const Ids& left) {
  Ids out;
  for (const auto& id : all)
    if (!contains(left, id)) out.push_back(id);
  return out;
}

// The state shared by all steps of one merge. It holds the connection by reference, so it must not
// outlive the caller's connection; the ids are copies.
struct Merge {
  db::Connection& c;
  std::string orphan;
  std::string canonical;
  // Taken once at the start, so the rows stamped by different steps carry the same time.
  std::string now;
  // The opposite of `server_merged`. When false, the steps below rewrite rows but return before
  // they purge or enqueue anything for them.
  bool requeue;
};

using Created = std::set<std::string>;

// Purges the waiting rows of those entities, answering the ids whose waiting row was a creation:
// the server has never seen them, so their new record must stay a creation.
Result<Created> purge_waiting(db::Connection& c, std::string_view entity_type, const Ids& ids) {
  Created created;
  if (ids.empty()) return created;
  // The creations must be read before the purge, which deletes the very rows that tell a creation
  // from an update.
  for (auto& id : MV_TRY(db::waiting_creation_ids(c, entity_type, ids))) created.insert(std::move(id));
  MV_TRY(purge_pending_queue_rows(c, entity_type, ids));
  return created;
}

// An id whose purged row was a creation goes out as Create again; any other id goes out as Update.
db::SyncOperation requeue_operation(const Created& created, const std::string& id) {
  return created.contains(id) ? db::SyncOperation::Create : db::SyncOperation::Update;
}

// Purges the waiting rows of the links "{owner}:{orphan}" of each owner; answers those that
// were creations.
Result<Created> purge_links_to_orphan(Merge& m, std::string_view entity_type, const Ids& owners) {
  // The answered ids keep the old form with the orphan in it, so a caller that looks one up must
  // build the link id with the orphan, not with the canonical song.
  Ids ids;
  for (const auto& o : owners) ids.push_back(db::link_id(o, m.orphan));
  return purge_waiting(m.c, entity_type, ids);
}

// ---- re-queue of one rewritten row ---------------------------------------------------------

Result<void> requeue_item_sesion(db::Connection& c, const std::string& id, db::SyncOperation op) {
  // Loaded after the move, so the payload names the canonical song.
  const db::ItemSesion item = MV_TRY(db::load_item_sesion(c, id));
  MV_TRY(db::enqueue(c, "item_sesion", id, op, db::item_sesion_to_json(item)));
  return {};
}

Result<void> requeue_asociacion(db::Connection& c, const std::string& id, db::SyncOperation op) {
  const auto found = MV_TRY(db::find_asociacion(c, id));
  // A missing row is an error here, not a skip: it ends the whole merge, since the caller has just
  // listed this id as live and moved.
  if (!found) return fail(db::no_rows());
  const db::AsociacionRow& row = *found;
  auto payload = db::asociacion_sync_payload(row);
  if (!payload) return fail(AppError::sync(fmt::format("serialize asociacion: {}", payload.error().message())));
  MV_TRY(db::enqueue(c, "asociacion_danza_cancion", id, op, *payload));
  return {};
}

// Like the other requeue functions, it expects the row to be rewritten already and its old waiting
// rows purged; it only adds the new one.
Result<void> requeue_favorito(db::Connection& c, const std::string& id, db::SyncOperation op) {
  const db::FavoritoRow row = MV_TRY(db::load_favorito_row(c, id));
  auto payload = db::favorito_sync_payload(row);
  if (!payload) return fail(AppError::sync(fmt::format("serialize favorito: {}", payload.error().message())));
  MV_TRY(db::enqueue(c, "favorito", id, op, *payload));
  return {};
}

// ---- the references ------------------------------------------------------------------------

Result<void> repoint_item_sesion(Merge& m) {
  const Ids ids = MV_TRY(db::item_sesion_ids_of_cancion(m.c, m.orphan));
  if (ids.empty()) return {};
  MV_TRYV(db::move_item_sesion_cancion(m.c, m.orphan, m.canonical, m.now));
  if (!m.requeue) return {};
  // The waiting rows go for every moved item, before the user is known, because they were queued
  // while the items still pointed at the orphan.
  const Created created = MV_TRY(purge_waiting(m.c, "item_sesion", ids));
  const auto user = db::current_user_id(m.c, MV_TRY(security::session_user_id()));
  // Without a user nobody's ownership can be checked, so nothing is queued again, but the step
  // still succeeds and the merge goes on with the local rewrite.
  if (!user) {
    MV_WARN(kReconcileLogTarget, "No authenticated user; skipping item_sesion enqueue after rewrite",
            log::kv("items", ids.size()));
    return {};
  }
  // Items the user does not own are moved locally but not pushed.
  for (const auto& id : MV_TRY(owned_item_sesion_ids(m.c, ids, user)))
    MV_TRYV(requeue_item_sesion(m.c, id, requeue_operation(created, id)));
  return {};
}

// Associations move where the canonical song has none with the same key, soft-deleted ones too
// (any row left on the orphan would keep it from being deleted); a colliding one is dropped in
// favour of the canonical song's own.
Result<void> repoint_asociaciones(Merge& m) {
  // Two lists with two uses: `all`, with the soft-deleted rows, decides whether there is anything
  // to move, while `live` decides what may be purged and pushed.
  const Ids live = MV_TRY(db::live_asociacion_ids_of_cancion(m.c, m.orphan));
  const Ids all = MV_TRY(db::asociacion_ids_of_cancion(m.c, m.orphan));
  if (all.empty()) return {};
  MV_TRYV(db::move_asociacion_cancion(m.c, m.orphan, m.canonical, m.now));
  const Ids left = MV_TRY(db::asociacion_ids_of_cancion(m.c, m.orphan));
  for (const auto& id : left)
    MV_INFO(kReconcileLogTarget, "Asociacion conflict: canonical song already has this association; dropping provisional row",
            log::kv("cancion_id", m.canonical), log::kv("asociacion_id", id));
  if (!left.empty()) MV_TRYV(db::delete_cancion_asociaciones(m.c, m.orphan));
  if (!m.requeue || live.empty()) return {};

  // Covers the live rows that collided as well as those that moved: a dropped row no longer
  // exists, so its waiting entry must go too.
  const Created created = MV_TRY(purge_waiting(m.c, "asociacion_danza_cancion", live));
  // With live = {a, b} and left = {b}, only a is queued again, since b was deleted above.
  const Ids moved = not_in(live, left);
  if (moved.empty()) return {};
  // Moved associations that are not personal keep their new song locally and are not pushed.
  const Ids personal = MV_TRY(db::live_personal_asociacion_ids(m.c, moved));
  for (const auto& id : personal) MV_TRYV(requeue_asociacion(m.c, id, requeue_operation(created, id)));
  return {};
}

Result<void> repoint_favoritos(Merge& m) {
  const auto before = MV_TRY(db::live_cancion_favoritos(m.c, m.orphan));
  if (before.empty()) return {};
  MV_TRYV(db::move_favorito_cancion(m.c, m.orphan, m.canonical, m.now));
  // Read between the move and the delete: what still hangs on the orphan now is what collided, and
  // after the delete it could no longer be told from what moved.
  const auto left = MV_TRY(db::cancion_favoritos(m.c, m.orphan));
  Ids left_ids;
  for (const auto& f : left) {
    MV_INFO(kReconcileLogTarget, "Favorito conflict: canonical row already favorited; dropping provisional favorito row",
            log::kv("cancion_id", m.canonical), log::kv("usuario_id", f.usuario_id));
    left_ids.push_back(f.id);
  }
  MV_TRYV(db::delete_favoritos_of_cancion(m.c, m.orphan));
  if (!m.requeue) return {};
  Ids moved;
  for (const auto& f : before)
    if (!contains(left_ids, f.id)) moved.push_back(f.id);
  const Created created = MV_TRY(purge_waiting(m.c, "favorito", moved));
  for (const auto& id : moved) MV_TRYV(requeue_favorito(m.c, id, requeue_operation(created, id)));
  return {};
}

using db::PoolFields;

// The pool row's outbox payload: the row without its version and deletion time.
json pool_payload(const db::UsuarioCancionRow& r) {
  json p = codec::write(r);
  p.erase("sync_version");
  p.erase("eliminado_at");
  return db::sorted_payload(p);
}

// Works in two passes. Users with a row on both songs get their fields merged one by one; rows
// without a counterpart are left to the bulk move after the loop. What then remains on the orphan
// is deleted, and one outbox row per user is rebuilt from the final state.
Result<void> merge_usuario_cancion_rows(Merge& m) {
  const Ids users = MV_TRY(db::usuario_ids_of_cancion(m.c, m.orphan));
  if (users.empty()) return {};
  for (const auto& u : users) {
    // A missing row has nothing to merge; a failed read stops the whole merge, which would
    // otherwise delete the orphan's rows below without their fields.
    const std::optional<PoolFields> p = MV_TRY(db::find_pool_fields(m.c, u, m.orphan));
    const std::optional<PoolFields> c = MV_TRY(db::find_pool_fields(m.c, u, m.canonical));
    if (!p || !c) continue;
    // The user still has the song through the orphan although the canonical row is soft-deleted,
    // so the merged row becomes live: eliminado 0 on the orphan and 1 on the canonical gives 0.
    const bool resurrected = p->eliminado == 0 && c->eliminado != 0;
    PoolFields merged;
    // The canonical value wins and the orphan only fills a gap. A canonical row without a path and
    // an orphan with "a.mp3" give "a.mp3" and the source "local_file"; if the canonical row has a
    // path, its path and source both stay.
    merged.path_relative = c->path_relative ? c->path_relative : p->path_relative;
    merged.source = (!c->path_relative && p->path_relative) ? std::string("local_file") : c->source;
    merged.file_size_bytes = c->file_size_bytes ? c->file_size_bytes : p->file_size_bytes;
    // Set when either row has it set.
    merged.file_managed_by_app = c->file_managed_by_app | p->file_managed_by_app;
    merged.eliminado = resurrected ? 0 : c->eliminado;
    // When the merge would change nothing, the canonical row is not written, so it does not get a
    // new timestamp.
    if (merged.path_relative == c->path_relative && merged.file_size_bytes == c->file_size_bytes &&
        merged.file_managed_by_app == c->file_managed_by_app && merged.source == c->source && !resurrected)
      continue;
    MV_TRYV(db::write_pool_fields(m.c, u, m.canonical, merged, m.now));
    MV_INFO(kReconcileLogTarget, "UsuarioCancion conflict resolved by merging provisional local-file fields onto canonical",
            log::kv("cancion_id", m.canonical), log::kv("usuario_id", u),
            log::kv("merged_path_relative", merged.path_relative ? json(*merged.path_relative) : json(nullptr)),
            log::kv("merged_source", merged.source), log::kv("resurrected", resurrected));
  }
  // This call takes the canonical id before the orphan, unlike the other move calls here. Both are
  // plain strings, so the compiler would not notice a swap.
  MV_TRYV(db::move_usuario_cancion_rows(m.c, m.canonical, m.orphan, m.now));
  MV_TRYV(db::delete_usuario_cancion_rows(m.c, m.orphan));
  if (!m.requeue) return {};

  // A pool row created offline under the orphan is just as new to the server under the canonical id.
  const Created created_before = MV_TRY(purge_links_to_orphan(m, "usuario_cancion", users));
  for (const auto& u : users) {
    const std::string id = db::link_id(u, m.canonical);
    // Rows waiting under the canonical link id go as well, so that the row queued below is the
    // only one waiting for this user and song.
    const Created created = MV_TRY(purge_waiting(m.c, "usuario_cancion", {id}));
    const auto row = MV_TRY(db::find_usuario_cancion_row(m.c, u, m.canonical));
    if (!row) continue;
    const bool creation = created.contains(id) || created_before.contains(db::link_id(u, m.orphan));
    // Deletion is tested first: a soft-deleted row goes out as Delete even if it was also a
    // waiting creation. Otherwise a creation under either song id keeps it a Create.
    MV_TRY(db::enqueue(m.c, "usuario_cancion", id,
                   row->eliminado ? db::SyncOperation::Delete : creation ? db::SyncOperation::Create : db::SyncOperation::Update,
                   pool_payload(*row)));
  }
  return {};
}

// Each artist of the orphan that the canonical song lacks is added once, as a main artist
// behind the canonical ones; an artist the orphan lists under two roles is added only once.
Result<void> preserve_artista_links(Merge& m) {
  const Ids have_list = MV_TRY(db::artista_ids_of_cancion(m.c, m.canonical));
  std::set<std::string> have(have_list.begin(), have_list.end());
  const Ids list = MV_TRY(db::ordered_artista_ids_of_cancion(m.c, m.orphan));
  if (list.empty()) return {};
  int64_t next = MV_TRY(db::next_cancion_artista_orden(m.c, m.canonical));
  for (const auto& artista : list) {
    // The insert both tests and records the artist. If the canonical song has A and B and the
    // orphan lists B, C, C, then B is skipped, the first C takes `next`, and the second C is
    // skipped.
    if (!have.insert(artista).second) continue;
    MV_TRYV(db::insert_principal_cancion_artista(m.c, m.canonical, artista, next));
    MV_INFO(kReconcileLogTarget, "Preserved provisional artista link onto canonical (M9.5)", log::kv("cancion_id", m.canonical),
            log::kv("artista_id", artista), log::kv("orden", next));
    ++next;
  }
  return {};
}

Result<void> repoint_elenco_links(Merge& m) {
  const Ids before = MV_TRY(db::elenco_ids_of_cancion(m.c, m.orphan));
  if (before.empty()) return {};
  MV_TRYV(db::move_elenco_cancion_links(m.c, m.orphan, m.canonical));
  const Ids left = MV_TRY(db::elenco_ids_of_cancion(m.c, m.orphan));
  for (const auto& e : left)
    MV_INFO(kReconcileLogTarget, "elenco_cancion conflict: (elenco, canonical) already linked locally; dropping provisional join",
            log::kv("elenco_id", e), log::kv("cancion_id", m.canonical));
  MV_TRYV(db::delete_cancion_elenco_links(m.c, m.orphan));
  if (!m.requeue) return {};
  // The earlier operation is not needed here. A link's id contains the song id, so a moved link is
  // a new record under a new id and is always sent as Create.
  MV_TRY(purge_links_to_orphan(m, "elenco_cancion", before));
  for (const auto& e : before) {
    // The canonical song had this link already, so there is nothing new to send.
    if (contains(left, e)) continue;
    // Its waiting rows were purged above, so a failed check must not leave the link unsent.
    if (!MV_TRY(db::is_live_personal_elenco(m.c, e))) continue;
    MV_TRY(db::enqueue(m.c, "elenco_cancion", db::link_id(e, m.canonical), db::SyncOperation::Create,
                   db::link_payload("elenco_id", e, "cancion_id", m.canonical)));
  }
  return {};
}

// The canonical song keeps its main file and its choice: the files that come keep their flags only
// where it has neither.
Result<void> reparent_audio_files(Merge& m) {
  // Files belong to this device only, so this step has no outbox part and runs the same in both
  // modes.
  const db::MovedAudioFiles moved = MV_TRY(db::move_song_audio_files(m.c, m.orphan, m.canonical));
  if (moved.files > 0)
    MV_INFO(kReconcileLogTarget, "Reparented device-local audio files from provisional to canonical",
            log::kv("cancion_id", m.canonical), log::kv("files", moved.files), log::kv("demoted", moved.demoted));
  return {};
}

Result<void> merge_steps(Merge& m) {
  // Must come first: the later steps point rows at the canonical song, so its row has to exist by
  // then.
  const int64_t copied = MV_TRY(db::copy_orphan_cancion(m.c, m.canonical, m.orphan, m.now));
  // Only a row that was just copied is revived. A canonical row that was already there (copied is
  // 0) keeps its own state.
  if (!m.requeue && copied > 0) MV_TRYV(db::revive_cancion(m.c, m.canonical));
  MV_TRYV(repoint_item_sesion(m));
  MV_TRYV(repoint_asociaciones(m));
  MV_TRYV(repoint_favoritos(m));
  MV_TRYV(merge_usuario_cancion_rows(m));
  MV_TRYV(db::merge_cancion_fingerprints(m.c, m.canonical, m.orphan));
  // Skipped when the server did the merge, because the server then sends its own rows.
  if (m.requeue) MV_TRYV(preserve_artista_links(m));
  MV_TRYV(repoint_elenco_links(m));
  MV_TRYV(db::move_elenco_carpeta_cancion(m.c, m.orphan, m.canonical));
  MV_TRYV(reparent_audio_files(m));
  MV_TRYV(db::move_music_app_pista_cancion(m.c, m.orphan, m.canonical));
  // Runs in both modes, since no outbox row should speak for a song that is about to disappear.
  MV_TRYV(db::delete_cancion_queue_rows(m.c, m.orphan));
  // Must stay last: a row still pointing at the orphan would keep it from being deleted.
  MV_TRYV(db::delete_cancion_row(m.c, m.orphan));
  return {};
}

}  // namespace

Result<void> reconcile_orphan_cancion(db::Connection& conn, std::string_view orphan_id, std::string_view canonical_id,
                                      bool server_merged) {
  // The flag is turned round here: server_merged = true gives requeue = false.
  Merge m{conn, std::string(orphan_id), std::string(canonical_id), utc_now_iso(), !server_merged};
  // An immediate transaction takes the write lock at once, so no other writer can change the rows
  // between a step's reads and its writes.
  db::Transaction tx = MV_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  MV_TRYV(merge_steps(m));
  return tx.commit();
}

Result<uint64_t> purge_pending_queue_rows(db::Connection& conn, std::string_view entity_type, const Ids& entity_ids) {
  return db::delete_waiting_queue_rows(conn, entity_type, entity_ids);
}

// No user gives an empty list, not an error, so a caller simply finds nothing to queue.
Result<Ids> owned_item_sesion_ids(db::Connection& conn, const Ids& item_ids, const std::optional<std::string>& user_id) {
  if (item_ids.empty() || !user_id) return Ids{};
  return db::query_owned_item_sesion_ids(conn, item_ids, *user_id);
}

}  // namespace marvolt::sync
