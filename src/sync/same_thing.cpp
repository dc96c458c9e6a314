#include "sync/same_thing.hpp"

#include <array>
#include <variant>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/sync_queue.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "log/log.hpp"
#include "sync/link_rows.hpp"
#include "sync/pulled_row.hpp"

namespace marvolt::sync {

namespace {

constexpr std::array<UniqueBesidesId, 4> kUniqueBesidesId = {{
    {"sesion_favorita", {"usuario_id", "sesion_id", ""}, "", ""},
    {"favorito", {"usuario_id", "tipo", "referencia_id"}, "", ""},
    {"asociacion_danza_cancion", {"danza_id", "cancion_id", "origen_usuario_id"}, "origen_tipo", "personal"},
    {"tag", {"usuario_id", "texto_normalizado", ""}, "", ""},
}};

// The links that name a row of one thing by its id: the tags of sessions and of collections.
struct NamedBy {
  std::string_view link_type, column, thing_type;
};

constexpr std::array<NamedBy, 2> kNamedBy = {{
    {"sesion_tag", "tag_id", "tag"},
    {"coleccion_tag", "tag_id", "tag"},
}};

bool is_named_by_links(std::string_view type) {
  for (const NamedBy& n : kNamedBy)
    if (n.thing_type == type) return true;
  return false;
}

// The link's two key columns, the one that names the thing first.
std::pair<std::string_view, std::string_view> thing_and_other_columns(const NamedBy& n) {
  const auto keys = link_key_columns(n.link_type);
  return keys->first == n.column ? *keys : std::pair{keys->second, keys->first};
}

// The link's entity id: its two keys in the order of its table's columns.
std::string link_entity_id(const NamedBy& n, std::string_view thing, std::string_view other) {
  return link_key_columns(n.link_type)->first == n.column ? db::link_id(thing, other) : db::link_id(other, thing);
}

// The links held here that name the row, taken out (with their waiting changes) so that the row
// can go: a link table's key refers to the row it names.
Result<std::vector<LinkTakenOut>> take_links_out(db::Connection& conn, std::string_view type, const std::string& id) {
  std::vector<LinkTakenOut> links;
  for (const NamedBy& n : kNamedBy) {
    if (n.thing_type != type) continue;
    const auto [thing_column, other_column] = thing_and_other_columns(n);
    const auto keys = *link_key_columns(n.link_type);
    std::vector<std::string> others = MV_TRY(db::links_naming(conn, n.link_type, thing_column, other_column, id));
    for (std::string& other : others) {
      const std::string link = link_entity_id(n, id, other);
      const auto [a, b] = MV_TRY(split_link_id(link));
      const bool waiting = MV_TRY(db::has_unsent_queue_row(conn, n.link_type, link));
      MV_TRYV(db::delete_synced_link(conn, n.link_type, keys.first, keys.second, a, b));
      if (waiting) MV_TRY(db::delete_waiting_queue_rows(conn, n.link_type, {link}));
      links.push_back({n.link_type, std::move(other), waiting});
    }
  }
  return links;
}

std::string text_of(const db::Value& v) {
  const auto* s = std::get_if<std::string>(&v.v);
  return s ? *s : std::string();
}

}  // namespace

const UniqueBesidesId* unique_besides_id(std::string_view type) {
  for (const UniqueBesidesId& u : kUniqueBesidesId)
    if (u.type == type) return &u;
  return nullptr;
}

std::vector<const UniqueBesidesId*> every_unique_besides_id() {
  std::vector<const UniqueBesidesId*> all;
  for (const UniqueBesidesId& u : kUniqueBesidesId) all.push_back(&u);
  return all;
}

Result<std::optional<HeldSameThing>> find_same_thing_held(db::Connection& conn, const PullEntity& e,
                                                          const UniqueBesidesId& unique) {
  if (!e.data.is_object()) return std::optional<HeldSameThing>();
  std::vector<std::string> key_columns, keys;
  for (std::string_view column : unique.columns) {
    if (column.empty()) continue;
    const auto it = e.data.find(std::string(column));
    if (it == e.data.end() || !it->is_string()) return std::optional<HeldSameThing>();
    key_columns.emplace_back(column);
    keys.push_back(it->get<std::string>());
  }
  if (!unique.only_when_column.empty()) {
    const auto it = e.data.find(std::string(unique.only_when_column));
    if (it == e.data.end() || !it->is_string() || it->get_ref<const std::string&>() != unique.only_when_value)
      return std::optional<HeldSameThing>();
    key_columns.emplace_back(unique.only_when_column);
    keys.emplace_back(unique.only_when_value);
  }
  const auto held = MV_TRY(db::read_synced_row_by_key(conn, e.entity_type, {"id", "updated_at", "eliminado", "eliminado_at"},
                                                      key_columns, keys));
  if (!held) return std::optional<HeldSameThing>();
  HeldSameThing same{text_of((*held)[0]), text_of((*held)[1])};
  if (same.id == e.entity_id) return std::optional<HeldSameThing>();
  const auto* deleted = std::get_if<int64_t>(&(*held)[2].v);
  if (const std::string deleted_at = text_of((*held)[3]); deleted && *deleted != 0 && !deleted_at.empty())
    same.at = deleted_at;
  return std::optional<HeldSameThing>(std::move(same));
}

// A pulled row that this device does not hold under its id, but whose unique key names a row it
// holds under another id: two devices made one thing under two ids (before such ids were
// derived), and the server holds both. Every device holds one of the two, the one written last
// (by its time, then by the larger id), whichever it meets first: the newer pulled row takes the
// held one's place, which goes with its waiting changes, or the pulled one is left out. A
// deleted row counts by its deletion's time, as its pulled copy does, so that the device that
// deleted it and the devices that pulled the deletion decide alike; and a deletion is held even
// where the row never was (see apply_row_by_id), so that an older row arriving after it finds it.
// Nothing is queued, so that no device sends the other's row back: each settles the two alike.
// What names the row left out or dropped (a tag's session and collection links) names the one
// kept, here and on every pulled link later (naming_the_kept_row).
Result<SettledHeld> settle_same_thing_held(db::Connection& conn, const PullEntity& e, const HeldSameThing& held) {
  SettledHeld settled;
  const std::string& held_id = held.id;
  const std::string pulled_at = written_at(e);
  const bool pulled_is_newer = pulled_at != held.at ? pulled_at > held.at : e.entity_id > held_id;
  log::emit(log::Level::Info, kApplyTarget,
            pulled_is_newer ? "pulled row replaces an older row of the same thing held under another id"
                            : "pulled row is older than the row of the same thing held under another id; left out",
            {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id), log::kv("held_id", held_id)});
  settled.held_id = held_id;
  if (!pulled_is_newer) {
    if (is_named_by_links(e.entity_type))
      MV_TRYV(db::record_row_kept_instead(conn, e.entity_type, e.entity_id, held_id, utc_now_iso()));
    settled.outcome = SameThing::HeldIsNewer;
    return settled;
  }
  settled.held_waiting = MV_TRY(db::has_unsent_queue_row(conn, e.entity_type, held_id));
  settled.links = MV_TRY(take_links_out(conn, e.entity_type, held_id));
  MV_TRYV(db::delete_synced_row(conn, e.entity_type, held_id));
  MV_TRY(db::delete_waiting_queue_rows(conn, e.entity_type, {held_id}));
  settled.outcome = SameThing::HeldDropped;
  return settled;
}

// The links taken out of the dropped row name the pulled one in its place; one whose change had
// not been sent yet is queued again under the new name, as the change the user made. Rows that
// name the dropped row on the server are found by the record of the one kept, on every device
// that held that row. A dropped row whose own change had not been sent may be one the server
// never got (refused for a while, or never sent), while it took the links naming it: no other
// device will then hold the row those links name, nor learn which row was kept instead. So each
// such link is sent again under the new name, after the removal of the link under the old one:
// every device ends with the link to the row kept, and none keeps waiting for a row that will
// never come. (A device that did hold the dropped row takes the removal as one of the link kept,
// and the link again right after it, the two sent in that order.)
Result<void> name_the_kept_row(db::Connection& conn, const PullEntity& e, const SettledHeld& settled) {
  if (settled.outcome != SameThing::HeldDropped || !is_named_by_links(e.entity_type)) return {};
  if (MV_TRY(db::count_synced_rows(conn, e.entity_type, e.entity_id)) == 0) return {};
  for (const LinkTakenOut& link : settled.links) {
    for (const NamedBy& n : kNamedBy) {
      if (n.link_type != link.type) continue;
      const auto keys = *link_key_columns(n.link_type);
      const std::string id = link_entity_id(n, e.entity_id, link.other);
      const auto [a, b] = MV_TRY(split_link_id(id));
      MV_TRYV(db::upsert_synced_row(conn, n.link_type, 2, {std::string(keys.first), std::string(keys.second)},
                                    {db::Value(a), db::Value(b)}));
      if (settled.held_waiting && !link.waiting) {
        const std::string old_id = link_entity_id(n, settled.held_id, link.other);
        const auto [old_a, old_b] = MV_TRY(split_link_id(old_id));
        MV_TRY(db::enqueue(conn, n.link_type, old_id, db::SyncOperation::Delete,
                           db::link_deletion_payload(keys.first, old_a, keys.second, old_b, utc_now_iso())));
      }
      if (link.waiting || settled.held_waiting)
        MV_TRY(db::enqueue(conn, n.link_type, id, db::SyncOperation::Create, db::link_payload(keys.first, a, keys.second, b)));
    }
  }
  return db::record_row_kept_instead(conn, e.entity_type, settled.held_id, e.entity_id, utc_now_iso());
}

// A pulled link to a tag this device did not keep of two of one text names the tag kept. A link
// that arrives before either tag (a later page of tags) fails for the tag it lacks and waits aside,
// tried again at every pull, and names the tag kept once the tags have come; should its tag never
// come, it stays aside and the sync status names it.
Result<std::optional<PullEntity>> naming_the_kept_row(db::Connection& conn, const PullEntity& e) {
  for (const NamedBy& n : kNamedBy) {
    if (n.link_type != e.entity_type) continue;
    const auto [a, b] = MV_TRY(split_link_id(e.entity_id));
    const bool thing_first = link_key_columns(n.link_type)->first == n.column;
    const std::string& thing = thing_first ? a : b;
    const auto kept = MV_TRY(db::row_kept_instead(conn, n.thing_type, thing));
    if (!kept) return std::optional<PullEntity>();
    PullEntity renamed = e;
    renamed.entity_id = link_entity_id(n, *kept, thing_first ? b : a);
    if (renamed.data.is_object() && renamed.data.contains(std::string(n.column))) renamed.data[std::string(n.column)] = *kept;
    log::emit(log::Level::Debug, kApplyTarget, "pulled link names a row kept under another id",
              {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id),
               log::kv("kept_id", renamed.entity_id)});
    return std::optional<PullEntity>(std::move(renamed));
  }
  return std::optional<PullEntity>();
}

Result<bool> renamed_link_removed_later(db::Connection& conn, const PullEntity& pulled, const PullEntity& renamed) {
  if (pulled.eliminado || pulled.updated_at.empty()) return false;
  const auto keys = link_key_columns(pulled.entity_type);
  if (!keys) return false;
  const auto removed_at = MV_TRY(db::latest_deletion_time(conn, renamed.entity_type, renamed.entity_id));
  if (!removed_at || *removed_at <= pulled.updated_at) return false;
  log::emit(log::Level::Info, kApplyTarget,
            "pulled link named as the row kept is older than its removal here; the removal stands",
            {log::kv("entity_type", pulled.entity_type), log::kv("entity_id", pulled.entity_id),
             log::kv("kept_id", renamed.entity_id)});
  const auto [a, b] = MV_TRY(split_link_id(pulled.entity_id));
  MV_TRY(db::enqueue_changed_at(conn, pulled.entity_type, pulled.entity_id, db::SyncOperation::Delete,
                                db::link_deletion_payload(keys->first, a, keys->second, b, *removed_at), *removed_at));
  return true;
}

}  // namespace marvolt::sync
