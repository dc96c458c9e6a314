#include "sync/orphan_dump.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <optional>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/durable.hpp"
#include "core/fs_util.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "db/queries/orphan_context.hpp"
#include "db/queries/sync_backfill.hpp"
#include "db/queries/sync_queue.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "db/write_transaction.hpp"
#include "log/log.hpp"
#include "sync/backfill_rows.hpp"
#include "sync/server_copy.hpp"

namespace marvolt::sync::orphan_dump {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOrphanDumpLogTarget = "sync::orphan_dump";

// The entry's name when it names a dump; a regular file only (a link to one does not count).
bool is_dump_entry(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (!is_valid_utf8(name) || !is_dump_file_name(name)) return false;
  std::error_code ec;
  const fs::file_status st = entry.symlink_status(ec);
  return !ec && fs::is_regular_file(st);
}

// Whether the file's name is that of a dump of `user_id`: "unsynced_", the id, "_", the
// seconds, ".json". A file that says it holds someone else's rows than its name does is not
// taken at its word.
bool named_for_user(std::string_view name, std::string_view user_id) {
  if (!is_dump_file_name(name)) return false;
  std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (!middle.starts_with(user_id) || middle.size() <= user_id.size() + 1 || middle[user_id.size()] != '_')
    return false;
  const std::string_view secs = middle.substr(user_id.size() + 1);
  return std::all_of(secs.begin(), secs.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why a row cannot go back into the outbox, if it cannot: the outbox takes only the syncable
// types (they become table names on the way to and from the server) and the three operations.
std::optional<std::string> unreplayable(const OrphanRow& r) {
  if (!db::is_syncable(r.entidad_tipo)) return fmt::format("entity type '{}' is not syncable", r.entidad_tipo);
  if (r.operacion != "crear" && r.operacion != "actualizar" && r.operacion != "eliminar")
    return fmt::format("unknown operation '{}'", r.operacion);
  return std::nullopt;
}

// Why the dump cannot be replayed, if it cannot: a change the outbox does not take, or a kept row
// of a type that is no syncable table (the type becomes a table name).
std::optional<std::string> first_unreplayable(const OrphanDump& dump) {
  for (const OrphanRow& r : dump.rows)
    if (auto why = unreplayable(r)) return why;
  for (const OrphanContextRow& r : dump.context)
    if (!db::is_syncable(r.entidad_tipo)) return fmt::format("kept row of type '{}', which is not syncable", r.entidad_tipo);
  return std::nullopt;
}

// One entity of a dump, its rows folded oldest first into the row as the user last left it.
struct DumpedEntity {
  std::string_view type;
  std::string_view id;
  json data = json::object();
  bool deleted = false;
  bool readable = true;  // every payload was a JSON object
  std::string at;        // when the user last changed it
};

// The columns that name a row's owner.
constexpr std::array<std::string_view, 3> kDumpOwnerColumns{"usuario_id", "creado_por_usuario_id", "origen_usuario_id"};

// The payload's text of `key` when it holds one.
std::optional<std::string> text_member(const json& data, std::string_view key) {
  const auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void fold_row(DumpedEntity& e, const OrphanRow& r) {
  auto datos = parse_json(r.datos);
  if (!datos || !datos->is_object()) {
    e.readable = false;
    return;
  }
  for (auto& [k, v] : datos->items()) e.data[k] = v;
  // A creation makes the row live, a removal deletes it; a change keeps its state unless its
  // payload says otherwise.
  if (r.operacion == "crear") e.deleted = false;
  else if (r.operacion == "eliminar") e.deleted = true;
  else if (const auto mark = datos->find("eliminado"); mark != datos->end() && (mark->is_boolean() || mark->is_number()))
    e.deleted = mark->is_boolean() ? mark->get<bool>() : mark->get<double>() != 0;
  e.at = text_member(*datos, e.deleted ? "eliminado_at" : "updated_at")
             .or_else([&] { return text_member(*datos, "updated_at"); })
             .value_or(r.created_at);
}

using EntityKey = std::pair<std::string_view, std::string_view>;

// The entities of a dump's changes, each entity where its first row stands.
std::vector<DumpedEntity> fold_changes(const std::vector<OrphanRow>& rows) {
  std::vector<DumpedEntity> entities;
  std::map<EntityKey, size_t> at;
  for (const OrphanRow& r : rows) {
    const auto [it, fresh] = at.try_emplace({r.entidad_tipo, r.entidad_id}, entities.size());
    if (fresh) entities.push_back(DumpedEntity{r.entidad_tipo, r.entidad_id});
    fold_row(entities[it->second], r);
  }
  return entities;
}

// What a dump writes into the tables: the rows kept beside the changes first, then the entities
// of the changes, parents before children (the syncable list's order, the kept rows ahead within
// a type). A kept row of an entity the dump holds a change of gives way to the change.
std::vector<DumpedEntity> fold_entities(const OrphanDump& dump) {
  std::vector<DumpedEntity> changed = fold_changes(dump.rows);
  std::set<EntityKey> dumped;
  for (const DumpedEntity& e : changed) dumped.insert({e.type, e.id});
  std::vector<DumpedEntity> entities;
  for (const OrphanContextRow& k : dump.context) {
    if (dumped.contains({k.entidad_tipo, k.entidad_id})) continue;
    DumpedEntity e{k.entidad_tipo, k.entidad_id};
    // As it stood: live or deleted as its row says.
    fold_row(e, OrphanRow{"", k.entidad_tipo, k.entidad_id, "actualizar", k.datos, ""});
    entities.push_back(std::move(e));
  }
  entities.insert(entities.end(), std::make_move_iterator(changed.begin()), std::make_move_iterator(changed.end()));
  const auto rank = [](std::string_view type) {
    return std::find(db::SYNCABLE_ENTITY_TYPES.begin(), db::SYNCABLE_ENTITY_TYPES.end(), type) -
           db::SYNCABLE_ENTITY_TYPES.begin();
  };
  std::stable_sort(entities.begin(), entities.end(),
                   [&](const DumpedEntity& a, const DumpedEntity& b) { return rank(a.type) < rank(b.type); });
  return entities;
}

// Whether the payload names another user as the row's owner: such a row goes back to the
// server, which judges it, but never into this user's tables.
bool owned_by_someone_else(const json& data, std::string_view user_id) {
  for (std::string_view owner : kDumpOwnerColumns)
    if (const auto o = text_member(data, owner); o && *o != user_id) return true;
  return false;
}

// The local row's `updated_at` and `sync_version`, where its table has them; none when the row
// is not here (or its key cannot be read from the entity id).
struct LocalStamp {
  std::optional<std::string> updated_at;
  std::optional<int64_t> sync_version;
};

Result<std::optional<LocalStamp>> local_stamp(db::Connection& conn, ColumnCache& columns, const DumpedEntity& e) {
  std::vector<std::string> key_columns, keys;
  if (const auto link = link_key_columns(e.type)) {
    auto halves = split_link_id(e.id);
    if (!halves) return std::optional<LocalStamp>();
    key_columns = {std::string(link->first), std::string(link->second)};
    keys = {std::move(halves->first), std::move(halves->second)};
  } else if (MV_TRY(table_has_column(columns, conn, e.type, "id"))) {
    key_columns = {"id"};
    keys = {std::string(e.id)};
  } else {
    return std::optional<LocalStamp>();
  }
  const bool has_updated = MV_TRY(table_has_column(columns, conn, e.type, "updated_at"));
  const bool has_version = MV_TRY(table_has_column(columns, conn, e.type, "sync_version"));
  std::vector<std::string> wanted;
  if (has_updated) wanted.emplace_back("updated_at");
  if (has_version) wanted.emplace_back("sync_version");
  const auto row = MV_TRY(db::read_synced_row_by_key(conn, e.type, wanted, key_columns, keys));
  if (!row) return std::optional<LocalStamp>();
  LocalStamp stamp;
  size_t i = 0;
  if (has_updated)
    if (const auto* t = std::get_if<std::string>(&(*row)[i++].v)) stamp.updated_at = *t;
  if (has_version)
    if (const auto* n = std::get_if<int64_t>(&(*row)[i++].v)) stamp.sync_version = *n;
  return std::optional<LocalStamp>(std::move(stamp));
}

// Writes the entity into the user's tables as the server copy of a row is written, unless the
// local copy is newer (brought back meanwhile and changed since). Its own version stays: the
// payload is the user's, not the server's.
Result<void> restore_entity(db::Connection& conn, ColumnCache& columns, const DumpedEntity& e) {
  const auto local = MV_TRY(local_stamp(conn, columns, e));
  if (local && local->updated_at && *local->updated_at > e.at) return {};
  int64_t version = 0;
  if (local && local->sync_version) version = *local->sync_version;
  else if (const auto v = e.data.find("sync_version"); v != e.data.end() && v->is_number_integer())
    version = v->get<int64_t>();
  const PullEntity copy{std::string(e.type), std::string(e.id), e.data, version, e.deleted, e.at};
  MV_TRY(apply_pulled_entity(conn, copy, columns));
  return {};
}

// All rows of one dump in one transaction: every row back in the outbox, and every entity the
// user owns back in the user's tables (the rows kept beside them first, unqueued), or nothing. An
// entity that cannot be written here (its parent is only on the server, in a dump that kept no
// rows beside its changes) stays waiting in the outbox alone; the sync brings the rest.
Result<uint64_t> replay_rows(db::Connection& conn, const OrphanDump& dump) {
  db::Transaction tx = MV_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  uint64_t count = 0;
  for (const OrphanRow& r : dump.rows)
    count += static_cast<uint64_t>(
        MV_TRY(db::replay_queue_row(conn, r.id, r.entidad_tipo, r.entidad_id, r.operacion, r.datos, r.created_at)));
  ColumnCache columns;
  for (const DumpedEntity& e : fold_entities(dump)) {
    if (!e.readable || owned_by_someone_else(e.data, dump.user_id)) continue;
    auto restored = db::in_write_transaction(conn, [&] { return restore_entity(conn, columns, e); });
    if (!restored)
      MV_DEBUG(kOrphanDumpLogTarget, "orphan dump row left to the next sync", log::kv("entity_type", std::string(e.type)),
               log::kv("entity_id", std::string(e.id)), log::text("error", restored.error().display()));
  }
  MV_TRYV(tx.commit());
  return count;
}

// The rows a dump keeps beside its changes, gathered from the tables before the wipe: each
// parent a row names by a foreign key, once, parents ahead of the rows that name them.
class ReferredRows {
 public:
  ReferredRows(db::Connection& conn, std::string_view user_id) : conn_(conn), user_id_(user_id) {}

  // A dumped entity is never kept beside its own change; it counts as the user's parent when the
  // user owns it.
  void dumped(std::string_view type, std::string_view id, bool users) {
    seen_.emplace(std::pair{std::string(type), std::string(id)}, users);
  }

  // Takes the user's own rows that the record names; answers whether one was the user's.
  Result<bool> take_parents(std::string_view type, const json& record) {
    const std::vector<db::TableForeignKey>& keys = *MV_TRY(keys_of(type));
    bool users = false;
    for (const db::TableForeignKey& k : keys) {
      // Rows are taken by id, from the syncable tables only.
      if (!db::is_syncable(k.parent_table) || k.parent_column != "id") continue;
      if (const auto parent = text_member(record, k.column)) users |= MV_TRY(take(k.parent_table, *parent));
    }
    return users;
  }

  std::vector<OrphanContextRow> rows() && { return std::move(kept_); }

 private:
  // Whose the row is by its owner columns: the user's; someone else's (another user, or nobody
  // where the table names an owner: the catalogue's); or the table names none.
  enum class NamedOwner { User, Other, None };

  NamedOwner named_owner(const json& record) const {
    bool named = false;
    for (std::string_view column : kDumpOwnerColumns) {
      const auto it = record.find(column);
      if (it == record.end()) continue;
      if (!it->is_string() || it->get_ref<const std::string&>() != user_id_) return NamedOwner::Other;
      named = true;
    }
    return named ? NamedOwner::User : NamedOwner::None;
  }

  // The link rows that make a row of a table without an owner column the user's.
  struct OwningLink {
    std::string_view type, link, column;
  };
  static constexpr std::array<OwningLink, 1> kOwningLinks{{{"sesion", "sesion_autor", "sesion_id"}}};

  Result<const std::vector<db::TableForeignKey>*> keys_of(std::string_view type) {
    auto it = keys_.find(type);
    if (it == keys_.end()) it = keys_.emplace(std::string(type), MV_TRY(db::foreign_keys_of(conn_, type))).first;
    return &it->second;
  }

  // Whether the row is the user's; a row of the user's is kept, after the parents it names.
  Result<bool> take(const std::string& type, const std::string& id) {
    const auto [at, fresh] = seen_.emplace(std::pair{type, id}, false);
    if (!fresh) return at->second;
    std::optional<json> record;
    MV_TRYV(db::visit_row_by_id(conn_, type, id, [&](const db::Row& row) -> Result<void> {
      record = MV_TRY(backfill::row_to_sync_json(row, backfill::column_names(row)));
      return {};
    }));
    if (!record) return false;
    const NamedOwner owner = named_owner(*record);
    if (owner == NamedOwner::Other) return false;
    const bool under_users = MV_TRY(take_parents(type, *record));
    std::vector<json> links;
    for (const OwningLink& l : kOwningLinks)
      if (l.type == type)
        MV_TRYV(db::visit_users_link_rows(conn_, l.link, l.column, id, user_id_, [&](const db::Row& row) -> Result<void> {
          links.push_back(MV_TRY(backfill::row_to_sync_json(row, backfill::column_names(row))));
          return {};
        }));
    const bool users = owner == NamedOwner::User || under_users || !links.empty();
    if (!users) return false;
    at->second = true;
    MV_TRYV(keep(type, id, *record));
    for (const OwningLink& l : kOwningLinks)
      if (l.type == type)
        for (const json& link : links) {
          const auto keys = link_key_columns(l.link);
          if (!keys) continue;
          MV_TRYV(keep(l.link, backfill::link_row_id(link, keys->first, keys->second, l.link), link));
        }
    return true;
  }

  Result<void> keep(std::string_view type, std::string id, const json& record) {
    std::string text;
    try {
      text = record.dump();
    } catch (const json::exception& e) {
      return fail(AppError::sync(fmt::format("Failed to serialize sync data: {}", e.what())));
    }
    kept_.push_back(OrphanContextRow{std::string(type), std::move(id), std::move(text)});
    return {};
  }

  db::Connection& conn_;
  std::string user_id_;
  std::map<std::string, std::vector<db::TableForeignKey>, std::less<>> keys_;
  std::map<std::pair<std::string, std::string>, bool> seen_;
  std::vector<OrphanContextRow> kept_;
};

}  // namespace

Result<std::vector<OrphanContextRow>> referred_rows(db::Connection& conn, const std::vector<OrphanRow>& rows,
                                                    std::string_view user_id) {
  ReferredRows referred(conn, user_id);
  std::vector<DumpedEntity> entities = fold_changes(rows);
  for (const DumpedEntity& e : entities)
    referred.dumped(e.type, e.id, e.readable && !owned_by_someone_else(e.data, user_id));
  for (DumpedEntity& e : entities) {
    if (!e.readable || owned_by_someone_else(e.data, user_id) || !db::is_syncable(e.type)) continue;
    // A link's keys are its id; a payload may leave them out.
    if (const auto keys = link_key_columns(e.type))
      if (auto halves = split_link_id(e.id)) {
        if (!e.data.contains(keys->first)) e.data[std::string(keys->first)] = halves->first;
        if (!e.data.contains(keys->second)) e.data[std::string(keys->second)] = halves->second;
      }
    MV_TRY(referred.take_parents(e.type, e.data));
  }
  return std::move(referred).rows();
}

std::string dump_file_name(std::string_view user_id, int64_t unix_seconds) {
  return fmt::format("{}{}_{}{}", kPrefix, user_id, unix_seconds, kSuffix);
}

bool is_dump_file_name(std::string_view name) { return name.starts_with(kPrefix) && name.ends_with(kSuffix); }

bool is_dump_leftover(std::string_view name) {
  const auto target = durable::create_leftover_target(name);
  return target && is_dump_file_name(*target);
}

Result<OrphanDump> parse_orphan_dump(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return fail(AppError::validation(std::move(value).error()));
  // The file holds objects only; the record codec's array form is not a dump.
  if (!value->is_object()) return fail(AppError::validation(codec::invalid_type(*value, "struct OrphanDump")));
  for (const auto& [key, record] : {std::pair{"rows", "struct OrphanRow"}, std::pair{"context", "struct OrphanContextRow"}}) {
    const auto list = value->find(key);
    if (list != value->end() && list->is_array())
      for (const json& row : *list)
        if (!row.is_object()) return fail(AppError::validation(codec::invalid_type(row, record)));
  }
  auto dump = codec::read<OrphanDump>(*value);
  if (!dump) return fail(AppError::validation(std::move(dump).error()));
  return std::move(*dump);
}

Result<uint64_t> replay_orphan_dumps(db::DbPool& pool, const fs::path& dir, std::string_view user_id) {
  std::error_code ec;
  (void)fs::status(dir, ec);
  if (ec || !fs::exists(dir, ec)) return 0;

  fs::directory_iterator it(dir, ec);
  if (ec) return fail(AppError::io(ec.message()));
  uint64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(AppError::io(ec.message()));
    if (!is_dump_entry(*it)) continue;
    const fs::path path = it->path();

    auto text = read_file(path);
    if (!text) {
      MV_WARN(kOrphanDumpLogTarget, fmt::format("orphan dump {} unreadable: {}", path.string(), text.error().message()));
      continue;
    }
    auto dump = parse_orphan_dump(*text);
    if (!dump) {
      MV_WARN(kOrphanDumpLogTarget, fmt::format("orphan dump {} unparseable: {}", path.string(), dump.error().message()));
      continue;
    }
    if (dump->schema_version != kSchemaVersion) {
      MV_WARN(kOrphanDumpLogTarget, fmt::format("orphan dump {} schema version mismatch (got {}, want {})", path.string(),
                                   dump->schema_version, kSchemaVersion));
      continue;
    }
    // Another user's rows wait for that user's own start-up.
    if (dump->user_id != user_id) continue;
    if (!named_for_user(path.filename().string(), dump->user_id)) {
      MV_WARN(kOrphanDumpLogTarget,
              fmt::format("orphan dump {} holds the rows of user {}, whom its name does not name", path.string(),
                          dump->user_id));
      continue;
    }
    if (const auto bad = first_unreplayable(*dump)) {
      MV_WARN(kOrphanDumpLogTarget,
              fmt::format("orphan dump {} holds a row that cannot be replayed: {}", path.string(), *bad));
      continue;
    }

    auto conn = pool.get();
    if (!conn) return fail(AppError::database(conn.error().message()));
    count += MV_TRY(replay_rows(**conn, *dump));

    std::error_code rec;
    if (!fs::remove(path, rec) || rec)
      MV_WARN(kOrphanDumpLogTarget, fmt::format("orphan dump {} replayed but couldn't delete file: {}", path.string(),
                                   rec ? rec.message() : std::string("file vanished")));
  }
  if (ec) return fail(AppError::io(ec.message()));
  return count;
}

uint64_t purge_stale_dumps(const fs::path& dir, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  if (!fs::exists(dir, ec) || ec) return 0;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    MV_WARN(kOrphanDumpLogTarget, fmt::format("purge_stale_dumps: read_dir failed: {}", ec.message()));
    return 0;
  }
  uint64_t purged = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_dump_entry(*it)) continue;
    const fs::path path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (mtime > now) continue;
    const std::chrono::duration<double> age = now - mtime;
    if (age <= kTimeToLive) continue;
    std::error_code rec;
    if (fs::remove(path, rec) && !rec) {
      ++purged;
      MV_INFO(kOrphanDumpLogTarget, fmt::format("purged stale orphan dump (age {}s): {}", age.count(), path.string()));
    } else {
      MV_WARN(kOrphanDumpLogTarget, fmt::format("purge_stale_dumps: remove {} failed: {}", path.string(),
                                   rec ? rec.message() : std::string("file vanished")));
    }
  }
  return purged;
}

}  // namespace marvolt::sync::orphan_dump
