#include <fmt/format.h>

#include "catalog_sync/apply.hpp"
#include "core/time.hpp"
#include "db/queries/archivos_audio.hpp"
#include "db/queries/catalog_rehome.hpp"
#include "db/queries/elencos.hpp"
#include "db/queries/usuario_cancion.hpp"
#include "db/write_transaction.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"
#include "sync/reconcile.hpp"

namespace marvolt::catalog_sync {

namespace {

// Puts the song into the user's pool and root song set, queuing both for sync. One transaction
// under the write lock: whether the membership existed decides the queued operation, and a
// command adding the same song at once must not come between the look and the write.
Result<void> file_under(db::Connection& c, const std::string& user, const std::string& id, const std::string& now) {
  return db::in_write_transaction(c, [&]() -> Result<void> {
    const bool local_file = MV_TRY(db::cancion_has_local_file(c, id));
    const std::string source = local_file ? "local_file" : "session_editor_quick_add";
    const bool existed = MV_TRY(db::usuario_cancion_row_exists(c, user, id));
    if (MV_TRY(db::ensure_usuario_cancion(c, user, id, source)))
      MV_TRYV(db::enqueue_usuario_cancion(c, user, id, existed ? db::SyncOperation::Update : db::SyncOperation::Create));
    const std::string root = MV_TRY(db::get_or_create_root_elenco(c, user, now));
    MV_TRYV(db::link_cancion_to_elenco(c, root, id));
    return {};
  });
}

}  // namespace

Result<void> rehome_retired_canciones(db::Connection& c, const std::vector<SongMove>& moved,
                                      const std::vector<std::string>& retired) {
  // A song whose code moved merges into the row that now holds the code.
  for (const auto& m : moved) MV_TRYV(sync::reconcile_orphan_cancion(c, m.from, m.to, false));
  // Only the signed-in user's own pool and song sets are written: another local user's rows
  // would be queued under this session, which the server refuses.
  const std::optional<std::string> user = MV_TRY(security::session_user_id());
  for (const auto& id : retired) {
    if (auto twin = MV_TRY(db::find_fingerprint_twin(c, id))) {
      MV_TRYV(sync::reconcile_orphan_cancion(c, id, *twin, false));
      continue;
    }
    if (!user) {
      MV_ERROR(kApplyLog, "a retired cancion in use has no owner to file it under", log::kv("cancion_id", id));
      continue;
    }
    MV_TRYV(file_under(c, *user, id, utc_now_iso()));
  }
  MV_TRYV(db::repair_principal_audio_files(c));
  return {};
}

}  // namespace marvolt::catalog_sync
