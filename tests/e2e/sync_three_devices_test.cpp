// Three devices of one user against a server that keeps the last write by time, each a real
// headless host with its own data directory and a clock of its own: whatever order their edits,
// deletions and restores reach the server in, every device ends with the server's rows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fake_sync_server.hpp"
#include "support/device_runs.hpp"
#include "support/headless.hpp"

namespace marvolt::testing {
namespace {

constexpr const char* kOwner = "22222222-2222-4222-8222-222222222222";

// The n-th minute of the test's morning: the time a device's rows and outbox read in that run.
std::string minute(int n) { return fmt::format("2025-03-10T10:{:02}:00.000Z", n); }

class SyncDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.keep_last_write_by_time();
    for (HeadlessApp* device : {&a_, &b_, &c_}) device->sign_in(kOwner);
  }

  // Commands through one start of the device's program, with its clock at the minute given.
  std::vector<json> calls(const HeadlessApp& device, int at,
                          const std::vector<std::pair<std::string, json>>& commands) {
    return device_calls(device, {{"MARVOLT_TEST_SERVER_URL", server_.http().origin()}, {"MARVOLT_TEST_NOW", minute(at)}},
                        commands);
  }
  json call(const HeadlessApp& device, int at, const std::string& cmd, const json& args = json::object()) {
    return calls(device, at, {{cmd, args}}).at(0);
  }
  // A sync whose every step succeeds.
  json synced(const HeadlessApp& device, int at) {
    const json r = call(device, at, "trigger_sync");
    EXPECT_EQ(r.value("errors", -1), 0) << "at minute " << at << ": " << r.dump();
    return r;
  }
  static std::pair<std::string, json> sync() { return {"trigger_sync", json::object()}; }

  std::vector<std::string> rows(const HeadlessApp& device, const std::string& sql) { return device_rows(device, sql); }

  // A syncs at the minute given, B and C at the next, then every device twice more.
  void sync_in_turn_from(int at) {
    synced(a_, at);
    synced(b_, at + 1);
    synced(c_, at + 1);
    for (int round : {at + 2, at + 3})
      for (const HeadlessApp* device : {&a_, &b_, &c_}) synced(*device, round);
  }

  // On every device: no row of `live_children` left, the parent held deleted, and nothing left to
  // send nor any error to show.
  void expect_gone_with_parent(const std::string& live_children, const std::string& parent_table,
                               const std::string& parent_id, int at) {
    for (const HeadlessApp* device : {&a_, &b_, &c_}) {
      EXPECT_EQ(rows(*device, live_children), std::vector<std::string>{});
      EXPECT_EQ(rows(*device, "SELECT eliminado FROM " + parent_table + " WHERE id = '" + parent_id + "'"),
                std::vector<std::string>{"1"});
      const json status = call(*device, at, "get_sync_status");
      EXPECT_EQ(status.value("indicator", ""), "idle") << status.dump();
      EXPECT_EQ(status.value("pending_count", -1), 0) << status.dump();
      EXPECT_EQ(status.value("last_error", json("?")), json()) << status.dump();
    }
  }

  // A group with one student, made on A and synced.
  std::pair<std::string, std::string> grupo_with_alumno(int at) {
    const std::vector<json> made =
        calls(a_, at, {{"create_grupo", {{"usuarioId", kOwner}, {"input", {{"nombre", "Martes"}, {"nivel_id", 1}, {"tipo", "regular"}}}}},
                       {"create_alumno", {{"usuarioId", kOwner}, {"input", json::array({"Eva", nullptr, nullptr, nullptr, nullptr, nullptr})}}},
                       sync()});
    EXPECT_EQ(made.at(2).value("errors", -1), 0) << made.at(2).dump();
    return {made.at(0).value("id", ""), made.at(1).value("id", "")};
  }

  FakeSyncServer server_;
  HeadlessApp a_, b_, c_;
};

// B corrects a payment and deletes it before it syncs; A, which pulls the deletion, holds the
// corrected payment deleted, and restoring it there brings back the correction on every device.
// The same holds of an item whose playback B changed before deleting it.
TEST_F(SyncDevicesTest, ADeletedRowHoldsItsLastValuesOnEveryDevice) {
  const auto [grupo, alumno] = grupo_with_alumno(1);
  const json made = calls(a_, 2, {{"cuentas_crear_cobro", {{"input", {{"alumno_id", alumno}, {"grupo_id", grupo},
                                                                       {"importe_centimos", 1500}, {"fecha", "2025-03-10"}}}}},
                                  sync()}).at(0);
  const std::string cobro = made["cobro"].value("id", "");
  ASSERT_FALSE(cobro.empty()) << made.dump();
  synced(b_, 3);
  calls(b_, 4, {{"cuentas_actualizar_cobro", {{"id", cobro}, {"input", {{"alumno_id", alumno}, {"grupo_id", grupo},
                                                                        {"importe_centimos", 2900}, {"fecha", "2025-03-10"}}}}},
                {"cuentas_borrar_cobro", {{"id", cobro}}}, sync()});
  synced(a_, 5);
  const std::string payment = "SELECT importe_centimos, eliminado FROM registro_pago WHERE id = '" + cobro + "'";
  EXPECT_EQ(rows(a_, payment), std::vector<std::string>{"2900|1"});

  calls(a_, 6, {{"cuentas_restaurar_cobro", {{"id", cobro}}}, sync()});
  synced(b_, 7);
  const auto stored = server_.entity("registro_pago", cobro);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->eliminado);
  EXPECT_EQ(stored->data.value("importe_centimos", 0), 2900) << stored->data.dump();
  for (const HeadlessApp* device : {&a_, &b_}) EXPECT_EQ(rows(*device, payment), std::vector<std::string>{"2900|0"});

  const std::string sesion =
      call(a_, 8, "create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kOwner}}).value("id", "");
  const std::string item = calls(a_, 8, {{"create_item_sesion", {{"input", {{"sesion_id", sesion}}}}}, sync()}).at(0).value("id", "");
  ASSERT_FALSE(sesion.empty() || item.empty());
  synced(b_, 9);
  const json playback = {{"marcador_inicio_seg", 4.0}, {"marcador_fin_seg", 60.0}, {"fade_in_activo", true},
                         {"fade_in_segundos", 3.5}, {"fade_out_activo", true}, {"fade_out_segundos", 2.0},
                         {"bucle_activo", false}, {"bucle_repeticiones", nullptr}, {"bucle_fades_entre_rep", false},
                         {"demora_segundos", 1.0}, {"bucle_demora_entre_segundos", 0.0}, {"cambios_numero", 0},
                         {"cambios_volumen", nullptr}, {"cambios_duracion_segundos", nullptr}};
  calls(b_, 10, {{"update_item_audio", {{"itemId", item}, {"sesionId", sesion}, {"input", playback}}},
                 {"delete_item_sesion", {{"itemId", item}, {"sesionId", sesion}}}, sync()});
  synced(a_, 11);
  const std::string whole_item = "SELECT * FROM item_sesion WHERE id = '" + item + "'";
  const auto on_b = rows(b_, whole_item);
  ASSERT_EQ(on_b.size(), 1u);
  EXPECT_EQ(rows(a_, whole_item), on_b);
  EXPECT_EQ(rows(a_, "SELECT fade_in_segundos, marcador_inicio_seg, eliminado FROM item_sesion WHERE id = '" + item + "'"),
            std::vector<std::string>{"3.5|4|1"});
}

// C deletes and restores an expense while offline; B deletes it later and syncs first: the server
// keeps B's deletion and answers C's restore as a conflict with no copy. C ends with the deletion
// in that same sync, as A and B do, and stays so. (A restore C made after it held B's deletion
// would be the later write, whatever C's clock said: it stamps above the time the row holds.)
TEST_F(SyncDevicesTest, ARestoreThatLosesToANewerDeletionEndsDeletedOnItsDevice) {
  const auto [grupo, alumno] = grupo_with_alumno(1);
  const json gasto = calls(a_, 2, {{"cuentas_crear_gasto", {{"usuarioId", kOwner}, {"input", {{"grupo_id", grupo}, {"categoria", "sala"},
                                                                                           {"concepto", "Sala"}, {"importe_centimos", 4000},
                                                                                           {"fecha", "2025-03-10"}, {"estado", "pagado"}}}}},
                                   sync()}).at(0);
  const std::string id = gasto.value("id", "");
  ASSERT_FALSE(id.empty()) << gasto.dump();
  synced(b_, 3);
  synced(c_, 3);
  calls(c_, 3, {{"cuentas_borrar_gasto", {{"id", id}}}});
  calls(c_, 4, {{"cuentas_restaurar_gasto", {{"id", id}}}});
  calls(b_, 5, {{"cuentas_borrar_gasto", {{"id", id}}}, sync()});
  const std::vector<json> restored = calls(c_, 6, {sync()});
  EXPECT_EQ(restored.at(0).value("conflicts", -1), 1) << restored.at(0).dump();
  EXPECT_EQ(restored.at(0).value("errors", -1), 0) << restored.at(0).dump();
  const json again = synced(c_, 7);
  synced(a_, 7);
  ASSERT_TRUE(server_.entity("gasto", id));
  EXPECT_TRUE(server_.entity("gasto", id)->eliminado);
  const std::string row = "SELECT importe_centimos, eliminado FROM gasto WHERE id = '" + id + "'";
  for (const HeadlessApp* device : {&a_, &b_, &c_}) EXPECT_EQ(rows(*device, row), std::vector<std::string>{"4000|1"});
  const json status = call(c_, 8, "get_sync_status");
  EXPECT_EQ(status.value("pending_count", -1), 0) << status.dump();
  EXPECT_EQ(status.value("indicator", ""), "idle") << status.dump();
}

// A adds an item to a session while B deletes the session; C has never held the session. Once
// they have synced, the item is deleted on every device and on the server (A's own copy with it,
// B's pulled copy too), no device holds a live item under the deleted session, and C syncs
// without an error and ends idle.
TEST_F(SyncDevicesTest, AnItemAddedWhileItsSessionIsDeletedElsewhereGoesWithIt) {
  const std::string sesion =
      call(a_, 1, "create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kOwner}}).value("id", "");
  ASSERT_FALSE(sesion.empty());
  const json first = calls(a_, 1, {{"create_item_sesion", {{"input", {{"sesion_id", sesion}}}}}, sync()}).at(0);
  synced(b_, 2);
  const std::string added = call(a_, 3, "create_item_sesion", {{"input", {{"sesion_id", sesion}}}}).value("id", "");
  ASSERT_FALSE(added.empty());
  calls(b_, 4, {{"delete_sesion", {{"id", sesion}}}, sync()});
  sync_in_turn_from(5);

  const auto stored = server_.entity("item_sesion", added);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->eliminado) << ::testing::PrintToString(stored->operations);
  EXPECT_TRUE(server_.entity("item_sesion", first.value("id", ""))->eliminado);
  EXPECT_TRUE(server_.entity("sesion", sesion)->eliminado);
  expect_gone_with_parent("SELECT id FROM item_sesion WHERE sesion_id = '" + sesion + "' AND eliminado = 0", "sesion",
                          sesion, 9);
}

// A files a session into a collection while B deletes the collection; C has never held the
// collection. Once they have synced, the link is deleted on the server and A's own copy with it,
// no device holds a live link under the deleted collection, and C syncs without an error and
// ends idle.
TEST_F(SyncDevicesTest, ASessionFiledWhileItsCollectionIsDeletedElsewhereLeavesIt) {
  const std::vector<json> made =
      calls(a_, 1, {{"create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kOwner}}},
                    {"create_coleccion", {{"input", {{"nombre", "Verano"}}}, {"usuarioId", kOwner}}}, sync()});
  const std::string sesion = made.at(0).value("id", ""), coleccion = made.at(1).value("id", "");
  ASSERT_FALSE(sesion.empty() || coleccion.empty()) << made.at(1).dump();
  synced(b_, 2);
  call(a_, 3, "add_sesion_to_coleccion", {{"coleccionId", coleccion}, {"sesionId", sesion}});
  calls(b_, 4, {{"delete_coleccion", {{"id", coleccion}}}, sync()});
  sync_in_turn_from(5);

  const auto link = server_.entity("coleccion_sesion", coleccion + ":" + sesion);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->eliminado) << ::testing::PrintToString(link->operations);
  EXPECT_TRUE(server_.entity("coleccion", coleccion)->eliminado);
  EXPECT_EQ(rows(a_, "SELECT eliminado FROM coleccion_sesion WHERE coleccion_id = '" + coleccion + "'"),
            std::vector<std::string>{"1"});
  expect_gone_with_parent(
      "SELECT sesion_id FROM coleccion_sesion WHERE coleccion_id = '" + coleccion + "' AND eliminado = 0", "coleccion",
      coleccion, 9);
}

// A and B each add the same student to the same group and the same meeting to a course (its id
// comes from the course and the date) before either syncs. Once synced, both hold the same row
// of each, creation time included.
TEST_F(SyncDevicesTest, AMembershipAndAMeetingMadeOnTwoDevicesEndTheSameOnBoth) {
  const auto [grupo, alumno] = grupo_with_alumno(1);
  const json curso = calls(a_, 1, {{"cuentas_crear_curso", {{"grupoId", grupo}, {"input", {{"nombre", "Curso"}, {"inicio", "2025-01-08"},
                                                                                            {"fin", "2025-06-25"}, {"frecuencia", "semanal"},
                                                                                            {"dia_semana", "miércoles"}, {"bloques", json::array()},
                                                                                            {"repartos", json::array()}}}}},
                                   sync()}).at(0);
  const std::string curso_id = curso.value("id", "");
  ASSERT_FALSE(curso_id.empty()) << curso.dump();
  synced(b_, 2);
  int at = 3;
  for (const HeadlessApp* device : {&a_, &b_})
    calls(*device, at++, {{"add_alumno_to_grupo", {{"grupoId", grupo}, {"alumnoId", alumno}}},
                          {"cuentas_anadir_encuentro", {{"cursoId", curso_id}, {"fecha", "2025-03-12"}}}});
  for (int round = 0; round < 2; ++round)
    for (const HeadlessApp* device : {&a_, &b_}) synced(*device, at++);

  const std::string membership =
      "SELECT * FROM grupo_alumno WHERE grupo_id = '" + grupo + "' AND alumno_id = '" + alumno + "'";
  const std::string meeting = "SELECT * FROM grupo_encuentro WHERE curso_id = '" + curso_id + "' AND fecha = '2025-03-12'";
  for (const std::string& sql : {membership, meeting}) {
    SCOPED_TRACE(sql);
    const auto on_a = rows(a_, sql);
    ASSERT_EQ(on_a.size(), 1u);
    EXPECT_EQ(rows(b_, sql), on_a);
  }
  const auto stored = server_.entity("grupo_alumno", grupo + ":" + alumno);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data.value("created_at", ""), minute(4)) << stored->data.dump();
}

// A and B both mark one session as a favourite before either syncs, in either order. The two
// marks are one row, and once both have synced twice, both devices and the server hold that
// one row as the later mark made it, and both end idle.
TEST_F(SyncDevicesTest, ASessionMarkedAFavouriteOnTwoDevicesBeforeTheyMeetIsOneMark) {
  struct Case {
    const HeadlessApp* first;
    const HeadlessApp* later;
  };
  int at = 0;
  for (const Case& k : {Case{&b_, &a_}, Case{&a_, &b_}}) {
    SCOPED_TRACE(k.first == &a_ ? "A marks first" : "B marks first");
    const std::string sesion =
        calls(a_, ++at, {{"create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kOwner}}}, sync()}).at(0).value("id", "");
    ASSERT_FALSE(sesion.empty());
    synced(b_, ++at);
    const json mark = {{"usuarioId", kOwner}, {"sesionId", sesion}};
    EXPECT_EQ(call(*k.first, ++at, "toggle_sesion_favorita", mark), json(true));
    const int latest = ++at;
    EXPECT_EQ(call(*k.later, latest, "toggle_sesion_favorita", mark), json(true));
    ++at;
    for (int round = 0; round < 2; ++round)
      for (const HeadlessApp* device : {&b_, &a_}) synced(*device, at);

    const std::string marks =
        "SELECT id, eliminado, created_at, updated_at FROM sesion_favorita WHERE sesion_id = '" + sesion + "'";
    const auto on_a = rows(a_, marks);
    ASSERT_EQ(on_a.size(), 1u) << ::testing::PrintToString(on_a);
    EXPECT_EQ(rows(b_, marks), on_a);
    const std::string id = on_a[0].substr(0, on_a[0].find('|'));
    EXPECT_EQ(on_a[0], fmt::format("{}|0|{}|{}", id, minute(latest), minute(latest)));
    int on_server = 0;
    for (const auto& [key, stored] : server_.entities())
      if (key.first == "sesion_favorita" && stored.data.value("sesion_id", "") == sesion) {
        ++on_server;
        EXPECT_EQ(key.second, id);
        EXPECT_FALSE(stored.eliminado);
        EXPECT_EQ(stored.data.value("created_at", ""), minute(latest)) << stored.data.dump();
      }
    EXPECT_EQ(on_server, 1);
    for (const HeadlessApp* device : {&a_, &b_}) {
      const json status = call(*device, at, "get_sync_status");
      EXPECT_EQ(status.value("indicator", ""), "idle") << status.dump();
      EXPECT_EQ(status.value("pending_count", -1), 0) << status.dump();
      EXPECT_EQ(status.value("last_error", json("?")), json()) << status.dump();
    }
  }
}

}  // namespace
}  // namespace marvolt::testing
