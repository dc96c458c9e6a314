/*
 * Decides, around the write of a pulled row, whether the user's author row of a session is
 * recorded again. The applier asks keeps_author_of_live_sesion first, and a true answer ends its
 * work on that row. Otherwise it reads the outlived deletion before the write that makes the
 * session live again, and hands that time to record_author_of_revived_sesion only if the row was
 * written.
 */
#include "sync/session_author.hpp"

#include "db/queries/sesiones.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "log/log.hpp"
#include "sync/link_rows.hpp"
#include "sync/pulled_row.hpp"

namespace marvolt::sync {

Result<std::optional<std::string>> sesion_deletion_outlived(db::Connection& conn, const PullEntity& e) {
  if (e.entity_type != "sesion" || e.eliminado) return std::optional<std::string>();
  return db::deleted_row_at(conn, "sesion", e.entity_id);
}

Result<void> record_author_of_revived_sesion(db::Connection& conn, std::string_view sesion_id, std::string_view user,
                                             std::string_view deleted_at) {
  // An author row already held ends it here, so applying the same copy twice does not record the
  // row again.
  if (user.empty() || MV_TRY(db::has_sesion_author(conn, sesion_id, user))) return {};
  if (!MV_TRY(db::usuario_row_exists(conn, user))) {
    log::emit(log::Level::Warn, kApplyTarget, "session made live again has no author row, and its user has no row here",
              {log::kv("sesion_id", std::string(sesion_id))});
    return {};
  }
  if (MV_TRY(db::record_sesion_author_again(conn, sesion_id, user, deleted_at)))
    log::emit(log::Level::Info, kApplyTarget, "session made live again over its deletion; its author row is recorded again",
              {log::kv("sesion_id", std::string(sesion_id))});
  return {};
}

Result<bool> keeps_author_of_live_sesion(db::Connection& conn, const PullEntity& e, std::string_view user) {
  if (e.entity_type != "sesion_autor" || !e.eliminado || user.empty()) return false;
  const auto [sesion_id, usuario_id] = MV_TRY(split_link_id(e.entity_id));
  if (usuario_id != user) return false;
  // The author row goes only with its session's deletion: one that the live session was written
  // after lost to that write, whatever reached the server last.
  const auto changed_at = MV_TRY(db::live_sesion_changed_at(conn, sesion_id));
  // A tie goes to the deletion: a session changed at 10:00 does not keep an author row deleted at
  // 10:00, one changed at 10:01 does.
  if (!changed_at || *changed_at <= deletion_time(e)) return false;
  if (!MV_TRY(db::usuario_row_exists(conn, user))) return false;
  // No deletion time is passed: the check above proved the session's last change newer than the
  // deletion.
  MV_TRY(db::record_sesion_author_again(conn, sesion_id, usuario_id));
  log::emit(log::Level::Info, kApplyTarget,
            "pulled deletion of a session's author row is older than the live session; the row is recorded again",
            {log::kv("sesion_id", sesion_id)});
  return true;
}

}  // namespace marvolt::sync
