#include "sync/parent_rules.hpp"

#include <algorithm>
#include <array>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/elenco_deletion.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/sync_queue.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "log/log.hpp"
#include "sync/given_up.hpp"
#include "sync/link_rows.hpp"
#include "sync/pulled_row.hpp"

namespace marvolt::sync {

namespace {

// The rows that live and die with a parent row, and the column that names it: the parent's own
// delete takes them along (db::delete_sesion_children, db::delete_coleccion_children,
// db::delete_elenco_children), and so does a deletion of it pulled from the server. A collection's
// session link has two parents; it goes with either.
struct FollowsParent {
  std::string_view type, parent_column, parent_type;
};

constexpr std::array<FollowsParent, 11> kFollowsParent = {{
    {"item_sesion", "sesion_id", "sesion"},
    {"sesion_favorita", "sesion_id", "sesion"},
    {"coleccion_sesion", "sesion_id", "sesion"},
    {"instancia_uso_sesion", "sesion_id", "sesion"},
    {"sesion_autor", "sesion_id", "sesion"},
    {"sesion_tag", "sesion_id", "sesion"},
    {"sesion_grupo", "sesion_id", "sesion"},
    {"coleccion_sesion", "coleccion_id", "coleccion"},
    {"coleccion", "coleccion_padre_id", "coleccion"},
    {"elenco_danza", "elenco_id", "elenco"},
    {"elenco_cancion", "elenco_id", "elenco"},
}};

// The parent a child row names in `column`: a key of a link row, else the pulled data's value
// (none when the data names none: a top-level collection's null parent), else the value the row
// held here has.
Result<std::optional<std::string>> named_parent(db::Connection& conn, const PullEntity& e, std::string_view column) {
  if (const auto keys = link_key_columns(e.entity_type)) {
    const auto [a, b] = MV_TRY(split_link_id(e.entity_id));
    if (keys->first == column) return std::optional<std::string>(a);
    if (keys->second == column) return std::optional<std::string>(b);
    return std::optional<std::string>();
  }
  if (e.data.is_object())
    if (auto it = e.data.find(std::string(column)); it != e.data.end())
      return it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::optional<std::string>();
  const auto held = MV_TRY(db::parent_id_of_row(conn, e.entity_type, column, e.entity_id));
  if (held && *held) return std::optional<std::string>(**held);
  return std::optional<std::string>();
}

// The parent this device holds deleted that a live pulled row belongs to (by the first of the
// row's parent columns that names one), with that deletion's time (empty when it names none).
struct DeletedParent {
  const FollowsParent* link = nullptr;
  std::string id, deleted_at;
};

Result<std::optional<DeletedParent>> deleted_parent_of(db::Connection& conn, const PullEntity& e) {
  for (const FollowsParent& f : kFollowsParent) {
    if (f.type != e.entity_type) continue;
    auto parent = MV_TRY(named_parent(conn, e, f.parent_column));
    if (!parent) continue;
    auto deleted_at = MV_TRY(db::deleted_row_at(conn, f.parent_type, *parent));
    if (!deleted_at) continue;  // live, or not held here
    return std::optional<DeletedParent>(DeletedParent{&f, std::move(*parent), std::move(*deleted_at)});
  }
  return std::optional<DeletedParent>();
}

// Whether the server holds this device's deletion of the parent: one that waits to be sent, that
// the server refused, or that the device gave up may lose to a live row of the server's, and a
// child that followed it would delete another device's work there.
Result<bool> server_holds_deletion(db::Connection& conn, const DeletedParent& gone) {
  if (MV_TRY(db::has_unsent_queue_row(conn, gone.link->parent_type, gone.id))) return false;
  return !MV_TRY(is_given_up(conn, gone.link->parent_type, gone.id));
}

}  // namespace

// A live child pulled under a parent this device holds deleted goes with its parent, as the
// parent's own delete took its children along: it is stored deleted, and its deletion is queued
// so that the server's row follows too (and a device that never held the child learns it). So
// does one written after the parent's deletion, by a device that had not seen it: the server
// keeps that write, and it leaves the parent deleted. (A parent made live again on the server
// by a later write of its own is applied before its children: its type comes first in a pull,
// and a child written after the deletion waits while the parent's type has more to send, or
// while this device's own deletion of the parent has not reached the server, which may keep a
// newer live parent over it; see waits_for_parent.) The answer is the deletion to apply and queue: the pulled row, deleted at
// the parent's deletion time (the clock's when the parent names none) or at the row's own last
// change when that is later, so that the server takes the deletion over that change and every
// device that follows the same parent derives the same row.
Result<std::optional<PullEntity>> deletion_following_parent(db::Connection& conn, const PullEntity& e) {
  const auto gone = MV_TRY(deleted_parent_of(conn, e));
  if (!gone || !MV_TRY(server_holds_deletion(conn, *gone))) return std::optional<PullEntity>();
  const std::string at = std::max({gone->deleted_at.empty() ? utc_now_iso() : gone->deleted_at, e.updated_at, written_at(e)});
  json row = e.data.is_object() ? e.data : json::object();
  if (const auto keys = link_key_columns(e.entity_type)) {
    const auto [a, b] = MV_TRY(split_link_id(e.entity_id));
    row[std::string(keys->first)] = a;
    row[std::string(keys->second)] = b;
  }
  if (row.contains("updated_at")) row["updated_at"] = at;
  log::emit(log::Level::Info, kApplyTarget, "pulled row of a deleted parent follows it",
            {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id), log::kv("parent_id", gone->id)});
  return std::optional<PullEntity>(
      PullEntity{e.entity_type, e.entity_id, db::deleted_row_payload(std::move(row), at), e.sync_version, true, at});
}

// What goes with a deletion this device applied from the server (pulled, or a pulled row that
// followed its deleted parent): the children the parent's own delete takes along, each deletion
// queued, at the parent's deletion time, so that every device that pulls the same deletion
// derives the same deleted children (and the device that deleted the parent made them so too).
Result<void> take_children_along(db::Connection& conn, const PullEntity& deleted) {
  const std::string& t = deleted.entity_type;
  if (t == "sesion") return db::delete_sesion_children(conn, deleted.entity_id, deletion_time(deleted));
  if (t == "coleccion") return db::delete_coleccion_children(conn, deleted.entity_id, deletion_time(deleted));
  if (t == "elenco") return db::delete_elenco_children(conn, deleted.entity_id);
  return {};
}

// The wait ends when the parent settles: its deletion reaches the server (the row then follows
// it), the server's row of the parent replaces it (a deletion refused or given up, see
// sync/given_up.hpp: the row then applies live), or the parent's type has sent all it has. A
// deletion the server refuses at every push ('server_error') keeps the row waiting for as long;
// it is kept whole meanwhile (the pull's rows kept waiting), tried at every pull, and holds no
// watermark, so the rest of its type still arrives.
Result<bool> waits_for_parent(db::Connection& conn, const PullEntity& e, const std::set<std::string, std::less<>>& unfinished) {
  if (e.eliminado) return false;
  const auto gone = MV_TRY(deleted_parent_of(conn, e));
  if (!gone) return false;
  if (!MV_TRY(server_holds_deletion(conn, *gone))) return true;
  if (gone->deleted_at.empty() || std::max(e.updated_at, written_at(e)) <= gone->deleted_at) return false;
  return unfinished.contains(gone->link->parent_type);
}

}  // namespace marvolt::sync
