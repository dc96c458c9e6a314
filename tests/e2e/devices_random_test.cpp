// Two or three devices of one user, each a real headless host with its own data home, against
// one stand-in server that keeps the last write by time, driven by a seeded random program:
// writes of several kinds on a random device (sessions and their items with their playback
// settings, students, groups and memberships, courses and meetings, payments, charges,
// expenses), edits of one row on two devices before either syncs, deletes and restores, and
// syncs with a push or pull dropped, a row refused, an offline spell, a kill while the server
// holds a request, and a sign-out and sign-in. Then every device syncs in turn until a whole
// round moves nothing, and every device and the server must hold the same rows, table by table,
// each with its latest write.
//
// The seeds of a run are printed with every failure; MARVOLT_RANDOM_SEED=<seed> replays one,
// MARVOLT_RANDOM_SEEDS=<n> runs n seeds from the first default one on, and
// MARVOLT_RANDOM_STEPS=<n> changes the number of steps of each.
//
// The model. Every run of the program gets a clock second of its own (MARVOLT_TEST_NOW), later
// than the one before, so "latest" is the order of the program's steps. After each run the
// harness reads the device's synced rows; a row whose shared columns changed in a run that
// wrote (any run made of write commands, the offline ones included) is a write of that device at
// that step, and its value is the row as the device then held it, whole: the server keeps the
// last write of a row by time, whole rows and not fields, so a device that had not seen another
// device's edit writes its own older values back, and they are what the row must end with. In a
// run that only syncs, a row counts as written only when the run also queued a change of it for
// the server (the program's own rewrites and repairs), since what a pull brings in is somebody
// else's write. Then:
// - A write the program answered with an error is no write: whatever the command did not
//   change stays out of the model; if it changed a row all the same, that change is in the
//   model as a write, since the row's value is what the device will send.
// - A change whose push the server refused is still the device's write at the time it was
//   made: the refusals the program draws ("server_error") leave the change waiting, and every
//   later cycle sends it again with the time it was made. The program draws no refusal for good
//   (an "invalid" or "forbidden" past the twenty retries, after which the device drops the change
//   and keeps its own value, so no later round can bring the devices together); nor does a
//   sign-out lose one: it pushes what waits first, or is refused.
// - A row the latest write deleted may be missing on a device that never held it; a row that
//   is there must hold the latest write's values.
// - An item or favourite mark of a session whose latest write deleted it ends deleted as well,
//   whatever its own latest write: deleting a session deletes what hangs from it, on every
//   device, also what the deleting device had not seen yet. It goes at the session's deletion
//   time, or at its own latest write's when that is later, whichever device takes it along, so
//   its deletion time and updated_at are held to that.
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
// replays the same steps as long as the program's own answers do not depend on the ids.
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
  };
  return tables;
}

bool device_local(const std::string& table, const std::string& column) {
  return column == "sync_version" || (table == "alumno" && column == "foto");
}

// A row and the row it belongs to. `follows`: deleting the parent deletes the child.
struct ParentLink {
  std::string_view child, column, parent;
  bool follows;
};
constexpr std::array<ParentLink, 12> kParents = {{
    {"item_sesion", "sesion_id", "sesion", true},
    {"sesion_favorita", "sesion_id", "sesion", true},
    {"sesion_autor", "sesion_id", "sesion", true},
    {"grupo_alumno", "grupo_id", "grupo", false},
    {"grupo_alumno", "alumno_id", "alumno", false},
    {"grupo_curso", "grupo_id", "grupo", false},
    {"grupo_encuentro", "curso_id", "grupo_curso", false},
    {"registro_pago", "grupo_id", "grupo", false},
    {"registro_pago", "alumno_id", "alumno", false},
    {"cuota", "grupo_id", "grupo", false},
    {"cuota", "alumno_id", "alumno", false},
    {"gasto", "grupo_id", "grupo", false},
}};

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

struct Device {
  explicit Device(std::string n) : name(std::move(n)) {}
  std::string name;
  HeadlessApp app;
  StoreRows rows;
  WaitingChanges waiting;
};

// One write of a row: the row as its device held it just after (none: the row went).
struct Write {
  int step = 0;
  std::string device;
  std::string at;  // the run's clock
  std::optional<json> row;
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
    server_.keep_last_write_by_time();
    server_.http().route("POST", "/api/auth/login", [](const LoggedRequest&) {
      return Reply::json(200, json{{"access_token", TokenKeys::rs256(TokenKeys::claims(kOwner, unix_now_seconds() + 3600))},
                                   {"refresh_token", std::string("r-") + kOwner}}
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
  }

  // The steps, the syncs until a round moves nothing, and the checks: what diverged.
  std::vector<std::string> run() {
    for (step_ = 1; step_ <= steps_; ++step_) one_step();
    if (settle()) {
      check_status_and_order();
      check_rows();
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
  std::string next_now() {
    using namespace std::chrono;
    const sys_seconds at = sys_days(year{2025} / March / 3) + hours(9) + seconds(++tick_);
    now_ = fmt::format("{:%FT%T}.000Z", at);
    return now_;
  }
  std::map<std::string, std::string> env(bool online) {
    return {{"MARVOLT_TEST_SERVER_URL", online ? server_.http().origin() : offline_origin_},
            {"MARVOLT_TEST_NOW", next_now()},
            {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
  }

  // The replies of the commands, sent through one start of the device's program.
  std::vector<json> replies_of(Device& d, const std::vector<Command>& commands, bool online) {
    std::vector<json> requests;
    for (size_t i = 0; i < commands.size(); ++i) requests.push_back(request(i + 1, commands[i].cmd, commands[i].args));
    const HeadlessRun run = d.app.run(requests, env(online));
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

  // Reads the device's rows after a run and records the writes the run made.
  void observe(Device& d, bool writes) {
    const StoreRows before = std::move(d.rows);
    const WaitingChanges waiting_before = std::move(d.waiting);
    {
      auto pool = d.app.open_database();
      if (!pool) return harness_fault(d.name + ": the database does not open");
      auto conn = pool->get();
      if (!conn) return harness_fault(d.name + ": no connection");
      d.rows = read_store_rows(**conn, program_tables());
      d.waiting = read_waiting_changes(**conn);
    }
    for (const SyncedTable& t : program_tables()) {
      const TableRows& old_rows = before.count(t.name) ? before.at(t.name) : TableRows();
      const TableRows& new_rows = d.rows[t.name];
      std::set<std::string> keys;
      for (const auto& [k, _] : old_rows) keys.insert(k);
      for (const auto& [k, _] : new_rows) keys.insert(k);
      for (const std::string& k : keys) {
        const Key key{t.name, k};
        const auto was = old_rows.find(k);
        const auto is = new_rows.find(k);
        if (is != new_rows.end() && !first_seen_.contains(key)) first_seen_[key] = {step_, seed_order(t.name, is->second)};
        const bool changed = (was == old_rows.end()) != (is == new_rows.end()) ||
                             (is != new_rows.end() && shared_columns(t.name, was->second) != shared_columns(t.name, is->second));
        if (!changed) continue;
        const auto queued = d.waiting.find(key);
        const auto queued_before = waiting_before.find(key);
        const bool newly_queued =
            queued != d.waiting.end() && (queued_before == waiting_before.end() || queued_before->second != queued->second);
        if (!writes && !newly_queued) continue;
        writes_[key].push_back(Write{step_, d.name, now_, is == new_rows.end() ? std::nullopt : std::optional<json>(is->second)});
      }
    }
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
  };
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
        by_id("sesion", false, Change::Removal, 1, "delete_sesion"),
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
        {"item_sesion", false, Change::Removal, 1,
         [&, id](const json& r) {
           return Command{"delete_item_sesion", {{"itemId", id(r)}, {"sesionId", text_of(r, "sesion_id")}},
                          "delete_item_sesion " + id(r).substr(0, 8)};
         }},
        {"sesion_favorita", true, Change::Other, 1,
         [&](const json& r) {
           return Command{"toggle_sesion_favorita", {{"usuarioId", kOwner}, {"sesionId", text_of(r, "sesion_id")}},
                          "toggle_sesion_favorita again " + text_of(r, "sesion_id").substr(0, 8)};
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
        {2, {},
         [&](const Device&) {
           const std::string titulo = word("Clase");
           return Command{"create_sesion", {{"input", {{"titulo", titulo}, {"descripcion", word("Vivencia")}}}, {"usuarioId", kOwner}},
                          "create_sesion " + titulo};
         }},
        {3, {"sesion"},
         [&, any](const Device& d) {
           const std::string sesion = any(d, "sesion");
           return Command{"create_item_sesion",
                          {{"input", {{"sesion_id", sesion}, {"es_sin_musica", chance(30)}, {"fade_in_activo", chance(50)},
                                      {"fade_in_segundos", half_steps(6)}, {"fade_out_activo", chance(50)},
                                      {"fade_out_segundos", half_steps(6)}}}},
                          "create_item_sesion in " + sesion.substr(0, 8)};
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
      possible.emplace_back(o.weight, [this, found = std::move(found), make = std::move(o.make)] { return make(*one_of(found).second); });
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
    if (r < 48) return (void)run_on(d, {draw_write(d)}, true);
    if (r < 56) return two_edits_before_a_sync();
    if (r < 64) return (void)sync(d);
    if (r < 70) return sync_with_a_dropped_push(d);
    if (r < 76) return sync_with_a_dropped_pull(d);
    if (r < 82) return sync_with_a_refused_row(d);
    if (r < 89) return offline_spell(d);
    if (r < 95) return killed_while_the_server_holds_a_request(d);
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
    run_on(first, {edit->make(first.rows[table][id])}, true);
    std::vector<const RowOp*> edits, removals;
    for (const RowOp& o : ops)
      if (o.table == table && !o.on_deleted && o.change != Change::Other)
        (o.change == Change::Edit ? edits : removals).push_back(&o);
    const bool removes = !removals.empty() && chance(25);
    const std::vector<const RowOp*>& then = removes ? removals : edits;
    if (!holds_live(second, table, id)) return;
    run_on(second, {one_of(then)->make(second.rows[table][id])}, true);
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

  void sync_with_a_refused_row(Device& d) {
    if (d.waiting.empty()) return (void)sync(d, "nothing waits to be refused");
    std::vector<Key> waiting;
    for (const auto& [key, _] : d.waiting) waiting.push_back(key);
    const Key& refused = one_of(waiting);
    server_.script_push(refused.first, refused.second, PushScript::rejected("server_error", "the stand-in refuses it"));
    sync(d, fmt::format("the server refuses {} {}", refused.first, refused.second.substr(0, 8)));
    server_.disarm();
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
      std::map<std::string, std::string> extra = env(true);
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
    std::string last;
    for (int round = 1; round <= kSettleRounds; ++round) {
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
                                    kSettleRounds, last));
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
      if (status.value("pending_count", -1) != 0 || status.value("indicator", "") != "idle")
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
  };
  Expected expected(const Key& key) {
    Expected e;
    auto it = writes_.find(key);
    if (it == writes_.end() || it->second.empty()) return e;
    // The server keeps the write that carries the latest change time (the later one of a tie): a
    // deletion a device derived late from an older one loses to a newer deletion made meanwhile.
    const auto carried = [](const Write& w) {
      const std::string at = w.row ? text_of(*w.row, "updated_at") : std::string();
      return at.empty() ? w.at : at;
    };
    e.write = &it->second.front();
    for (const Write& w : it->second)
      if (carried(w) >= carried(*e.write)) e.write = &w;
    e.deleted = e.write->deleted();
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
        const std::string text = compare_row(t.name, id, stored);
        if (text.empty()) continue;
        if (reported++ < kReportedRows) diverged_.push_back(text);
        else ++more;
      }
    }
    if (more > 0) diverged_.push_back(fmt::format("… and {} more rows", more));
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
    if (auto s = stored.find(key); s != stored.end()) {
      state["server"] = s->second.eliminado ? "deleted" : "live";
      if (s->second.data.is_object())
        for (const auto& [column, value] : s->second.data.items())
          if (columns.contains(column) && !device_local(table, column)) values[column]["server"] = comparable_text(value);
      if (columns.contains("updated_at")) values["updated_at"]["server"] = comparable_text(json(s->second.updated_at));
    } else {
      state["server"] = "absent";
    }
    if (e.write) {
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
  int tick_ = 0;
  std::string now_;  // the clock of the latest run
  int words_ = 0;
  FakeSyncServer server_;
  std::string offline_origin_;
  TempDir outputs_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::map<Key, std::vector<Write>> writes_;
  std::map<Key, FirstSeen> first_seen_;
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
