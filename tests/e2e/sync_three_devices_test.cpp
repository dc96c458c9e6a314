// Three devices of one user against a server that keeps the last write by time, each a real
// headless host with its own data directory and a clock of its own: whatever order their edits,
// deletions and restores reach the server in, every device ends with the server's rows.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/favoritos.hpp"
#include "db/queries/tags.hpp"
#include "db/queries/usuario_cancion.hpp"
#include "support/fake_sync_server.hpp"
#include "support/device_runs.hpp"
#include "support/headless.hpp"
#include "support/session_rows.hpp"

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

  // Rows written into the device's store between its runs, as an older build wrote them, with
  // their changes recorded at the minute given.
  void write_as_older_build(const HeadlessApp& device, int at, const std::function<void(db::Connection&)>& write) {
    set_fixed_clock(parse_iso_instant(minute(at)));
    {
      auto pool = device.open_database();
      auto c = pool->get().value();
      write(*c);
    }
    set_fixed_clock(std::nullopt);
  }

  // A session made on A ("Lunes") and one on B ("Martes"), from minute 1, every device holding both
  // by minute 3.
  std::pair<std::string, std::string> sessions_of_a_and_b() {
    const std::string lunes =
        call(a_, 1, "create_sesion", {{"input", {{"titulo", "Lunes"}}}, {"usuarioId", kOwner}}).value("id", "");
    const std::string martes =
        call(b_, 1, "create_sesion", {{"input", {{"titulo", "Martes"}}}, {"usuarioId", kOwner}}).value("id", "");
    synced(a_, 2);
    synced(b_, 2);
    synced(a_, 3);
    return {lunes, martes};
  }

  // A tag of the text under the id given on the session, as an older build made it (a random id),
  // with its changes recorded.
  static std::function<void(db::Connection&)> tagged_by_older_build(const std::string& sesion, const std::string& id,
                                                                     const std::string& texto, int when) {
    return [=](db::Connection& c) {
      const std::string key = db::normalize_tag_text(texto);
      ASSERT_TRUE(db::execute(c,
                              "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                              id, kOwner, texto, key, minute(when)));
      ASSERT_TRUE(db::execute(c, "INSERT INTO sesion_tag (sesion_id, tag_id) VALUES (?1, ?2)", sesion, id));
      const json record = {{"created_at", minute(when)}, {"id", id}, {"texto", texto}, {"texto_normalizado", key},
                           {"usuario_id", kOwner}};
      ASSERT_TRUE(db::enqueue(c, "tag", id, db::SyncOperation::Create, record));
      ASSERT_TRUE(db::enqueue(c, "sesion_tag", db::link_id(sesion, id), db::SyncOperation::Create,
                              db::link_payload("sesion_id", sesion, "tag_id", id)));
    };
  }

  // On every device: the query's rows the same, and nothing to send, no error and no conflict.
  void expect_alike_and_idle(const std::string& sql, int at) {
    const auto on_a = rows(a_, sql);
    for (const HeadlessApp* device : {&b_, &c_}) EXPECT_EQ(rows(*device, sql), on_a) << sql;
    for (const HeadlessApp* device : {&a_, &b_, &c_}) {
      const json status = call(*device, at, "get_sync_status");
      EXPECT_EQ(status.value("indicator", ""), "idle") << status.dump();
      EXPECT_EQ(status.value("pending_count", -1), 0) << status.dump();
      EXPECT_EQ(status.value("unnotified_conflicts", -1), 0) << status.dump();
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

  // The device's refusals of the entity have used up their retries, as twenty refused pushes
  // would have: the next sync gives the change up.
  void use_up_retries(const HeadlessApp& device, const std::string& type, const std::string& id) {
    auto pool = device.open_database();
    auto c = pool->get().value();
    ASSERT_EQ(db::execute(*c, "UPDATE cola_sincronizacion SET intentos = 20 WHERE entidad_tipo = ?1 AND entidad_id = ?2 "
                              "AND estado = 'error'", type, id).value(), 1);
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

// A deletes a session while B, not yet synced, writes it later: edits it, or adds an item. The
// server keeps B's live session, whichever of the two syncs first (A then pulls B's newer row,
// or has its deletion answered with it as the conflict's server copy), and every device ends
// with the session live and its author row: the user can edit it and add to it on each, and
// delete it, and that deletion reaches every device.
TEST_F(SyncDevicesTest, ASessionWrittenAfterItsDeletionElsewhereStaysTheUsersToChange) {
  struct Case {
    std::string name;
    bool deleting_device_first;
    std::function<std::pair<std::string, json>(const std::string&)> write;
  };
  const std::vector<Case> cases = {
      {"edited, the deleting device syncing first", true,
       [](const std::string& sid) {
         return std::pair{std::string("update_sesion"), json{{"id", sid}, {"input", {{"titulo", "Clase del lunes"}}}}};
       }},
      {"an item added, the writing device syncing first", false,
       [](const std::string& sid) {
         return std::pair{std::string("create_item_sesion"), json{{"input", {{"sesion_id", sid}}}}};
       }},
  };
  int at = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string sid =
        call(a_, ++at, "create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kOwner}}).value("id", "");
    ASSERT_FALSE(sid.empty());
    calls(a_, at, {{"create_item_sesion", {{"input", {{"sesion_id", sid}}}}}, sync()});
    synced(b_, ++at);
    synced(c_, at);
    call(a_, ++at, "delete_sesion", {{"id", sid}});
    calls(b_, ++at, {k.write(sid)});
    ++at;
    const std::vector<HeadlessApp*> first_syncs = k.deleting_device_first ? std::vector{&a_, &b_} : std::vector{&b_, &a_};
    for (HeadlessApp* device : first_syncs) synced(*device, at);
    // The later of the two holds the author row at once, and has sent it.
    EXPECT_EQ(rows(*first_syncs[1], "SELECT rol FROM sesion_autor WHERE sesion_id = '" + sid + "'"),
              std::vector<std::string>{"propietario"});
    ASSERT_TRUE(server_.entity("sesion_autor", sid + ":" + kOwner));
    EXPECT_FALSE(server_.entity("sesion_autor", sid + ":" + kOwner)->eliminado);
    for (int round = 0; round < 2; ++round) {
      ++at;
      for (const HeadlessApp* device : {&a_, &b_, &c_}) synced(*device, at);
    }

    const auto stored = server_.entity("sesion", sid);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->eliminado);
    const auto owner = server_.entity("sesion_autor", sid + ":" + kOwner);
    ASSERT_TRUE(owner);
    EXPECT_FALSE(owner->eliminado) << ::testing::PrintToString(owner->operations);
    ++at;
    for (const HeadlessApp* device : {&a_, &b_, &c_}) {
      EXPECT_EQ(rows(*device, "SELECT s.eliminado, a.rol FROM sesion s LEFT JOIN sesion_autor a ON a.sesion_id = s.id "
                              "AND a.usuario_id = '" + std::string(kOwner) + "' WHERE s.id = '" + sid + "'"),
                std::vector<std::string>{"0|propietario"});
      calls(*device, at, {{"update_sesion", {{"id", sid}, {"input", {{"notas_generales", "Traer agua"}}}}},
                          {"create_item_sesion", {{"input", {{"sesion_id", sid}}}}}});
    }
    call(c_, ++at, "delete_sesion", {{"id", sid}});
    sync_in_turn_from(++at);
    at += 3;
    expect_gone_with_parent("SELECT id FROM item_sesion WHERE sesion_id = '" + sid + "' AND eliminado = 0", "sesion", sid,
                            at);
    EXPECT_TRUE(server_.entity("sesion", sid)->eliminado);
  }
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

// The server refuses A's deletion of a session until A gives it up; meanwhile B, which has not
// seen the deletion, reorders the session's three items and marks it a favourite. A ends with the
// server's session and B's work, and deletes none of it, on the server or on B; A is told that
// its deletion did not take.
TEST_F(SyncDevicesTest, ADeletionGivenUpLeavesTheOtherDevicesLaterWorkInPlace) {
  const std::string sesion =
      call(a_, 1, "create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kOwner}}).value("id", "");
  ASSERT_FALSE(sesion.empty());
  const json item = {{"input", {{"sesion_id", sesion}}}};
  const std::vector<json> made =
      calls(a_, 1, {{"create_item_sesion", item}, {"create_item_sesion", item}, {"create_item_sesion", item}, sync()});
  const std::vector<std::string> items = {made.at(0).value("id", ""), made.at(1).value("id", ""), made.at(2).value("id", "")};
  synced(b_, 2);
  for (int i = 0; i < 2; ++i) server_.script_push("sesion", sesion, PushScript::rejected("invalid", "referenced row missing"));
  EXPECT_EQ(calls(a_, 3, {{"delete_sesion", {{"id", sesion}}}, sync()}).at(1).value("errors", -1), 1);
  calls(b_, 4, {{"reorder_items_sesion", {{"sesionId", sesion}, {"itemIds", {items[2], items[0], items[1]}}}},
                {"toggle_sesion_favorita", {{"usuarioId", kOwner}, {"sesionId", sesion}}}, sync()});
  call(a_, 5, "trigger_sync");
  use_up_retries(a_, "sesion", sesion);
  for (int at : {6, 7})
    for (const HeadlessApp* device : {&a_, &b_}) call(*device, at, "trigger_sync");

  ASSERT_TRUE(server_.entity("sesion", sesion));
  EXPECT_FALSE(server_.entity("sesion", sesion)->eliminado);
  for (const std::string& id : items) {
    ASSERT_TRUE(server_.entity("item_sesion", id));
    EXPECT_FALSE(server_.entity("item_sesion", id)->eliminado) << id;
  }
  const std::string live_items = "SELECT id FROM item_sesion WHERE sesion_id = '" + sesion + "' AND eliminado = 0 ORDER BY posicion";
  const std::string marks = "SELECT eliminado FROM sesion_favorita WHERE sesion_id = '" + sesion + "'";
  for (const HeadlessApp* device : {&a_, &b_}) {
    EXPECT_EQ(rows(*device, "SELECT eliminado FROM sesion WHERE id = '" + sesion + "'"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows(*device, live_items), (std::vector<std::string>{items[2], items[0], items[1]}));
    EXPECT_EQ(rows(*device, marks), std::vector<std::string>{"0"});
  }
  int on_server = 0;
  for (const auto& [key, stored] : server_.entities())
    if (key.first == "sesion_favorita" && stored.data.value("sesion_id", "") == sesion) on_server += stored.eliminado ? 0 : 1;
  EXPECT_EQ(on_server, 1);
  const std::vector<json> told = calls(a_, 8, {{"get_sync_status", json::object()}, {"get_sync_conflicts", json::object()}});
  EXPECT_EQ(told.at(0).value("pending_count", -1), 0) << told.at(0).dump();
  ASSERT_EQ(told.at(1).size(), 1u) << told.at(1).dump();
  EXPECT_EQ(told.at(1)[0].value("entity_type", ""), "sesion");
  EXPECT_EQ(told.at(1)[0].value("entity_id", ""), sesion);
}

// A deletes a session that B holds too; the server refuses the session's deletion until A gives
// it up, and takes the deletion of its author row that went with it, which is newer than any
// change of the session. A ends with the server's live session, and both devices hold its author
// row again: the user can change the session on each.
TEST_F(SyncDevicesTest, ASessionWhoseDeletionIsGivenUpKeepsItsAuthorRowOnEveryDevice) {
  const std::string sesion =
      call(a_, 1, "create_sesion", {{"input", {{"titulo", "Clase"}}}, {"usuarioId", kOwner}}).value("id", "");
  ASSERT_FALSE(sesion.empty());
  synced(a_, 1);
  synced(b_, 2);
  for (int i = 0; i < 2; ++i) server_.script_push("sesion", sesion, PushScript::rejected("invalid", "not this time"));
  EXPECT_EQ(calls(a_, 3, {{"delete_sesion", {{"id", sesion}}}, sync()}).at(1).value("errors", -1), 1);
  const auto owner = [&] { return server_.entity("sesion_autor", sesion + ":" + kOwner); };
  ASSERT_TRUE(owner() && owner()->eliminado);
  call(a_, 4, "trigger_sync");
  use_up_retries(a_, "sesion", sesion);
  for (int at : {5, 6})
    for (const HeadlessApp* device : {&a_, &b_}) call(*device, at, "trigger_sync");

  ASSERT_TRUE(server_.entity("sesion", sesion));
  EXPECT_FALSE(server_.entity("sesion", sesion)->eliminado);
  ASSERT_TRUE(owner());
  EXPECT_FALSE(owner()->eliminado) << ::testing::PrintToString(owner()->operations);
  for (const HeadlessApp* device : {&a_, &b_}) {
    EXPECT_EQ(rows(*device, "SELECT s.eliminado, a.rol FROM sesion s LEFT JOIN sesion_autor a ON a.sesion_id = s.id "
                            "AND a.usuario_id = '" + std::string(kOwner) + "' WHERE s.id = '" + sesion + "'"),
              std::vector<std::string>{"0|propietario"});
    call(*device, 7, "update_sesion", {{"id", sesion}, {"input", {{"notas_generales", "Traer agua"}}}});
  }
}

// A student A made is refused by the server until A gives it up, and the server never holds it:
// A keeps the student as it made it, nothing waits, and A is told that it did not reach the
// server.
TEST_F(SyncDevicesTest, AChangeGivenUpOfARowTheServerNeverHeldStaysOnItsDeviceAndIsTold) {
  const std::string alumno =
      call(a_, 1, "create_alumno", {{"usuarioId", kOwner}, {"input", json::array({"Eva", nullptr, nullptr, nullptr, nullptr, nullptr})}})
          .value("id", "");
  ASSERT_FALSE(alumno.empty());
  for (int i = 0; i < 2; ++i) server_.script_push("alumno", alumno, PushScript::rejected("invalid", "referenced row missing"));
  call(a_, 2, "trigger_sync");
  use_up_retries(a_, "alumno", alumno);
  call(a_, 3, "trigger_sync");
  EXPECT_FALSE(server_.entity("alumno", alumno));
  EXPECT_EQ(rows(a_, "SELECT nombre, eliminado FROM alumno WHERE id = '" + alumno + "'"), std::vector<std::string>{"Eva|0"});
  const std::vector<json> told = calls(a_, 4, {{"get_sync_status", json::object()}, {"get_sync_conflicts", json::object()}, sync()});
  EXPECT_EQ(told.at(0).value("pending_count", -1), 0) << told.at(0).dump();
  ASSERT_EQ(told.at(1).size(), 1u) << told.at(1).dump();
  EXPECT_EQ(told.at(1)[0].value("entity_id", ""), alumno);
  EXPECT_EQ(told.at(1)[0].value("applied_data", ""), "null");
  EXPECT_EQ(told.at(2).value("errors", -1), 0) << told.at(2).dump();
}

// A and B ran an older build, which made favourite marks under random ids, and each marked one
// dance; one of the two marks was removed later, and C signs in afterwards. Whichever mark was
// removed, and in whatever order the marks and the removal reach each device (C meets the
// removal of B's mark before A's older mark), every device ends with the latest write: the dance
// is no favourite, and every device holds the same removed mark.
TEST_F(SyncDevicesTest, AFavouriteMarkedTwiceByAnOlderBuildEndsAsItsLatestWriteOnEveryDevice) {
  struct Case {
    std::string name;
    const HeadlessApp* removes;  // B removes its newer mark, or A its older one
  };
  int at = 0;
  for (const Case& k : {Case{"the newer mark is removed", &b_}, Case{"the older mark is removed", &a_}}) {
    SCOPED_TRACE(k.name);
    const std::string danza = fmt::format("danza-{}", at);
    const json mark = {{"usuarioId", kOwner}, {"tipo", "danza"}, {"referenciaId", danza}};
    const auto marked_at = [&](const std::string& id, int when) {
      return [&, id, when](db::Connection& c) {
        const db::FavoritoRow row{id, kOwner, "danza", danza, minute(when), minute(when)};
        ASSERT_TRUE(db::execute(c,
                                "INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                                id, kOwner, "danza", danza, minute(when)));
        ASSERT_TRUE(db::enqueue(c, "favorito", id, db::SyncOperation::Create, db::favorito_sync_payload(row).value()));
      };
    };
    const int older = ++at, newer = ++at;
    write_as_older_build(a_, older, marked_at(new_uuid_v4(), older));
    write_as_older_build(b_, newer, marked_at(new_uuid_v4(), newer));
    synced(b_, newer);
    EXPECT_EQ(call(*k.removes, ++at, "toggle_favorito", mark), json(false));
    if (k.removes == &b_) synced(b_, at);
    synced(a_, ++at);
    synced(c_, ++at);
    sync_in_turn_from(++at);
    at += 3;

    for (const HeadlessApp* device : {&a_, &b_, &c_}) EXPECT_EQ(call(*device, at, "is_favorito", mark), json(false));
    const std::string marks = "SELECT id, eliminado FROM favorito WHERE referencia_id = '" + danza + "'";
    ASSERT_EQ(rows(a_, marks).size(), 1u);
    expect_alike_and_idle(marks, at);
  }
}

// A and B ran an older build, which made tags under random ids, and each tagged a session with
// one text; C signs in later. Every device ends with one tag of that text, the later written,
// both sessions tagged with it, and nothing set aside. Taken off both sessions on A and put on
// one again there, the tag ends with the same values on every device.
TEST_F(SyncDevicesTest, ATagOfOneTextMadeTwiceByAnOlderBuildIsOneTagOnEveryDevice) {
  const auto [lunes, martes] = sessions_of_a_and_b();
  ASSERT_FALSE(lunes.empty() || martes.empty());
  write_as_older_build(a_, 4, tagged_by_older_build(lunes, new_uuid_v4(), "calma", 4));
  write_as_older_build(b_, 5, tagged_by_older_build(martes, new_uuid_v4(), "Calma", 5));
  synced(a_, 6);
  synced(b_, 7);
  synced(c_, 8);
  sync_in_turn_from(9);

  const std::string tagged = "SELECT st.sesion_id, t.id, t.texto, t.eliminado FROM sesion_tag st "
                             "JOIN tag t ON t.id = st.tag_id ORDER BY st.sesion_id";
  const auto on_a = rows(a_, tagged);
  ASSERT_EQ(on_a.size(), 2u) << ::testing::PrintToString(on_a);
  const auto tag_of = [](const std::string& row) { return row.substr(row.find('|') + 1); };
  EXPECT_EQ(tag_of(on_a[0]), tag_of(on_a[1]));
  EXPECT_NE(on_a[0].find("|Calma|0"), std::string::npos) << on_a[0];
  expect_alike_and_idle(tagged, 13);
  expect_alike_and_idle("SELECT * FROM tag", 13);

  const auto untag = [&](const std::string& sesion) {
    return std::pair{std::string("remove_tag_from_sesion"), json{{"sesionId", sesion}, {"tagTexto", "calma"}, {"usuarioId", kOwner}}};
  };
  calls(a_, 14, {untag(lunes), untag(martes), sync()});
  synced(b_, 15);
  synced(c_, 15);
  calls(a_, 16, {{"add_tag_to_sesion", {{"sesionId", lunes}, {"texto", "calma"}, {"usuarioId", kOwner}}}, sync()});
  sync_in_turn_from(17);
  EXPECT_EQ(rows(a_, tagged).size(), 1u);
  expect_alike_and_idle(tagged, 21);
  expect_alike_and_idle("SELECT * FROM tag", 21);
}

// A and B ran an older build, which made tags under random ids, and each tagged a session with
// one text, A's the later. B syncs after A, and the server refuses B's tag for a while but takes
// its session's link; B's pull then brings A's tag, which takes the place of B's own, waiting
// creation and all, so that the server never gets B's tag. Every device ends with both sessions
// tagged with A's tag, nothing set aside, and the server holding no live link to B's tag.
TEST_F(SyncDevicesTest, ATagDroppedForItsTwinBeforeTheServerTookItLeavesItsSessionTaggedWithTheTwin) {
  const auto [lunes, martes] = sessions_of_a_and_b();
  ASSERT_FALSE(lunes.empty() || martes.empty());
  const std::string on_b = new_uuid_v4();
  write_as_older_build(b_, 4, tagged_by_older_build(martes, on_b, "Calma", 4));
  write_as_older_build(a_, 5, tagged_by_older_build(lunes, new_uuid_v4(), "calma", 5));
  synced(a_, 6);
  server_.script_push("tag", on_b, PushScript::rejected("server_error", "busy"));
  call(b_, 7, "trigger_sync");
  server_.disarm();
  ASSERT_FALSE(server_.entity("tag", on_b));
  sync_in_turn_from(8);

  const std::string tagged = "SELECT st.sesion_id, t.id, t.texto, t.eliminado FROM sesion_tag st "
                             "JOIN tag t ON t.id = st.tag_id ORDER BY st.sesion_id";
  const auto on_a = rows(a_, tagged);
  ASSERT_EQ(on_a.size(), 2u) << ::testing::PrintToString(on_a);
  EXPECT_NE(on_a[0].find("|calma|0"), std::string::npos) << on_a[0];
  EXPECT_NE(on_a[1].find("|calma|0"), std::string::npos) << on_a[1];
  expect_alike_and_idle(tagged, 12);
  expect_alike_and_idle("SELECT * FROM sesion_tag ORDER BY sesion_id", 12);
  const auto left = server_.entity("sesion_tag", db::link_id(martes, on_b));
  EXPECT_TRUE(!left || left->eliminado);
}

// A and B ran an older build, which made tags under random ids, and each tagged one session with
// one text, A the later. A takes the tag off the session and syncs before B has ever synced; B's
// link, under its own tag and older than that removal, then reaches every device as a link to
// A's tag, which every device keeps of the two. The removal is the later word: every device ends
// with the session untagged and the tag deleted, nothing set aside or left to send.
TEST_F(SyncDevicesTest, ATagTakenOffASessionStaysOffWhenTheOtherDevicesOlderLinkUnderItsTwinArrives) {
  const std::string lunes =
      call(a_, 1, "create_sesion", {{"input", {{"titulo", "Lunes"}}}, {"usuarioId", kOwner}}).value("id", "");
  ASSERT_FALSE(lunes.empty());
  synced(a_, 2);
  synced(b_, 3);
  write_as_older_build(b_, 4, tagged_by_older_build(lunes, new_uuid_v4(), "Calma", 4));
  write_as_older_build(a_, 5, tagged_by_older_build(lunes, new_uuid_v4(), "calma", 5));
  synced(a_, 6);
  calls(a_, 7, {{"remove_tag_from_sesion", {{"sesionId", lunes}, {"tagTexto", "calma"}, {"usuarioId", kOwner}}}, sync()});
  synced(b_, 8);
  sync_in_turn_from(9);

  for (const HeadlessApp* device : {&a_, &b_, &c_})
    EXPECT_EQ(rows(*device, "SELECT tag_id FROM sesion_tag WHERE sesion_id = '" + lunes + "'"), std::vector<std::string>{});
  expect_alike_and_idle("SELECT id, texto, eliminado FROM tag WHERE eliminado = 0", 13);
  expect_alike_and_idle("SELECT * FROM sesion_tag", 13);
}

// A session on A and one on B carry one tag. A takes the tag off its session, the last there that
// held it, which deletes the tag on A, while B's session holds it still: B tagged it before A's
// deletion reached the server, after it, or while the server refused B's link for a while (so
// that B pulls the deletion with its link still unsent). Every device ends with the tag live and
// B's session tagged with it, and B can take it off there.
TEST_F(SyncDevicesTest, ATagTakenOffItsLastSessionOnOneDeviceStaysForTheSessionOfAnother) {
  enum class BLink { SentFirst, SentAfter, RefusedForAWhile };
  struct Case {
    std::string name;
    BLink b_link;
  };
  int at = 0;
  for (const Case& k : {Case{"B's link reaches the server first", BLink::SentFirst},
                        Case{"A's deletion reaches the server first", BLink::SentAfter},
                        Case{"B's link is refused while B pulls the deletion", BLink::RefusedForAWhile}}) {
    SCOPED_TRACE(k.name);
    const std::string texto = fmt::format("ritmo {}", at);
    const auto tag = [&](const char* cmd, const char* key, const std::string& sesion) {
      return std::pair{std::string(cmd), json{{"sesionId", sesion}, {key, texto}, {"usuarioId", kOwner}}};
    };
    const std::string lunes =
        call(a_, ++at, "create_sesion", {{"input", {{"titulo", "Lunes"}}}, {"usuarioId", kOwner}}).value("id", "");
    const std::string martes =
        call(b_, at, "create_sesion", {{"input", {{"titulo", "Martes"}}}, {"usuarioId", kOwner}}).value("id", "");
    ASSERT_FALSE(lunes.empty() || martes.empty());
    calls(a_, ++at, {tag("add_tag_to_sesion", "texto", lunes), sync()});
    synced(b_, ++at);
    synced(a_, ++at);
    calls(b_, ++at, {tag("add_tag_to_sesion", "texto", martes)});
    if (k.b_link == BLink::SentFirst) synced(b_, at);
    calls(a_, ++at, {tag("remove_tag_from_sesion", "tagTexto", lunes), sync()});
    if (k.b_link == BLink::RefusedForAWhile) {
      const std::string tag_id = rows(b_, "SELECT id FROM tag WHERE texto = '" + texto + "'").at(0);
      server_.script_push("sesion_tag", db::link_id(martes, tag_id), PushScript::rejected("server_error", "busy"));
      call(b_, ++at, "trigger_sync");
      server_.disarm();
      EXPECT_EQ(rows(b_, "SELECT eliminado FROM tag WHERE id = '" + tag_id + "'"), std::vector<std::string>{"0"});
    }
    sync_in_turn_from(++at);
    at += 3;

    const std::string tagged = "SELECT st.sesion_id, t.texto, t.eliminado FROM sesion_tag st JOIN tag t ON t.id = st.tag_id "
                               "WHERE t.texto = '" + texto + "'";
    for (const HeadlessApp* device : {&a_, &b_, &c_})
      EXPECT_EQ(rows(*device, tagged), std::vector<std::string>{martes + "|" + texto + "|0"});
    expect_alike_and_idle("SELECT id, texto, eliminado, eliminado_at, updated_at FROM tag WHERE texto = '" + texto + "'", at);
    const auto on_server = server_.entity("tag", rows(a_, "SELECT id FROM tag WHERE texto = '" + texto + "'").at(0));
    ASSERT_TRUE(on_server.has_value());
    EXPECT_FALSE(on_server->eliminado);

    calls(b_, ++at, {tag("remove_tag_from_sesion", "tagTexto", martes), sync()});
    sync_in_turn_from(++at);
    at += 3;
    for (const HeadlessApp* device : {&a_, &b_, &c_}) EXPECT_EQ(rows(*device, tagged), std::vector<std::string>{});
    expect_alike_and_idle("SELECT id, texto, eliminado FROM tag WHERE texto = '" + texto + "'", at);
  }
}

// A takes a tag off its session, the last that held it, and the server refuses that removal of
// the link for a while but takes the tag's deletion. C, which never held the link, pulls the
// deletion and the link the server still holds. The tag is A's to judge: C leaves it deleted, A's
// removal gets through, and every device ends with the tag deleted and no session tagged with it.
TEST_F(SyncDevicesTest, ATagWhoseLastLinkIsTakenOffStaysDeletedWhileTheServerRefusesThatRemovalForAWhile) {
  const auto tag = [](const char* cmd, const char* key, const std::string& sesion) {
    return std::pair{std::string(cmd), json{{"sesionId", sesion}, {key, "pausa"}, {"usuarioId", kOwner}}};
  };
  const std::string lunes =
      call(a_, 1, "create_sesion", {{"input", {{"titulo", "Lunes"}}}, {"usuarioId", kOwner}}).value("id", "");
  ASSERT_FALSE(lunes.empty());
  calls(a_, 2, {tag("add_tag_to_sesion", "texto", lunes), sync()});
  const std::string tag_id = rows(a_, "SELECT id FROM tag WHERE texto = 'pausa'").at(0);
  call(a_, 3, "remove_tag_from_sesion", json{{"sesionId", lunes}, {"tagTexto", "pausa"}, {"usuarioId", kOwner}});
  server_.script_push("sesion_tag", db::link_id(lunes, tag_id), PushScript::rejected("server_error", "busy"));
  call(a_, 4, "trigger_sync");
  server_.disarm();
  const auto on_server = [&] { return server_.entity("tag", tag_id); };
  ASSERT_TRUE(on_server() && on_server()->eliminado);
  synced(c_, 5);
  EXPECT_TRUE(on_server()->eliminado);
  sync_in_turn_from(6);

  for (const HeadlessApp* device : {&a_, &b_, &c_})
    EXPECT_EQ(rows(*device, "SELECT sesion_id FROM sesion_tag WHERE tag_id = '" + tag_id + "'"), std::vector<std::string>{});
  expect_alike_and_idle("SELECT id, texto, eliminado, eliminado_at, updated_at FROM tag", 10);
  EXPECT_EQ(rows(a_, "SELECT eliminado FROM tag WHERE id = '" + tag_id + "'"), std::vector<std::string>{"1"});
  ASSERT_TRUE(on_server());
  EXPECT_TRUE(on_server()->eliminado);
}

// A and B each filed their songs and a dance of their own into a root song set of their own
// before their first sync; C signs in later. The two roots fold into the older (by creation,
// then id) on every device: it holds both pools, the other is deleted everywhere, on the server
// too, and nothing is set aside or left to send. The older root is either the first device's to
// sync or the second's, so that the device whose root is kept and the one whose root goes each
// meet the other's; with pages of two rows the other root's songs reach a device before that root.
class RootFoldTest : public SyncDevicesTest, public ::testing::WithParamInterface<std::pair<bool, size_t>> {};

TEST_P(RootFoldTest, TwoRootSongSetsFiledBeforeTheFirstSyncFoldIntoOne) {
  const auto [older_on_second, page] = GetParam();
  server_.set_page_size(page);
  const std::vector<std::string> a_songs = {"cancion-a1", "cancion-a2", "cancion-a3"},
                                 b_songs = {"cancion-b1", "cancion-b2", "cancion-b3"};
  const auto pool_of = [&](const std::vector<std::string>& songs, const std::string& danza) {
    return [=](db::Connection& c) {
      for (const std::string& id : songs) ASSERT_TRUE(db::ensure_usuario_cancion(c, kOwner, id, "local_file"));
      for (const std::string& id : songs)
        ASSERT_TRUE(db::enqueue_usuario_cancion(c, kOwner, id, db::SyncOperation::Create));
      add_danza(c, {danza, "Propia"});
      ASSERT_TRUE(db::execute(c, "UPDATE danza SET es_oficial = 0, creado_por_usuario_id = ?1, code = 'usr-' || id "
                                 "WHERE id = ?2", kOwner, danza));
    };
  };
  for (const HeadlessApp* device : {&a_, &b_, &c_})
    write_as_older_build(*device, 1, [&](db::Connection& c) {
      for (const auto* songs : {&a_songs, &b_songs})
        for (const std::string& id : *songs) add_cancion(c, {id, id});
    });
  write_as_older_build(a_, 1, pool_of(a_songs, "danza-a"));
  write_as_older_build(b_, 1, pool_of(b_songs, "danza-b"));
  // Two sets of B's go before its root, so that with small pages the root comes after its songs.
  calls(b_, 1, {{"create_elenco", {{"input", {{"nombre", "Verano"}, {"usuario_id", kOwner}}}}},
                {"create_elenco", {{"input", {{"nombre", "Invierno"}, {"usuario_id", kOwner}}}}}});
  const std::string made_early = older_on_second ? call(b_, 1, "ensure_root_elenco", {{"usuarioId", kOwner}}).get<std::string>() : "";
  // Rounds enough for every page of every type to come, and for the fold to be sent and pulled.
  int at = 2;
  for (int round = 0; round < (page < 10 ? 6 : 3); ++round)
    for (const HeadlessApp* device : {&a_, &b_, &c_}) call(*device, at++, "trigger_sync");
  for (const HeadlessApp* device : {&a_, &b_, &c_}) synced(*device, at);

  const std::string roots = "SELECT id, eliminado FROM elenco WHERE es_raiz = 1 ORDER BY id";
  const std::string live_root = "(SELECT id FROM elenco WHERE es_raiz = 1 AND eliminado = 0)";
  const std::string filed = "SELECT 'cancion', cancion_id FROM elenco_cancion WHERE elenco_id = " + live_root +
                            " UNION ALL SELECT 'danza', danza_id FROM elenco_danza WHERE elenco_id = " + live_root +
                            " ORDER BY 1, 2";
  const auto on_a = rows(a_, roots);
  ASSERT_EQ(on_a.size(), 2u) << ::testing::PrintToString(on_a);
  EXPECT_EQ(rows(a_, "SELECT COUNT(*) FROM elenco WHERE es_raiz = 1 AND eliminado = 0"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows(a_, filed), (std::vector<std::string>{"cancion|cancion-a1", "cancion|cancion-a2", "cancion|cancion-a3",
                                                      "cancion|cancion-b1", "cancion|cancion-b2", "cancion|cancion-b3",
                                                      "danza|danza-a", "danza|danza-b"}));
  expect_alike_and_idle(roots, at);
  expect_alike_and_idle(filed, at);
  expect_alike_and_idle("SELECT elenco_id, cancion_id FROM elenco_cancion ORDER BY 1, 2", at);
  const std::string kept = rows(a_, "SELECT id FROM elenco WHERE es_raiz = 1 AND eliminado = 0").at(0);
  EXPECT_EQ(rows(a_, "SELECT id FROM elenco WHERE es_raiz = 1 ORDER BY created_at, id LIMIT 1").at(0), kept);
  if (older_on_second) {
    EXPECT_EQ(kept, made_early);
  }
  for (const auto& [key, stored] : server_.entities()) {
    if (key.first == "elenco" && stored.data.value("es_raiz", false)) {
      EXPECT_EQ(stored.eliminado, key.second != kept) << key.second;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OlderRoot, RootFoldTest,
                         ::testing::Values(std::pair{false, size_t{1000}}, std::pair{true, size_t{2}}));

}  // namespace
}  // namespace marvolt::testing
