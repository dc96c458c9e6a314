// A stateful stand-in for the product server's sync endpoints on top of FakeServer.
//
//   FakeSyncServer sync;                       // POST /api/sync/push, /api/sync/pull, /api/canciones/resolve
//   sync.script_push("sesion", "s1", PushScript::conflict(json{{"nombre", "server"}}));
//   sync.put("cancion", "c1", json{{"titulo", "x"}});   // a row made elsewhere
//   sync.prefix("/api/sync/pull", {Reply::status(401)});   // served before the stateful answers
//
// Pushes are stored under one version counter (accepted unless a script says otherwise; a repeat
// of an entry is accepted again and keeps one copy); pulls page each type in ascending version;
// the resolver keeps a song's own id unless told to map it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_server.hpp"

namespace marvolt::testing {

struct PushScript {
  enum class Kind { Accept, Conflict, Error, Omit };
  Kind kind = Kind::Accept;
  std::string error;
  std::optional<std::string> detail;
  nlohmann::ordered_json server_version;

  static PushScript conflict(nlohmann::ordered_json server_copy);
  static PushScript rejected(std::string word, std::optional<std::string> detail = std::nullopt);
  static PushScript parked() { return rejected("invalid", "Handler no registrado para este tipo"); }
  // No result for this entry (and the ones after it in its chunk).
  static PushScript omitted();
};

struct StoredEntity {
  nlohmann::ordered_json data;
  int64_t sync_version = 0;
  bool eliminado = false;
  std::string updated_at;
  int pushes = 0;  // how many pushes stored it
  std::vector<std::string> operations;  // the operation of each push that stored it, in order
  std::optional<std::string> bucket;    // served in this type's bucket instead of its own
};

class FakeSyncServer {
 public:
  FakeSyncServer();

  FakeServer& http() { return server_; }
  // Answers a request on one of its routes (the path's query aside) as its own port would, so
  // that a front server of several users can keep one of these per user; any other path: 404.
  Reply serve(const LoggedRequest& r);

  // The next push of the entity is answered by the script (scripts queue up per entity).
  void script_push(const std::string& type, const std::string& id, PushScript script);
  // A pull bucket answered with this error word (and detail) instead of its rows.
  void script_bucket_error(const std::string& type, std::string word, std::optional<std::string> detail = std::nullopt);
  // Rows per bucket page; has_more says when more wait.
  void set_page_size(size_t n);
  // The resolver answers this canonical id for the provisional one.
  void resolve_to(const std::string& provisional_id, const std::string& canonical_id);
  // The next push is stored as usual but its answer never reaches the device, as when the device
  // stops between the server's reply and its marks: the connection answers 502 instead.
  void lose_next_push_reply();
  // Push bodies over this many bytes are refused with 413 and an HTML page, as a front server
  // with a body limit refuses them, before anything of them is stored or answered.
  void set_push_body_limit(size_t bytes);
  // Replies served, in order, before the route's stateful answers.
  void prefix(const std::string& path, std::vector<Reply> replies);
  // From now on the server keeps the last write by time, as the product server does: an entry
  // whose updated_at is older than the stored row's is a conflict, answered with the stored copy
  // (none when the stored row is a deletion) and stored nowhere. Scripts still come first.
  void keep_last_write_by_time();
  // Forgets the push scripts, prefix replies and lost push reply not used yet, so that what was
  // set up for one request falls on no later one.
  void disarm();

  // A row made by another device: stored under the next version.
  int64_t put(const std::string& type, const std::string& id, nlohmann::ordered_json data, bool eliminado = false);
  // A row as a faulty server sends it: under the version given (the counter stays), and in the
  // bucket of another type when one is named.
  void put_as(const std::string& type, const std::string& id, nlohmann::ordered_json data, int64_t sync_version,
              std::optional<std::string> bucket = std::nullopt);

  std::optional<StoredEntity> entity(const std::string& type, const std::string& id) const;
  std::map<std::pair<std::string, std::string>, StoredEntity> entities() const;
  // Every pushed entry, in arrival order, as (type, id).
  std::vector<std::pair<std::string, std::string>> pushed() const;

 private:
  Reply handle_push(const LoggedRequest& r);
  Reply handle_pull(const LoggedRequest& r);
  Reply handle_resolve(const LoggedRequest& r);
  std::optional<Reply> take_prefix(const std::string& path);

  mutable std::mutex mutex_;
  int64_t version_ = 0;
  size_t page_size_ = 1000;
  bool lose_push_reply_ = false;
  bool last_write_by_time_ = false;
  std::optional<size_t> push_body_limit_;
  std::map<std::pair<std::string, std::string>, StoredEntity> store_;
  std::map<std::pair<std::string, std::string>, std::vector<PushScript>> push_scripts_;
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> bucket_errors_;
  std::map<std::string, std::string> resolutions_;
  std::map<std::string, std::vector<Reply>> prefixes_;
  std::vector<std::pair<std::string, std::string>> pushed_;
  FakeServer server_;
};

}  // namespace marvolt::testing
