/*
 * Answers the push, pull and resolve routes from maps held in memory, with one mutex guarding all
 * of that state. Requests arrive through the routes registered on the inner server or straight
 * through serve(), and both ways end in the same handlers. A push writes rows to store_ under the
 * next value of version_, and a pull reads back the rows above the version the caller last saw, so
 * whatever one stores the other can serve. Queued scripts and prefix replies are used up one by
 * one and take precedence over the stateful answers. The setup calls take the same mutex, so a
 * test may make them between requests or while one is running.
 */
#include "support/fake_sync_server.hpp"

#include <algorithm>
#include <utility>

namespace marvolt::testing {

using ojson = nlohmann::ordered_json;

PushScript PushScript::conflict(ojson server_copy) {
  PushScript s;
  s.kind = Kind::Conflict;
  s.server_version = std::move(server_copy);
  return s;
}

PushScript PushScript::rejected(std::string word, std::optional<std::string> detail) {
  PushScript s;
  s.kind = Kind::Error;
  s.error = std::move(word);
  s.detail = std::move(detail);
  return s;
}

PushScript PushScript::omitted() {
  PushScript s;
  s.kind = Kind::Omit;
  return s;
}

// The handlers capture this, so the object has to stay where it was built. server_ is the last
// member declared and therefore the first destroyed, while the maps and the mutex its routes use
// still exist.
FakeSyncServer::FakeSyncServer() {
  server_.route("POST", "/api/sync/push", [this](const LoggedRequest& r) { return handle_push(r); });
  server_.route("POST", "/api/sync/pull", [this](const LoggedRequest& r) { return handle_pull(r); });
  server_.route("POST", "/api/canciones/resolve", [this](const LoggedRequest& r) { return handle_resolve(r); });
}

Reply FakeSyncServer::serve(const LoggedRequest& r) {
  // Without a '?' find gives npos and substr keeps the whole path; "/api/sync/pull?x=1" becomes
  // "/api/sync/pull". Only the path is compared here, not the method.
  const std::string path = r.path.substr(0, r.path.find('?'));
  if (path == "/api/sync/push") return handle_push(r);
  if (path == "/api/sync/pull") return handle_pull(r);
  if (path == "/api/canciones/resolve") return handle_resolve(r);
  return Reply::json(404, R"({"error":"not found"})");
}

// Each pushed entry takes one script from the front of its queue. With two queued, the first two
// pushes of the entity use them and the third is accepted as usual.
void FakeSyncServer::script_push(const std::string& type, const std::string& id, PushScript script) {
  std::lock_guard lock(mutex_);
  push_scripts_[{type, id}].push_back(std::move(script));
}

// Unlike a push script this is not used up: it answers every later pull of the type, and a second
// call replaces the first.
void FakeSyncServer::script_bucket_error(const std::string& type, std::string word, std::optional<std::string> detail) {
  std::lock_guard lock(mutex_);
  bucket_errors_[type] = {std::move(word), std::move(detail)};
}

void FakeSyncServer::set_page_size(size_t n) {
  std::lock_guard lock(mutex_);
  page_size_ = n;
}

void FakeSyncServer::resolve_to(const std::string& provisional_id, const std::string& canonical_id) {
  std::lock_guard lock(mutex_);
  resolutions_[provisional_id] = canonical_id;
}

void FakeSyncServer::lose_next_push_reply() {
  std::lock_guard lock(mutex_);
  lose_push_reply_ = true;
}

void FakeSyncServer::keep_last_write_by_time() {
  std::lock_guard lock(mutex_);
  last_write_by_time_ = true;
}

// Rows, versions, page size, body limit, bucket errors, id resolutions and the rule of the last
// write by time all stay in force.
void FakeSyncServer::disarm() {
  std::lock_guard lock(mutex_);
  push_scripts_.clear();
  prefixes_.clear();
  lose_push_reply_ = false;
}

void FakeSyncServer::set_push_body_limit(size_t bytes) {
  std::lock_guard lock(mutex_);
  push_body_limit_ = bytes;
}

void FakeSyncServer::prefix(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  auto& q = prefixes_[path];
  q.insert(q.end(), replies.begin(), replies.end());
}

// An existing row is edited in place, so its push count, operations and bucket survive. The fixed
// time matters once writes are kept by time: a later push must carry an updated_at that does not
// sort before it.
int64_t FakeSyncServer::put(const std::string& type, const std::string& id, ojson data, bool eliminado) {
  std::lock_guard lock(mutex_);
  StoredEntity& e = store_[{type, id}];
  e.data = std::move(data);
  e.sync_version = ++version_;
  e.eliminado = eliminado;
  e.updated_at = "2026-01-01T00:00:00.000Z";
  return e.sync_version;
}

// Since version_ does not move, a row put here at 50 while the counter is at 3 is followed by an
// ordinary put at 4. Leaving out the bucket returns the row to its own type's bucket.
void FakeSyncServer::put_as(const std::string& type, const std::string& id, ojson data, int64_t sync_version,
                            std::optional<std::string> bucket) {
  std::lock_guard lock(mutex_);
  StoredEntity& e = store_[{type, id}];
  e.data = std::move(data);
  e.sync_version = sync_version;
  e.updated_at = "2026-01-01T00:00:00.000Z";
  e.bucket = std::move(bucket);
}

std::optional<StoredEntity> FakeSyncServer::entity(const std::string& type, const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = store_.find({type, id});
  if (it == store_.end()) return std::nullopt;
  return it->second;
}

std::map<std::pair<std::string, std::string>, StoredEntity> FakeSyncServer::entities() const {
  std::lock_guard lock(mutex_);
  return store_;
}

std::vector<std::pair<std::string, std::string>> FakeSyncServer::pushed() const {
  std::lock_guard lock(mutex_);
  return pushed_;
}

// The caller must already hold mutex_, which is not recursive and so cannot be locked again here.
// A path with no queue and one whose queue has run out both give nullopt.
std::optional<Reply> FakeSyncServer::take_prefix(const std::string& path) {
  auto it = prefixes_.find(path);
  if (it == prefixes_.end() || it->second.empty()) return std::nullopt;
  Reply r = it->second.front();
  it->second.erase(it->second.begin());
  return r;
}

Reply FakeSyncServer::handle_push(const LoggedRequest& r) {
  std::unique_lock lock(mutex_);
  // This comes before take_prefix, so a refused push leaves the queued replies for the next one. A
  // body of exactly the limit passes.
  if (push_body_limit_ && r.body.size() > *push_body_limit_)
    return Reply::text(413,
                       "<html><head><title>413 Request Entity Too Large</title></head><body><center><h1>413 "
                       "Request Entity Too Large</h1></center></body></html>",
                       "text/html");
  if (auto p = take_prefix("/api/sync/push")) {
    lock.unlock();
    return *p;  // a held reply waits on its gate outside the lock
  }
  // With exceptions turned off, malformed text yields a discarded value; contains() is false for
  // anything but an object, so arrays and numbers get the 400 too.
  const ojson body = ojson::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.contains("entries")) return Reply::json(400, R"({"error":"bad body"})");
  ojson results = ojson::array();
  for (const ojson& entry : body["entries"]) {
    const std::pair key{entry.value("entity_type", ""), entry.value("entity_id", "")};
    // Recorded before the script is looked at, so conflicting, rejected and omitted entries are
    // listed as well as stored ones.
    pushed_.push_back(key);
    PushScript script;
    if (auto it = push_scripts_.find(key); it != push_scripts_.end() && !it->second.empty()) {
      script = it->second.front();
      it->second.erase(it->second.begin());
    }
    // Leaves the whole loop. If the second of three entries is omitted, the reply has one result,
    // and the third is neither recorded nor stored and keeps its scripts.
    if (script.kind == PushScript::Kind::Omit) break;
    ojson result = ojson::object();
    if (script.kind == PushScript::Kind::Accept && last_write_by_time_) {
      const auto stored = store_.find(key);
      // The times are compared as text, which follows time order only while both sides use the
      // same ISO format and zone. Equal times are accepted, so repeating a push is not a conflict.
      if (stored != store_.end() && entry.value("updated_at", "") < stored->second.updated_at) {
        const StoredEntity& e = stored->second;
        result["accepted"] = false;
        result["sync_version"] = e.sync_version;
        if (!e.eliminado) {
          result["server_version"] = e.data;
          result["server_updated_at"] = e.updated_at;
        }
        results.push_back(std::move(result));
        continue;
      }
    }
    switch (script.kind) {
      case PushScript::Kind::Accept: {
        StoredEntity& e = store_[key];
        e.data = entry["data"];
        e.sync_version = ++version_;
        // A deletion may come as the operation or as a flag inside the data. The is_object() test
        // is needed because value() throws on other kinds, such as null data.
        e.eliminado = entry.value("operation", "") == "eliminar" ||
                      (e.data.is_object() && e.data.value("eliminado", false) == true);
        e.updated_at = entry.value("updated_at", "");
        ++e.pushes;
        e.operations.push_back(entry.value("operation", ""));
        result["accepted"] = true;
        result["sync_version"] = e.sync_version;
        break;
      }
      case PushScript::Kind::Conflict: {
        // The scripted copy also becomes the stored row under a new version, so a later pull
        // delivers what the conflict reported. pushes and operations stay as they were, as the
        // device's entry was not stored.
        StoredEntity& e = store_[key];
        e.data = script.server_version;
        e.sync_version = ++version_;
        e.updated_at = "2026-01-01T00:00:00.000Z";
        result["accepted"] = false;
        result["sync_version"] = e.sync_version;
        result["server_version"] = script.server_version;
        result["server_updated_at"] = e.updated_at;
        break;
      }
      case PushScript::Kind::Error:
        result["accepted"] = false;
        result["error"] = script.error;
        if (script.detail) result["detail"] = *script.detail;
        break;
      case PushScript::Kind::Omit: break;
    }
    results.push_back(std::move(result));
  }
  // Reached after the loop, so the entries are already stored when the 502 goes out. The exchange
  // clears the flag, and a retry is accepted again under higher versions.
  if (std::exchange(lose_push_reply_, false)) return Reply::json(502, "lost");
  return Reply::json(200, ojson{{"results", results}}.dump());
}

Reply FakeSyncServer::handle_pull(const LoggedRequest& r) {
  std::unique_lock lock(mutex_);
  if (auto p = take_prefix("/api/sync/pull")) {
    lock.unlock();
    return *p;
  }
  const ojson body = ojson::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.contains("buckets")) return Reply::json(400, R"({"error":"bad body"})");
  ojson buckets = ojson::array();
  for (const ojson& b : body["buckets"]) {
    const std::string type = b.value("entity_type", "");
    const int64_t since = b.value("last_sync_version", int64_t{0});
    ojson bucket = ojson::object();
    bucket["entity_type"] = type;
    if (auto err = bucket_errors_.find(type); err != bucket_errors_.end()) {
      bucket["entities"] = ojson::array();
      bucket["has_more"] = false;
      bucket["error"] = err->second.first;
      if (err->second.second) bucket["detail"] = *err->second.second;
      buckets.push_back(std::move(bucket));
      continue;
    }
    std::vector<std::pair<int64_t, ojson>> rows;
    // The bucket override only chooses where a row is served; entity_type still reports the type
    // it is stored under.
    for (const auto& [key, e] : store_)
      if (e.bucket.value_or(key.first) == type && e.sync_version > since)
        rows.emplace_back(e.sync_version, ojson{{"entity_type", key.first},
                                                {"entity_id", key.second},
                                                {"data", e.data},
                                                {"sync_version", e.sync_version},
                                                {"eliminado", e.eliminado},
                                                {"updated_at", e.updated_at}});
    // store_ is ordered by type and id, so rows must be sorted by version before the page is cut.
    // With versions 3, 5 and 8 and a page size of 2, the first page holds 3 and 5 with has_more
    // true, and asking again from 5 gives 8. Cutting first could send 8 early and make the caller
    // skip 5.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ojson entities = ojson::array();
    for (size_t i = 0; i < rows.size() && i < page_size_; ++i) entities.push_back(rows[i].second);
    bucket["entities"] = std::move(entities);
    bucket["has_more"] = rows.size() > page_size_;
    buckets.push_back(std::move(bucket));
  }
  return Reply::json(200, ojson{{"buckets", buckets}}.dump());
}

Reply FakeSyncServer::handle_resolve(const LoggedRequest& r) {
  std::unique_lock lock(mutex_);
  if (auto p = take_prefix("/api/canciones/resolve")) {
    lock.unlock();
    return *p;
  }
  const ojson body = ojson::parse(r.body, nullptr, false);
  // The is_object() test also covers a body that failed to parse, so this route answers 200 where
  // the other two answer 400.
  const std::string provisional = body.is_object() ? body.value("clientProvisionalId", "") : "";
  auto it = resolutions_.find(provisional);
  return Reply::json(200, ojson{{"cancionId", it != resolutions_.end() ? it->second : provisional}}.dump());
}

}  // namespace marvolt::testing
