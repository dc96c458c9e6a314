#include "sync/root_fold.hpp"

#include <string>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/elenco_deletion.hpp"
#include "db/queries/elencos.hpp"
#include "db/write_transaction.hpp"
#include "log/log.hpp"
#include "sync/link_rows.hpp"
#include "sync/pulled_row.hpp"
#include "sync/row_by_id.hpp"

namespace marvolt::sync {

namespace {

// A live root set of a user in a pulled row: the user, and what orders it among the user's roots.
struct PulledRoot {
  std::string usuario_id;
  db::RootElencoMark mark;
};

std::optional<PulledRoot> pulled_live_root(const PullEntity& e) {
  if (e.eliminado || !e.data.is_object()) return std::nullopt;
  const auto root = e.data.find("es_raiz");
  if (root == e.data.end() || !((root->is_boolean() && root->get<bool>()) ||
                                (root->is_number_integer() && root->get<int64_t>() != 0)))
    return std::nullopt;
  const auto user = e.data.find("usuario_id");
  if (user == e.data.end() || !user->is_string()) return std::nullopt;
  const auto made = e.data.find("created_at");
  return PulledRoot{user->get<std::string>(),
                    {e.entity_id, made != e.data.end() && made->is_string() ? made->get<std::string>() : e.updated_at}};
}

}  // namespace

// A pulled live root of a user who holds another live root here: the two fold into the older.
// - The pulled one is older: the held one folds into it here, as the start-up repair folds two
//   roots, and every change is queued: the held root's songs and dances are linked into the
//   pulled one, and the held root is deleted with its links. This device made the held root, or
//   took it from the server as its root before the older arrived, and its deletion reaches the
//   server and every other device from here.
// - The held one is older: the pulled one is held deleted here, and nothing is queued: the device
//   that holds it as its root folds it so, and sends that. Its songs and dances come as its
//   links, which this device files into the held root as they arrive (link_into_kept_root).
// Every device so ends with the older root holding both pools, whichever of the two it met
// first, and the newer deleted. The fold is written whole or not at all.
Result<bool> apply_elenco(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  const std::optional<PulledRoot> pulled = pulled_live_root(e);
  if (!pulled) return apply_row_by_id(conn, e, columns);
  const auto held = MV_TRY(db::find_live_root_elenco(conn, pulled->usuario_id));
  if (!held || held->id == e.entity_id) return apply_row_by_id(conn, e, columns);
  const bool pulled_is_kept = db::root_elenco_is_kept_over(pulled->mark, *held);
  log::emit(log::Level::Info, kApplyTarget,
            pulled_is_kept ? "pulled root song set is older than the one held, which folds into it"
                           : "pulled root song set is newer than the one held and folds into it",
            {log::kv("entity_id", e.entity_id), log::kv("held_id", held->id)});
  return db::in_write_transaction(conn, [&]() -> Result<bool> {
    if (!pulled_is_kept) {
      const PullEntity folded{e.entity_type, e.entity_id, db::deleted_row_payload(e.data, e.updated_at),
                              e.sync_version, true, e.updated_at};
      return apply_row_by_id(conn, folded, columns);
    }
    // The held root goes first, so that the pulled one can be the user's live root; what it held
    // is filed into the pulled one once that is written.
    db::OutboxBatch batch(conn);
    const db::ElencoContents contents = MV_TRY(db::read_elenco_contents(conn, held->id));
    MV_TRYV(db::soft_delete_elenco(conn, held->id, utc_now_iso()));
    const bool wrote = MV_TRY(apply_row_by_id(conn, e, columns));
    MV_TRYV(db::file_into_elenco(conn, e.entity_id, contents));
    return wrote;
  });
}

// A live link of a root this device holds folded (deleted, its user holding another live root)
// is the link of the user's live root: the song or dance the other device filed there belongs
// to the one root. Nothing is queued: the device that holds the folded root as its own links its
// songs into the kept root and sends that. A deletion of such a link is left as it is (the link
// is not held), since the fold itself deletes the folded root's links.
// What waits: a link that arrives before its root (on a later page) fails for the root it lacks
// and is set aside; it is tried again at every pull and filed here once the root has come and
// folded; a root that never comes leaves it set aside, named by the sync status. A link written
// after the folded root's deletion waits before this rule while the parents' rule says so (more
// song sets to come, or the fold's deletion not sent yet), and comes again with a later pull;
// once that deletion is sent, or given up, it waits no more.
Result<std::optional<PullEntity>> link_into_kept_root(db::Connection& conn, const PullEntity& e) {
  if (e.eliminado || (e.entity_type != "elenco_cancion" && e.entity_type != "elenco_danza"))
    return std::optional<PullEntity>();
  const auto [elenco_id, item_id] = MV_TRY(split_link_id(e.entity_id));
  const auto kept = MV_TRY(db::live_root_in_place_of(conn, elenco_id));
  if (!kept) return std::optional<PullEntity>();
  PullEntity filed = e;
  filed.entity_id = db::link_id(*kept, item_id);
  if (filed.data.is_object()) filed.data["elenco_id"] = *kept;
  log::emit(log::Level::Debug, kApplyTarget, "pulled link of a folded root song set goes to the root kept",
            {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id), log::kv("kept_id", *kept)});
  return std::optional<PullEntity>(std::move(filed));
}

}  // namespace marvolt::sync
