/*
 * Repairs the outbox after the server has refused rows as forbidden. Each refused child is matched
 * to a rule that tells where its parent's id is found; then the parent's ownership is checked
 * locally. An owned parent is queued again and the child is placed behind it, while a child
 * without an owned parent loses its waiting rows. The outer overload finds the user and wraps the
 * inner one in a transaction, so a failed repair leaves the queue as it was.
 */
#include "sync/rejection.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "db/outbox.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/current_user.hpp"
#include "db/queries/elencos.hpp"
#include "db/queries/grupos.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"
#include "sync/reconcile.hpp"
#include "sync/retime.hpp"

namespace marvolt::sync {

namespace {

constexpr const char* kRejectionLogTarget = "sync::rejection";

struct ChildRule {
  std::string_view child;
  std::string_view parent;
  // The parent id's column in the child's own row; empty: the part of the id before ':'.
  std::string_view column;
};

// An empty column means that the entity id starts with the parent's id. Raise the size along with
// a new entry: too small does not compile, and too large leaves a blank rule at the end.
constexpr std::array<ChildRule, 13> kRules = {{
    {"item_sesion", "sesion", "sesion_id"},
    {"sesion_autor", "sesion", ""},
    {"sesion_tag", "sesion", ""},
    {"sesion_grupo", "sesion", ""},
    {"sesion_favorita", "sesion", "sesion_id"},
    {"elenco_danza", "elenco", ""},
    {"elenco_cancion", "elenco", ""},
    {"coleccion_sesion", "coleccion", ""},
    {"coleccion_tag", "coleccion", ""},
    {"grupo_alumno", "grupo", ""},
    {"grupo_curso", "grupo", "grupo_id"},
    {"cuota", "grupo", "grupo_id"},
    {"registro_pago", "grupo", "grupo_id"},
}};

// Null for a type outside the table; the repair leaves such rows alone.
const ChildRule* rule_for(std::string_view type) {
  for (const ChildRule& r : kRules)
    if (r.child == type) return &r;
  return nullptr;
}

// The child's parent id; none when the child names none. A failed read is an error, never "no
// parent": that would evict rows that may well be the user's.
Result<std::optional<std::string>> parent_id(db::Connection& conn, const ChildRule& rule, const RejectedPush& entry) {
  if (rule.column.empty()) {
    // "s1:u7" gives "s1". An id without a colon names no parent, which leads to eviction.
    const size_t at = entry.entity_id.find(':');
    if (at == std::string::npos) return std::optional<std::string>{};
    return std::optional<std::string>(entry.entity_id.substr(0, at));
  }
  // No such row, or a row whose column is empty: the child names no parent.
  const auto held = MV_TRY(db::parent_id_of_row(conn, rule.child, rule.column, entry.entity_id));
  // Two levels of optional: the outer one says whether the row exists, the inner one whether its
  // column holds a value. Both kinds of absence become "no parent".
  return held ? *held : std::optional<std::string>{};
}

// Sessions have an ownership check of their own; the other parent kinds share a general one.
Result<bool> owns(db::Connection& conn, std::string_view kind, const std::string& id, std::string_view user) {
  return kind == "sesion" ? db::owns_live_sesion(conn, id, user) : db::owns_synced_row(conn, kind, id, user);
}

// Answers how many outbox rows it queued for the parent, so a session with an owner link counts as
// two.
Result<int64_t> requeue_parent(db::Connection& conn, std::string_view kind, const std::string& id, std::string_view user) {
  if (kind == "sesion") {
    const db::Sesion s = MV_TRY(db::load_sesion(conn, id));
    MV_TRY(db::enqueue(conn, "sesion", id, db::SyncOperation::Update, db::sesion_to_json(s)));
    const auto since = MV_TRY(db::sesion_owner_since(conn, id, user));
    // Without a date for the user's ownership no owner link can be built, so the session goes
    // alone.
    if (!since) return int64_t{1};
    const std::string owner_id = db::link_id(id, user);
    json owner = json::object();
    owner["fecha_incorporacion"] = *since;
    owner["rol"] = "propietario";
    owner["sesion_id"] = id;
    owner["usuario_id"] = user;
    MV_TRY(db::enqueue(conn, "sesion_autor", owner_id, db::SyncOperation::Create, db::sorted_payload(owner)));
    // The owner link needs its session on the server first, so it is placed behind the session row
    // queued above.
    MV_TRY(retime_children_after_parent(conn, "sesion", id, "sesion_autor", owner_id));
    return int64_t{2};
  }
  if (kind == "elenco") {
    const db::ElencoRow e = MV_TRY(db::get_elenco_by_id(conn, id));
    MV_TRYV(db::enqueue_elenco_upsert(conn, e, db::SyncOperation::Update));
  } else if (kind == "coleccion") {
    const db::Coleccion c = MV_TRY(db::load_coleccion(conn, id));
    MV_TRYV(db::enqueue_coleccion(conn, c, db::SyncOperation::Update));
  } else {
    // Every kind not named above is loaded as a group. A new parent kind in the table needs its
    // own branch here.
    const db::Grupo g = MV_TRY(db::load_grupo(conn, id));
    MV_TRYV(db::enqueue_grupo(conn, g, db::SyncOperation::Update));
  }
  return int64_t{1};
}

}  // namespace

Result<RepairResult> repair_forbidden_rejections(db::Connection& conn, std::string_view user_id,
                                                 const std::vector<RejectedPush>& rejected) {
  RepairResult out;
  if (user_id.empty()) {
    log::emit(log::Level::Warn, kRejectionLogTarget, "skipping forbidden-rejection repair: no authenticated user id");
    return out;
  }
  struct Move {
    std::string child_type, child_id, parent_type, parent_id;
  };
  std::vector<Move> moves;
  // Keeps a parent from being queued twice. Two refused items of session s1 queue s1 once, yet
  // both items are recorded as moves.
  std::set<std::pair<std::string, std::string>> requeued;
  std::vector<std::string> evicted;
  for (const RejectedPush& entry : rejected) {
    if (entry.kind != ERR_FORBIDDEN) continue;
    const ChildRule* rule = rule_for(entry.entity_type);
    if (!rule) continue;
    const auto parent = MV_TRY(parent_id(conn, *rule, entry));
    // A failed ownership read returns from the function here, so an entry is evicted only on a
    // definite "no".
    if (!parent || !MV_TRY(owns(conn, rule->parent, *parent, user_id))) {
      MV_TRY(purge_pending_queue_rows(conn, entry.entity_type, {entry.entity_id}));
      ++out.entries_evicted;
      evicted.push_back(fmt::format("{}:{}", entry.entity_type, entry.entity_id));
      continue;
    }
    if (requeued.emplace(std::string(rule->parent), *parent).second)
      out.parents_requeued += MV_TRY(requeue_parent(conn, rule->parent, *parent, user_id));
    moves.push_back({entry.entity_type, entry.entity_id, std::string(rule->parent), *parent});
  }
  // Placed after the loop, when every owned parent has its new outbox row for the children to be
  // timed against.
  for (const Move& m : moves) MV_TRY(retime_children_after_parent(conn, m.parent_type, m.parent_id, m.child_type, m.child_id));
  if (!evicted.empty())
    log::emit(log::Level::Warn, kRejectionLogTarget, "Evicted forbidden queue entries whose parent is not locally owned",
              {log::kv("count", evicted.size()), log::kv("ids", fmt::format("{}", fmt::join(evicted, ",")))});
  return out;
}

void repair_forbidden_rejections(db::Connection& conn, const std::vector<RejectedPush>& rejected) {
  // An unreadable keychain and a missing user are both logged and end the repair quietly, before a
  // transaction is opened.
  auto signed_in = security::session_user_id();
  if (!signed_in) {
    log::emit(log::Level::Warn, kRejectionLogTarget, "Keychain unreadable; skipping forbidden-rejection repair",
              {log::kv("error", signed_in.error().display())});
    return;
  }
  const auto user = db::current_user_id(conn, std::move(*signed_in));
  if (!user) {
    log::emit(log::Level::Warn, kRejectionLogTarget, "No local owner marker; skipping forbidden-rejection repair");
    return;
  }
  // The three-argument call picks the inner overload. An error from it undoes evictions and
  // requeued parents together.
  auto result = db::in_transaction(conn, [&] { return repair_forbidden_rejections(conn, *user, rejected); },
                                   db::Transaction::Kind::Immediate);
  if (!result) {
    log::emit(log::Level::Warn, kRejectionLogTarget, "Forbidden-rejection repair failed; queue unchanged",
              {log::kv("error", result.error().display())});
    return;
  }
  if (result->parents_requeued > 0 || result->entries_evicted > 0)
    log::emit(log::Level::Info, kRejectionLogTarget, "Repaired forbidden push rejections",
              {log::kv("parents_requeued", result->parents_requeued), log::kv("entries_evicted", result->entries_evicted)});
}

}  // namespace marvolt::sync
