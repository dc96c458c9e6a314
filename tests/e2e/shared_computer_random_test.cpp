// One computer shared by two or three people, driven by a seeded random program through the
// real program's headless host against a stand-in product server that keeps each user's rows
// apart: sign-ins with and without the previous user's sign-out, writes of sessions with items,
// students, groups and payments online and offline, syncs with refused rows, a body limit and
// lost replies, expired sessions whose refresh is accepted or refused (also slowly, while another
// user signs in), a slow administrator sign-in with a sign-out meanwhile, kills between steps;
// a sign-in over another user's session while the keychain's disk is full (a small disk image
// mounted as its folder, which needs root; elsewhere the step is skipped), a sign-in killed as
// one of its keychain items is written (watched with inotify on the item's temporary file),
// writes sent while another user's sign-in runs and is let go, and a sign-out killed after its
// push while a refused older change of a row waits behind the newer one the server took, then
// asked again.
//
// After every step: the session answered is the one the steps left; the store's recorded owner
// (`last_user_id`) is the stored session's subject, and the stored access and refresh tokens are
// one user's; no administrator session of anyone but the signed-in user is answered; the tables,
// the listings and each user's store on the server hold no row of another user, and no row on
// the server names another user; every write a step answered ok is in the tables of the user
// whose store it is, or in that user's dump, or on the server, as last written; a sign-out that
// answered ok left nothing of the user off the server. At the end every user signs in in turn and
// syncs until a round moves nothing; then each user's last writes are on the server and in that
// user's tables.
//
// MARVOLT_RANDOM_SEED=<n> replays one seed; MARVOLT_RANDOM_SEEDS=<n> runs seeds 1 to n (default
// 3); MARVOLT_RANDOM_STEPS=<n> sets the steps of each (default 36); MARVOLT_RANDOM_TRACE=1
// prints the steps of a seed that passed too, =2 with the owner, the stored session, the tables,
// the outbox and the dumps after each.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "build_config.hpp"
#include "core/digest.hpp"
#include "db/connection.hpp"
#include "security/keychain.hpp"
#include "session/tokens.hpp"
#include "support/eventually.hpp"
#include "support/fake_product_server.hpp"
#include "support/headless.hpp"
#include "support/process.hpp"
#include "support/running_host.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {
namespace {
namespace shared_computer {

using Key = std::pair<std::string, std::string>;  // (entity type, id)

constexpr const char* kSesion = "sesion";
constexpr const char* kItem = "item_sesion";
constexpr const char* kAlumno = "alumno";
constexpr const char* kGrupo = "grupo";
constexpr const char* kCobro = "registro_pago";
// The types whose last value the end compares; items are followed for whose they are only.
constexpr std::array<const char*, 4> kValueTypes{kSesion, kAlumno, kGrupo, kCobro};

bool value_type(const std::string& type) {
  return std::find(kValueTypes.begin(), kValueTypes.end(), type) != kValueTypes.end();
}

// What a user last wrote to a row, as the step's answer gave it.
struct Written {
  std::string value;  // titulo, nombre or importe_centimos
  bool deleted = false;
  json input;  // a payment's whole input, which its correction sends again
  int order = 0;  // when the row was made: the draws pick in this order, not by the random ids
};

struct LocalRow {
  std::string value;
  bool deleted = false;
};

struct Local {
  std::map<Key, LocalRow> rows;
  std::vector<Key> waiting;  // outbox rows not yet synced
  std::vector<std::string> outbox;  // the same as text, for the trace
  std::optional<std::string> last_user_id;  // whose the store is, as it records
};

// The session the keychain holds: whose each half is (none where the half is missing or is no
// token of the stand-in's).
struct StoredPair {
  bool access = false, refresh = false;
  std::optional<std::string> access_user, refresh_user;
};

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::atoi(v);
}

std::string brief(const std::string& id) { return id.substr(0, 8); }
std::string brief(const Key& k) { return k.first + " " + brief(k.second); }

std::string answer_text(const json& reply) {
  if (reply.is_null()) return "no answer";
  if (reply.contains("ok")) {
    std::string s = reply["ok"].dump();
    return "ok " + (s.size() > 90 ? s.substr(0, 90) + "…" : s);
  }
  return "error " + reply.value("error", json()).dump();
}

// The value a row's synced data carries for the compared field.
std::string server_value(const std::string& type, const nlohmann::ordered_json& data) {
  const char* field = type == kSesion ? "titulo" : type == kCobro ? "importe_centimos" : type == kItem ? "sesion_id" : "nombre";
  if (!data.is_object() || !data.contains(field)) return "<none>";
  const auto& v = data[field];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

using Stored = std::map<Key, StoredEntity>;

// What the server holds of the row, as text.
std::string server_text(const Stored& stored, const Key& key) {
  const auto it = stored.find(key);
  if (it == stored.end()) return "nothing";
  return server_value(key.first, it->second.data) + (it->second.eliminado ? ", deleted" : "");
}

// Whether the server holds the row as last written: live with its value, or deleted (or never
// sent) when it was deleted.
bool server_holds(const Stored& stored, const Key& key, const Written& w) {
  const auto it = stored.find(key);
  if (w.deleted) return it == stored.end() || it->second.eliminado;
  return it != stored.end() && !it->second.eliminado && server_value(key.first, it->second.data) == w.value;
}

std::string written_text(const Written& w) { return w.value + (w.deleted ? ", deleted" : ""); }
std::string local_text(const LocalRow& r) { return r.value + (r.deleted ? ", deleted" : ""); }

// The program's file keychain folder on a small disk of its own (an ext4 image of 2 MiB on a
// loop device), so that the test can fill it as a full disk is: every write of an item then
// fails (ENOSPC) while its items can still be read and deleted, and a write of it takes as long
// as on a disk. Without the rights to mount, the folder is a plain one and cannot fill.
class KeyringDisk {
 public:
  KeyringDisk(std::filesystem::path dir, const std::filesystem::path& image_dir)
      : dir_(std::move(dir)), image_(image_dir / "keyring.img") {
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {
      why_not_ = "mounting the keyring's disk needs root";
      return;
    }
    std::ofstream(image_).close();
    std::filesystem::resize_file(image_, 2 << 20);
    if (!run({"/sbin/mkfs.ext4", "-q", "-F", "-m", "0", "-b", "1024", image_.string()}) ||
        !run({"/bin/mount", "-o", "loop", image_.string(), dir_.string()}))
      return;
    mounted_ = true;
    // The disk's root is the folder, private as the program keeps it.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  }
  ~KeyringDisk() {
    if (mounted_ && !run({"/bin/umount", dir_.string()})) (void)run({"/bin/umount", "-l", dir_.string()});
  }
  KeyringDisk(const KeyringDisk&) = delete;
  KeyringDisk& operator=(const KeyringDisk&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // Empty when the disk can be filled; else why not.
  const std::string& why_not() const { return why_not_; }

  // Fills the disk to its last block with a file beside the items, or removes that file. The
  // items are linked into a snapshot folder first, as a backup's hard-linked snapshot holds
  // them, so that deleting one gives no room back: the disk stays full whatever the program
  // deletes before it writes.
  bool set_full(bool full) {
    if (!mounted_) return false;
    const std::filesystem::path filler = dir_ / "filler", snapshot = dir_ / "snapshot";
    if (!full) {
      std::filesystem::remove_all(snapshot);
      return std::filesystem::remove(filler);
    }
    std::filesystem::create_directory(snapshot);
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.is_regular_file()) std::filesystem::create_hard_link(e.path(), snapshot / e.path().filename());
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A block at a time, again after each sync, which gives back what was held for the file's
    // own bookkeeping, until nothing more goes in.
    const std::string block(1024, '\0');
    int err = 0;
    for (int round = 0; round < 16; ++round) {
      size_t written = 0;
      for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) written += static_cast<size_t>(n);
      err = errno;
      ::fsync(fd);
      if (written == 0 || err != ENOSPC) break;
    }
    ::close(fd);
    if (err != ENOSPC) why_not_ = std::string("the filler stopped short: ") + std::strerror(err);
    return err == ENOSPC;
  }

 private:
  bool run(const std::vector<std::string>& argv) {
    const ProcessResult r = run_process(argv, "", {}, std::chrono::seconds(30));
    if (r.exit_status == 0) return true;
    why_not_ = fmt::format("{} failed: {}{}", argv[0], r.err, r.out);
    return false;
  }

  std::filesystem::path dir_;
  std::filesystem::path image_;
  bool mounted_ = false;
  std::string why_not_;
};

// Kills the host, from a thread of its own, at the `nth` file event in `dir` (an inotify watch
// of `mask`) whose name `matches`: as a power cut at that moment of a write would. The kill lands
// while the program is still inside the write or just past it, never before the event.
class KillAtFileEvent {
 public:
  KillAtFileEvent(const std::filesystem::path& dir, uint32_t mask, std::function<bool(std::string_view)> matches, int nth,
                  RunningHost& host)
      : matches_(std::move(matches)), nth_(nth), host_(host) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (inotify_ < 0 || stop_ < 0 || ::inotify_add_watch(inotify_, dir.c_str(), mask) < 0) {
      error_ = fmt::format("inotify on {}: {}", dir.string(), std::strerror(errno));
      return;
    }
    watcher_ = std::thread([this] { watch(); });
  }
  ~KillAtFileEvent() {
    stop();
    if (inotify_ >= 0) ::close(inotify_);
    if (stop_ >= 0) ::close(stop_);
  }
  KillAtFileEvent(const KillAtFileEvent&) = delete;
  KillAtFileEvent& operator=(const KillAtFileEvent&) = delete;

  // Stops watching; what fired() answers is final from then on.
  void stop() {
    if (!watcher_.joinable()) return;
    const uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    watcher_.join();
  }
  // The name of the file at whose event the host was killed; none while it was not.
  std::optional<std::string> fired() const { return fired_ ? std::optional<std::string>(at_) : std::nullopt; }
  const std::string& error() const { return error_; }

 private:
  void watch() {
    alignas(struct inotify_event) char buf[4096];
    int seen = 0;
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(inotify_, buf, sizeof buf);
      if (n <= 0) continue;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        const std::string_view name = e->len > 0 ? std::string_view(e->name) : std::string_view();
        if (!matches_(name) || ++seen < nth_) continue;
        host_.send_signal(SIGKILL);
        at_ = std::string(name);
        fired_ = true;
        return;
      }
    }
  }

  std::function<bool(std::string_view)> matches_;
  int nth_;
  RunningHost& host_;
  int inotify_ = -1;
  int stop_ = -1;
  std::string error_;
  std::string at_;
  std::atomic<bool> fired_ = false;
  std::thread watcher_;
};

// The user a token of the stand-in server names: an access token's subject, or the user a
// refresh token was issued to ("r-<user>-<n>"); none for text it did not issue.
std::optional<std::string> token_user(const std::string& token, const std::vector<ProductUser>& users) {
  for (const ProductUser& u : users)
    if (token.starts_with("r-" + u.id + "-")) return u.id;
  const size_t first = token.find('.'), second = token.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  const auto payload = base64url_decode(std::string_view(token).substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  const json claims = json::parse(*payload, nullptr, false);
  if (!claims.is_object() || !claims.contains("sub") || !claims["sub"].is_string()) return std::nullopt;
  return claims["sub"].get<std::string>();
}

class SharedComputer {
 public:
  SharedComputer(uint32_t seed, int steps) : seed_(seed), steps_(steps), rng_(seed) {
    const int count = 2 + static_cast<int>(rng_() % 2);
    const std::vector<ProductUser> all = {{"a0a0a0a0-1111-4111-8111-00000000000a", "ana@example.org", true},
                                          {"b0b0b0b0-1111-4111-8111-00000000000b", "bea@example.org", false},
                                          {"c0c0c0c0-1111-4111-8111-00000000000c", "cruz@example.org", false}};
    users_.assign(all.begin(), all.begin() + count);
    server_ = std::make_unique<FakeProductServer>(users_);
    keyring_ = std::make_unique<KeyringDisk>(app_.keyring().dir(), outputs_.path());
  }

  ~SharedComputer() {
    host_.reset();
    pool_.reset();
  }

  void run() {
    start_host();
    for (step_ = 1; step_ <= steps_ && !broken_; ++step_) {
      one_step();
      check();
    }
    if (!broken_) finish();
  }

  void report() const {
    for (const std::string& d : divergences_) ADD_FAILURE() << d;
    std::string trace;
    for (const std::string& line : trace_) trace += line + "\n";
    if (!divergences_.empty())
      ADD_FAILURE() << fmt::format("seed {} (MARVOLT_RANDOM_SEED={} replays it), its steps:\n{}", seed_, seed_, trace);
    else if (env_int("MARVOLT_RANDOM_TRACE", 0) != 0)
      std::cerr << fmt::format("seed {}, its steps:\n{}", seed_, trace);
  }

 private:
  // ---- the program --------------------------------------------------------------------------

  void start_host() {
    const std::map<std::string, std::string> env = {{"MARVOLT_TEST_SERVER_URL", server_->origin()},
                                                    {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
    host_.reset();
    host_ = std::make_unique<RunningHost>(app_.data_home(), outputs_ / fmt::format("host-{}", ++starts_), -1, env);
    // The first start makes the database and its key; the test reads it from then on.
    const int id = send("get_session");
    if (!host_->wait_reply(id, std::chrono::seconds(60))) {
      diverge("no-start", "start", "the program did not answer after its start; standard error ends:\n" + tail(host_->err()));
      broken_ = true;
      return;
    }
    if (!pool_) pool_ = app_.open_database();
    if (!pool_) {
      diverge("no-start", "database", "the test could not open the program's database");
      broken_ = true;
    }
  }

  void kill_host() {
    host_->kill_now();
    host_.reset();
  }

  // Sends the command and waits for its answer (null when none came: the host is then
  // started again, and that is a divergence of its own).
  json call(const std::string& cmd, const json& args = json::object()) {
    const int id = send(cmd, args);
    return await(id, cmd);
  }
  int send(const std::string& cmd, const json& args = json::object()) {
    const int id = ++request_id_;
    if (!broken_) host_->send(request(id, cmd, args));
    return id;
  }
  json await(int id, const std::string& cmd) {
    if (broken_) return nullptr;
    auto reply = host_->wait_reply(id, std::chrono::seconds(60));
    if (reply) return *reply;
    no_answer(cmd);
    return nullptr;
  }
  void no_answer(const std::string& cmd) {
    diverge("no-answer", cmd, fmt::format("{} got no answer; standard error ends:\n{}", cmd, tail(host_->err())));
    kill_host();
    start_host();
  }
  static std::string tail(const std::string& text) { return text.size() > 2000 ? text.substr(text.size() - 2000) : text; }

  static bool ok(const json& reply) { return reply.is_object() && reply.contains("ok"); }

  // ---- the steps ----------------------------------------------------------------------------

  const ProductUser& user(const std::string& id) const {
    for (const ProductUser& u : users_)
      if (u.id == id) return u;
    return users_.front();
  }
  std::string name(const std::optional<std::string>& id) const {
    if (!id) return "nobody";
    for (const ProductUser& u : users_)
      if (u.id == *id) return u.email;
    return *id;
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  const ProductUser& other_user_than(const std::string& id) {
    std::vector<const ProductUser*> others;
    for (const ProductUser& u : users_)
      if (u.id != id) others.push_back(&u);
    return *others[pick(others.size())];
  }
  void log(std::string line) {
    current_ += (current_.empty() ? "" : "; ") + line;
  }

  void one_step() {
    current_.clear();
    struct Choice {
      int weight;
      void (SharedComputer::*step)();
    };
    // With nobody signed in most steps have nothing to act on, and an unreachable server is
    // mostly a spell between steps that reach it.
    const bool in = signed_in_.has_value(), off = server_->offline();
    const std::vector<Choice> choices = {
        {in ? 5 : 12, &SharedComputer::step_sign_in},
        {in ? 1 : 0, &SharedComputer::step_sign_out},
        {in ? 12 : 1, &SharedComputer::step_write},
        {in ? 5 : 1, &SharedComputer::step_sync},
        {off ? 5 : 2, &SharedComputer::step_toggle_offline},
        {in ? 2 : 0, &SharedComputer::step_expire_session},
        {in ? 1 : 0, &SharedComputer::step_refusal_while_another_signs_in},
        {in ? 1 : 0, &SharedComputer::step_sync_while_another_signs_in},
        {2, &SharedComputer::step_admin_login},
        {in ? 1 : 0, &SharedComputer::step_slow_admin_login_and_sign_out},
        {3, &SharedComputer::step_kill},
        {in ? 2 : 0, &SharedComputer::step_sign_in_on_a_full_keyring_disk},
        {2, &SharedComputer::step_kill_at_a_keychain_write},
        {in ? 2 : 0, &SharedComputer::step_writes_while_another_signs_in},
        {in ? 2 : 0, &SharedComputer::step_kill_after_a_superseded_failure_then_sign_out},
    };
    int total = 0;
    for (const Choice& c : choices) total += c.weight;
    int at = std::uniform_int_distribution<int>(0, total - 1)(rng_);
    for (const Choice& c : choices) {
      if (at < c.weight) {
        (this->*c.step)();
        break;
      }
      at -= c.weight;
    }
    trace_.push_back(fmt::format("#{} {} [then {}{}]", step_, current_, name(signed_in_), server_->offline() ? ", offline" : ""));
  }

  void step_sign_in() {
    const ProductUser& u = users_[pick(users_.size())];
    if (signed_in_ && chance(0.5)) sign_out(chance(0.3));
    sign_in(u);
  }

  void step_sign_out() {
    if (!signed_in_) return log("sign-out skipped: nobody signed in");
    sign_out(chance(0.4));
  }

  // The sign-out of the signed-in user, with some of the rows it is to push refused first.
  void sign_out(bool refuse_some) {
    const std::string me = *signed_in_;
    if (refuse_some) refuse_waiting_rows(me);
    took_sign_out(me, call("logout"));
  }

  // What the steps expect of a sign-out of `me` that answered `r`.
  void took_sign_out(const std::string& me, const json& r) {
    log("logout " + answer_text(r));
    if (!ok(r)) return;
    signed_in_.reset();
    doomed_ = false;
    admin_while_nobody_.reset();
    // A sign-out that answered ok has nothing of the user left that the server lacks.
    const Stored stored = server_->store(me).entities();
    for (const auto& [key, w] : model_[me])
      if (value_type(key.first) && !server_holds(stored, key, w))
        diverge("sign-out-left-rows-unsent", brief(key),
                fmt::format("logout answered ok while {}'s {} ({}) is not so on the server (it holds {})", name(me),
                            brief(key), written_text(w), server_text(stored, key)));
  }

  static json login_args(const ProductUser& u) { return {{"request", {{"email", u.email}, {"password", "pw"}}}}; }

  void sign_in(const ProductUser& u) { took_sign_in(u, call("login", login_args(u))); }

  // What the steps expect of a sign-in of `u` that answered `r`.
  void took_sign_in(const ProductUser& u, const json& r) {
    log(fmt::format("login {} {}", u.email, answer_text(r)));
    if (!ok(r)) return;
    const json& s = r["ok"];
    if (s.value("authenticated", false) != true || s.value("user_id", json()) != u.id)
      diverge("sign-in-answer", u.email, fmt::format("login of {} answered {}", u.email, s.dump()));
    signed_in_ = u.id;
    store_owner_ = u.id;
    doomed_ = false;
    admin_while_nobody_.reset();
  }

  // Scripts a per-row refusal for one or two of the user's rows that wait in the outbox; a
  // payment is three times as likely to be picked, since its deletion and restore meet the
  // queue repair in ways the other rows do not.
  void refuse_waiting_rows(const std::string& me) {
    std::vector<Key> mine;
    for (const Key& k : local_.waiting)
      if (owner_of(k) == me) mine.insert(mine.end(), k.first == kCobro ? 3 : 1, k);
    if (mine.empty()) return;
    const size_t n = 1 + pick(std::min<size_t>(2, mine.size()));
    for (size_t i = 0; i < n; ++i) {
      const Key& k = mine[pick(mine.size())];
      server_->store(me).script_push(k.first, k.second, PushScript::rejected("server_error"));
      log("refuse " + brief(k));
    }
  }

  void step_write() {
    if (!signed_in_) {
      // Nobody may write in anyone's name.
      const std::string& claimed = users_[pick(users_.size())].id;
      const json r = call("create_sesion", {{"input", {{"titulo", "Sin nadie"}}}, {"usuarioId", claimed}});
      log("create_sesion with nobody signed in " + answer_text(r));
      if (ok(r)) diverge("write-with-nobody", "create_sesion", "create_sesion answered ok with nobody signed in");
      return;
    }
    const std::string me = *signed_in_;
    auto& rows = model_[me];
    // The user's rows of the type that the tables hold live (or deleted), in the order made.
    auto local_rows = [&](const char* type, bool deleted) {
      std::vector<std::pair<int, std::string>> found;
      for (const auto& [key, w] : rows)
        if (key.first == type && w.deleted == deleted)
          if (auto it = local_.rows.find(key); it != local_.rows.end() && it->second.deleted == deleted)
            found.emplace_back(w.order, key.second);
      std::sort(found.begin(), found.end());
      std::vector<std::string> ids;
      for (auto& [order, id] : found) ids.push_back(std::move(id));
      return ids;
    };
    auto local_live = [&](const char* type) { return local_rows(type, false); };
    const int n = ++counter_;
    // A deleted payment is restored more often than a row of a kind drawn at random would be: the
    // restore after a refused deletion is what the queue repair folds.
    const int kind = !local_rows(kCobro, true).empty() && chance(0.3) ? 14 : static_cast<int>(pick(15));
    switch (kind) {
      case 0:
      case 1: {
        json input = {{"titulo", fmt::format("Clase {}", n)}};
        const bool big = chance(0.2);
        if (big) input["descripcion"] = std::string(20000, 'x');
        const json r = call("create_sesion", {{"input", input}, {"usuarioId", me}});
        log(fmt::format("create_sesion 'Clase {}'{} {}", n, big ? " (large)" : "", answer_text(r)));
        if (!ok(r)) return;
        const std::string id = r["ok"].value("id", "");
        rows[{kSesion, id}] = Written{fmt::format("Clase {}", n), false, nullptr, n};
        for (int i = 0, items = static_cast<int>(pick(3)); i < items; ++i) {
          const json item = call("create_item_sesion", {{"input", {{"sesion_id", id}}}});
          log("create_item_sesion " + answer_text(item));
          if (ok(item)) rows[{kItem, item["ok"].value("id", "")}] = Written{id, false, nullptr, n};
        }
        return;
      }
      case 2: {
        const auto ids = local_live(kSesion);
        if (ids.empty()) return log("update_sesion skipped: no session");
        const std::string& id = ids[pick(ids.size())];
        const json r = call("update_sesion", {{"id", id}, {"input", {{"titulo", fmt::format("Clase {}", n)}}}});
        log(fmt::format("update_sesion {} 'Clase {}' {}", brief(id), n, answer_text(r)));
        if (ok(r)) rows[{kSesion, id}].value = fmt::format("Clase {}", n);
        return;
      }
      case 3: {
        const auto ids = local_live(kSesion);
        if (ids.empty()) return log("delete_sesion skipped: no session");
        const std::string& id = ids[pick(ids.size())];
        const json r = call("delete_sesion", {{"id", id}});
        log(fmt::format("delete_sesion {} {}", brief(id), answer_text(r)));
        if (!ok(r)) return;
        rows[{kSesion, id}].deleted = true;
        for (auto& [key, w] : rows)
          if (key.first == kItem && w.value == id) w.deleted = true;
        return;
      }
      case 4:
        create_named(kAlumno, "create_alumno", alumno_args(me, n), fmt::format("Alumno {}", n), n);
        return;
      case 5: return change_named(kAlumno, "update_alumno", "delete_alumno", fmt::format("Alumno {}", n), local_live(kAlumno));
      case 6:
        create_named(kGrupo, "create_grupo", grupo_args(me, n), fmt::format("Grupo {}", n), n);
        return;
      case 7: return change_named(kGrupo, "update_grupo", "delete_grupo", fmt::format("Grupo {}", n), local_live(kGrupo));
      case 8:
      case 9:
      case 10: {
        // A payment of one of the user's students in one of their groups; where the tables hold
        // none, one is made first.
        auto grupos = local_live(kGrupo), alumnos = local_live(kAlumno);
        if (grupos.empty())
          grupos.push_back(create_named(kGrupo, "create_grupo", grupo_args(me, n), fmt::format("Grupo {}", n), n));
        if (alumnos.empty())
          alumnos.push_back(create_named(kAlumno, "create_alumno", alumno_args(me, n), fmt::format("Alumno {}", n), n));
        const json input = {{"alumno_id", alumnos[pick(alumnos.size())]}, {"grupo_id", grupos[pick(grupos.size())]},
                            {"importe_centimos", 1000 + n}, {"fecha", "2025-03-10"}};
        const json r = call("cuentas_crear_cobro", {{"input", input}});
        log(fmt::format("cuentas_crear_cobro {} {}", 1000 + n, answer_text(r)));
        if (ok(r)) rows[{kCobro, r["ok"]["cobro"].value("id", "")}] = Written{std::to_string(1000 + n), false, input, n};
        return;
      }
      case 11:
      case 12: {
        const auto ids = local_live(kCobro);
        if (ids.empty()) return log("update/delete cobro skipped: no payment");
        const std::string& id = ids[pick(ids.size())];
        Written& w = rows[{kCobro, id}];
        if (chance(0.5)) {
          json input = w.input;
          input["importe_centimos"] = 1000 + n;
          const json r = call("cuentas_actualizar_cobro", {{"id", id}, {"input", input}});
          log(fmt::format("cuentas_actualizar_cobro {} {} {}", brief(id), 1000 + n, answer_text(r)));
          if (ok(r)) {
            w.value = std::to_string(1000 + n);
            w.input = input;
          }
        } else {
          const json r = call("cuentas_borrar_cobro", {{"id", id}});
          log(fmt::format("cuentas_borrar_cobro {} {}", brief(id), answer_text(r)));
          if (ok(r)) w.deleted = true;
        }
        return;
      }
      default: {
        const auto ids = local_rows(kCobro, true);
        if (ids.empty()) return log("cuentas_restaurar_cobro skipped: no deleted payment");
        const std::string& id = ids[pick(ids.size())];
        const json r = call("cuentas_restaurar_cobro", {{"id", id}});
        log(fmt::format("cuentas_restaurar_cobro {} {}", brief(id), answer_text(r)));
        if (ok(r)) rows[{kCobro, id}].deleted = false;
        return;
      }
    }
  }

  static json alumno_args(const std::string& me, int n) {
    return {{"usuarioId", me}, {"input", {{"nombre", fmt::format("Alumno {}", n)}}}};
  }
  static json grupo_args(const std::string& me, int n) {
    return {{"usuarioId", me}, {"input", {{"nombre", fmt::format("Grupo {}", n)}, {"nivel_id", 1}, {"tipo", "regular"}}}};
  }

  // A student or a group, named `nombre`; answers its id (empty when it was refused).
  std::string create_named(const char* type, const char* cmd, const json& args, const std::string& nombre, int order) {
    const json r = call(cmd, args);
    log(fmt::format("{} '{}' {}", cmd, nombre, answer_text(r)));
    if (!ok(r)) return "";
    const std::string id = r["ok"].value("id", "");
    model_[*signed_in_][{type, id}] = Written{nombre, false, nullptr, order};
    return id;
  }

  // One of the user's students or groups that the tables hold, renamed `nombre` or deleted.
  void change_named(const char* type, const char* update, const char* remove, const std::string& nombre,
                    const std::vector<std::string>& ids) {
    if (ids.empty()) return log(fmt::format("{} skipped: none to change", update));
    const std::string& id = ids[pick(ids.size())];
    Written& w = model_[*signed_in_][{type, id}];
    if (chance(0.7)) {
      const json r = call(update, {{"id", id}, {"input", {{"nombre", nombre}}}});
      log(fmt::format("{} {} '{}' {}", update, brief(id), nombre, answer_text(r)));
      if (ok(r)) w.value = nombre;
    } else {
      const json r = call(remove, {{"id", id}});
      log(fmt::format("{} {} {}", remove, brief(id), answer_text(r)));
      if (ok(r)) w.deleted = true;
    }
  }

  void step_sync() {
    std::optional<std::string> me = signed_in_;
    bool limited = false;
    if (me && !server_->offline()) {
      if (chance(0.4)) refuse_waiting_rows(*me);
      if (chance(0.15)) {
        server_->store(*me).set_push_body_limit(12000);
        limited = true;
        log("push body limit 12000");
      }
      if (chance(0.1)) {
        server_->store(*me).lose_next_push_reply();
        log("next push reply lost");
      }
    }
    const json r = call("trigger_sync");
    log("trigger_sync " + answer_text(r));
    if (limited) server_->store(*me).set_push_body_limit(SIZE_MAX);
  }

  void step_toggle_offline() {
    server_->set_offline(!server_->offline());
    log(server_->offline() ? "server unreachable" : "server reachable again");
  }

  // The program takes a refresh that ended less than REFRESH_REUSE_WINDOW ago as the one to use,
  // without asking the server again: a session whose token the server refuses that soon after a
  // refresh (which no token's lifetime comes near, and which only this stand-in's expiry on
  // demand can make) is not refreshed but ended. So an expiry waits out that window.
  void outwait_refresh_reuse() {
    std::this_thread::sleep_until(server_->last_refresh() + session::REFRESH_REUSE_WINDOW + std::chrono::milliseconds(500));
  }

  // The signed-in user's access token expires on the server; the refresh is accepted, or
  // refused (the session is then over at its next request that reaches the server).
  void step_expire_session() {
    if (!signed_in_) return log("expiry skipped: nobody signed in");
    const bool refused = chance(0.5);
    outwait_refresh_reuse();
    server_->expire_session(*signed_in_, refused);
    if (refused) doomed_ = true;
    log(refused ? "access token expired, refresh refused" : "access token expired, refresh accepted");
    const json r = call(chance(0.5) ? "trigger_sync" : "get_session");
    log(answer_text(r));
  }

  // The signed-in user's expired session is refused slowly; meanwhile another user signs in.
  void step_refusal_while_another_signs_in() {
    if (!signed_in_ || server_->offline()) return log("slow refusal skipped: nobody signed in or offline");
    const ProductUser& next = other_user_than(*signed_in_);
    outwait_refresh_reuse();
    server_->expire_session(*signed_in_, true);
    doomed_ = true;
    auto gate = server_->hold_next("/api/auth/refresh");
    const int checking = send("get_session");
    if (!eventually([&] { return gate->waiting() > 0 || host_->wait_reply(checking, std::chrono::milliseconds(0)); },
                    std::chrono::seconds(30)))
      log("the refresh never came");
    log("expired, refresh held");
    sign_in(next);
    gate->release();
    log("refusal released: get_session " + answer_text(await(checking, "get_session")));
  }

  // A sync holds its pull on the server while another user signs in.
  void step_sync_while_another_signs_in() {
    if (!signed_in_ || server_->offline()) return log("slow sync skipped: nobody signed in or offline");
    const ProductUser& next = other_user_than(*signed_in_);
    auto gate = server_->hold_next("/api/sync/pull");
    const int syncing = send("trigger_sync");
    eventually([&] { return gate->waiting() > 0 || host_->wait_reply(syncing, std::chrono::milliseconds(0)); },
               std::chrono::seconds(30));
    const size_t logins = server_->http().count("/api/auth/login");
    const int login = send("login", login_args(next));
    eventually([&] { return server_->http().count("/api/auth/login") > logins; }, std::chrono::seconds(30));
    gate->release();
    log("pull held, login " + next.email + " sent; trigger_sync " + answer_text(await(syncing, "trigger_sync")));
    took_sign_in(next, await(login, "login"));
  }

  void step_admin_login() {
    std::vector<const ProductUser*> admins;
    for (const ProductUser& u : users_)
      if (u.administrator && (!signed_in_ || *signed_in_ == u.id)) admins.push_back(&u);
    if (admins.empty()) return log("admin_login skipped: the signed-in user is no administrator");
    const ProductUser& u = *admins[pick(admins.size())];
    const json r = call("admin_login", {{"request", {{"email", u.email}, {"password", "pw"}}}});
    log(fmt::format("admin_login {} {}", u.email, answer_text(r)));
    if (ok(r) && !signed_in_) admin_while_nobody_ = u.id;
  }

  // The administrator sign-in answers slowly; the user signs out meanwhile.
  void step_slow_admin_login_and_sign_out() {
    if (!signed_in_ || !user(*signed_in_).administrator || server_->offline())
      return log("slow admin_login skipped: no administrator signed in, or offline");
    const ProductUser& u = user(*signed_in_);
    auto gate = server_->hold_next("/api/admin/auth/login");
    const int admin = send("admin_login", {{"request", {{"email", u.email}, {"password", "pw"}}}});
    eventually([&] { return gate->waiting() > 0 || host_->wait_reply(admin, std::chrono::milliseconds(0)); },
               std::chrono::seconds(30));
    const int out = send("logout");
    // The sign-out may wait for the administrator sign-in's turn: either order is a valid one,
    // with the same outcome expected, so a sign-out that has not answered soon is let wait.
    const bool out_first = host_->wait_reply(out, std::chrono::seconds(2)).has_value();
    gate->release();
    const json a = await(admin, "admin_login");
    const json o = await(out, "logout");
    log(fmt::format("admin_login held; logout {}{}; admin_login {}", answer_text(o), out_first ? " (first)" : "",
                    answer_text(a)));
    if (ok(o)) {
      signed_in_.reset();
      doomed_ = false;
      admin_while_nobody_.reset();
    }
  }

  void step_kill() {
    kill_host();
    start_host();
    log("killed and started again");
  }

  // After a step whose outcome the program may choose among several sound ones (a sign-in that
  // failed, a kill in the middle of one), the session it answers is taken as the steps' own when
  // it is one of `sound`.
  void take_session(const std::string& after, const std::vector<std::optional<std::string>>& sound) {
    const json r = call("get_session");
    if (!ok(r)) return;  // the check says so
    std::optional<std::string> now;
    if (r["ok"].value("authenticated", false) == true) now = r["ok"].value("user_id", "?");
    log("get_session: " + name(now));
    if (std::find(sound.begin(), sound.end(), now) == sound.end())
      diverge("session-after-" + after, name(now), fmt::format("after {} get_session answers {}", after, name(now)));
    if (now != signed_in_) {
      doomed_ = false;
      if (now) admin_while_nobody_.reset();
    }
    signed_in_ = now;
    if (now) store_owner_ = now;
    // A session whose refresh token did not stay beside its access token (a kill between the
    // two writes) ends at its next refresh.
    const StoredPair pair = read_stored_pair();
    if (now && pair.access_user == now && pair.refresh_user != now) doomed_ = true;
  }

  // Another user signs in while the keychain's disk is full: the new pair cannot be stored, so
  // the sign-in answers an error and leaves the previous user signed in on their own store, or
  // nobody.
  void step_sign_in_on_a_full_keyring_disk() {
    if (!signed_in_ || server_->offline()) return log("full keyring disk skipped: nobody signed in, or offline");
    const std::string before = *signed_in_;
    const ProductUser& next = other_user_than(before);
    if (!keyring_->why_not().empty() || !keyring_->set_full(true)) {
      keyring_->set_full(false);
      return log("full keyring disk skipped: " + keyring_->why_not());
    }
    const json r = call("login", login_args(next));
    keyring_->set_full(false);
    log(fmt::format("keyring disk full: login {} {}", next.email, answer_text(r)));
    if (ok(r))
      diverge("sign-in-not-stored", next.email, "login answered ok while the keychain's disk could store nothing");
    take_session("a sign-in on a full keychain disk", {before, std::nullopt});
  }

  // A sign-in killed as one of its keychain items is written (when the first or the second
  // temporary file of an item appears in the keychain's folder), then a start. The user before,
  // the one signing in or nobody may be signed in after it; the checks see that store, session
  // and pair still agree.
  void step_kill_at_a_keychain_write() {
    if (server_->offline()) return log("kill at a keychain write skipped: offline");
    const std::optional<std::string> before = signed_in_;
    const ProductUser& next = before ? other_user_than(*before) : users_[pick(users_.size())];
    const int nth = 1 + static_cast<int>(pick(2));
    auto temporary = [](std::string_view file) {
      return file.find(".new-") != std::string_view::npos || file.find(".tmp-") != std::string_view::npos;
    };
    KillAtFileEvent killer(keyring_->dir(), IN_CREATE, temporary, nth, *host_);
    if (!killer.error().empty()) return log("kill at a keychain write skipped: " + killer.error());
    const int login = send("login", login_args(next));
    const auto reply = host_->wait_reply(login, std::chrono::seconds(60));
    killer.stop();
    const auto at = killer.fired();
    if (!at) {
      // The sign-in wrote fewer temporaries than that: it ran whole.
      log(fmt::format("kill at keychain temporary {} armed, none came", nth));
      if (!reply) return no_answer("login");
      return took_sign_in(next, *reply);
    }
    log(fmt::format("login {} killed at keychain temporary {} ({}){}", next.email, nth, *at,
                    reply ? ", after its answer " + answer_text(*reply) : ""));
    kill_host();
    start_host();
    take_session("a kill at a keychain write", {before, next.id, std::nullopt});
  }

  // A write sent in one of the concurrent steps, and what it is to write.
  struct SentWrite {
    int request = 0;
    std::string cmd;
    const char* type = kGrupo;
    std::string id;  // empty for a creation
    std::string value;
    int order = 0;
  };

  // One write of `me`'s sent without waiting for its answer: a group, a student or a session
  // made, or one that the tables held at the last check renamed.
  SentWrite send_write(const std::string& me) {
    SentWrite w;
    w.order = ++counter_;
    const int n = w.order;
    static constexpr std::array<const char*, 3> kTypes{kGrupo, kAlumno, kSesion};
    w.type = kTypes[pick(kTypes.size())];
    std::vector<std::string> live;
    for (const auto& [key, row] : local_.rows)
      if (key.first == w.type && !row.deleted && owner_of(key) == me) live.push_back(key.second);
    const bool sesion = w.type == std::string(kSesion);
    w.value = fmt::format("{} {}", sesion ? "Clase" : w.type == std::string(kGrupo) ? "Grupo" : "Alumno", n);
    json args;
    if (!live.empty() && chance(0.5)) {
      w.id = live[pick(live.size())];
      w.cmd = sesion ? "update_sesion" : w.type == std::string(kGrupo) ? "update_grupo" : "update_alumno";
      args = {{"id", w.id}, {"input", {{sesion ? "titulo" : "nombre", w.value}}}};
    } else if (sesion) {
      w.cmd = "create_sesion";
      args = {{"input", {{"titulo", w.value}}}, {"usuarioId", me}};
    } else {
      const bool grupo = w.type == std::string(kGrupo);
      w.cmd = grupo ? "create_grupo" : "create_alumno";
      args = grupo ? grupo_args(me, n) : alumno_args(me, n);
    }
    w.request = send(w.cmd, args);
    return w;
  }

  // Records what an answered write wrote; a brief text of it for the step's line.
  std::string took_write(const std::string& me, const SentWrite& w, const json& r) {
    const std::string what = fmt::format("{} {}", w.cmd, w.id.empty() ? "" : brief(w.id) + " ");
    if (!ok(r)) return what + answer_text(r);
    if (w.id.empty()) {
      const std::string id = r["ok"].value("id", "");
      model_[me][{w.type, id}] = Written{w.value, false, nullptr, w.order};
      return what + "ok " + brief(id);
    }
    model_[me][{w.type, w.id}].value = w.value;
    return what + "ok";
  }

  // The signed-in user goes on writing while another user's sign-in runs: a write or two while
  // the sign-in's reply is held on the server, more as it is let go, while the program hands
  // the store over. Every write answered ok must then be the previous user's, in their dump or
  // on the server, or refused.
  void step_writes_while_another_signs_in() {
    if (!signed_in_ || server_->offline()) return log("writes during a sign-in skipped: nobody signed in, or offline");
    const std::string me = *signed_in_;
    const ProductUser& next = other_user_than(me);
    auto gate = server_->hold_next("/api/auth/login");
    const int login = send("login", login_args(next));
    eventually([&] { return gate->waiting() > 0 || host_->wait_reply(login, std::chrono::milliseconds(0)); },
               std::chrono::seconds(30));
    std::vector<SentWrite> writes;
    for (size_t i = 0, n = 1 + pick(2); i < n; ++i) writes.push_back(send_write(me));
    gate->release();
    for (size_t i = 0, n = 3 + pick(6); i < n; ++i) writes.push_back(send_write(me));
    std::string answers;
    for (const SentWrite& w : writes) answers += "; " + took_write(me, w, await(w.request, w.cmd));
    log(fmt::format("login {} held, {} writes sent, then let go{}", next.email, writes.size(), answers));
    took_sign_in(next, await(login, "login"));
  }

  // One of the user's groups has a change refused; a newer change of it is taken by the
  // server during the sign-out's push, and the program is killed while the reply is held or
  // at one of its first writes to the database's log after it (as it marks what the server
  // took), which may leave the failed row behind the one the server holds. After the start the
  // sign-out is asked again: with nothing the server lacks, it must go through.
  void step_kill_after_a_superseded_failure_then_sign_out() {
    if (!signed_in_ || server_->offline()) return log("superseded failure skipped: nobody signed in, or offline");
    const std::string me = *signed_in_;
    // Refusals scripted by earlier steps and not used would fall on this sign-out.
    server_->store(me).disarm();
    std::string id;
    for (const auto& [key, row] : local_.rows)
      if (key.first == kGrupo && !row.deleted && owner_of(key) == me) id = key.second;
    if (id.empty()) {
      const int n = ++counter_;
      id = create_named(kGrupo, "create_grupo", grupo_args(me, n), fmt::format("Grupo {}", n), n);
    }
    if (id.empty()) return;
    auto rename = [&] {
      const std::string nombre = fmt::format("Grupo {}", ++counter_);
      const json r = call("update_grupo", {{"id", id}, {"input", {{"nombre", nombre}}}});
      log(fmt::format("update_grupo {} '{}' {}", brief(id), nombre, answer_text(r)));
      if (ok(r)) model_[me][{kGrupo, id}].value = nombre;
      return ok(r);
    };
    server_->store(me).script_push(kGrupo, id, PushScript::rejected("server_error"));
    log("refuse " + brief(id));
    if (!rename()) return;
    log("trigger_sync " + answer_text(call("trigger_sync")));
    if (!rename()) return;
    auto gate = server_->hold_next("/api/sync/push");
    const int out = send("logout");
    eventually([&] { return gate->waiting() > 0 || host_->wait_reply(out, std::chrono::milliseconds(0)); },
               std::chrono::seconds(30));
    // 0: while the reply is held; else at that write to the log after it, from the fourth on:
    // the marks of what the server took come after the writes of the reply's own bookkeeping.
    const int drawn = static_cast<int>(pick(7));
    const int nth = drawn == 0 ? 0 : drawn + 3;
    std::unique_ptr<KillAtFileEvent> killer;
    if (nth == 0)
      host_->send_signal(SIGKILL);
    else
      killer = std::make_unique<KillAtFileEvent>(
          app_.data_dir(), IN_MODIFY, [](std::string_view file) { return file == "marvolt.db-wal"; }, nth, *host_);
    gate->release();
    const auto reply = host_->wait_reply(out, std::chrono::seconds(60));
    if (killer) killer->stop();
    if (nth != 0 && !killer->fired()) {
      log(fmt::format("push held, kill at write {} to the database's log armed, none came", nth));
      if (!reply) return no_answer("logout");
      return took_sign_out(me, *reply);
    }
    log(nth == 0 ? std::string("logout killed while its push's reply was held")
                 : fmt::format("logout killed at write {} to the database's log after its push's reply", nth));
    kill_host();
    start_host();
    take_session("a kill in a sign-out", {me, std::nullopt});
    if (signed_in_ != me) return;
    const json r = call("logout");
    if (!ok(r)) {
      const Stored stored = server_->store(me).entities();
      const bool all_there = std::all_of(model_[me].begin(), model_[me].end(),
                                         [&](const auto& row) { return server_holds(stored, row.first, row.second); });
      if (all_there)
        diverge("sign-out-held-by-what-the-server-has", me,
                fmt::format("logout answered {} while the server holds every change of {}", answer_text(r), name(me)));
    }
    took_sign_out(me, r);
  }

  // ---- the checks ---------------------------------------------------------------------------

  void diverge(const std::string& kind, const std::string& subject, const std::string& what) {
    if (!seen_.insert(kind + "|" + subject).second) return;
    divergences_.push_back(fmt::format("seed {} (MARVOLT_RANDOM_SEED={}), step {} [{}]: {}\n  the step: {}", seed_, seed_,
                                       step_, kind, what, current_));
  }

  // The user whose row it is, by the writes; none for a row no step wrote.
  std::optional<std::string> owner_of(const Key& k) const {
    for (const auto& [u, rows] : model_)
      if (rows.contains(k)) return u;
    return std::nullopt;
  }

  Local read_local() {
    Local l;
    auto conn = pool_->get();
    if (!conn) {
      diverge("database", "open", "the test could not read the database: " + conn.error().display());
      return l;
    }
    const auto rows = db::query(**conn,
                                "SELECT 'sesion', id, titulo, eliminado FROM sesion UNION ALL "
                                "SELECT 'item_sesion', id, sesion_id, eliminado FROM item_sesion UNION ALL "
                                "SELECT 'alumno', id, nombre, eliminado FROM alumno UNION ALL "
                                "SELECT 'grupo', id, nombre, eliminado FROM grupo UNION ALL "
                                "SELECT 'registro_pago', id, ifnull(CAST(importe_centimos AS TEXT), ''), eliminado "
                                "FROM registro_pago",
                                [](const db::Row& r) {
                                  return std::pair{Key{r.get<std::string>(0), r.get<std::string>(1)},
                                                   LocalRow{r.get<std::string>(2), r.get<int64_t>(3) != 0}};
                                });
    if (rows) l.rows.insert(rows->begin(), rows->end());
    const auto waiting = db::query(
        **conn,
        "SELECT entidad_tipo, entidad_id, operacion || ' ' || estado || ' ' || created_at FROM cola_sincronizacion "
        "WHERE estado != 'sincronizado' ORDER BY created_at, rowid",
        [](const db::Row& r) { return std::pair{Key{r.get<std::string>(0), r.get<std::string>(1)}, r.get<std::string>(2)}; });
    if (waiting)
      for (const auto& [key, text] : *waiting) {
        l.waiting.push_back(key);
        l.outbox.push_back(brief(key) + " " + text);
      }
    const auto owner = db::query(**conn, "SELECT valor FROM configuracion_local WHERE clave = 'last_user_id'",
                                 [](const db::Row& r) { return r.get<std::string>(0); });
    if (owner && !owner->empty()) l.last_user_id = owner->front();
    if (!rows || !waiting || !owner) diverge("database", "read", "the test could not read the tables");
    return l;
  }

  // The session the keychain's folder holds, read as the program's next start would.
  StoredPair read_stored_pair() const {
    StoredPair pair;
    platform::FileKeychainStore files = app_.keyring();
    auto half = [&](const char* account, bool& present, std::optional<std::string>& user) {
      auto text = files.get(build::APP_IDENTIFIER, account);
      if (!text || !*text) return;
      present = true;
      user = token_user(std::string((*text)->view()), users_);
    };
    half(security::SESSION_ACCESS, pair.access, pair.access_user);
    half(security::SESSION_REFRESH, pair.refresh, pair.refresh_user);
    return pair;
  }

  // A dump's row as the checks need it: its change, as text for the trace, and the value it
  // gives the compared field.
  struct DumpedRow {
    Key key;
    std::string operacion;
    std::string value;
  };
  // The rows of every orphan dump in the data directory, by the user they were dumped for.
  std::map<std::string, std::vector<DumpedRow>> read_dumps() const {
    std::map<std::string, std::vector<DumpedRow>> dumps;
    for (const auto& e : std::filesystem::directory_iterator(app_.data_dir())) {
      const std::string file = e.path().filename().string();
      if (!file.starts_with("unsynced_") || !file.ends_with(".json")) continue;
      std::ifstream in(e.path());
      const json dump = json::parse(in, nullptr, false);
      if (!dump.is_object() || !dump.contains("rows") || !dump["rows"].is_array()) continue;
      auto& rows = dumps[dump.value("user_id", "")];
      for (const json& row : dump["rows"]) {
        const std::string type = row.value("entidad_tipo", "");
        const auto datos = nlohmann::ordered_json::parse(row.value("datos", ""), nullptr, false);
        rows.push_back({{type, row.value("entidad_id", "")}, row.value("operacion", ""), server_value(type, datos)});
      }
    }
    return dumps;
  }

  void check() {
    if (broken_) return;
    check_session();
    check_admin_session();
    local_ = read_local();
    // Nobody signed in, the store is whose it records, else whose the steps left it.
    const std::optional<std::string> owner =
        signed_in_ ? signed_in_ : local_.last_user_id ? local_.last_user_id : store_owner_;
    check_one_owner();
    for (const auto& [key, row] : local_.rows) {
      const auto whose = owner_of(key);
      if (!whose)
        diverge("unknown-local-row", brief(key), fmt::format("the tables hold {}, which no step wrote", brief(key)));
      else if (whose != owner)
        diverge("foreign-row-in-tables", brief(key),
                fmt::format("the tables of {} hold {}'s {}", name(owner), name(whose), brief(key)));
    }
    for (const ProductUser& u : users_) {
      const auto stored = server_->store(u.id).entities();
      for (const auto& [key, e] : stored) {
        if (!value_type(key.first) && key.first != kItem) continue;
        const auto whose = owner_of(key);
        if (whose != u.id)
          diverge("foreign-row-on-server", brief(key),
                  fmt::format("{}'s store on the server holds {} ({}'s), pushed under {}'s token", u.email, brief(key),
                              name(whose), u.email));
        // The row itself names its user where it has the field.
        if (e.data.is_object() && e.data.contains("usuario_id") && e.data["usuario_id"].is_string() &&
            e.data["usuario_id"] != u.id)
          diverge("row-names-another-user", brief(key),
                  fmt::format("{}'s store on the server holds {} naming {} as its user", u.email, brief(key),
                              name(e.data["usuario_id"].get<std::string>())));
      }
    }
    if (signed_in_) check_listings(*signed_in_);
    auto dumps = read_dumps();
    for (const ProductUser& u : users_) check_nothing_lost(u.id, u.id == owner, dumps[u.id]);
    if (env_int("MARVOLT_RANDOM_TRACE", 0) > 1 && !trace_.empty()) {
      std::string rows;
      for (const auto& [key, row] : local_.rows) rows += fmt::format(" {}={}{}", brief(key), row.value, row.deleted ? "(x)" : "");
      std::string outbox;
      for (const std::string& o : local_.outbox) outbox += " [" + o + "]";
      std::string dumped;
      for (const auto& [user, rows] : dumps) {
        dumped += " " + brief(user) + ":";
        for (const DumpedRow& row : rows) dumped += fmt::format(" [{} {} {}]", brief(row.key), row.operacion, row.value);
      }
      const StoredPair pair = read_stored_pair();
      trace_.back() += fmt::format("\n    owner: {}, session: {}/{}", name(local_.last_user_id), name(pair.access_user),
                                   name(pair.refresh_user));
      trace_.back() += "\n    tables:" + rows + "\n    outbox:" + outbox + "\n    dumps:" + dumped;
    }
  }

  void check_session() {
    const json r = call("get_session");
    if (!ok(r)) return diverge("get-session-failed", answer_text(r), "get_session answered " + answer_text(r));
    const json& s = r["ok"];
    std::optional<std::string> now;
    if (s.value("authenticated", false) == true) now = s.value("user_id", "?");
    if (!now && doomed_) {
      // The refused refresh has ended the session, as it should.
      signed_in_.reset();
      doomed_ = false;
      return;
    }
    if (now != signed_in_) {
      diverge("session-changed", name(signed_in_) + ">" + name(now),
              fmt::format("get_session answers {} where the steps left {} signed in", name(now), name(signed_in_)));
      signed_in_ = now;
      if (now) store_owner_ = now;
    }
  }

  void check_admin_session() {
    const json r = call("get_admin_session");
    if (!ok(r) || r["ok"].value("authenticated", false) != true) return;
    const std::string who = r["ok"]["user"].value("id", "?");
    if (signed_in_ ? who == *signed_in_ : admin_while_nobody_ == who) return;
    diverge("foreign-admin-session", name(who) + ">" + name(signed_in_),
            fmt::format("get_admin_session answers {}'s administrator session while {} is signed in", name(who),
                        name(signed_in_)));
  }

  void check_listings(const std::string& me) {
    const std::vector<std::pair<std::string, json>> listings = {
        {"list_sesiones", json::object()},
        {"list_alumnos", {{"usuarioId", me}}},
        {"list_grupos", {{"usuarioId", me}, {"estado", nullptr}}},
    };
    for (const auto& [cmd, args] : listings) {
      const json r = call(cmd, args);
      if (!ok(r)) {
        diverge("listing-failed", cmd, fmt::format("{} answered {}", cmd, answer_text(r)));
        continue;
      }
      for (const json& row : r["ok"]) {
        const std::string id = (cmd == "list_sesiones" ? row.value("sesion", json::object()) : row).value("id", "");
        const char* type = cmd == "list_sesiones" ? kSesion : cmd == "list_alumnos" ? kAlumno : kGrupo;
        const auto whose = owner_of({type, id});
        if (whose != me)
          diverge("foreign-row-listed", brief(id),
                  fmt::format("{} shows {} the row {} of {}", cmd, name(me), brief(id), name(whose)));
      }
    }
  }

  // One owner: the store's recorded owner and the stored session's subject are one user, and
  // the stored pair is one user's.
  void check_one_owner() {
    const StoredPair pair = read_stored_pair();
    if (pair.access && pair.access_user != local_.last_user_id)
      diverge("owner-differs", name(pair.access_user) + ">" + name(local_.last_user_id),
              fmt::format("the keychain holds {}'s session on a store recorded as {}'s", name(pair.access_user),
                          name(local_.last_user_id)));
    if (pair.access && pair.refresh && pair.access_user != pair.refresh_user)
      diverge("mixed-pair", name(pair.access_user) + "+" + name(pair.refresh_user),
              fmt::format("the keychain pairs {}'s access token with {}'s refresh token", name(pair.access_user),
                          name(pair.refresh_user)));
  }

  // Every row the user wrote is in the tables as last written while the store is theirs, else
  // in one of their dumps or on the server as last written.
  void check_nothing_lost(const std::string& me, bool owns_store, const std::vector<DumpedRow>& dumped) {
    const Stored stored = server_->store(me).entities();
    for (const auto& [key, w] : model_[me]) {
      if (!value_type(key.first)) continue;
      const auto here = local_.rows.find(key);
      if (here != local_.rows.end() && !owns_store) continue;  // another user's tables: reported as foreign
      if (here != local_.rows.end()) {
        if (here->second.value != w.value || here->second.deleted != w.deleted)
          diverge("local-row-differs", brief(key),
                  fmt::format("{}'s tables hold {} as {} where the last write made it {} (the server holds {})", name(me),
                              brief(key), local_text(here->second), written_text(w), server_text(stored, key)));
        continue;
      }
      if (w.deleted || server_holds(stored, key, w)) continue;
      if (std::any_of(dumped.begin(), dumped.end(), [&](const DumpedRow& d) { return d.key == key && d.value == w.value; }))
        continue;
      const bool waits = std::find(local_.waiting.begin(), local_.waiting.end(), key) != local_.waiting.end();
      diverge("row-missing", brief(key),
              fmt::format("{}'s {} (last written {}) is not in {} tables, nor in a dump of theirs, and the server holds {}{}",
                          name(me), brief(key), w.value, owns_store ? "their" : "the", server_text(stored, key),
                          waits && owns_store ? "; the outbox still holds it" : ""));
    }
  }

  // ---- the end ------------------------------------------------------------------------------

  void finish() {
    step_ = steps_ + 1;
    server_->set_offline(false);
    for (const ProductUser& u : users_) {
      current_.clear();
      if (signed_in_ && *signed_in_ != u.id) sign_out(false);
      sign_in(u);
      if (signed_in_ != u.id) {
        diverge("final-sign-in", u.email, "the final sign-in of " + u.email + " failed");
        trace_.push_back(fmt::format("end [{}] {}", name(signed_in_), current_));
        continue;
      }
      for (int round = 0; round < 8; ++round) {
        const json r = call("trigger_sync");
        log("trigger_sync " + answer_text(r));
        if (ok(r) && r["ok"].value("pushed", -1) == 0 && r["ok"].value("pulled", -1) == 0 &&
            r["ok"].value("errors", -1) == 0 && r["ok"].value("conflicts", -1) == 0)
          break;
      }
      trace_.push_back(fmt::format("end [{}] {}", name(signed_in_), current_));
      check();
      check_final(u.id);
    }
  }

  void check_final(const std::string& me) {
    const Stored stored = server_->store(me).entities();
    for (const auto& [key, w] : model_[me]) {
      if (!value_type(key.first)) continue;
      if (!server_holds(stored, key, w))
        diverge("final-server-differs", brief(key),
                fmt::format("at the end the server holds {}'s {} as {} where the last write made it {}", name(me),
                            brief(key), server_text(stored, key), written_text(w)));
      const auto here = local_.rows.find(key);
      const bool on_device = w.deleted ? (here == local_.rows.end() || here->second.deleted)
                                       : (here != local_.rows.end() && !here->second.deleted && here->second.value == w.value);
      if (!on_device)
        diverge("final-device-differs", brief(key),
                fmt::format("at the end {}'s tables hold {} as {} where the last write made it {}", name(me), brief(key),
                            here == local_.rows.end() ? "nothing" : local_text(here->second), written_text(w)));
    }
  }

  uint32_t seed_;
  int steps_;
  std::mt19937 rng_;
  std::vector<ProductUser> users_;
  std::unique_ptr<FakeProductServer> server_;
  HeadlessApp app_;
  TempDir outputs_;
  std::unique_ptr<KeyringDisk> keyring_;  // unmounted before the data home goes
  std::unique_ptr<RunningHost> host_;
  std::shared_ptr<db::DbPool> pool_;
  int starts_ = 0;
  bool broken_ = false;  // the program no longer starts: the seed ends there
  int request_id_ = 0;
  int step_ = 0;
  int counter_ = 0;

  // What the steps left: who is signed in, whose rows the tables hold, whether the session's
  // refresh has been refused (it ends at its next request that reaches the server), and an
  // administrator who signed in while nobody was signed in.
  std::optional<std::string> signed_in_;
  std::optional<std::string> store_owner_;
  bool doomed_ = false;
  std::optional<std::string> admin_while_nobody_;
  std::map<std::string, std::map<Key, Written>> model_;
  Local local_;

  std::string current_;
  std::vector<std::string> trace_;
  std::set<std::string> seen_;
  std::vector<std::string> divergences_;
};

}  // namespace shared_computer

TEST(SharedComputerRandomTest, EveryUsersRowsAndAdministratorSessionStayTheirs) {
  std::vector<uint32_t> seeds;
  if (const int one = shared_computer::env_int("MARVOLT_RANDOM_SEED", 0); one > 0) {
    seeds.push_back(static_cast<uint32_t>(one));
  } else {
    for (int s = 1; s <= shared_computer::env_int("MARVOLT_RANDOM_SEEDS", 3); ++s) seeds.push_back(static_cast<uint32_t>(s));
  }
  const int steps = shared_computer::env_int("MARVOLT_RANDOM_STEPS", 36);
  for (uint32_t seed : seeds) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    shared_computer::SharedComputer program(seed, steps);
    program.run();
    program.report();
  }
}

}  // namespace
}  // namespace marvolt::testing
