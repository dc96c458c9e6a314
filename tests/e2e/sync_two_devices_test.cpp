// Two devices of one user against one server, each a real headless host with its own data
// directory: changes made on either side reach the other, and after two rounds both stores
// hold the same synced rows with nothing waiting and no conflict.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "core/time.hpp"
#include "core/digest.hpp"
#include "support/device_runs.hpp"
#include "support/fake_sync_server.hpp"
#include "support/headless.hpp"
#include "support/session_rows.hpp"

namespace marvolt::testing {
namespace {

constexpr const char* kUser = "11111111-1111-4111-8111-111111111111";

// A PNG cover of the largest size the cover commands take (5 MiB), bytes that take the most room
// when written as numbers.
std::string largest_cover() {
  std::string bytes(5'242'880, '\xff');
  const std::string signature = "\x89PNG\r\n\x1a\n";
  bytes.replace(0, signature.size(), signature);
  return bytes;
}

size_t times_logged(const HeadlessApp& app, const std::string& message) {
  const std::vector<std::string> messages = logged_messages(app.data_dir());
  return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

class SyncTwoDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_.sign_in(kUser);
    b_.sign_in(kUser);
  }

  json call(const HeadlessApp& app, const std::string& cmd, const json& args = json::object()) {
    return calls(app, {{cmd, args}}).at(0);
  }
  // Several commands through one start of the program, the cost that dominates here. The host
  // runs the commands of its main thread in the order they come and hands on the others as it
  // reaches them, so a sync sent last starts after the edits sent before it have been made.
  std::vector<json> calls(const HeadlessApp& app, const std::vector<std::pair<std::string, json>>& commands) {
    return device_calls(app, env(), commands);
  }
  std::map<std::string, std::string> env() { return {{"MARVOLT_TEST_SERVER_URL", server_.http().origin()}}; }

  // The synced content of a store, one text per row, for comparison across devices.
  std::vector<std::string> snapshot(const HeadlessApp& app) {
    auto rows = [&](const std::string& sql) { return device_rows(app, sql); };
    std::vector<std::string> out;
    for (const char* sql : {"SELECT 'sesion', id, titulo, eliminado FROM sesion ORDER BY id",
                            "SELECT 'item', id, sesion_id, posicion, eliminado FROM item_sesion ORDER BY id",
                            "SELECT 'elenco', id, nombre, eliminado FROM elenco WHERE es_raiz = 0 ORDER BY id",
                            "SELECT 'favorita', id, sesion_id, eliminado FROM sesion_favorita ORDER BY id"})
      for (std::string& line : rows(sql)) out.push_back(std::move(line));
    return out;
  }

  // A group and a student of the user made on `app`: their ids.
  std::pair<std::string, std::string> grupo_and_alumno(const HeadlessApp& app) {
    const std::vector<json> made =
        calls(app, {{"create_grupo", {{"usuarioId", kUser}, {"input", {{"nombre", "Cuentas"}, {"nivel_id", 1}, {"tipo", "regular"}}}}},
                    {"create_alumno", {{"usuarioId", kUser}, {"input", json::array({"Ana", nullptr, nullptr, nullptr, nullptr, nullptr})}}}});
    return {made.at(0).value("id", ""), made.at(1).value("id", "")};
  }
  // Whether the row is in the app's table and not deleted.
  bool live_on(const HeadlessApp& app, const std::string& table, const std::string& id) {
    auto pool = app.open_database();
    auto c = pool->get().value();
    return db::query_scalar<int64_t>(*c, fmt::format("SELECT COUNT(*) FROM {} WHERE id = ?1 AND eliminado = 0", table), id)
               .value() == 1;
  }

  FakeSyncServer server_;
  HeadlessApp a_;
  HeadlessApp b_;
};

TEST_F(SyncTwoDevicesTest, EditsOnBothDevicesConverge) {
  const json sesion = call(a_, "create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kUser}});
  const std::string sid = sesion.value("id", "");
  ASSERT_FALSE(sid.empty());
  const std::vector<json> made = calls(a_, {{"create_item_sesion", {{"input", {{"sesion_id", sid}}}}},
                                             {"create_item_sesion", {{"input", {{"sesion_id", sid}}}}},
                                             {"create_elenco", {{"input", {{"nombre", "Verano"}, {"usuario_id", kUser}}}}},
                                             {"toggle_sesion_favorita", {{"usuarioId", kUser}, {"sesionId", sid}}},
                                             {"trigger_sync", json::object()}});
  const json& i2 = made.at(1);
  EXPECT_EQ(made.at(4).value("errors", -1), 0) << made.at(4).dump();

  const json pulled = call(b_, "trigger_sync");
  EXPECT_EQ(pulled.value("errors", -1), 0) << pulled.dump();
  EXPECT_EQ(snapshot(b_), snapshot(a_));

  // Both devices change the session before either syncs again; A's deletion also rewrites the
  // session row (its duration), so A goes first and B's newer title must still win.
  call(b_, "update_sesion", {{"id", sid}, {"input", {{"titulo", "Clase del lunes"}}}});
  const std::vector<json> deleted =
      calls(a_, {{"delete_item_sesion", {{"itemId", i2.value("id", "")}, {"sesionId", sid}}}, {"trigger_sync", json::object()}});
  EXPECT_EQ(deleted.at(1).value("errors", -1), 0) << deleted.at(1).dump();
  for (int round = 0; round < 2; ++round) {
    for (const HeadlessApp* app : {&b_, &a_}) {
      const json r = call(*app, "trigger_sync");
      EXPECT_EQ(r.value("errors", -1), 0) << round << ": " << r.dump();
    }
  }

  const auto a_rows = snapshot(a_);
  EXPECT_EQ(snapshot(b_), a_rows);
  EXPECT_NE(std::find(a_rows.begin(), a_rows.end(), "sesion|" + sid + "|Clase del lunes|0"), a_rows.end())
      << ::testing::PrintToString(a_rows);
  for (const HeadlessApp* app : {&a_, &b_}) {
    const std::vector<json> after = calls(*app, {{"get_sync_status", json::object()}, {"get_sync_conflicts", json::object()}});
    EXPECT_EQ(after.at(0).value("pending_count", -1), 0) << after.at(0).dump();
    EXPECT_EQ(after.at(0).value("unnotified_conflicts", -1), 0) << after.at(0).dump();
    EXPECT_EQ(after.at(1), json::array());
  }
}

// A student added to a group on one device is in that group on the other, both ways: the
// membership's pushed record carries the row's creation time, which the other device's table
// requires. The syncs after it find nothing to fail on.
TEST_F(SyncTwoDevicesTest, AGroupMembershipMadeOnOneDeviceReachesTheOther) {
  int n = 0;
  for (auto [writer, reader] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
    SCOPED_TRACE(n);
    const std::string nombre = "Grupo " + std::to_string(++n);
    const std::vector<json> made =
        calls(*writer, {{"create_grupo", {{"usuarioId", kUser}, {"input", {{"nombre", nombre}, {"nivel_id", 1}, {"tipo", "regular"}}}}},
                        {"create_alumno", {{"usuarioId", kUser}, {"input", json::array({"Eva", nullptr, nullptr, nullptr, nullptr, nullptr})}}}});
    const std::string grupo = made.at(0).value("id", ""), alumno = made.at(1).value("id", "");
    ASSERT_FALSE(grupo.empty() || alumno.empty()) << made.at(0).dump() << made.at(1).dump();
    const std::vector<json> linked = calls(*writer, {{"add_alumno_to_grupo", {{"grupoId", grupo}, {"alumnoId", alumno}}},
                                                     {"trigger_sync", json::object()}});
    EXPECT_EQ(linked.at(1).value("errors", -1), 0) << linked.at(1).dump();
    const auto stored = server_.entity("grupo_alumno", grupo + ":" + alumno);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->data.contains("created_at")) << stored->data.dump();

    const json pulled = call(*reader, "trigger_sync");
    EXPECT_EQ(pulled.value("errors", -1), 0) << pulled.dump();
    const std::vector<json> read =
        calls(*reader, {{"list_alumnos_in_grupo", {{"grupoId", grupo}}}, {"get_sync_status", json::object()}});
    ASSERT_EQ(read.at(0).size(), 1u) << read.at(0).dump();
    EXPECT_EQ(read.at(0)[0].value("id", ""), alumno);
    EXPECT_EQ(read.at(0)[0].value("estado_en_grupo", ""), "activo");
    EXPECT_EQ(read.at(1).value("indicator", ""), "idle") << read.at(1).dump();
    EXPECT_EQ(read.at(1).value("last_error", json("?")), json()) << read.at(1).dump();
    const json again = call(*reader, "trigger_sync");
    EXPECT_EQ(again.value("errors", -1), 0) << again.dump();
  }
}

// A delete followed by a restore before the next sync leaves the row live on the server and on
// both devices, for each of the four restores; a row that never reached the server before its
// delete and restore goes to it as a creation.
TEST_F(SyncTwoDevicesTest, ARestoreBeforeTheNextSyncKeepsTheRowOnEveryDevice) {
  const auto [g, al] = grupo_and_alumno(a_);
  const std::vector<json> setup =
      calls(a_, {{"add_alumno_to_grupo", {{"grupoId", g}, {"alumnoId", al}}},
                 {"cuentas_crear_curso", {{"grupoId", g}, {"input", {{"nombre", "Curso"}, {"inicio", "2025-01-08"}, {"fin", "2025-06-25"},
                                                                      {"frecuencia", "semanal"}, {"dia_semana", "miércoles"},
                                                                      {"bloques", json::array()}, {"repartos", json::array()}}}}},
                 {"trigger_sync", json::object()}});
  const std::string curso = setup.at(1).value("id", "");
  ASSERT_FALSE(g.empty() || al.empty() || curso.empty());
  EXPECT_EQ(setup.at(2).value("errors", -1), 0) << setup.at(2).dump();

  struct Case {
    std::string name;
    std::string table;
    // The command that makes the row (the answer holds its id), and those that delete and restore it.
    std::function<std::pair<std::string, json>(int)> create;
    std::function<std::string(const json&)> id_of;
    std::function<std::pair<std::string, json>(const std::string& id, int)> remove, restore;
  };
  const auto fecha = [](int n) { return fmt::format("2025-02-{:02}", n); };
  const std::vector<Case> cases = {
      {"cobro", "registro_pago",
       [&](int n) { return std::pair{std::string("cuentas_crear_cobro"), json{{"input", {{"alumno_id", al}, {"grupo_id", g}, {"importe_centimos", 1000 + n}, {"fecha", fecha(n)}}}}}; },
       [](const json& r) { return r["cobro"].value("id", ""); },
       [](const std::string& id, int) { return std::pair{std::string("cuentas_borrar_cobro"), json{{"id", id}}}; },
       [](const std::string& id, int) { return std::pair{std::string("cuentas_restaurar_cobro"), json{{"id", id}}}; }},
      {"cargo", "cuota",
       [&](int n) { return std::pair{std::string("cuentas_crear_cargo"), json{{"input", {{"grupo_id", g}, {"alumno_id", al}, {"concepto", "Libro " + std::to_string(n)}, {"importe_centimos", 900}, {"fecha", fecha(n)}}}}}; },
       [](const json& r) { return r.value("id", ""); },
       [](const std::string& id, int) { return std::pair{std::string("cuentas_borrar_cargo"), json{{"id", id}}}; },
       [](const std::string& id, int) { return std::pair{std::string("cuentas_restaurar_cargo"), json{{"id", id}}}; }},
      {"gasto", "gasto",
       [&](int n) { return std::pair{std::string("cuentas_crear_gasto"), json{{"usuarioId", kUser}, {"input", {{"grupo_id", g}, {"categoria", "sala"}, {"concepto", "Sala"}, {"importe_centimos", 100 + n}, {"fecha", fecha(n)}, {"estado", "pagado"}}}}}; },
       [](const json& r) { return r.value("id", ""); },
       [](const std::string& id, int) { return std::pair{std::string("cuentas_borrar_gasto"), json{{"id", id}}}; },
       [](const std::string& id, int) { return std::pair{std::string("cuentas_restaurar_gasto"), json{{"id", id}}}; }},
      // A meeting record is deleted through the direct queue command, as the front end can.
      {"encuentro", "grupo_encuentro",
       [&](int n) { return std::pair{std::string("cuentas_anadir_encuentro"), json{{"cursoId", curso}, {"fecha", fecha(n)}}}; },
       [](const json& r) { return r.value("id", ""); },
       [](const std::string& id, int) { return std::pair{std::string("sync_soft_delete"), json{{"entityType", "grupo_encuentro"}, {"entityId", id}}}; },
       [&](const std::string&, int n) { return std::pair{std::string("cuentas_restaurar_encuentro"), json{{"cursoId", curso}, {"fecha", fecha(n)}}}; }},
  };
  int day = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // One row synced before its delete and restore, and one the server never had.
    const int synced_day = ++day, fresh_day = ++day;
    const std::vector<json> first = calls(a_, {k.create(synced_day), {"trigger_sync", json::object()}});
    const std::string synced = k.id_of(first.at(0));
    const std::string fresh = k.id_of(calls(a_, {k.create(fresh_day)}).at(0));
    ASSERT_FALSE(synced.empty() || fresh.empty()) << first.at(0).dump();
    const std::vector<json> after = calls(a_, {k.remove(synced, synced_day), k.restore(synced, synced_day),
                                               k.remove(fresh, fresh_day), k.restore(fresh, fresh_day),
                                               {"trigger_sync", json::object()}});
    EXPECT_EQ(after.at(4).value("errors", -1), 0) << after.at(4).dump();
    for (const std::string& id : {synced, fresh}) {
      const auto stored = server_.entity(k.table, id);
      ASSERT_TRUE(stored) << id;
      EXPECT_FALSE(stored->eliminado) << id << " " << ::testing::PrintToString(stored->operations);
      EXPECT_TRUE(live_on(a_, k.table, id)) << id;
    }
    EXPECT_EQ(server_.entity(k.table, fresh)->operations, std::vector<std::string>{"crear"});
    const json pulled = call(b_, "trigger_sync");
    EXPECT_EQ(pulled.value("errors", -1), 0) << pulled.dump();
    for (const std::string& id : {synced, fresh}) EXPECT_TRUE(live_on(b_, k.table, id)) << id;
  }
}

// A payment is deleted and that sync's push fails for the row; it is restored, and the
// sign-out's push fails the restore as well, so two failed changes wait (and the sign-out says
// so). The next sync sends them as the live row: the payment ends live on the server and on
// both devices.
TEST_F(SyncTwoDevicesTest, ARestoreAfterADeletionBothRefusedEndsLiveEverywhere) {
  const auto [g, al] = grupo_and_alumno(a_);
  const std::vector<json> made = calls(
      a_, {{"add_alumno_to_grupo", {{"grupoId", g}, {"alumnoId", al}}},
           {"cuentas_crear_cobro", {{"input", {{"alumno_id", al}, {"grupo_id", g}, {"importe_centimos", 1500}, {"fecha", "2025-02-03"}}}}},
           {"trigger_sync", json::object()}});
  const std::string cobro = made.at(1)["cobro"].value("id", "");
  ASSERT_FALSE(cobro.empty()) << made.at(1).dump();
  EXPECT_EQ(call(b_, "trigger_sync").value("errors", -1), 0);
  for (int i = 0; i < 2; ++i) server_.script_push("registro_pago", cobro, PushScript::rejected("server_error", "busy"));

  const std::vector<json> deleted = calls(a_, {{"cuentas_borrar_cobro", {{"id", cobro}}}, {"trigger_sync", json::object()}});
  EXPECT_EQ(deleted.at(1).value("errors", -1), 1) << deleted.at(1).dump();
  const HeadlessRun restored =
      a_.run({request(1, "cuentas_restaurar_cobro", {{"id", cobro}}), request(2, "logout")}, env());
  EXPECT_TRUE(restored.reply(1).contains("ok")) << restored.reply(1).dump();
  EXPECT_EQ(restored.reply(2)["error"].value("type", ""), "PendingChanges") << restored.reply(2).dump();

  const json synced = call(a_, "trigger_sync");
  EXPECT_EQ(synced.value("errors", -1), 0) << synced.dump();
  const auto stored = server_.entity("registro_pago", cobro);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->eliminado) << ::testing::PrintToString(stored->operations);
  EXPECT_EQ(call(b_, "trigger_sync").value("errors", -1), 0);
  EXPECT_TRUE(live_on(a_, "registro_pago", cobro));
  EXPECT_TRUE(live_on(b_, "registro_pago", cobro));
}

// A sets a student's phone while offline, B sets another and syncs, then A sets a third and
// syncs: against a server that keeps the last write by time, A's last edit is the latest and
// wins on the server and on both devices, though A's first edit is older than B's.
TEST_F(SyncTwoDevicesTest, TheLastEditWinsThoughAnEarlierOneStillWaited) {
  server_.keep_last_write_by_time();
  const auto [g, al] = grupo_and_alumno(a_);
  EXPECT_EQ(call(a_, "trigger_sync").value("errors", -1), 0);
  EXPECT_EQ(call(b_, "trigger_sync").value("errors", -1), 0);
  const auto phone = [&](const std::string& n) {
    return std::pair{std::string("update_alumno"), json{{"id", al}, {"input", {{"telefono", "600000" + n}}}}};
  };
  calls(a_, {phone("001")});
  EXPECT_EQ(calls(b_, {phone("002"), {"trigger_sync", json::object()}}).at(1).value("errors", -1), 0);
  const json last = calls(a_, {phone("003"), {"trigger_sync", json::object()}}).at(1);
  EXPECT_EQ(last.value("conflicts", -1), 0) << last.dump();
  EXPECT_EQ(call(b_, "trigger_sync").value("errors", -1), 0);

  ASSERT_TRUE(server_.entity("alumno", al));
  EXPECT_EQ(server_.entity("alumno", al)->data.value("telefono", ""), "600000003");
  for (const HeadlessApp* app : {&a_, &b_}) {
    auto pool = app->open_database();
    auto c = pool->get().value();
    EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT telefono FROM alumno WHERE id = ?1", al).value(), "600000003");
  }
}

// Each device adds an item to one session before either syncs, so both take the place after the
// session's first item: after two rounds every device lists the items in one order, and the
// exchange file written on each (what another player reads) follows that list.
TEST_F(SyncTwoDevicesTest, ItemsAddedOnTwoDevicesAtOnceComeInOneOrderOnBoth) {
  const std::string sid = call(a_, "create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kUser}}).value("id", "");
  ASSERT_FALSE(sid.empty());
  const std::vector<json> first = calls(a_, {{"create_item_sesion", {{"input", {{"sesion_id", sid}}}}}, {"trigger_sync", json::object()}});
  EXPECT_EQ(first.at(1).value("errors", -1), 0) << first.at(1).dump();
  const json pulled = call(b_, "trigger_sync");
  EXPECT_EQ(pulled.value("errors", -1), 0) << pulled.dump();

  // Each new item carries its id as its notes, which the exchange file shows.
  std::vector<std::string> added;
  for (const HeadlessApp* app : {&a_, &b_}) {
    const json item = call(*app, "create_item_sesion", {{"input", {{"sesion_id", sid}}}});
    EXPECT_EQ(item.value("posicion", -1), 1) << item.dump();
    const std::string id = item.value("id", "");
    call(*app, "update_item_sesion", {{"itemId", id}, {"sesionId", sid}, {"input", {{"notas", id}}}});
    added.push_back(id);
  }
  for (int round = 0; round < 2; ++round) {
    for (const HeadlessApp* app : {&a_, &b_}) {
      const json r = call(*app, "trigger_sync");
      EXPECT_EQ(r.value("errors", -1), 0) << round << ": " << r.dump();
    }
  }

  auto listed = [&](const HeadlessApp& app) {
    std::vector<std::string> ids;
    for (const json& v : call(app, "list_items_sesion", {{"sesionId", sid}})) ids.push_back(v["item"].value("id", ""));
    return ids;
  };
  const std::vector<std::string> on_a = listed(a_);
  EXPECT_EQ(listed(b_), on_a);
  std::sort(added.begin(), added.end());
  EXPECT_EQ(on_a, (std::vector<std::string>{first.at(0).value("id", ""), added[0], added[1]}));
  for (const HeadlessApp* app : {&a_, &b_}) {
    const std::filesystem::path file = app->data_home() / "clase.biodanza";
    call(*app, "export_sesion_biodanza", {{"sesionId", sid}, {"outputPath", file.string()}, {"includeUsageHistory", false}});
    std::ifstream in(file);
    const json doc = json::parse(in);
    std::vector<json> notas;
    for (const json& item : doc.at("items")) notas.push_back(item.value("notas", json()));
    EXPECT_EQ(notas, (std::vector<json>{json(), on_a[1], on_a[2]})) << doc.dump();
  }
}

// What one device writes the other holds and can change: a template saved on A is listed on B
// as the user's and can be deleted there, and a song's artist credit whose order takes 64 bits,
// as the server resolves credits, is held on B rather than set aside at every pull.
TEST_F(SyncTwoDevicesTest, WhatOneDeviceWritesTheOtherListsAndChanges) {
  const std::string sid = call(a_, "create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kUser}}).value("id", "");
  ASSERT_FALSE(sid.empty());
  server_.put("artista", "ar1", json{{"nombre", "Ana"}, {"nombre_normalizado", "ana"}, {"fuente", "desconocido"}});
  server_.put("cancion", "c1", json{{"titulo", "Agua"}});
  constexpr int64_t kWideOrden = int64_t{1} << 40;
  const std::vector<json> made =
      calls(a_, {{"save_as_plantilla", {{"sesionId", sid}, {"nombre", "Lunes"}, {"usuarioId", kUser}}},
                 {"enqueue_sync",
                  {{"entityType", "cancion_artista"}, {"entityId", "c1:ar1:feat"}, {"operation", "crear"},
                   {"data", {{"cancion_id", "c1"}, {"artista_id", "ar1"}, {"rol", "feat"}, {"orden", kWideOrden}}}}},
                 {"trigger_sync", json::object()}});
  const std::string pid = made.at(0).value("id", "");
  ASSERT_FALSE(pid.empty()) << made.at(0).dump();
  EXPECT_EQ(made.at(2).value("errors", -1), 0) << made.at(2).dump();

  const json pulled = call(b_, "trigger_sync");
  EXPECT_EQ(pulled.value("errors", -1), 0) << pulled.dump();
  const std::vector<json> on_b = calls(b_, {{"list_plantillas", {{"usuarioId", kUser}}},
                                            {"get_cancion", {{"id", "c1"}}},
                                            {"get_sync_status", json::object()}});
  std::vector<std::string> templates;
  for (const json& p : on_b.at(0)) templates.push_back(p.value("id", ""));
  EXPECT_NE(std::find(templates.begin(), templates.end(), pid), templates.end()) << on_b.at(0).dump();
  const json artistas = on_b.at(1).value("artistas", json::array());
  ASSERT_EQ(artistas.size(), 1u) << on_b.at(1).dump();
  EXPECT_EQ(artistas[0].value("orden", int64_t{0}), kWideOrden);
  EXPECT_EQ(on_b.at(2).value("indicator", ""), "idle") << on_b.at(2).dump();

  const std::vector<json> deleted = calls(b_, {{"delete_plantilla", {{"plantillaId", pid}}}, {"trigger_sync", json::object()}});
  EXPECT_EQ(deleted.at(0), json()) << deleted.at(0).dump();
  call(a_, "trigger_sync");
  for (const HeadlessApp* app : {&a_, &b_})
    for (const json& p : call(*app, "list_plantillas", {{"usuarioId", kUser}})) EXPECT_NE(p.value("id", ""), pid);
}

// A row that waits on A holds back no other row of its type: with pages of three rows, the four
// rows B writes after it all reach A within four syncs. The row waits as an item B added to a
// session after A deleted it, while A's deletion is refused at every push; and as a student
// whose own change on A is refused at every push.
TEST_F(SyncTwoDevicesTest, ARowThatWaitsHoldsBackNoOtherRowOfItsType) {
  struct Case {
    std::string name, table;
    // Leaves B's server with one row of the table, written after a change of A's that the server
    // refuses at every push, which A must hold back, and four more rows of the table that B
    // made after it: their ids.
    std::function<std::vector<std::string>()> make;
  };
  const auto refuse_every_push = [&](const std::string& type, const std::string& id) {
    for (int i = 0; i < 8; ++i) server_.script_push(type, id, PushScript::rejected("server_error", "busy"));
  };
  const std::vector<Case> cases = {
      {"a late item under a session whose deletion waits", "item_sesion",
       [&] {
         const std::vector<json> made = calls(a_, {{"create_sesion", {{"input", {{"titulo", "Borrada"}}}, {"usuarioId", kUser}}},
                                                   {"create_sesion", {{"input", {{"titulo", "Otra"}}}, {"usuarioId", kUser}}},
                                                   {"trigger_sync", json::object()}});
         const std::string gone = made.at(0).value("id", ""), other = made.at(1).value("id", "");
         call(b_, "trigger_sync");
         call(a_, "delete_sesion", {{"id", gone}});
         std::vector<std::pair<std::string, json>> on_b = {{"create_item_sesion", {{"input", {{"sesion_id", gone}}}}}};
         for (int i = 0; i < 4; ++i) on_b.push_back({"create_item_sesion", {{"input", {{"sesion_id", other}}}}});
         on_b.push_back({"trigger_sync", json::object()});
         const std::vector<json> items = calls(b_, on_b);
         refuse_every_push("sesion", gone);
         std::vector<std::string> ids;
         for (size_t i = 1; i < 5; ++i) ids.push_back(items.at(i).value("id", ""));
         return ids;
       }},
      {"a student whose own change waits", "alumno",
       [&] {
         const auto [g, al] = grupo_and_alumno(a_);
         call(a_, "trigger_sync");
         call(b_, "trigger_sync");
         call(a_, "update_alumno", {{"id", al}, {"input", {{"telefono", "600000001"}}}});
         std::vector<std::pair<std::string, json>> on_b = {{"update_alumno", {{"id", al}, {"input", {{"telefono", "600000002"}}}}}};
         for (const char* nombre : {"Bea", "Carla", "Dora", "Elsa"})
           on_b.push_back({"create_alumno", {{"usuarioId", kUser}, {"input", json::array({nombre, nullptr, nullptr, nullptr, nullptr, nullptr})}}});
         on_b.push_back({"trigger_sync", json::object()});
         const std::vector<json> made = calls(b_, on_b);
         refuse_every_push("alumno", al);
         std::vector<std::string> ids;
         for (size_t i = 1; i < 5; ++i) ids.push_back(made.at(i).value("id", ""));
         return ids;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    server_.set_page_size(1000);
    const std::vector<std::string> later = k.make();
    server_.set_page_size(3);
    for (int i = 0; i < 4; ++i) call(a_, "trigger_sync");
    for (const std::string& id : later) EXPECT_TRUE(live_on(a_, k.table, id)) << id;
    server_.disarm();
  }
}

// B pulls A's deletion of a session with an item: the rows B deletes along with the session
// (the item, the author row) are sent in that same sync, so B ends with nothing waiting, and a
// further round on either device sends nothing.
TEST_F(SyncTwoDevicesTest, ASyncThatPullsADeletionEndsWithNothingWaiting) {
  const std::string sid = call(a_, "create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kUser}}).value("id", "");
  ASSERT_FALSE(sid.empty());
  const std::vector<json> made = calls(a_, {{"create_item_sesion", {{"input", {{"sesion_id", sid}}}}}, {"trigger_sync", json::object()}});
  EXPECT_EQ(made.at(1).value("errors", -1), 0) << made.at(1).dump();
  EXPECT_EQ(call(b_, "trigger_sync").value("errors", -1), 0);

  const std::vector<json> deleted = calls(a_, {{"delete_sesion", {{"id", sid}}}, {"trigger_sync", json::object()}});
  EXPECT_EQ(deleted.at(1).value("errors", -1), 0) << deleted.at(1).dump();
  const json pulled = call(b_, "trigger_sync");
  EXPECT_EQ(pulled.value("errors", -1), 0) << pulled.dump();
  const json status = call(b_, "get_sync_status");
  EXPECT_EQ(status.value("indicator", ""), "idle") << status.dump();
  EXPECT_EQ(status.value("pending_count", -1), 0) << status.dump();
  EXPECT_EQ(device_rows(b_, "SELECT eliminado FROM sesion WHERE id = '" + sid + "'"), std::vector<std::string>{"1"});

  const size_t sent = server_.pushed().size();
  for (const HeadlessApp* app : {&a_, &b_}) {
    const json r = call(*app, "trigger_sync");
    EXPECT_EQ(r.value("errors", -1), 0) << r.dump();
    EXPECT_EQ(r.value("pushed", -1), 0) << r.dump();
  }
  EXPECT_EQ(server_.pushed().size(), sent);
}

// Another device's deletions of an expense and of a session reach the server each with a value
// its column cannot hold (an amount of 9000.5 cents, a duration beyond what the records read).
// Both devices still delete the rows, with the deletions' other values and their own value of
// that column, and end each sync without an error.
TEST_F(SyncTwoDevicesTest, APulledDeletionLandsThoughOneValueOfItsRowDoesNotFit) {
  const auto [g, al] = grupo_and_alumno(a_);
  const std::vector<json> made = calls(
      a_, {{"cuentas_crear_gasto", {{"usuarioId", kUser}, {"input", {{"grupo_id", g}, {"categoria", "sala"}, {"concepto", "Sala"},
                                                                    {"importe_centimos", 4000}, {"fecha", "2025-02-03"}, {"estado", "pagado"}}}}},
           {"create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kUser}}},
           {"trigger_sync", json::object()}});
  const std::string gasto = made.at(0).value("id", ""), sesion = made.at(1).value("id", "");
  ASSERT_FALSE(gasto.empty() || sesion.empty()) << made.at(0).dump();
  EXPECT_EQ(made.at(2).value("errors", -1), 0) << made.at(2).dump();
  EXPECT_EQ(call(b_, "trigger_sync").value("errors", -1), 0);

  const std::string at = utc_now_iso();
  const auto deleted_with = [&](const std::string& type, const std::string& id, json changes) {
    const auto stored = server_.entity(type, id);
    ASSERT_TRUE(stored) << type;
    json data = stored->data;
    data.update(changes);
    data["eliminado"] = true;
    data["eliminado_at"] = at;
    data["updated_at"] = at;
    server_.put(type, id, data, true);
  };
  deleted_with("gasto", gasto, {{"importe_centimos", 9000.5}, {"concepto", "Sala grande"}});
  deleted_with("sesion", sesion, {{"duracion_estimada_segundos", 3000000000LL}, {"titulo", "Clase corregida"}});

  for (const HeadlessApp* app : {&a_, &b_}) {
    for (int round = 0; round < 2; ++round) {
      const json r = call(*app, "trigger_sync");
      EXPECT_EQ(r.value("errors", -1), 0) << round << ": " << r.dump();
    }
    EXPECT_EQ(device_rows(*app, "SELECT importe_centimos, concepto, eliminado FROM gasto WHERE id = '" + gasto + "'"),
              std::vector<std::string>{"4000|Sala grande|1"});
    EXPECT_EQ(device_rows(*app, "SELECT duracion_estimada_segundos, titulo, eliminado, eliminado_at FROM sesion WHERE id = '" + sesion + "'"),
              std::vector<std::string>{"NULL|Clase corregida|1|" + at});
    const json status = call(*app, "get_sync_status");
    EXPECT_EQ(status.value("indicator", ""), "idle") << status.dump();
    EXPECT_EQ(status.value("last_error", json("?")), json()) << status.dump();
  }
}

// A deletes a collection with a subcollection, and a group with a course; the server holds the
// collection's and the group's deletions with their flags alone, as older builds sent them. B,
// which never held any of them, syncs: the deletions of the subcollection and the course, whose
// parents will never come, are not kept waiting, and each of B's syncs ends without an error.
TEST_F(SyncTwoDevicesTest, ADeletionWhoseParentNeverComesLeavesNoSyncInError) {
  const json top = call(a_, "create_coleccion", {{"input", {{"nombre", "Verano"}}}, {"usuarioId", kUser}});
  const std::string padre = top.value("id", "");
  ASSERT_FALSE(padre.empty()) << top.dump();
  const auto [g, al] = grupo_and_alumno(a_);
  const std::vector<json> made = calls(
      a_, {{"create_coleccion", {{"input", {{"nombre", "Julio"}, {"coleccion_padre_id", padre}}}, {"usuarioId", kUser}}},
           {"cuentas_crear_curso", {{"grupoId", g}, {"input", {{"nombre", "Curso"}, {"inicio", "2025-01-08"}, {"fin", "2025-06-25"},
                                                                {"frecuencia", "semanal"}, {"dia_semana", "miércoles"},
                                                                {"bloques", json::array()}, {"repartos", json::array()}}}}},
           {"trigger_sync", json::object()}});
  const std::string sub = made.at(0).value("id", ""), curso = made.at(1).value("id", "");
  ASSERT_FALSE(sub.empty() || curso.empty()) << made.at(0).dump() << made.at(1).dump();
  const std::vector<json> deleted = calls(a_, {{"delete_coleccion", {{"id", padre}}}, {"trigger_sync", json::object()}});
  EXPECT_EQ(deleted.at(1).value("errors", -1), 0) << deleted.at(1).dump();
  ASSERT_TRUE(server_.entity("coleccion", sub) && server_.entity("coleccion", sub)->eliminado);
  const std::string at = utc_now_iso();
  const json flags = {{"eliminado", true}, {"eliminado_at", at}};
  server_.put("coleccion", padre, flags, true);
  auto course = server_.entity("grupo_curso", curso);
  ASSERT_TRUE(course);
  course->data["eliminado"] = true;
  course->data["eliminado_at"] = at;
  server_.put("grupo_curso", curso, course->data, true);
  server_.put("grupo", g, flags, true);

  for (int round = 0; round < 2; ++round) {
    const json r = call(b_, "trigger_sync");
    EXPECT_EQ(r.value("errors", -1), 0) << round << ": " << r.dump();
    const json status = call(b_, "get_sync_status");
    EXPECT_EQ(status.value("indicator", ""), "idle") << round << ": " << status.dump();
    EXPECT_EQ(status.value("last_error", json("?")), json()) << round << ": " << status.dump();
  }
  EXPECT_EQ(device_rows(b_, "SELECT id FROM coleccion WHERE eliminado = 0"), std::vector<std::string>{});
  EXPECT_EQ(device_rows(b_, "SELECT id FROM grupo_curso WHERE eliminado = 0"), std::vector<std::string>{});
}

// A student's e-mail set on two devices whose clocks disagree, the earlier edit sent after the
// later one or the later one made where the earlier one never arrived: each device stamps its
// changes in the server's time, measured on the sync's replies at one start and kept for the
// next, so the user's latest edit wins on both devices and the server whatever a device's clock
// says. A write made before the device could measure (its clock then 5 minutes ahead) is not
// undone by the edit made once its clock was put back: that edit stamps just above the time the
// row holds. Where the server tells no time, a device keeps its own clock, and an edit made after
// the row arrived still stamps above the time it holds. Between the steps the server's clock
// moves a minute on, far beyond what a Date's whole second leaves unknown; a device follows it
// once it measures again.
TEST(SyncClocksTest, TheUsersLatestEditWinsWhateverADevicesClockSays) {
  constexpr int64_t kHour = 3600, kYears5 = 5 * 365 * 86400;
  constexpr int A = 0, B = 1;
  enum class Does { Create, Sync, Edit, EditAndSync };
  struct Step {
    int device;
    int64_t ahead;  // seconds the device's clock runs ahead of the server's
    Does does;
    std::string email = {};
  };
  struct Case {
    std::string name;
    bool server_tells_time;
    std::vector<Step> steps;
    std::string latest;  // the e-mail every device and the server end with
  };
  using enum Does;
  const auto ahead_then_later_elsewhere = [&](int64_t ahead) {
    return std::vector<Step>{{B, 0, Create}, {A, ahead, Sync}, {A, ahead, Edit, "a@x.org"}, {B, 0, Sync},
                             {B, 0, EditAndSync, "b@x.org"}};
  };
  const std::vector<Case> cases = {
      {"three hours ahead", true, ahead_then_later_elsewhere(3 * kHour), "b@x.org"},
      {"five years ahead", true, ahead_then_later_elsewhere(kYears5), "b@x.org"},
      {"three hours behind, editing last", true,
       {{B, 0, Create}, {B, 0, Edit, "b@x.org"}, {A, -3 * kHour, Sync}, {A, -3 * kHour, EditAndSync, "a@x.org"}},
       "a@x.org"},
      {"put back five minutes after writing", true, {{A, 300, Create}, {A, 0, EditAndSync, "c@x.org"}}, "c@x.org"},
      {"three hours ahead, the server tells no time", false,
       {{B, 0, Create}, {A, 3 * kHour, Sync}, {A, 3 * kHour, EditAndSync, "a@x.org"}, {B, 0, Sync},
        {B, 0, EditAndSync, "b@x.org"}},
       "b@x.org"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeSyncServer server;
    server.keep_last_write_by_time();
    server.http().set_tells_time(k.server_tells_time);
    std::array<HeadlessApp, 2> device;
    for (HeadlessApp& d : device) d.sign_in(kUser);
    std::array<int64_t, 2> ahead{0, 0};
    int64_t server_ahead = 0;
    const auto run = [&](int d, const std::vector<std::pair<std::string, json>>& commands) {
      return device_calls(device[d],
                          {{"MARVOLT_TEST_SERVER_URL", server.http().origin()},
                           {"MARVOLT_TEST_CLOCK_AHEAD", std::to_string(ahead[d] + server_ahead)}},
                          commands);
    };
    const std::pair<std::string, json> sync{"trigger_sync", json::object()};
    const auto synced = [&](int d) {
      const json r = run(d, {sync}).at(0);
      EXPECT_EQ(r.value("errors", -1), 0) << (d == A ? "A: " : "B: ") << r.dump();
    };
    std::string alumno;
    for (const Step& step : k.steps) {
      server_ahead += 60;
      server.http().set_clock_ahead(std::chrono::seconds(server_ahead));
      ahead[step.device] = step.ahead;
      if (step.does == Create) {
        const json input = json::array({"Ana", nullptr, nullptr, nullptr, nullptr, nullptr});
        alumno = run(step.device, {{"create_alumno", {{"usuarioId", kUser}, {"input", input}}}}).at(0).value("id", "");
        synced(step.device);
      } else if (step.does == Sync) {
        synced(step.device);
      } else {
        run(step.device, {{"update_alumno", {{"id", alumno}, {"input", {{"email", step.email}}}}}});
        if (step.does == EditAndSync) synced(step.device);
      }
    }
    ASSERT_FALSE(alumno.empty());
    for (int d : {A, B}) synced(d);
    for (int d : {A, B}) {
      const json status = run(d, {{"get_sync_status", json::object()}}).at(0);
      EXPECT_EQ(status.value("indicator", ""), "idle") << status.dump();
      EXPECT_EQ(status.value("pending_count", -1), 0) << status.dump();
    }
    const auto stored = server.entity("alumno", alumno);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data.value("email", json()), json(k.latest));
    for (int d : {A, B})
      EXPECT_EQ(device_rows(device[d], "SELECT email FROM alumno WHERE id = '" + alumno + "'"),
                std::vector<std::string>{k.latest})
          << (d == A ? "A" : "B");
    // The time the server holds: within the steps' minutes of its own where it tells the time;
    // the ahead device's own, and the edit's just above it, where it does not.
    const auto held = parse_iso_instant(stored->updated_at);
    ASSERT_TRUE(held) << stored->updated_at;
    const auto server_now = std::chrono::system_clock::now() + std::chrono::seconds(server_ahead);
    if (k.server_tells_time)
      EXPECT_LT(*held, server_now + std::chrono::minutes(6)) << stored->updated_at;
    else
      EXPECT_GT(*held, server_now + std::chrono::hours(2)) << stored->updated_at;
  }
}

// The session's stored columns on a device, as "titulo|descripcion|duracion".
std::string sesion_columns_on(const HeadlessApp& app, const std::string& sid) {
  const std::vector<std::string> rows = device_rows(
      app, fmt::format("SELECT titulo, descripcion, duracion_estimada_segundos FROM sesion WHERE id = '{}'", sid));
  return rows.empty() ? std::string("none") : rows.front();
}

// A duration beyond the 32 bits a session's duration takes here: a copy that carries it cannot be
// held, and is set aside.
constexpr int64_t kDurationBeyondReach = int64_t{1} << 40;

// B renames a session, and its copy on the server carries a value A cannot hold, so A sets it
// aside. The user on A then edits the session's description: A's push goes out on B's copy, so
// the server keeps B's title and its duration beside A's description, A shows B's title, and the
// copy stays set aside (the status names it) with nothing left to send.
TEST_F(SyncTwoDevicesTest, AnEditOfARowWhoseNewerCopyIsSetAsideKeepsTheOtherDevicesChange) {
  const std::string sid = call(a_, "create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kUser}}).value("id", "");
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(call(a_, "trigger_sync").value("errors", -1), 0);
  EXPECT_EQ(call(b_, "trigger_sync").value("errors", -1), 0);
  const std::vector<json> renamed =
      calls(b_, {{"update_sesion", {{"id", sid}, {"input", {{"titulo", "Clase del lunes"}}}}}, {"trigger_sync", json::object()}});
  EXPECT_EQ(renamed.at(1).value("errors", -1), 0) << renamed.at(1).dump();
  const auto on_server = server_.entity("sesion", sid);
  ASSERT_TRUE(on_server);
  json copy = on_server->data;
  copy["duracion_estimada_segundos"] = kDurationBeyondReach;
  server_.put("sesion", sid, copy);

  const json pulled = call(a_, "trigger_sync");
  EXPECT_EQ(pulled.value("errors", -1), 1) << pulled.dump();
  EXPECT_EQ(sesion_columns_on(a_, sid), "Clase|NULL|NULL");

  const std::vector<json> edited = calls(a_, {{"update_sesion", {{"id", sid}, {"input", {{"descripcion", "Notas"}}}}},
                                              {"trigger_sync", json::object()}});
  EXPECT_EQ(edited.at(1).value("pushed", -1), 1) << edited.at(1).dump();
  const json again = call(a_, "trigger_sync");
  EXPECT_EQ(again.value("pushed", -1), 0) << "nothing is left to send: " << again.dump();
  const auto stored = server_.entity("sesion", sid);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data.value("titulo", ""), "Clase del lunes") << stored->data.dump();
  EXPECT_EQ(stored->data.value("descripcion", ""), "Notas") << stored->data.dump();
  EXPECT_EQ(stored->data.value("duracion_estimada_segundos", json()), json(kDurationBeyondReach)) << stored->data.dump();
  EXPECT_EQ(sesion_columns_on(a_, sid), "Clase del lunes|Notas|NULL");
  const std::vector<json> after = calls(a_, {{"get_sync_status", json::object()}, {"get_sync_conflicts", json::object()}});
  const json& status = after.at(0);
  EXPECT_EQ(status.value("pending_count", -1), 0) << status.dump();
  EXPECT_EQ(status.value("indicator", ""), "error") << status.dump();
  EXPECT_NE(status.value("last_error", json("")).dump().find(sid), std::string::npos) << status.dump();
  EXPECT_EQ(after.at(1), json::array());
}

// A's edit of a session meets a conflict whose server copy (B's rename) carries a value A cannot
// hold: the copy is set aside as a pulled one is and the chunk goes on, so A's other edit of the
// chunk reaches the server in the same sync and nothing of A's waits failed. A's next edit of the
// session goes out on B's copy.
TEST_F(SyncTwoDevicesTest, APushConflictWhoseServerCopyDoesNotFitIsSetAsideAndTheChunkGoesOn) {
  const std::vector<json> made = calls(a_, {{"create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kUser}}},
                                            {"create_sesion", {{"input", {{"titulo", "Otra"}}}, {"usuarioId", kUser}}},
                                            {"trigger_sync", json::object()}});
  const std::string sid = made.at(0).value("id", ""), other = made.at(1).value("id", "");
  ASSERT_FALSE(sid.empty() || other.empty());
  EXPECT_EQ(call(b_, "trigger_sync").value("errors", -1), 0);
  EXPECT_EQ(calls(b_, {{"update_sesion", {{"id", sid}, {"input", {{"titulo", "Clase del lunes"}}}}}, {"trigger_sync", json::object()}})
                .at(1)
                .value("errors", -1),
            0);
  json copy = server_.entity("sesion", sid)->data;
  copy["duracion_estimada_segundos"] = kDurationBeyondReach;
  server_.script_push("sesion", sid, PushScript::conflict(copy));

  const std::vector<json> synced = calls(a_, {{"update_sesion", {{"id", sid}, {"input", {{"descripcion", "Notas 1"}}}}},
                                              {"update_sesion", {{"id", other}, {"input", {{"titulo", "Otra del martes"}}}}},
                                              {"trigger_sync", json::object()}});
  const json& result = synced.at(2);
  EXPECT_EQ(result.value("conflicts", -1), 1) << result.dump();
  EXPECT_EQ(result.value("pushed", -1), 1) << result.dump();
  EXPECT_EQ(server_.entity("sesion", other)->data.value("titulo", ""), "Otra del martes");
  const std::vector<json> after = calls(a_, {{"get_sync_status", json::object()}, {"get_sync_conflicts", json::object()}});
  EXPECT_EQ(after.at(0).value("pending_count", -1), 0) << after.at(0).dump();
  EXPECT_NE(after.at(0).value("last_error", json("")).dump().find(sid), std::string::npos) << after.at(0).dump();
  ASSERT_EQ(after.at(1).size(), 1u) << after.at(1).dump();
  EXPECT_EQ(after.at(1)[0].value("entity_id", ""), sid);
  EXPECT_EQ(sesion_columns_on(a_, sid), "Clase|Notas 1|NULL");

  const std::vector<json> again =
      calls(a_, {{"update_sesion", {{"id", sid}, {"input", {{"descripcion", "Notas 2"}}}}}, {"trigger_sync", json::object()}});
  EXPECT_EQ(again.at(1).value("pushed", -1), 1) << again.at(1).dump();
  const auto stored = server_.entity("sesion", sid);
  EXPECT_EQ(stored->data.value("titulo", ""), "Clase del lunes") << stored->data.dump();
  EXPECT_EQ(stored->data.value("descripcion", ""), "Notas 2") << stored->data.dump();
  EXPECT_EQ(stored->data.value("duracion_estimada_segundos", json()), json(kDurationBeyondReach)) << stored->data.dump();
  EXPECT_EQ(sesion_columns_on(a_, sid), "Clase del lunes|Notas 2|NULL");
}

// Two sessions given covers of the largest size the commands take, then edited: the row pushed
// carries the cover's address and not its bytes (some 21 MB each, written as numbers), so both
// devices read every pull whole. B holds both sessions with the address to show the cover from,
// and A keeps the bytes it uploaded when its rows come back without them.
TEST_F(SyncTwoDevicesTest, SessionCoversOfTheLargestSizeStopNoPull) {
  const std::vector<json> made = calls(a_, {{"create_sesion", {{"input", {{"titulo", "Agua"}}}, {"usuarioId", kUser}}},
                                            {"create_sesion", {{"input", {{"titulo", "Fuego"}}}, {"usuarioId", kUser}}}});
  const std::string cover = base64_encode(largest_cover());
  std::vector<std::string> ids;
  std::vector<std::pair<std::string, json>> uploads, edits;
  for (const json& sesion : made) {
    const std::string id = sesion.value("id", "");
    ASSERT_FALSE(id.empty()) << sesion.dump();
    ids.push_back(id);
    server_.http().route("POST", "/api/sesiones/" + id + "/image",
                         {Reply::json(200, json{{"imagen_url", "https://media.marvolt.app/" + id + ".png"}}.dump())});
    uploads.push_back({"upload_sesion_imagen_from_base64", {{"sesionId", id}, {"dataBase64", cover}, {"extension", "png"}}});
    edits.push_back({"update_sesion", {{"id", id}, {"input", {{"descripcion", "Con portada"}}}}});
  }
  // The uploads run beside the host's other commands: the edits wait for them.
  calls(a_, uploads);
  edits.push_back({"trigger_sync", json::object()});
  const std::vector<json> on_a = calls(a_, edits);
  EXPECT_EQ(on_a.back().value("errors", -1), 0) << on_a.back().dump();
  for (const std::string& id : ids) {
    const auto stored = server_.entity("sesion", id);
    ASSERT_TRUE(stored) << id;
    EXPECT_FALSE(stored->data.contains("imagen")) << id;
    EXPECT_EQ(stored->data.value("imagen_url", ""), "https://media.marvolt.app/" + id + ".png");
  }

  const json pulled = call(b_, "trigger_sync");
  EXPECT_EQ(pulled.value("errors", -1), 0) << pulled.dump();
  const std::vector<json> on_b = calls(b_, {{"get_sesion", {{"id", ids[0]}}}, {"get_sesion", {{"id", ids[1]}}}});
  for (size_t i = 0; i < ids.size(); ++i) {
    const json& sesion = on_b.at(i)["sesion"];
    EXPECT_EQ(sesion.value("imagen_url", ""), "https://media.marvolt.app/" + ids[i] + ".png") << sesion.dump();
    EXPECT_EQ(sesion.value("descripcion", ""), "Con portada");
  }
  for (const HeadlessApp* app : {&a_, &b_}) {
    const json again = call(*app, "trigger_sync");
    EXPECT_EQ(again.value("errors", -1), 0) << again.dump();
  }
  for (const std::string& id : ids)
    EXPECT_EQ(device_rows(a_, fmt::format("SELECT length(imagen), imagen_url FROM sesion WHERE id = '{}'", id)),
              std::vector<std::string>{"5242880|https://media.marvolt.app/" + id + ".png"});
}

// Rows that older builds pushed with their covers' bytes still come back: a reply of every type
// too large to read is asked for again type by type, each with a larger bound, and every type
// arrives. A type too large to read even alone fails alone: it is counted and named, its watermark
// stays, and every other type arrives.
TEST_F(SyncTwoDevicesTest, APullTooLargeForOneReplyArrivesTypeByType) {
  // Two sessions with covers of the largest size, queued as an older build queued them.
  const auto [grupo, alumno] = grupo_and_alumno(a_);
  const std::vector<json> made = calls(a_, {{"create_sesion", {{"input", {{"titulo", "Agua"}}}, {"usuarioId", kUser}}},
                                            {"create_sesion", {{"input", {{"titulo", "Fuego"}}}, {"usuarioId", kUser}}}});
  const std::string cover = largest_cover();
  const json bytes(std::vector<uint8_t>(cover.begin(), cover.end()));
  std::vector<std::pair<std::string, json>> queued;
  for (json sesion : made) {
    sesion["imagen"] = bytes;
    queued.push_back({"enqueue_sync", {{"entityType", "sesion"}, {"entityId", sesion.value("id", "")},
                                       {"operation", "actualizar"}, {"data", sesion}}});
  }
  queued.push_back({"trigger_sync", json::object()});
  const json first = calls(a_, queued).back();
  EXPECT_EQ(first.value("errors", -1), 0) << first.dump();

  const json pulled = call(b_, "trigger_sync");
  EXPECT_EQ(pulled.value("errors", -1), 0) << pulled.dump();
  EXPECT_EQ(device_rows(b_, "SELECT titulo, length(imagen) FROM sesion ORDER BY titulo"),
            (std::vector<std::string>{"Agua|5242880", "Fuego|5242880"}));
  EXPECT_TRUE(live_on(b_, "grupo", grupo));
  EXPECT_TRUE(live_on(b_, "alumno", alumno));
  const std::vector<std::string> mark = device_rows(b_, "SELECT valor FROM configuracion_local WHERE clave = 'sync_watermark.sesion'");

  // Three sessions whose notes together outgrow what one type may take, and a student beside them.
  const std::string notes(22u << 20, 'n');
  std::vector<std::pair<std::string, json>> large;
  for (const char* titulo : {"Uno", "Dos", "Tres"})
    large.push_back({"create_sesion", {{"input", {{"titulo", titulo}}}, {"usuarioId", kUser}}});
  large.push_back({"create_alumno", {{"usuarioId", kUser}, {"input", json::array({"Luz", nullptr, nullptr, nullptr, nullptr, nullptr})}}});
  const std::vector<json> more = calls(a_, large);
  std::vector<std::pair<std::string, json>> notes_edits;
  for (size_t i = 0; i < 3; ++i)
    notes_edits.push_back({"update_sesion", {{"id", more.at(i).value("id", "")}, {"input", {{"notas_generales", notes}}}}});
  notes_edits.push_back({"trigger_sync", json::object()});
  // A holds the sessions already: only their bucket fails.
  const json pushed = calls(a_, notes_edits).back();
  EXPECT_EQ(pushed.value("errors", -1), 1) << pushed.dump();
  EXPECT_TRUE(server_.entity("alumno", more.at(3).value("id", "")));

  // B counts the bucket, and the three sessions' owner rows, set aside until their sessions come.
  const json partly = call(b_, "trigger_sync");
  EXPECT_EQ(partly.value("errors", -1), 4) << partly.dump();
  EXPECT_TRUE(live_on(b_, "alumno", more.at(3).value("id", "")));
  EXPECT_EQ(device_rows(b_, "SELECT COUNT(*) FROM sesion"), std::vector<std::string>{"2"});
  EXPECT_EQ(device_rows(b_, "SELECT valor FROM configuracion_local WHERE clave = 'sync_watermark.sesion'"), mark);
  EXPECT_EQ(times_logged(b_, "Sync pull bucket too large to read"), 1u);
}

// A row another device wrote that this one cannot hold is logged once, when it is set aside: the
// syncs after it try it again without a log line or an error, and the status still names it.
TEST_F(SyncTwoDevicesTest, ARowSetAsideIsLoggedOnceAndStillNamed) {
  // A's front end queues a student without a name, which no device can store.
  calls(a_, {{"enqueue_sync", {{"entityType", "alumno"}, {"entityId", "al-sin-nombre"}, {"operation", "crear"},
                               {"data", {{"usuario_id", kUser}, {"created_at", "2025-01-01T00:00:00.000Z"},
                                         {"updated_at", "2025-01-01T00:00:00.000Z"}}}}},
             {"trigger_sync", json::object()}});
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    const std::vector<json> on_b = calls(b_, {{"trigger_sync", json::object()}});
    EXPECT_EQ(on_b.at(0).value("errors", -1), cycle == 0 ? 1 : 0) << on_b.at(0).dump();
    EXPECT_EQ(times_logged(b_, "Sync pull apply failed"), 1u);
    const json status = call(b_, "get_sync_status");
    EXPECT_EQ(status.value("indicator", ""), "error") << status.dump();
    EXPECT_NE(status.value("last_error", "").find("alumno al-sin-nombre"), std::string::npos) << status.dump();
  }
}

TEST_F(SyncTwoDevicesTest, ConflictCommandsThroughTheHost) {
  const HeadlessRun run = a_.run({request(1, "dismiss_sync_conflict", {{"conflictId", "none"}}),
                                  request(2, "dismiss_sync_conflict"), request(3, "get_sync_conflicts")},
                                 env());
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply(1), json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(run.reply(2).value("error", json()),
            "invalid args `conflictId` for command `dismiss_sync_conflict`: command dismiss_sync_conflict missing "
            "required key conflictId");
  EXPECT_EQ(run.reply(3).value("ok", json()), json::array());
}

}  // namespace
}  // namespace marvolt::testing
