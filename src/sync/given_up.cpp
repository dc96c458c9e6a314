/*
 * Takes a rejected local change out of the outbox and keeps it aside until a pull shows what the
 * server has for that entity. `give_up_change` stores the change, has its type pulled again and
 * deletes the queue row. `settle_given_up` then records a version conflict against the row that
 * arrived, and `settle_given_up_absent` does so for changes whose row did not come. Either way the
 * kept change is dropped once the conflict is recorded.
 */
#include "sync/given_up.hpp"

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/sync_given_up.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "db/write_transaction.hpp"
#include "log/log.hpp"
#include "sync/link_rows.hpp"
#include "sync/log_target.hpp"
#include "sync/pull.hpp"
#include "sync/version_conflicts.hpp"

namespace marvolt::sync {

namespace {

// A link id has a colon of its own, so grupo_alumno with id "g1:a1" gives "grupo_alumno:g1:a1".
// Sets compared with these keys must use the same form.
std::string given_up_key(std::string_view type, std::string_view id) { return fmt::format("{}:{}", type, id); }

// The version of the row the device last held from the server; none for a row it never had
// from there (or a link row, which keeps no version of its own here): the type is then pulled
// again from its start.
Result<std::optional<int64_t>> held_version(db::Connection& conn, std::string_view type, std::string_view id) {
  if (link_key_columns(type)) return std::optional<int64_t>();
  const auto held = MV_TRY(db::read_synced_row(conn, type, {"sync_version"}, id));
  if (!held || held->empty()) return std::optional<int64_t>();
  const auto* v = std::get_if<int64_t>(&(*held)[0].v);
  // A NULL, non-integer, zero or negative version counts as never held: 0 gives none, 7 gives 7.
  if (!v || *v <= 0) return std::optional<int64_t>();
  return std::optional<int64_t>(*v);
}

// The change given up and what replaced it, as the conflicts keep them.
Result<void> record_given_up_conflict(db::Connection& conn, const db::GivenUpChange& change, const json& applied) {
  // Parsed without exceptions. Stored text that is not JSON becomes an empty object, so the change
  // can still be settled.
  json discarded = json::parse(change.datos, nullptr, false);
  if (discarded.is_discarded()) discarded = json::object();
  // The conflict comes first: if recording it fails, the kept change is not dropped.
  MV_TRY(record_version_conflict(conn, change.entidad_tipo, change.entidad_id, discarded, applied));
  MV_TRY(db::drop_given_up_change(conn, change.entidad_tipo, change.entidad_id));
  return {};
}

}  // namespace

// The steps share one write transaction because the change moves from one place to another. The
// queue row goes last, after the copy is stored and the new pull arranged.
Result<void> give_up_change(db::Connection& conn, const db::AgedOutRejection& row) {
  return db::in_write_transaction(conn, [&]() -> Result<void> {
    const std::optional<int64_t> version = MV_TRY(held_version(conn, row.entidad_tipo, row.entidad_id));
    MV_TRYV(db::record_given_up_change(conn,
                                       {row.entidad_tipo, row.entidad_id, row.datos, row.ultimo_error_kind, utc_now_iso()}));
    MV_TRYV(pull_type_again_from(conn, row.entidad_tipo, version));
    return db::delete_queue_row(conn, row.id);
  });
}

Result<bool> is_given_up(db::Connection& conn, std::string_view entity_type, std::string_view entity_id) {
  return MV_TRY(db::find_given_up_change(conn, entity_type, entity_id)).has_value();
}

Result<std::set<std::string>> given_up_keys(db::Connection& conn) {
  std::set<std::string> keys;
  for (const db::GivenUpChange& c : MV_TRY(db::list_given_up_changes(conn)))
    keys.insert(given_up_key(c.entidad_tipo, c.entidad_id));
  return keys;
}

// Does nothing for an entity without a kept change, so it can be called for any applied row.
Result<void> settle_given_up(db::Connection& conn, const PullEntity& applied) {
  const auto change = MV_TRY(db::find_given_up_change(conn, applied.entity_type, applied.entity_id));
  if (!change) return {};
  log::emit(log::Level::Info, kCycleTarget, "The server's row replaces a change given up",
            {log::kv("entity_type", applied.entity_type), log::kv("entity_id", applied.entity_id)});
  return record_given_up_conflict(conn, *change, applied.data);
}

// Drops the kept change without recording a conflict, unlike the settling functions.
Result<void> forget_given_up(db::Connection& conn, std::string_view entity_type, std::string_view entity_id) {
  MV_TRY(db::drop_given_up_change(conn, entity_type, entity_id));
  return {};
}

Result<void> settle_given_up_absent(db::Connection& conn, const PullBucketResponse& last_page,
                                    const std::set<std::string>& held_here) {
  // Absence can be concluded only from a final page that came without an error; with more pages to
  // come, the row may still arrive.
  if (last_page.has_more || last_page.error) return {};
  std::set<std::string> came;
  // Holds this page's entities only. A row from an earlier page is told apart only if
  // `settle_given_up` has already dropped its change or `held_here` names it.
  for (const PullEntity& e : last_page.entities) came.insert(given_up_key(e.entity_type, e.entity_id));
  for (const db::GivenUpChange& c : MV_TRY(db::list_given_up_changes(conn))) {
    if (c.entidad_tipo != last_page.entity_type) continue;
    const std::string key = given_up_key(c.entidad_tipo, c.entidad_id);
    // With "tag" changes t1, t2 and t3 kept, t1 on the page and "tag:t3" in `held_here`, only t2
    // is settled as absent.
    if (came.contains(key) || held_here.contains(key)) continue;
    log::emit(log::Level::Warn, kCycleTarget, "A change given up has no row on the server; the device keeps its own",
              {log::kv("entity_type", c.entidad_tipo), log::kv("entity_id", c.entidad_id)});
    // The null JSON value stands where the server's row would be, since none came.
    MV_TRYV(record_given_up_conflict(conn, c, json()));
  }
  return {};
}

}  // namespace marvolt::sync
