#include "sync/same_thing.hpp"

#include <array>
#include <variant>

#include "db/queries/sync_queue.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "log/log.hpp"
#include "sync/pulled_row.hpp"

namespace marvolt::sync {

namespace {

constexpr std::array<UniqueBesidesId, 3> kUniqueBesidesId = {{
    {"sesion_favorita", {"usuario_id", "sesion_id", ""}, "", ""},
    {"favorito", {"usuario_id", "tipo", "referencia_id"}, "", ""},
    {"asociacion_danza_cancion", {"danza_id", "cancion_id", "origen_usuario_id"}, "origen_tipo", "personal"},
}};

}  // namespace

const UniqueBesidesId* unique_besides_id(std::string_view type) {
  for (const UniqueBesidesId& u : kUniqueBesidesId)
    if (u.type == type) return &u;
  return nullptr;
}

// A pulled row that this device does not hold under its id, but whose unique key names a row it
// holds under another id: two devices made one thing under two ids (before such ids were
// derived), and the server holds both. Every device holds one of the two, the one written last
// (by its time, then by the larger id), whichever it meets first: the newer pulled row takes the
// held one's place, which goes with its waiting changes, or the pulled one is left out. Nothing
// is queued, so that no device sends the other's row back: each settles the two alike.
Result<SameThing> settle_same_thing_held(db::Connection& conn, const PullEntity& e, const UniqueBesidesId& unique) {
  if (!e.data.is_object()) return SameThing::NoneHeld;
  std::vector<std::string> key_columns, keys;
  for (std::string_view column : unique.columns) {
    if (column.empty()) continue;
    const auto it = e.data.find(std::string(column));
    if (it == e.data.end() || !it->is_string()) return SameThing::NoneHeld;
    key_columns.emplace_back(column);
    keys.push_back(it->get<std::string>());
  }
  if (!unique.only_when_column.empty()) {
    const auto it = e.data.find(std::string(unique.only_when_column));
    if (it == e.data.end() || !it->is_string() || it->get_ref<const std::string&>() != unique.only_when_value)
      return SameThing::NoneHeld;
    key_columns.emplace_back(unique.only_when_column);
    keys.emplace_back(unique.only_when_value);
  }
  const auto held =
      MV_TRY(db::read_synced_row_by_key(conn, e.entity_type, {"id", "updated_at"}, key_columns, keys));
  if (!held) return SameThing::NoneHeld;
  const auto text = [](const db::Value& v) {
    const auto* s = std::get_if<std::string>(&v.v);
    return s ? *s : std::string();
  };
  const std::string held_id = text((*held)[0]), held_at = text((*held)[1]), pulled_at = written_at(e);
  if (held_id == e.entity_id) return SameThing::NoneHeld;
  const bool pulled_is_newer = pulled_at != held_at ? pulled_at > held_at : e.entity_id > held_id;
  log::emit(log::Level::Info, kApplyTarget,
            pulled_is_newer ? "pulled row replaces an older row of the same thing held under another id"
                            : "pulled row is older than the row of the same thing held under another id; left out",
            {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id), log::kv("held_id", held_id)});
  if (!pulled_is_newer) return SameThing::HeldIsNewer;
  MV_TRYV(db::delete_synced_row(conn, e.entity_type, held_id));
  MV_TRY(db::delete_waiting_queue_rows(conn, e.entity_type, {held_id}));
  return SameThing::HeldDropped;
}

}  // namespace marvolt::sync
