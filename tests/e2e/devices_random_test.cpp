// Two or three devices of one user, each a real headless host with its own data home, against
// one stand-in server that keeps the last write by time, driven by a seeded random program:
// writes of several kinds on a random device, weighted towards sessions, their items, favourite
// marks and tags and their deletions (with items' playback settings and orders, students, groups
// and memberships, courses and meetings, payments, charges, expenses beside them), edits of one
// row on two devices before either syncs, deletes and restores, rows of one thing made under two
// random ids as an older build made them on two devices, and syncs with a push or pull dropped, a
// row refused for a while or for good, an offline spell, a kill while the server holds a request,
// and a sign-out and sign-in. The server pages each type by a few rows in some seeds, and one
// device's clock runs hours ahead in some. Then every device syncs in turn until a whole round
// moves nothing, and every device and the server must hold the same rows, table by table, each
// with its latest write; and then what sync keeps true whatever the order of events holds:
// - every live row a device lists is the user's to change and delete there (tried through the
//   commands at the very end, children first, a session's items before the session);
// - no live child under a deleted parent, on any device or on the server;
// - every row of every type has arrived on every device, with nothing set aside or waiting;
// - one row of each thing with a unique key besides its id (a favourite mark of a dance, a tag of
//   one text), the same on every device;
// - every status idle with nothing pending, and a further round sends nothing.
//
// The seeds of a run are printed with every failure; MARVOLT_RANDOM_SEED=<seed> replays one,
// MARVOLT_RANDOM_SEEDS=<n> runs n seeds from the first default one on, and
// MARVOLT_RANDOM_STEPS=<n> changes the number of steps of each.
//
// The model. Every run of the program gets a clock of its own (MARVOLT_TEST_NOW): the moment it
// starts, on a timeline that begins on a Monday morning of 2025 and runs with the real clock, so
// "latest" is the order of the program's steps. After each run the harness reads the device's
// synced rows; a row whose shared columns changed in a run that wrote (any run made of write
// commands, the offline ones included) is a write of that device at that step, and its value is
// the row as the device then held it, whole: the server keeps the last write of a row by time,
// whole rows and not fields, so a device that had not seen another device's edit writes its own
// older values back, and they are what the row must end with. In a run that only syncs, a row
// counts as written only when the run also queued a change of it for the server (the program's
// own rewrites and repairs), since what a pull brings in is somebody else's write. Then:
// - A write the program answered with an error is no write: whatever the command did not
//   change stays out of the model; if it changed a row all the same, that change is in the
//   model as a write, since the row's value is what the device will send.
// - A change whose push the server refused for a while ("server_error", or "invalid" short of
//   the retry budget) is still the device's write at the time it was made: every later cycle
//   sends it again with the time it was made.
// - A change the device gives up (refused "invalid" past its twenty retries: the harness refuses
//   it once and then counts its retries as used up, as twenty refused pushes would have) is no
//   write: the device ends with the server's row, and records a version conflict. Every write of
//   that device to the row since its last change got through goes with it. Only changes of rows
//   the server holds are given up (of a row the server holds none of, the device keeps its own).
//   Nor does a sign-out lose a change: it pushes what waits first, or is refused.
// - A tag a device deleted as its own sessions let go of it, while a session of another device
//   holds it, ends live: the device that meets that session's link after the deletion makes it
//   live again in a run that syncs, which queues it, so the revival is its write.
// - A row the latest write deleted may be missing on a device that never held it; a row that
//   is there must hold the latest write's values.
// - An item, favourite mark or tag link of a session whose latest write deleted it ends deleted
//   as well, whatever its own latest write: deleting a session deletes what hangs from it, on
//   every device, also what the deleting device had not seen yet. It goes at the session's
//   deletion time, or at its own latest write's when that is later, whichever device takes it
//   along, so its deletion time and updated_at are held to that.
// - Two rows of one thing (two favourite marks of one dance, two tags of one text, each made
//   under a random id by an older build on its own device) are one row on every device: the one
//   whose latest write is the later, as that write left it (a deletion counting by its time); the
//   other is held by no device, and the server, which keeps both, is held to the kept one only. A
//   session's link to the tag not kept counts as its link to the one kept.
// - A device whose clock runs ahead (MARVOLT_TEST_CLOCK_AHEAD) measures the server's time from its
//   replies and stamps in it; its writes are ordered by when they were made, not by the time they
//   carry. A write of it within a second of another device's may land either way (a correction is
//   good to about a second), so such a row is held only to every source agreeing. The harness's
//   device syncs once before it writes, since a device that could never measure keeps its own
//   clock.
//
// Columns left out of every comparison: `sync_version` (what the device last heard from the
// server of the row, not the row's content: a device that pushed a link row never writes it
// back) and the columns that stay on the device by design (a student's photo). A row's
// `eliminado` is compared as its state, a row missing on a device counting as deleted there; the
// server's copy is compared on the columns its record carries, with the time it keeps the row
// by. The model holds no deletion time to a live row (a restore may leave the old one in the row
// it writes, while the record it sends has none).
//
// Rows are drawn in the order the program first saw them, never by their random ids, so a seed
// replays the same steps as long as the program's own answers do not depend on the ids (and on
// the run's clock, whose milliseconds differ from one replay to the next).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/favoritos.hpp"
#include "db/queries/tags.hpp"
#include "support/eventually.hpp"
#include "support/fake_sync_server.hpp"
#include "support/headless.hpp"
#include "support/running_host.hpp"
#include "support/synced_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing::devices_random {
namespace {

constexpr const char* kOwner = "5eed0000-1111-4111-8111-000000000082";
constexpr const char* kOwnerEmail = "facilitadora@example.com";
constexpr int kDefaultSteps = 40;
constexpr int kSettleRounds = 8;
constexpr size_t kReportedRows = 60;
constexpr std::array<uint32_t, 2> kDefaultSeeds = {20260101u, 82u};

using Key = std::pair<std::string, std::string>;  // table, entity id

struct Command {
  std::string cmd;
  json args;
  std::string what;  // for the program's log
};

const std::vector<SyncedTable>& program_tables() {
  static const std::vector<SyncedTable> tables = {
      {"sesion"},         {"sesion_autor", {"sesion_id", "usuario_id"}},
      {"sesion_favorita"}, {"item_sesion"},
      {"grupo"},          {"alumno"},
      {"grupo_alumno", {"grupo_id", "alumno_id"}},
      {"grupo_curso"},    {"grupo_encuentro"},
      {"registro_pago"},  {"cuota"},
      {"gasto"},
      {"favorito"},       {"tag"},
      {"sesion_tag", {"sesion_id", "tag_id"}},
  };
  return tables;
}

// A session's updated_at is also moved on the device alone by a change of its items, tags or
// groups, which sends no record of the session.
bool device_local(const std::string& table, const std::string& column) {
  return column == "sync_version" || (table == "alumno" && column == "foto") || (table == "sesion" && column == "updated_at");
}

// A row and the row it belongs to. `follows`: deleting the parent deletes the child; `alone`:
// the child is never live under a deleted parent (a row the program's own deletions take along,
// and a session's link to a tag, which goes only once no session holds it). A student's payments
// and a group's courses stay for the books when the student or group goes.
struct ParentLink {
  std::string_view child, column, parent;
  bool follows, alone;
};
constexpr std::array<ParentLink, 14> kParents = {{
    {"item_sesion", "sesion_id", "sesion", true, true},
    {"sesion_favorita", "sesion_id", "sesion", true, true},
    {"sesion_autor", "sesion_id", "sesion", true, true},
    {"sesion_tag", "sesion_id", "sesion", true, true},
    {"sesion_tag", "tag_id", "tag", false, true},
    {"grupo_alumno", "grupo_id", "grupo", false, false},
    {"grupo_alumno", "alumno_id", "alumno", false, false},
    {"grupo_curso", "grupo_id", "grupo", false, false},
    {"grupo_encuentro", "curso_id", "grupo_curso", false, false},
    {"registro_pago", "grupo_id", "grupo", false, false},
    {"registro_pago", "alumno_id", "alumno", false, false},
    {"cuota", "grupo_id", "grupo", false, false},
    {"cuota", "alumno_id", "alumno", false, false},
    {"gasto", "grupo_id", "grupo", false, false},
}};

// The thing a row of a table with a unique key besides its id stands for (a favourite mark of
// one dance, a tag of one text); empty for other tables.
std::string thing_of(const std::string& table, const json& row) {
  const auto text = [&](const char* c) { return row.contains(c) ? comparable_text(row[c]) : std::string(); };
  if (table == "favorito") return text("usuario_id") + "|" + text("tipo") + "|" + text("referencia_id");
  if (table == "tag") return text("usuario_id") + "|" + text("texto_normalizado");
  return "";
}

bool is_live(const json& row) { return !row.contains("eliminado") || comparable_text(row["eliminado"]) == "0"; }

std::string text_of(const json& row, const char* column) {
  auto it = row.find(column);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The shared columns of a row, as comparable texts.
std::map<std::string, std::string> shared_columns(const std::string& table, const json& row) {
  std::map<std::string, std::string> out;
  for (const auto& [column, value] : row.items())
    if (!device_local(table, column)) out[column] = comparable_text(value);
  return out;
}

// An entity's latest outbox row: its rowid, and the change it holds (operation, time, payload).
struct LastRecord {
  int64_t rowid = 0;
  std::string change;
};

struct Device {
  explicit Device(std::string n) : name(std::move(n)) {}
  std::string name;
  HeadlessApp app;
  StoreRows rows;
  WaitingChanges waiting;
  std::map<Key, LastRecord> recorded;  // the outbox's latest row of each entity, sent or not
  std::chrono::seconds ahead{0};  // how far its own clock runs ahead
};

// One write of a row: the row as its device held it just after (none: the row went).
struct Write {
  int step = 0;
  std::string device;
  std::string at;  // the run's clock
  std::optional<json> row;
  bool waiting = false;   // its change has not got through yet
  bool given_up = false;  // the device gave its change up
  bool deleted() const { return !row || !is_live(*row); }
};


std::string short_reply(const json& reply) {
  if (reply.is_null()) return "no reply";
  if (reply.contains("error")) return "error " + reply["error"].dump();
  const json& ok = reply["ok"];
  if (ok.is_object() && ok.contains("pushed"))
    return fmt::format("pushed {} pulled {} conflicts {} errors {}", ok.value("pushed", -1), ok.value("pulled", -1),
                       ok.value("conflicts", -1), ok.value("errors", -1));
  return "ok";
}

class RandomProgram {
 public:
  RandomProgram(uint32_t seed, int steps) : rng_(seed), steps_(steps) {
    using namespace std::chrono;
    timeline_ = duration_cast<milliseconds>(sys_days(year{2025} / March / 3) + hours(9) - system_clock::now());
    server_.keep_last_write_by_time();
    server_.http().set_clock_ahead(timeline_);  // the Date of its replies tells the timeline's time
    server_.http().route("POST", "/api/auth/login", [this](const LoggedRequest&) {
      return Reply::json(200, json{{"access_token", TokenKeys::rs256(TokenKeys::claims(kOwner, unix_now_seconds() + 3600))},
                                   {"refresh_token", std::string("r-") + kOwner},
                                   {"server_timestamp", iso_text(timeline_now())}}
                                  .dump());
    });
    server_.http().route("POST", "/api/auth/logout", {Reply::json(200, "{}")});
    {
      FakeServer gone;
      offline_origin_ = gone.origin();
    }
    const int count = 2 + pick(2);
    for (int i = 0; i < count; ++i) {
      devices_.push_back(std::make_unique<Device>(std::string(1, static_cast<char>('A' + i))));
      devices_.back()->app.sign_in(kOwner, kOwnerEmail);
      observe(*devices_.back(), false);
    }
    log(fmt::format("{} devices", count));
    if (chance(40)) {
      page_size_ = static_cast<size_t>(2 + pick(3));
      server_.set_page_size(page_size_);
      log(fmt::format("the server sends pages of {} rows", page_size_));
    }
    if (chance(40)) {
      Device& d = *devices_.back();
      d.ahead = std::chrono::hours(2 + pick(5));
      log(fmt::format("{}'s clock runs {} hours ahead", d.name, d.ahead.count() / 3600));
      sync(d, "measures the server's time");
    }
  }

  // The steps, the syncs until a round moves nothing, and the checks: what diverged.
  std::vector<std::string> run() {
    for (step_ = 1; step_ <= steps_; ++step_) one_step();
    if (settle()) {
      check_status_and_order();
      further_round_sends_nothing();
      settle_things();
      check_rows();
      check_parents();
      check_nothing_set_aside();
      try_every_listed_row();
    }
    return std::move(diverged_);
  }

  const std::vector<std::string>& program_log() const { return log_; }

 private:
  // ---- randomness -----------------------------------------------------------------------
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  template <class T>
  const T& one_of(const std::vector<T>& v) {
    return v[static_cast<size_t>(pick(static_cast<int>(v.size())))];
  }
  Device& some_device() { return *devices_[static_cast<size_t>(pick(static_cast<int>(devices_.size())))]; }
  std::string word(std::string_view stem) { return fmt::format("{} {}", stem, ++words_); }
  double half_steps(int most) { return pick(most * 2 + 1) / 2.0; }

  void log(std::string line) {
    log_.push_back(fmt::format("{:>3} {} {}", step_, now_.empty() ? std::string(8, ' ') : now_.substr(11, 8), line));
  }

  // ---- runs -----------------------------------------------------------------------------
  // The harness's timeline: the real clock moved to a Monday morning of 2025.
  using Instant = std::chrono::sys_time<std::chrono::milliseconds>;
  Instant timeline_now() const {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()) + timeline_;
  }
  static std::string iso_text(Instant at) {
    const auto whole = std::chrono::floor<std::chrono::seconds>(at);
    return fmt::format("{:%FT%T}.{:03}Z", whole, (at - whole).count());
  }
  // The clock of the next run: its moment on the timeline, later than the run before.
  std::string next_now() {
    now_at_ = std::max(timeline_now(), now_at_ + std::chrono::milliseconds(1));
    now_ = iso_text(now_at_);
    return now_;
  }
  std::map<std::string, std::string> env(const Device& d, bool online) {
    std::map<std::string, std::string> out = {{"MARVOLT_TEST_SERVER_URL", online ? server_.http().origin() : offline_origin_},
                                              {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
    next_now();
    if (d.ahead.count() == 0)
      out["MARVOLT_TEST_NOW"] = now_;  // a fixed date, which no reading of the server's time corrects
    else  // the system clock moved to the timeline and run ahead: a clock the server's time corrects
      out["MARVOLT_TEST_CLOCK_AHEAD"] =
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeline_ + d.ahead).count());
    return out;
  }

  // The replies of the commands, sent through one start of the device's program.
  std::vector<json> replies_of(Device& d, const std::vector<Command>& commands, bool online) {
    std::vector<json> requests;
    for (size_t i = 0; i < commands.size(); ++i) requests.push_back(request(i + 1, commands[i].cmd, commands[i].args));
    const HeadlessRun run = d.app.run(requests, env(d, online));
    if (run.process.exit_status != 0)
      harness_fault(fmt::format("{} ended with status {}: {}", d.name, run.process.exit_status, run.process.err));
    std::vector<json> replies;
    for (size_t i = 0; i < commands.size(); ++i) replies.push_back(run.reply(i + 1));
    return replies;
  }

  // The same, logged, and the device's rows read again; `writes`: the run is made of writes
  // (see the model above).
  std::vector<json> run_on(Device& d, const std::vector<Command>& commands, bool writes, bool online = true,
                           const std::string& label = "") {
    std::vector<json> replies = replies_of(d, commands, online);
    for (size_t i = 0; i < commands.size(); ++i) note_reply(d, commands[i], replies[i], label);
    observe(d, writes);
    return replies;
  }

  void note_reply(const Device& d, const Command& c, const json& reply, const std::string& label) {
    log(fmt::format("{}: {}{} → {}", d.name, c.what.empty() ? c.cmd : c.what, label.empty() ? "" : " (" + label + ")",
                    short_reply(reply)));
    // A reply the program refuses for its arguments is the harness's mistake.
    if (reply.is_null() || (reply.contains("error") && reply["error"].dump().find("invalid args") != std::string::npos))
      harness_fault(fmt::format("{} answered {} with {}", d.name, c.cmd, reply.dump()));
  }

  void harness_fault(std::string text) { diverged_.push_back("harness: " + std::move(text)); }

  // Runs `work` on the device's store between its runs; false, with a harness fault, when it fails.
  bool with_store(Device& d, const std::function<Result<void>(db::Connection&)>& work) {
    auto pool = d.app.open_database();
    if (!pool) {
      harness_fault(d.name + ": the database does not open");
      return false;
    }
    auto conn = pool->get();
    if (!conn) {
      harness_fault(d.name + ": no connection");
      return false;
    }
    if (auto r = work(**conn); !r) {
      harness_fault(d.name + ": " + r.error().display());
      return false;
    }
    return true;
  }

  // Reads the device's rows after a run and records the writes the run made.
  void observe(Device& d, bool writes) {
    const StoreRows before = std::move(d.rows);
    const WaitingChanges waiting_before = std::move(d.waiting);
    std::map<Key, LastRecord> recorded_before;
    {
      auto pool = d.app.open_database();
      if (!pool) return harness_fault(d.name + ": the database does not open");
      auto conn = pool->get();
      if (!conn) return harness_fault(d.name + ": no connection");
      d.rows = read_store_rows(**conn, program_tables());
      d.waiting = read_waiting_changes(**conn);
      recorded_before = std::exchange(d.recorded, {});
      const auto read = db::for_each_row(
          **conn,
          "SELECT entidad_tipo, entidad_id, r, operacion || '|' || COALESCE(updated_at, '') || '|' || datos FROM "
          "(SELECT *, rowid AS r, ROW_NUMBER() OVER (PARTITION BY entidad_tipo, entidad_id ORDER BY rowid DESC) AS n "
          "FROM cola_sincronizacion) WHERE n = 1",
          [&](const db::Row& r) {
            d.recorded[{r.get<std::string>(0), r.get<std::string>(1)}] = {r.get<int64_t>(2), r.get<std::string>(3)};
          });
      if (!read) return harness_fault(d.name + ": the outbox does not read: " + read.error().display());
    }
    for (const SyncedTable& t : program_tables()) {
      const TableRows& old_rows = before.count(t.name) ? before.at(t.name) : TableRows();
      const TableRows& new_rows = d.rows[t.name];
      std::set<std::string> keys;
      for (const auto& [k, _] : old_rows) keys.insert(k);
      for (const auto& [k, _] : new_rows) keys.insert(k);
      for (const auto& [k, _] : d.recorded)
        if (k.first == t.name) keys.insert(k.second);
      for (const std::string& k : keys) {
        const Key key{t.name, k};
        const auto was = old_rows.find(k);
        const auto is = new_rows.find(k);
        if (is != new_rows.end() && !first_seen_.contains(key)) first_seen_[key] = {step_, seed_order(t.name, is->second)};
        const bool changed = (was == old_rows.end()) != (is == new_rows.end()) ||
                             (is != new_rows.end() && shared_columns(t.name, was->second) != shared_columns(t.name, is->second));
        const auto queued = d.waiting.find(key);
        const auto queued_before = waiting_before.find(key);
        const bool newly_queued =
            queued != d.waiting.end() && (queued_before == waiting_before.end() || queued_before->second != queued->second);
        // A record queued anew is a write even when only columns kept on the device moved (a
        // session whose duration was recomputed sends itself, at its new updated_at), and so is
        // one the run sent at once.
        const auto sent_now = [&] {
          const auto held = server_.entity(t.name, k);
          return held && !text_of(is->second, "updated_at").empty() && held->updated_at == text_of(is->second, "updated_at");
        };
        const bool sent_anew = is != new_rows.end() && (was == old_rows.end() || was->second != is->second) &&
                               (newly_queued || sent_now());
        // A change the run recorded of its own and sent before it ended (a tag made live again as
        // its pull met a session that holds it, a link deleted with its session, merged into its
        // waiting creation) is a write too: the entity's latest outbox row is a new one, or the
        // same one holding another change. (A change given up takes its row out.)
        const auto last_now = d.recorded.find(key);
        const auto last_before = recorded_before.find(key);
        const bool made_and_sent =
            last_now != d.recorded.end() &&
            (last_before == recorded_before.end() || last_now->second.rowid > last_before->second.rowid ||
             (last_now->second.rowid == last_before->second.rowid && last_now->second.change != last_before->second.change));
        // (A link deleted along with a session it was never held under leaves no row to tell it.)
        if (!changed && !sent_anew && !made_and_sent) continue;
        if (!writes && !newly_queued && !made_and_sent) continue;
        writes_[key].push_back(Write{step_, d.name, now_, is == new_rows.end() ? std::nullopt : std::optional<json>(is->second),
                                     queued != d.waiting.end()});
      }
    }
    // A change no longer waiting got through, or was given up (see give_up_a_change).
    for (auto& [key, writes] : writes_)
      for (Write& w : writes)
        if (w.waiting && w.device == d.name && !d.waiting.contains(key)) w.waiting = false;
  }

  // ---- what a device holds --------------------------------------------------------------
  // When the program first saw a row, and what of it does not depend on random ids: the order
  // in which rows are drawn from, the same each time the seed runs (a row is first seen on the
  // device whose write made it, so only rows one write made share a step).
  using FirstSeen = std::pair<int, std::string>;
  static std::string seed_order(const std::string& table, const json& row) {
    std::string out;
    for (const auto& [column, value] : shared_columns(table, row))
      if (column != "id" && !column.ends_with("_id")) out += value + "|";
    return out;
  }

  // The rows of the table on the device whose parents it holds live, live or deleted ones, by
  // entity id, in the order the program first saw them.
  std::vector<std::pair<std::string, const json*>> rows_on(const Device& d, const std::string& table, bool live) {
    std::vector<std::pair<std::pair<FirstSeen, std::string>, const json*>> found;
    auto it = d.rows.find(table);
    if (it == d.rows.end()) return {};
    for (const auto& [id, row] : it->second) {
      if (is_live(row) != live || !parents_live(d, table, row)) continue;
      found.push_back({{first_seen_[{table, id}], id}, &row});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, const json*>> out;
    for (const auto& [seen, row] : found) out.emplace_back(seen.second, row);
    return out;
  }
  bool holds_live(const Device& d, const std::string& table, const std::string& id) {
    auto t = d.rows.find(table);
    if (t == d.rows.end()) return false;
    auto r = t->second.find(id);
    return r != t->second.end() && is_live(r->second);
  }
  bool parents_live(const Device& d, const std::string& table, const json& row) {
    for (const ParentLink& p : kParents) {
      if (p.child != table || p.parent.empty()) continue;
      const std::string id = text_of(row, std::string(p.column).c_str());
      if (!id.empty() && !holds_live(d, std::string(p.parent), id)) return false;
    }
    return true;
  }

  // ---- the writes -----------------------------------------------------------------------
  // A write of one row the device holds (live, or deleted for a restore).
  enum class Change { Edit, Removal, Other };
  struct RowOp {
    std::string table;
    bool on_deleted = false;
    Change change = Change::Other;  // an edit may be one of two made before either device syncs
    int weight = 1;
    std::function<Command(const json&)> make;
    std::function<Command(const Device&, const json&)> make_on = {};  // in place of make: one that reads the device's rows
  };
  static Command make_for(const RowOp& o, const Device& d, const json& row) { return o.make_on ? o.make_on(d, row) : o.make(row); }
  // A write that makes a row from what the device holds: one live row of each table named.
  struct MakeOp {
    int weight = 1;
    std::vector<std::string> needs;
    std::function<Command(const Device&)> make;
  };

  json playback_settings() {
    const bool bucle = chance(30);
    return {{"marcador_inicio_seg", half_steps(20)},
            {"marcador_fin_seg", chance(50) ? json(30 + half_steps(100)) : json()},
            {"fade_in_activo", chance(50)},
            {"fade_in_segundos", half_steps(8)},
            {"fade_out_activo", chance(50)},
            {"fade_out_segundos", half_steps(8)},
            {"bucle_activo", bucle},
            {"bucle_repeticiones", bucle ? json(1 + pick(4)) : json()},
            {"bucle_fades_entre_rep", chance(50)},
            {"demora_segundos", half_steps(6)},
            {"bucle_demora_entre_segundos", half_steps(4)},
            {"cambios_numero", pick(4)},
            {"cambios_volumen", chance(50) ? json(0.5) : json()},
            {"cambios_duracion_segundos", chance(50) ? json(1 + half_steps(3)) : json()}};
  }
  json alumno_fields() {
    return {{"nombre", word("Alumna")},
            {"apellidos", word("Sur")},
            {"email", fmt::format("a{}@example.com", ++words_)},
            {"telefono", fmt::format("600{:06}", ++words_)},
            {"fecha_nacimiento", fmt::format("19{}-0{}-1{}", 70 + pick(30), 1 + pick(9), pick(10))},
            {"notas_privadas", word("Nota")}};
  }
  json curso_fields(const std::string& nombre) {
    return {{"nombre", nombre},      {"inicio", "2025-03-05"},     {"fin", "2025-06-25"},
            {"frecuencia", "semanal"}, {"dia_semana", "miércoles"}, {"hora", fmt::format("{}:00", 17 + pick(4))},
            {"bloques", json::array()}, {"repartos", json::array()}};
  }
  // Few texts, some alike but for case, so that devices often tag with one text.
  static std::vector<std::string> tag_texts() { return {"calma", "Calma", "energía", "ritmo", "Ritmo"}; }
  std::string fecha_de_marzo() { return fmt::format("2025-03-{:02}", 1 + pick(28)); }
  json cobro_fields(const std::string& alumno, const std::string& grupo) {
    return {{"alumno_id", alumno},      {"grupo_id", grupo}, {"importe_centimos", 500 * (1 + pick(8))},
            {"fecha", fecha_de_marzo()}, {"metodo", chance(50) ? "efectivo" : "transferencia"},
            {"notas", word("Pago")}};
  }
  json gasto_fields(const std::optional<std::string>& grupo) {
    return {{"grupo_id", grupo ? json(*grupo) : json()},
            {"categoria", chance(50) ? "sala" : "musica"},
            {"concepto", word("Gasto")},
            {"importe_centimos", 1000 * (1 + pick(6))},
            {"fecha", fecha_de_marzo()},
            {"estado", "pagado"}};
  }
  // The meetings of the weekly course on Wednesdays, and days outside it for added ones; few of
  // each, so that two devices often name the same meeting.
  std::string fecha_del_curso() { return one_of(std::vector<std::string>{"2025-03-05", "2025-03-12", "2025-03-19"}); }
  std::string fecha_extra() { return one_of(std::vector<std::string>{"2025-03-08", "2025-03-15", "2025-03-22"}); }

  // A command whose one argument is the row's id.
  static RowOp by_id(std::string table, bool on_deleted, Change change, int weight, std::string cmd) {
    return {std::move(table), on_deleted, change, weight, [cmd = std::move(cmd)](const json& r) {
              return Command{cmd, {{"id", text_of(r, "id")}}, fmt::format("{} {}", cmd, text_of(r, "id").substr(0, 8))};
            }};
  }

  std::vector<RowOp> row_ops() {
    const auto id = [](const json& r) { return text_of(r, "id"); };
    return {
        {"sesion", false, Change::Edit, 2,
         [&, id](const json& r) {
           return Command{"update_sesion",
                          {{"id", id(r)},
                           {"input", {{"titulo", word("Clase")}, {"descripcion", word("Vivencia")}, {"notas_generales", word("Notas")}}}},
                          "update_sesion " + text_of(r, "titulo")};
         }},
        by_id("sesion", false, Change::Removal, 2, "delete_sesion"),
        {"sesion", false, Change::Other, 1,
         [&, id](const json& r) {
           return Command{"toggle_sesion_favorita", {{"usuarioId", kOwner}, {"sesionId", id(r)}},
                          "toggle_sesion_favorita " + text_of(r, "titulo")};
         }},
        {"item_sesion", false, Change::Edit, 3,
         [&, id](const json& r) {
           return Command{"update_item_audio", {{"itemId", id(r)}, {"sesionId", text_of(r, "sesion_id")}, {"input", playback_settings()}},
                          "update_item_audio " + id(r).substr(0, 8)};
         }},
        {"item_sesion", false, Change::Edit, 1,
         [&, id](const json& r) {
           return Command{"update_item_sesion",
                          {{"itemId", id(r)}, {"sesionId", text_of(r, "sesion_id")}, {"input", {{"notas", word("Consigna")}}}},
                          "update_item_sesion " + id(r).substr(0, 8)};
         }},
        {"item_sesion", false, Change::Removal, 2,
         [&, id](const json& r) {
           return Command{"delete_item_sesion", {{"itemId", id(r)}, {"sesionId", text_of(r, "sesion_id")}},
                          "delete_item_sesion " + id(r).substr(0, 8)};
         }},
        {"sesion_favorita", true, Change::Other, 1,
         [&](const json& r) {
           return Command{"toggle_sesion_favorita", {{"usuarioId", kOwner}, {"sesionId", text_of(r, "sesion_id")}},
                          "toggle_sesion_favorita again " + text_of(r, "sesion_id").substr(0, 8)};
         }},
        {"sesion_favorita", false, Change::Removal, 1,
         [&](const json& r) {
           return Command{"toggle_sesion_favorita", {{"usuarioId", kOwner}, {"sesionId", text_of(r, "sesion_id")}},
                          "toggle_sesion_favorita off " + text_of(r, "sesion_id").substr(0, 8)};
         }},
        {"favorito", false, Change::Removal, 2,
         [&](const json& r) {
           return Command{"toggle_favorito", {{"usuarioId", kOwner}, {"tipo", text_of(r, "tipo")}, {"referenciaId", text_of(r, "referencia_id")}},
                          "toggle_favorito off " + text_of(r, "referencia_id")};
         }},
        {"favorito", true, Change::Other, 1,
         [&](const json& r) {
           return Command{"toggle_favorito", {{"usuarioId", kOwner}, {"tipo", text_of(r, "tipo")}, {"referenciaId", text_of(r, "referencia_id")}},
                          "toggle_favorito again " + text_of(r, "referencia_id")};
         }},
        {"sesion_tag", false, Change::Removal, 2, {},
         [&](const Device& d, const json& r) {
           const std::string texto = text_of(d.rows.at("tag").at(text_of(r, "tag_id")), "texto");
           return Command{"remove_tag_from_sesion", {{"sesionId", text_of(r, "sesion_id")}, {"tagTexto", texto}, {"usuarioId", kOwner}},
                          fmt::format("remove_tag_from_sesion {} from {}", texto, text_of(r, "sesion_id").substr(0, 8))};
         }},
        {"alumno", false, Change::Edit, 2,
         [&, id](const json& r) {
           return Command{"update_alumno", {{"id", id(r)}, {"input", alumno_fields()}}, "update_alumno " + text_of(r, "nombre")};
         }},
        by_id("alumno", false, Change::Removal, 1, "delete_alumno"),
        {"grupo", false, Change::Edit, 2,
         [&, id](const json& r) {
           return Command{"update_grupo",
                          {{"id", id(r)},
                           {"input", {{"nombre", word("Grupo")}, {"descripcion", word("Martes")}, {"horario", fmt::format("{}:30", 17 + pick(4))},
                                      {"ubicacion", word("Sala")}}}},
                          "update_grupo " + text_of(r, "nombre")};
         }},
        by_id("grupo", false, Change::Removal, 1, "delete_grupo"),
        {"grupo_alumno", false, Change::Edit, 1,
         [&](const json& r) {
           return Command{"update_alumno_estado_en_grupo",
                          {{"grupoId", text_of(r, "grupo_id")}, {"alumnoId", text_of(r, "alumno_id")},
                           {"estado", one_of(std::vector<std::string>{"activo", "inactivo", "baja"})}},
                          "update_alumno_estado_en_grupo"};
         }},
        {"grupo_alumno", false, Change::Removal, 2,
         [&](const json& r) {
           return Command{"remove_alumno_from_grupo", {{"grupoId", text_of(r, "grupo_id")}, {"alumnoId", text_of(r, "alumno_id")}},
                          "remove_alumno_from_grupo"};
         }},
        {"grupo_alumno", true, Change::Other, 2,
         [&](const json& r) {
           return Command{"add_alumno_to_grupo", {{"grupoId", text_of(r, "grupo_id")}, {"alumnoId", text_of(r, "alumno_id")}},
                          "add_alumno_to_grupo again"};
         }},
        {"grupo_curso", false, Change::Edit, 2,
         [&, id](const json& r) {
           return Command{"cuentas_actualizar_curso", {{"cursoId", id(r)}, {"input", curso_fields(word("Curso"))}},
                          "cuentas_actualizar_curso " + text_of(r, "nombre")};
         }},
        {"grupo_curso", false, Change::Other, 3,
         [&, id](const json& r) {
           return Command{"cuentas_anadir_encuentro", {{"cursoId", id(r)}, {"fecha", fecha_extra()}, {"nota", word("Extra")}},
                          "cuentas_anadir_encuentro"};
         }},
        {"grupo_curso", false, Change::Other, 2,
         [&, id](const json& r) {
           return Command{"cuentas_cancelar_encuentro", {{"cursoId", id(r)}, {"fecha", fecha_del_curso()}, {"nota", word("Lluvia")}},
                          "cuentas_cancelar_encuentro"};
         }},
        {"grupo_encuentro", false, Change::Removal, 2,
         [&, id](const json& r) {
           return Command{"sync_soft_delete", {{"entityType", "grupo_encuentro"}, {"entityId", id(r)}},
                          "delete meeting " + text_of(r, "fecha")};
         }},
        {"grupo_encuentro", false, Change::Other, 1,
         [&](const json& r) {
           return Command{"cuentas_restaurar_encuentro", {{"cursoId", text_of(r, "curso_id")}, {"fecha", text_of(r, "fecha")}},
                          "cuentas_restaurar_encuentro " + text_of(r, "fecha")};
         }},
        {"grupo_encuentro", true, Change::Other, 2,
         [&](const json& r) {
           return Command{"cuentas_restaurar_encuentro", {{"cursoId", text_of(r, "curso_id")}, {"fecha", text_of(r, "fecha")}},
                          "cuentas_restaurar_encuentro deleted " + text_of(r, "fecha")};
         }},
        {"registro_pago", false, Change::Edit, 3,
         [&, id](const json& r) {
           return Command{"cuentas_actualizar_cobro", {{"id", id(r)}, {"input", cobro_fields(text_of(r, "alumno_id"), text_of(r, "grupo_id"))}},
                          "cuentas_actualizar_cobro " + id(r).substr(0, 8)};
         }},
        by_id("registro_pago", false, Change::Removal, 2, "cuentas_borrar_cobro"),
        by_id("registro_pago", true, Change::Other, 2, "cuentas_restaurar_cobro"),
        by_id("cuota", false, Change::Removal, 2, "cuentas_borrar_cargo"),
        by_id("cuota", true, Change::Other, 2, "cuentas_restaurar_cargo"),
        {"gasto", false, Change::Edit, 3,
         [&, id](const json& r) {
           const std::string grupo = text_of(r, "grupo_id");
           return Command{"cuentas_actualizar_gasto",
                          {{"id", id(r)}, {"input", gasto_fields(grupo.empty() ? std::nullopt : std::optional<std::string>(grupo))}},
                          "cuentas_actualizar_gasto " + id(r).substr(0, 8)};
         }},
        by_id("gasto", false, Change::Removal, 2, "cuentas_borrar_gasto"),
        by_id("gasto", true, Change::Other, 2, "cuentas_restaurar_gasto"),
    };
  }

  std::vector<MakeOp> make_ops() {
    // One live row of the table on the device, drawn (the op names the table in its needs).
    const auto any = [&](const Device& d, const char* table) { return one_of(rows_on(d, table, true)).first; };
    return {
        {3, {},
         [&](const Device&) {
           const std::string titulo = word("Clase");
           return Command{"create_sesion", {{"input", {{"titulo", titulo}, {"descripcion", word("Vivencia")}}}, {"usuarioId", kOwner}},
                          "create_sesion " + titulo};
         }},
        {4, {"sesion"},
         [&, any](const Device& d) {
           const std::string sesion = any(d, "sesion");
           return Command{"create_item_sesion",
                          {{"input", {{"sesion_id", sesion}, {"es_sin_musica", chance(30)}, {"fade_in_activo", chance(50)},
                                      {"fade_in_segundos", half_steps(6)}, {"fade_out_activo", chance(50)},
                                      {"fade_out_segundos", half_steps(6)}}}},
                          "create_item_sesion in " + sesion.substr(0, 8)};
         }},
        {2, {"item_sesion"},
         [&, any](const Device& d) {
           // The session's items in another order.
           const std::string sesion = text_of(d.rows.at("item_sesion").at(any(d, "item_sesion")), "sesion_id");
           json ids = json::array();
           for (const auto& [item, row] : rows_on(d, "item_sesion", true))
             if (text_of(*row, "sesion_id") == sesion) ids.push_back(item);
           for (size_t i = ids.size(); i > 1; --i) std::swap(ids[i - 1], ids[static_cast<size_t>(pick(static_cast<int>(i)))]);
           return Command{"reorder_items_sesion", {{"sesionId", sesion}, {"itemIds", ids}},
                          fmt::format("reorder_items_sesion {} ({} items)", sesion.substr(0, 8), ids.size())};
         }},
        {3, {},
         [&](const Device&) {
           const std::string danza = one_of(std::vector<std::string>{"danza-1", "danza-2", "danza-3", "danza-4", "danza-5"});
           return Command{"toggle_favorito", {{"usuarioId", kOwner}, {"tipo", "danza"}, {"referenciaId", danza}}, "toggle_favorito " + danza};
         }},
        {3, {"sesion"},
         [&, any](const Device& d) {
           const std::string sesion = any(d, "sesion"), texto = one_of(tag_texts());
           return Command{"add_tag_to_sesion", {{"sesionId", sesion}, {"texto", texto}, {"usuarioId", kOwner}},
                          fmt::format("add_tag_to_sesion {} to {}", texto, sesion.substr(0, 8))};
         }},
        {3, {},
         [&](const Device&) {
           json fields = alumno_fields();
           const std::string nombre = fields["nombre"];
           return Command{"create_alumno", {{"usuarioId", kOwner}, {"input", std::move(fields)}}, "create_alumno " + nombre};
         }},
        {3, {},
         [&](const Device&) {
           const std::string nombre = word("Grupo");
           return Command{"create_grupo", {{"usuarioId", kOwner}, {"input", {{"nombre", nombre}, {"nivel_id", 1}, {"tipo", "regular"}}}},
                          "create_grupo " + nombre};
         }},
        {3, {"grupo", "alumno"},
         [&, any](const Device& d) {
           return Command{"add_alumno_to_grupo", {{"grupoId", any(d, "grupo")}, {"alumnoId", any(d, "alumno")}}, "add_alumno_to_grupo"};
         }},
        {3, {"grupo"},
         [&, any](const Device& d) {
           const std::string nombre = word("Curso");
           return Command{"cuentas_crear_curso", {{"grupoId", any(d, "grupo")}, {"input", curso_fields(nombre)}},
                          "cuentas_crear_curso " + nombre};
         }},
        {4, {"grupo", "alumno"},
         [&, any](const Device& d) {
           const std::string grupo = any(d, "grupo");
           return Command{"cuentas_crear_cobro", {{"input", cobro_fields(any(d, "alumno"), grupo)}}, "cuentas_crear_cobro"};
         }},
        {2, {"grupo", "alumno"},
         [&, any](const Device& d) {
           const std::string grupo = any(d, "grupo");
           return Command{"cuentas_crear_cargo",
                          {{"input", {{"grupo_id", grupo}, {"alumno_id", any(d, "alumno")}, {"concepto", word("Libro")},
                                      {"importe_centimos", 300 * (1 + pick(5))}, {"fecha", fecha_de_marzo()}}}},
                          "cuentas_crear_cargo"};
         }},
        {1, {},
         [&](const Device&) {
           return Command{"cuentas_crear_gasto", {{"usuarioId", kOwner}, {"input", gasto_fields(std::nullopt)}}, "cuentas_crear_gasto"};
         }},
        {2, {"grupo"},
         [&, any](const Device& d) {
           return Command{"cuentas_crear_gasto", {{"usuarioId", kOwner}, {"input", gasto_fields(any(d, "grupo"))}},
                          "cuentas_crear_gasto for a group"};
         }},
    };
  }

  // One write on the device, drawn by weight among those its rows allow.
  Command draw_write(const Device& d) {
    std::vector<std::pair<int, std::function<Command()>>> possible;
    for (RowOp& o : row_ops()) {
      auto found = rows_on(d, o.table, !o.on_deleted);
      if (found.empty()) continue;
      possible.emplace_back(o.weight, [this, &d, found = std::move(found), o] { return make_for(o, d, *one_of(found).second); });
    }
    for (MakeOp& o : make_ops()) {
      bool can = true;
      for (const std::string& t : o.needs) can = can && !rows_on(d, t, true).empty();
      if (can) possible.emplace_back(o.weight, [&d, make = std::move(o.make)] { return make(d); });
    }
    int total = 0;
    for (const auto& [w, _] : possible) total += w;
    int at = pick(total);
    for (auto& [w, make] : possible)
      if ((at -= w) < 0) return make();
    return possible.front().second();
  }

  // ---- the steps ------------------------------------------------------------------------
  void one_step() {
    Device& d = some_device();
    const int r = pick(100);
    if (r < 44) return (void)run_on(d, {draw_write(d)}, true);
    if (r < 51) return two_edits_before_a_sync();
    if (r < 58) return (void)sync(d);
    if (r < 62) return sync_with_a_dropped_push(d);
    if (r < 66) return sync_with_a_dropped_pull(d);
    if (r < 71) return sync_with_a_refused_row(d, "server_error");
    if (r < 74) return sync_with_a_refused_row(d, "invalid");
    if (r < 78) return give_up_a_change(d);
    if (r < 82) return rows_of_one_thing_from_an_older_build();
    if (r < 88) return offline_spell(d);
    if (r < 94) return killed_while_the_server_holds_a_request(d);
    return sign_out_and_in(d);
  }

  json sync(Device& d, const std::string& label = "") {
    return run_on(d, {{"trigger_sync", json::object(), ""}}, false, true, label).at(0);
  }

  // One row on two devices, each changed (or, now and then, the second deleting it) before
  // either syncs.
  void two_edits_before_a_sync() {
    const size_t a = static_cast<size_t>(pick(static_cast<int>(devices_.size())));
    const size_t b = (a + 1 + static_cast<size_t>(pick(static_cast<int>(devices_.size()) - 1))) % devices_.size();
    Device& first = *devices_[a];
    Device& second = *devices_[b];
    std::vector<RowOp> ops = row_ops();
    std::vector<std::pair<const RowOp*, std::string>> choices;  // an edit and a row both hold live
    for (const RowOp& o : ops) {
      if (o.change != Change::Edit) continue;
      for (const auto& [id, row] : rows_on(first, o.table, true))
        if (holds_live(second, o.table, id) && parents_live(second, o.table, second.rows[o.table][id]))
          choices.emplace_back(&o, id);
    }
    if (choices.empty()) return (void)run_on(first, {draw_write(first)}, true);
    const auto [edit, id] = one_of(choices);
    const std::string table = edit->table;
    log(fmt::format("{} and {} both change {} {} before either syncs", first.name, second.name, table, id.substr(0, 8)));
    run_on(first, {make_for(*edit, first, first.rows[table][id])}, true);
    std::vector<const RowOp*> edits, removals;
    for (const RowOp& o : ops)
      if (o.table == table && !o.on_deleted && o.change != Change::Other)
        (o.change == Change::Edit ? edits : removals).push_back(&o);
    const bool removes = !removals.empty() && chance(25);
    const std::vector<const RowOp*>& then = removes ? removals : edits;
    if (!holds_live(second, table, id)) return;
    run_on(second, {make_for(*one_of(then), second, second.rows[table][id])}, true);
  }

  void sync_with_a_dropped_push(Device& d) {
    if (d.waiting.empty()) return (void)sync(d, "nothing waits to be pushed");
    std::string label;
    if (chance(50)) {
      server_.lose_next_push_reply();
      label = "the push is stored and its reply lost";
    } else {
      server_.prefix("/api/sync/push", {Reply::json(502, R"({"error":"bad gateway"})")});
      label = "the push is refused with 502";
    }
    sync(d, label);
    server_.disarm();
  }

  void sync_with_a_dropped_pull(Device& d) {
    const bool reset = chance(50);
    server_.prefix("/api/sync/pull", {reset ? Reply::connection_reset() : Reply::json(502, R"({"error":"bad gateway"})")});
    sync(d, reset ? "the pull's connection is reset" : "the pull is refused with 502");
    server_.disarm();
  }

  // A sync whose push the server refuses for one row, with a word the device tries again on
  // ("server_error" always, "invalid" within its retry budget).
  void sync_with_a_refused_row(Device& d, const std::string& word) {
    if (d.waiting.empty()) return (void)sync(d, "nothing waits to be refused");
    std::vector<Key> waiting;
    for (const auto& [key, _] : d.waiting) waiting.push_back(key);
    const Key& refused = one_of(waiting);
    server_.script_push(refused.first, refused.second, PushScript::rejected(word, "the stand-in refuses it"));
    sync(d, fmt::format("the server refuses {} {} as {}", refused.first, refused.second.substr(0, 8), word));
    server_.disarm();
  }

  // A change the server refuses as "invalid" until the device gives it up: refused once, its
  // retries then counted as used up (as twenty refused pushes would have left them), and the
  // next sync gives it up and takes the server's row. Only a change of a row the server holds.
  void give_up_a_change(Device& d) {
    std::vector<Key> held;
    for (const auto& [key, _] : d.waiting)
      if (server_.entity(key.first, key.second)) held.push_back(key);
    if (held.empty()) return (void)sync(d, "nothing waits that the server holds");
    const Key key = one_of(held);
    const std::string what = fmt::format("{} {}", key.first, key.second.substr(0, 8));
    server_.script_push(key.first, key.second, PushScript::rejected("invalid", "the stand-in refuses it for good"));
    sync(d, fmt::format("the server refuses {} as invalid", what));
    server_.disarm();
    int64_t used_up = 0;
    const bool done = with_store(d, [&](db::Connection& c) -> Result<void> {
      used_up = MV_TRY(db::execute(c,
                                   "UPDATE cola_sincronizacion SET intentos = 20 WHERE entidad_tipo = ?1 AND entidad_id = ?2 "
                                   "AND estado = 'error' AND ultimo_error_kind = 'invalid'",
                                   key.first, key.second));
      return {};
    });
    if (!done) return;
    if (used_up == 0) return log(fmt::format("{}: {} was not refused (its chunk went another way)", d.name, what));
    // What the server stored of the change before (a push whose reply was lost) stays: only the
    // writes later than the server's row are given up, and those of its very time whose values it
    // does not hold (another device's write of that time is what it keeps: a deletion that two
    // devices took along with one session's).
    const StoredEntity on_server = *server_.entity(key.first, key.second);
    const auto holds_values_of = [&](const Write& w) {
      if (w.deleted() != on_server.eliminado) return false;
      if (!w.row || !on_server.data.is_object()) return true;
      const auto own = shared_columns(key.first, *w.row);
      for (const auto& [column, value] : on_server.data.items()) {
        if (column == "updated_at" || column == "eliminado_at" || column == "eliminado") continue;
        if (const auto it = own.find(column); it != own.end() && it->second != comparable_text(value)) return false;
      }
      return true;
    };
    for (Write& w : writes_[key]) {
      const std::string at = made_at(w);
      if (w.device == d.name && w.waiting && (at > on_server.updated_at || (at == on_server.updated_at && !holds_values_of(w))))
        w.given_up = true;
    }
    sync(d, fmt::format("{}'s retries are used up", what));
  }

  // Two rows of one thing under random ids, as an older build made them on two devices before
  // such ids were derived from the thing: a favourite mark of one dance, or a tag of one text
  // (alike but for case) on a session each holds. Each is written into its device's store
  // between runs, with its change queued, at a moment of its own.
  void rows_of_one_thing_from_an_older_build() {
    const size_t a = static_cast<size_t>(pick(static_cast<int>(devices_.size())));
    const size_t b = (a + 1 + static_cast<size_t>(pick(static_cast<int>(devices_.size()) - 1))) % devices_.size();
    const bool favourite = chance(50);
    const std::string danza = fmt::format("danza-{}", 1 + pick(5));
    const std::string texto = one_of(tag_texts()), key = db::normalize_tag_text(texto);
    for (Device* d : {devices_[a].get(), devices_[b].get()}) {
      const std::string id = new_uuid_v4();
      const auto holds_one = [&](const char* table, const std::string& thing) {
        for (const auto& [_, row] : d->rows[table])
          if (thing_of(table, row) == thing) return true;
        return false;
      };
      std::string sesion;
      if (favourite) {
        if (holds_one("favorito", fmt::format("\"{}\"|\"danza\"|\"{}\"", kOwner, danza))) continue;
      } else {
        const auto sesiones = rows_on(*d, "sesion", true);
        if (sesiones.empty() || holds_one("tag", fmt::format("\"{}\"|\"{}\"", kOwner, key))) continue;
        sesion = one_of(sesiones).first;
      }
      const std::string at = next_now();
      // The outbox here stamps the changes by this process's clock, set to the moment's.
      set_fixed_clock(parse_iso_instant(at));
      const bool written = with_store(*d, [&](db::Connection& c) -> Result<void> {
          if (favourite) {
            MV_TRY(db::execute(c, "INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at) VALUES (?1, ?2, 'danza', ?3, ?4, ?4)",
                               id, kOwner, danza, at));
            const json payload = MV_TRY(db::favorito_sync_payload(db::FavoritoRow{id, kOwner, "danza", danza, at, at}));
            MV_TRY(db::enqueue(c, "favorito", id, db::SyncOperation::Create, payload));
            return {};
          }
          MV_TRY(db::execute(c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                             id, kOwner, texto, key, at));
          MV_TRY(db::execute(c, "INSERT INTO sesion_tag (sesion_id, tag_id) VALUES (?1, ?2)", sesion, id));
          MV_TRY(db::enqueue(c, "tag", id, db::SyncOperation::Create,
                             json{{"created_at", at}, {"id", id}, {"texto", texto}, {"texto_normalizado", key}, {"usuario_id", kOwner}}));
          MV_TRY(db::enqueue(c, "sesion_tag", db::link_id(sesion, id), db::SyncOperation::Create,
                             db::link_payload("sesion_id", sesion, "tag_id", id)));
          return {};
      });
      set_fixed_clock(std::nullopt);
      if (!written) return;
      log(favourite ? fmt::format("{}: an older build marks {} as a favourite under {}", d->name, danza, id.substr(0, 8))
                    : fmt::format("{}: an older build tags {} with {} under {}", d->name, sesion.substr(0, 8), texto, id.substr(0, 8)));
      observe(*d, true);
    }
  }

  // Writes made with the server out of reach, and a sync that cannot reach it.
  void offline_spell(Device& d) {
    std::vector<Command> commands;
    const int writes = 1 + pick(2);
    for (int i = 0; i < writes; ++i) commands.push_back(draw_write(d));
    commands.push_back({"trigger_sync", json::object(), ""});
    run_on(d, commands, true, false, "offline");
  }

  // A write, then a sync whose push (or pull, when nothing waits) the server holds while the
  // program is killed.
  void killed_while_the_server_holds_a_request(Device& d) {
    auto gate = std::make_shared<Gate>();
    const bool push = !d.waiting.empty();
    server_.prefix(push ? "/api/sync/push" : "/api/sync/pull", {Reply::json(502, R"({"error":"held"})").held_by(gate)});
    const Command write = draw_write(d);
    {
      std::map<std::string, std::string> extra = env(d, true);
      RunningHost host(d.app.data_home(), outputs_ / fmt::format("host-{}", step_), -1, extra);
      const auto written = host.call(1, write.cmd, write.args);
      note_reply(d, write, written.value_or(json()), "");
      host.send(request(2, "trigger_sync"));
      const bool held = eventually([&] { return gate->waiting() > 0 || host.exited().has_value(); },
                                   std::chrono::seconds(60), std::chrono::milliseconds(10));
      host.kill_now();
      log(fmt::format("{}: killed while the server held its {}{}", d.name, push ? "push" : "pull", held && gate->waiting() > 0 ? "" : " (never sent)"));
      gate->release();
    }
    server_.disarm();
    observe(d, true);
  }

  void sign_out_and_in(Device& d) {
    run_on(d, {{"logout", json::object(), "logout"}}, false);
    run_on(d, {{"login", {{"request", {{"email", kOwnerEmail}, {"password", "pw"}}}}, "login"}}, false);
  }

  // ---- the end --------------------------------------------------------------------------
  // Every device syncs in turn until a whole round sends and receives nothing.
  bool settle() {
    // With small pages a type comes a page per cycle: a device that held none of it needs a
    // round per page.
    std::map<std::string, size_t> per_type;
    for (const auto& [key, _] : server_.entities()) ++per_type[key.first];
    int rounds = kSettleRounds;
    if (page_size_ > 0)
      for (const auto& [_, n] : per_type) rounds = std::max(rounds, kSettleRounds + static_cast<int>(n / page_size_));
    std::string last;
    for (int round = 1; round <= rounds; ++round) {
      bool moved = false;
      last.clear();
      for (auto& d : devices_) {
        const json r = sync(*d, fmt::format("settling, round {}", round));
        last += fmt::format(" {}: {};", d->name, short_reply(r));
        const json& ok = r.contains("ok") ? r["ok"] : json();
        if (!ok.is_object() || ok.value("pushed", 0) + ok.value("pulled", 0) + ok.value("conflicts", 0) > 0) moved = true;
      }
      if (!moved) return true;
    }
    diverged_.push_back(fmt::format("the devices never went quiet: a round still moved rows after {} rounds (last:{})",
                                    rounds, last));
    return false;
  }

  // Nothing waits on any device, its status is idle, and every device lists each live
  // session's items in one order.
  void check_status_and_order() {
    std::map<std::string, std::map<std::string, std::string>> orders;  // session → device → its items' ids
    for (auto& d : devices_) {
      std::vector<Command> reads = {{"get_sync_status", json::object(), "get_sync_status"}};
      std::vector<std::string> sesiones;
      for (const auto& [id, _] : rows_on(*d, "sesion", true)) {
        sesiones.push_back(id);
        reads.push_back({"list_items_sesion", {{"sesionId", sesiones.back()}}, "list_items_sesion"});
      }
      const std::vector<json> replies = replies_of(*d, reads, true);
      for (size_t i = 0; i < reads.size(); ++i)
        if (!replies[i].contains("ok")) harness_fault(fmt::format("{} answered {} with {}", d->name, reads[i].cmd, replies[i].dump()));
      const json status = replies.at(0).value("ok", json());
      if (status.value("pending_count", -1) != 0 || status.value("indicator", "") != "idle" ||
          !status.value("last_error", json("?")).is_null())
        diverged_.push_back(fmt::format("{} does not end idle: {}", d->name, status.dump()));
      for (size_t i = 0; i < sesiones.size(); ++i) {
        std::string ids;
        const json items = replies.at(i + 1).value("ok", json::array());
        for (const json& item : items) {
          const json& of = item.contains("item") ? item["item"] : item;
          ids += of.value("id", std::string("?")).substr(0, 8) + " ";
        }
        orders[sesiones[i]][d->name] = ids;
      }
    }
    for (const auto& [sesion, by_device] : orders) {
      std::set<std::string> distinct;
      std::string all;
      for (const auto& [device, ids] : by_device) {
        distinct.insert(ids);
        all += fmt::format(" {}=[{}]", device, ids);
      }
      if (distinct.size() > 1) diverged_.push_back(fmt::format("session {} lists its items in other orders:{}", sesion.substr(0, 8), all));
    }
  }

  // The latest write of the row, if the program made one, with whether it ends deleted and
  // whether by its parent's deletion.
  struct Expected {
    const Write* write = nullptr;
    bool deleted = false;
    bool followed_parent = false;
    std::string followed_at;  // when it went with its parent, as comparable text (empty: not known)
    bool either_way = false;  // two writes too close to order (see the model)
  };
  const Device& device_named(const std::string& name) const {
    for (const auto& d : devices_)
      if (d->name == name) return *d;
    return *devices_.front();
  }
  // When the write was made, on the timeline: the change time its row carries (a deletion a
  // device derived late from an older one carries the older one's), but for a device whose clock
  // runs ahead a time later than its run's own says only that it stamped by its own clock.
  std::string made_at(const Write& w) const {
    const std::string at = w.row ? text_of(*w.row, "updated_at") : std::string();
    if (at.empty() || (device_named(w.device).ahead.count() > 0 && at > w.at)) return w.at;
    return at;
  }
  static bool within_a_second(const std::string& a, const std::string& b) {
    const auto x = parse_iso_instant(a), y = parse_iso_instant(b);
    return x && y && (*x > *y ? *x - *y : *y - *x) <= std::chrono::seconds(1);
  }
  Expected expected(const Key& key) {
    Expected e;
    auto it = writes_.find(key);
    if (it == writes_.end()) return e;
    // The server keeps the write that carries the latest change time (the later one of a tie): a
    // deletion a device derived late from an older one loses to a newer deletion made meanwhile.
    // A change the device gave up is no write.
    for (const Write& w : it->second)
      if (!w.given_up && (!e.write || made_at(w) >= made_at(*e.write))) e.write = &w;
    if (!e.write) return e;
    for (const Write& w : it->second)
      if (&w != e.write && !w.given_up && w.device != e.write->device &&
          (device_named(w.device).ahead.count() > 0 || device_named(e.write->device).ahead.count() > 0) &&
          within_a_second(made_at(w), made_at(*e.write)))
        e.either_way = true;
    e.deleted = e.write->deleted();
    // A live session keeps its author row, whatever deleted it: a session made live again over its
    // deletion records its author again.
    if (key.first == "sesion_autor" && e.deleted) {
      const Expected of_sesion = expected({"sesion", key.second.substr(0, key.second.find(':'))});
      if (of_sesion.write && !of_sesion.deleted) e.deleted = false;
    }
    if (e.deleted || !e.write->row) return e;
    for (const ParentLink& p : kParents) {
      if (p.child != key.first || !p.follows) continue;
      const std::string parent = text_of(*e.write->row, std::string(p.column).c_str());
      if (parent.empty()) continue;
      const Expected of_parent = expected({std::string(p.parent), parent});
      if (!of_parent.write || !of_parent.deleted) continue;
      e.deleted = e.followed_parent = true;
      const std::string parent_at = of_parent.write->row ? text_of(*of_parent.write->row, "eliminado_at") : "";
      if (!parent_at.empty()) e.followed_at = comparable_text(json(std::max(parent_at, text_of(*e.write->row, "updated_at"))));
    }
    return e;
  }

  // Of rows of one thing under two ids, which one every device holds: the one whose latest write
  // is the later, a deletion counting by its time. Links to a tag not kept count as links to the
  // one kept: their writes join the kept link's, and the server, which holds them under either
  // name, is held to neither.
  void settle_things() {
    const auto stored = server_.entities();
    for (const char* table : {"favorito", "tag"}) {
      std::map<std::string, std::set<std::string>> ids_of;  // thing → its rows' ids
      const auto note = [&](const std::string& id, const json& row) {
        if (const std::string thing = thing_of(table, row); !thing.empty()) ids_of[thing].insert(id);
      };
      for (auto& d : devices_)
        for (const auto& [id, row] : d->rows[table]) note(id, row);
      for (const auto& [key, writes] : writes_)
        if (key.first == table)
          for (const Write& w : writes)
            if (w.row) note(key.second, *w.row);
      for (const auto& [thing, ids] : ids_of) {
        if (ids.size() < 2) continue;
        std::string kept, kept_at;
        for (const std::string& id : ids) {
          const Expected e = expected({table, id});
          if (!e.write) continue;
          std::string at = made_at(*e.write);
          if (e.deleted && e.write->row && !text_of(*e.write->row, "eliminado_at").empty() &&
              device_named(e.write->device).ahead.count() == 0)
            at = text_of(*e.write->row, "eliminado_at");
          if (kept.empty() || at > kept_at) kept = id, kept_at = at;
        }
        for (const std::string& id : ids)
          if (id != kept) {
            kept_instead_[{table, id}] = kept;
            server_exempt_.insert({table, id});
          }
        server_exempt_.insert({table, kept});
      }
    }
    std::map<Key, std::vector<Write>> links;
    for (auto& [key, writes] : writes_) {
      if (key.first != "sesion_tag") continue;
      const std::string sesion = key.second.substr(0, key.second.find(':')), tag = key.second.substr(key.second.find(':') + 1);
      auto kept = kept_instead_.find({"tag", tag});
      if (kept == kept_instead_.end()) continue;
      const Key instead{"sesion_tag", db::link_id(sesion, kept->second)};
      // A device that drops a tag the server never got, for the one kept, sends its session's
      // link under the kept tag and the removal of the link under the other in one run: a
      // rename, which takes nothing off the session.
      const auto renamed_in = [&](const Write& w) {
        const auto own = writes_.find(instead);
        if (!w.deleted() || own == writes_.end()) return false;
        for (const Write& o : own->second)
          if (o.step == w.step && o.device == w.device && !o.deleted()) return true;
        return false;
      };
      for (Write w : writes) {
        if (renamed_in(w)) continue;
        if (w.row) (*w.row)["tag_id"] = kept->second;
        links[instead].push_back(std::move(w));
      }
      kept_instead_[key] = instead.second;
      server_exempt_.insert(key);
      server_exempt_.insert(instead);
    }
    for (auto& [key, writes] : links) {
      auto& into = writes_[key];
      into.insert(into.end(), writes.begin(), writes.end());
    }
  }

  void check_rows() {
    const auto stored = server_.entities();
    size_t reported = 0, more = 0;
    for (const SyncedTable& t : program_tables()) {
      std::set<std::string> keys;
      for (auto& d : devices_)
        for (const auto& [k, _] : d->rows[t.name]) keys.insert(k);
      for (const auto& [key, _] : stored)
        if (key.first == t.name) keys.insert(key.second);
      for (const auto& [key, _] : writes_)
        if (key.first == t.name) keys.insert(key.second);
      for (const std::string& id : keys) {
        if (auto kept = kept_instead_.find({t.name, id}); kept != kept_instead_.end()) {
          // A row of one thing not kept: no device holds it (the server may).
          for (auto& d : devices_)
            if (holds_live(*d, t.name, id))
              diverged_.push_back(fmt::format("{} holds {} {} live, where one row of its thing is kept: {}", d->name, t.name,
                                              id, kept->second));
          continue;
        }
        const std::string text = compare_row(t.name, id, stored);
        if (text.empty()) continue;
        if (reported++ < kReportedRows) diverged_.push_back(text);
        else ++more;
      }
    }
    if (more > 0) diverged_.push_back(fmt::format("… and {} more rows", more));
  }

  // After the quiet round, one more sends and receives nothing on any device.
  void further_round_sends_nothing() {
    const size_t sent = server_.pushed().size();
    for (auto& d : devices_) {
      const json r = sync(*d, "a further round");
      const json& ok = r.contains("ok") ? r["ok"] : json();
      if (!ok.is_object() || ok.value("pushed", 0) + ok.value("pulled", 0) + ok.value("conflicts", 0) + ok.value("errors", 0) > 0)
        diverged_.push_back(fmt::format("{}: a further round after the quiet one: {}", d->name, short_reply(r)));
    }
    if (const auto pushed = server_.pushed(); pushed.size() != sent) {
      std::string what;
      for (size_t i = sent; i < pushed.size(); ++i) what += fmt::format(" {} {};", pushed[i].first, pushed[i].second);
      diverged_.push_back(fmt::format("a further round sent {} entries:{}", pushed.size() - sent, what));
    }
  }

  // No live child under a parent deleted or missing, on any device or on the server.
  void check_parents() {
    const auto stored = server_.entities();
    for (const ParentLink& p : kParents) {
      if (!p.alone) continue;
      const std::string child(p.child), parent(p.parent), column(p.column);
      for (auto& d : devices_)
        for (const auto& [id, row] : d->rows[child]) {
          const std::string of = text_of(row, column.c_str());
          if (is_live(row) && !of.empty() && !holds_live(*d, parent, of))
            diverged_.push_back(fmt::format("{} holds {} {} live under {} {}, which it holds {}", d->name, child, id, parent, of,
                                            d->rows[parent].contains(of) ? "deleted" : "not at all"));
        }
      for (const auto& [key, e] : stored) {
        if (key.first != child || e.eliminado || !e.data.is_object() || server_exempt_.contains(key)) continue;
        const std::string of = text_of(e.data, column.c_str());
        if (of.empty() || server_exempt_.contains({parent, of})) continue;
        auto up = stored.find({parent, of});
        if (up == stored.end() || up->second.eliminado)
          diverged_.push_back(fmt::format("the server holds {} {} live under {} {}, which it holds {}", child, key.second, parent, of,
                                          up == stored.end() ? "not at all" : "deleted"));
      }
    }
  }

  // No device keeps a pulled row aside, failed or waiting: every row of every type arrived.
  void check_nothing_set_aside() {
    for (auto& d : devices_) {
      std::vector<std::string> aside;
      with_store(*d, [&](db::Connection& c) -> Result<void> {
        MV_TRY(db::query(c, "SELECT entidad_tipo, entidad_id, en_espera, ultimo_error FROM sync_pull_apartado", [&](const db::Row& r) {
          aside.push_back(fmt::format("{} {}{}: {}", r.get<std::string>(0), r.get<std::string>(1),
                                      r.get<int64_t>(2) != 0 ? " (waiting)" : "", r.get<std::optional<std::string>>(3).value_or("")));
          return 0;
        }));
        return {};
      });
      for (const std::string& row : aside) diverged_.push_back(fmt::format("{} keeps a pulled row aside: {}", d->name, row));
    }
  }

  // Every live row each device lists is the user's to change and delete there: an edit and then
  // a removal of each, through the commands, children before their parents. The last thing the
  // program does, since it changes every row.
  void try_every_listed_row() {
    static const std::vector<std::string> order = {"item_sesion", "sesion_tag", "sesion_favorita", "favorito", "sesion",
                                                   "grupo_encuentro", "registro_pago", "cuota", "gasto", "grupo_alumno",
                                                   "grupo_curso", "alumno", "grupo"};
    const std::vector<RowOp> ops = row_ops();
    for (auto& d : devices_) {
      std::vector<Command> tries;
      for (const std::string& table : order) {
        const RowOp* edit = nullptr;
        const RowOp* removal = nullptr;
        for (const RowOp& o : ops)
          if (o.table == table && !o.on_deleted) {
            if (o.change == Change::Edit && !edit) edit = &o;
            if (o.change == Change::Removal && !removal) removal = &o;
          }
        for (const auto& [id, row] : rows_on(*d, table, true)) {
          if (edit) tries.push_back(make_for(*edit, *d, *row));
          if (removal) tries.push_back(make_for(*removal, *d, *row));
        }
      }
      if (tries.empty()) continue;
      const std::vector<json> replies = replies_of(*d, tries, true);
      for (size_t i = 0; i < tries.size(); ++i)
        if (!replies[i].contains("ok"))
          diverged_.push_back(fmt::format("{} lists a row the user cannot change: {} → {}", d->name,
                                          tries[i].what.empty() ? tries[i].cmd : tries[i].what, short_reply(replies[i])));
    }
  }

  // One row across the devices, the server and the model; empty when they agree.
  std::string compare_row(const std::string& table, const std::string& id,
                          const std::map<std::pair<std::string, std::string>, StoredEntity>& stored) {
    const Key key{table, id};
    const Expected e = expected(key);
    const std::string model = e.write ? fmt::format("latest write (step {} on {})", e.write->step, e.write->device) : "";
    std::map<std::string, std::string> state;                         // source → live, deleted, absent
    std::map<std::string, std::map<std::string, std::string>> values;  // column → source → value
    std::set<std::string> columns;
    for (auto& d : devices_) {
      const TableRows& rows = d->rows[table];
      auto r = rows.find(id);
      if (r == rows.end()) {
        state[d->name] = "absent";
        continue;
      }
      state[d->name] = is_live(r->second) ? "live" : "deleted";
      for (const auto& [column, value] : shared_columns(table, r->second)) {
        columns.insert(column);
        values[column][d->name] = value;
      }
    }
    if (server_exempt_.contains(key)) {
      // The server holds the rows of one thing that devices hold as one, under their own names.
    } else if (auto s = stored.find(key); s != stored.end()) {
      state["server"] = s->second.eliminado ? "deleted" : "live";
      if (s->second.data.is_object())
        for (const auto& [column, value] : s->second.data.items())
          if (columns.contains(column) && !device_local(table, column)) values[column]["server"] = comparable_text(value);
      if (columns.contains("updated_at")) values["updated_at"]["server"] = comparable_text(json(s->second.updated_at));
    } else {
      state["server"] = "absent";
    }
    if (e.write && !e.either_way) {
      state[model] = e.deleted ? "deleted" : "live";
      if (e.write->row)
        for (const auto& [column, value] : shared_columns(table, *e.write->row)) {
          if (e.followed_parent && (column == "eliminado_at" || column == "updated_at")) {
            if (!e.followed_at.empty()) values[column][model] = e.followed_at;
            continue;
          }
          if (!e.deleted && column == "eliminado_at") continue;
          values[column][model] = value;
        }
    }
    values.erase("eliminado");  // the state says it, with a row absent counted as deleted
    std::set<std::string> kinds;
    for (const auto& [_, s] : state) kinds.insert(s == "absent" ? "deleted" : s);
    std::string out;
    if (kinds.size() > 1) {
      out += " state:";
      for (const auto& [source, s] : state) out += fmt::format(" {}={}", source, s);
      out += ";";
    }
    for (const auto& [column, by_source] : values) {
      std::set<std::string> distinct;
      for (const auto& [_, v] : by_source) distinct.insert(v);
      if (distinct.size() < 2) continue;
      out += fmt::format(" {}:", column);
      for (const auto& [source, v] : by_source) out += fmt::format(" {}={}", source, v);
      out += ";";
    }
    if (out.empty()) return out;
    std::string history;
    if (auto w = writes_.find(key); w != writes_.end())
      for (const Write& one : w->second)
        history += fmt::format(" {} {} at {}{};", one.step, one.device, one.at.substr(11, 8), one.deleted() ? " (deleted)" : "");
    std::string taken;
    if (auto st = stored.find(key); st != stored.end()) taken = fmt::format("{}", fmt::join(st->second.operations, ", "));
    return fmt::format("{} {}:{}\n      writes (step, device, clock):{} the server took: {}", table, id, out,
                       history.empty() ? " none;" : history, taken.empty() ? "nothing" : taken);
  }

  std::mt19937 rng_;
  int steps_;
  int step_ = 0;
  std::chrono::milliseconds timeline_{0};  // from the real clock to the harness's timeline
  Instant now_at_{};
  std::string now_;  // the clock of the latest run
  size_t page_size_ = 0;  // rows per page of the server's pull (0: its own, larger than any type here)
  int words_ = 0;
  FakeSyncServer server_;
  std::string offline_origin_;
  TempDir outputs_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::map<Key, std::vector<Write>> writes_;
  std::map<Key, FirstSeen> first_seen_;
  std::map<Key, std::string> kept_instead_;  // a row of one thing not kept → the id kept in its place
  std::set<Key> server_exempt_;               // rows the server holds under names of their own
  std::vector<std::string> log_;
  std::vector<std::string> diverged_;
};

int number_from_env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::atoi(v);
}

std::vector<uint32_t> seeds() {
  if (const char* one = std::getenv("MARVOLT_RANDOM_SEED"); one != nullptr && *one != '\0')
    return {static_cast<uint32_t>(std::strtoul(one, nullptr, 10))};
  const int count = number_from_env("MARVOLT_RANDOM_SEEDS", static_cast<int>(kDefaultSeeds.size()));
  std::vector<uint32_t> out(kDefaultSeeds.begin(), kDefaultSeeds.end());
  out.resize(static_cast<size_t>(std::max(count, 1)));
  for (size_t i = kDefaultSeeds.size(); i < out.size(); ++i) out[i] = kDefaultSeeds.front() + static_cast<uint32_t>(i);
  return out;
}

class DevicesRandomTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DevicesRandomTest, EveryDeviceAndTheServerEndWithTheLatestWriteOfEachRow) {
  const uint32_t seed = GetParam();
  RandomProgram program(seed, number_from_env("MARVOLT_RANDOM_STEPS", kDefaultSteps));
  const std::vector<std::string> diverged = program.run();
  if (diverged.empty()) return;
  std::string text = fmt::format("seed {} (replay: MARVOLT_RANDOM_SEED={})\nthe program:\n", seed, seed);
  for (const std::string& line : program.program_log()) text += "  " + line + "\n";
  text += "what diverged:\n";
  for (const std::string& line : diverged) text += "  " + line + "\n";
  ADD_FAILURE() << text;
}

INSTANTIATE_TEST_SUITE_P(Seeds, DevicesRandomTest, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<uint32_t>& info) { return "seed_" + std::to_string(info.param); });

}  // namespace
}  // namespace marvolt::testing::devices_random
