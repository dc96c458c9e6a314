// Another user's rows on the device (a second account, or what a switch has not wiped yet) are
// theirs alone: the signed-in user's commands neither read, copy nor link them, while the
// catalogue's rows stay readable by everyone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "commands/asociaciones.hpp"
#include "commands/colecciones.hpp"
#include "commands/elencos.hpp"
#include "commands/export.hpp"
#include "commands/items_sesion.hpp"
#include "commands/library.hpp"
#include "commands/plantillas.hpp"
#include "commands/root_elenco_share.hpp"
#include "commands/sesiones.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"
#include "support/unchanged_rows.hpp"

namespace marvolt::commands {
namespace {

using namespace marvolt::testing;

// What another user keeps private; no answer to the signed-in user may hold any of it.
const char* const kTheirTexts[] = {"Ajena secreta", "nota privada", "Danza ajena", "Set ajeno", "Grupo ajeno"};

// Turns any command's result into JSON so that one table can hold commands with different return
// types. An error becomes its own JSON, which lets the tests search error texts for private data
// as they search normal answers. A command that returns nothing gives null on success.
template <class T>
json answer_of(Result<T> r) {
  if (!r) return r.error().to_json();
  if constexpr (std::is_void_v<T>) return nullptr;
  else return codec::write(*r);
}

// Sets up one database with two accounts, the signed-in user and 'otra', whose rows are linked to
// each other wherever a query could cross over. The tests call commands through db.pool() and
// compare answers, or compare snapshot() before and after a write. me and c are built from db, so
// db must be declared first and destroyed last.
class OtherUsersRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_usuario(*c, "otra");
    add_danza(*c, {"d1", "Ronda", {1}, {1}});
    // The name is one of the marker texts. This dance is used only in the other user's rows, so
    // its name in an answer means that one of those rows was read.
    add_danza(*c, {"d2", "Danza ajena", {2}, {2}});
    // Both users' sessions play this song. A query that goes from the song to its associations or
    // sessions would reach the other user's rows unless it also filters by owner.
    add_cancion(*c, {"c1", "Agua", 200.0});
    mine = add_sesion(*c, me.id(), "Mía");
    // The values are SQL expressions, which is why the ids carry their own quotes.
    add_item(*c, mine, 0, {{"danza_id", "'d1'"}, {"cancion_id", "'c1'"}});
    theirs = add_sesion(*c, "otra", "Ajena secreta");
    add_item(*c, theirs, 0, {{"danza_id", "'d2'"}, {"cancion_id", "'c1'"}});
    // The arguments are {0} the user's session, {1} the other user's session, {2} the timestamp
    // and {3} the user's id. 'oficial' has a NULL usuario_id, which marks a set that everyone may
    // read, in contrast to 'set-ajeno'.
    exec_ok(*c, fmt::format(R"sql(
      UPDATE sesion SET notas_generales = 'nota privada' WHERE id = '{1}';
      INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at)
        VALUES ('set-ajeno', 'Set ajeno', 'personalizado', 'otra', '{2}', '{2}'),
               ('oficial', 'Oficial', 'oficial', NULL, '{2}', '{2}');
      INSERT INTO elenco_danza (elenco_id, danza_id) VALUES ('set-ajeno', 'd2');
      INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_elenco_id, origen_usuario_id,
                                            notas_asociacion, created_at, updated_at)
        VALUES ('asoc-ajena', 'd2', 'c1', 'personal', 'set-ajeno', 'otra', 'nota privada', '{2}', '{2}');
      INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at)
        VALUES ('grupo-ajeno', 'otra', 'Grupo ajeno', 1, 'activo', 'regular', '{2}', '{2}'),
               ('mi-grupo', '{3}', 'Mi grupo', 1, 'activo', 'regular', '{2}', '{2}');
      INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at)
        VALUES ('mi-col', 'Mía', '{3}', 0, '{2}', '{2}');
      -- Their session filed in the user's collection and planned for the user's group, as a
      -- pull may leave it.
      INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at) VALUES ('mi-col', '{1}', 0, '{2}');
      INSERT INTO sesion_grupo (sesion_id, grupo_id) VALUES ('{0}', 'mi-grupo'), ('{1}', 'mi-grupo'),
                                                           ('{1}', 'grupo-ajeno');
    )sql",
                            mine, theirs, kT0, me.id()));
    // Starts every test with an empty queue, so whatever snapshot() later finds there was put
    // there by the command under test.
    clear_outbox(*c);
  }

  // Joins the rows that the tested writes could add or change into one comparable value. eliminado
  // is included because a link that is revived or soft-deleted keeps its ids, and the queue
  // because a refused write must not be sent either.
  std::string snapshot() {
    return rows_snapshot(*c, {"SELECT group_concat(id || titulo, '|') FROM sesion",
                              "SELECT group_concat(sesion_id || grupo_id, '|') FROM sesion_grupo",
                              "SELECT group_concat(coleccion_id || sesion_id || eliminado, '|') FROM coleccion_sesion",
                              "SELECT group_concat(id, '|') FROM plantilla_sesion",
                              "SELECT group_concat(entidad_id, '|') FROM cola_sincronizacion"});
  }

  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
  std::string mine, theirs;
  TempDir out;
};

TEST_F(OtherUsersRowsTest, ReadsAnswerNothingOfAnotherUsersRows) {
  // There are two kinds of refusal. Asking by another user's id is unauthorized, while asking by
  // the id of another user's row answers as if the row did not exist.
  const auto not_the_user = AppError::unauthorized("Not the signed-in user: otra").to_json();
  const auto session_not_found = AppError::not_found("Session not found: " + theirs).to_json();
  const auto set_not_found = AppError::not_found("Elenco not found: set-ajeno").to_json();
  // The four export cases share this path, so one check after the loop shows that none of them
  // left a file behind.
  const std::string file = (out.path() / "salida").string();
  struct Case {
    const char* name;
    std::function<json()> run;
    json expected;  // null: any answer that holds nothing of theirs
  };
  // The two lists asked for by a parent id, list_items_sesion and list_asociaciones_by_elenco,
  // answer an empty array for a foreign parent, not an error. Cases with nullptr legitimately
  // return the user's own data, so only the text search applies to them.
  const Case cases[] = {
      {"get_sesion", [&] { return answer_of(get_sesion(db.pool(), theirs)); }, session_not_found},
      {"list_sesiones", [&] { return answer_of(list_sesiones(db.pool(), std::nullopt)); }, nullptr},
      {"list_recent_sesiones", [&] { return answer_of(list_recent_sesiones(db.pool(), std::nullopt)); }, nullptr},
      {"list_items_sesion", [&] { return answer_of(list_items_sesion(db.pool(), theirs)); }, json::array()},
      {"list_sesion_library", [&] { return answer_of(list_sesion_library(db.pool(), me.id())); }, nullptr},
      {"list_sesion_library of theirs", [&] { return answer_of(list_sesion_library(db.pool(), "otra")); }, not_the_user},
      {"list_colecciones_landing", [&] { return answer_of(list_colecciones_landing(db.pool(), me.id())); }, nullptr},
      {"list_colecciones_landing of theirs", [&] { return answer_of(list_colecciones_landing(db.pool(), "otra")); },
       not_the_user},
      {"get_elenco", [&] { return answer_of(get_elenco(db.pool(), "set-ajeno")); }, set_not_found},
      {"get_elenco_delete_info", [&] { return answer_of(get_elenco_delete_info(db.pool(), "set-ajeno")); },
       set_not_found},
      {"list_asociaciones_by_elenco", [&] { return answer_of(list_asociaciones_by_elenco(db.pool(), "set-ajeno")); },
       json::array()},
      {"list_elencos of theirs", [&] { return answer_of(list_elencos(db.pool(), "otra")); }, not_the_user},
      {"list_asociaciones_raiz of theirs",
       [&] { return answer_of(list_asociaciones_raiz(db.pool(), "otra", "set-ajeno")); }, not_the_user},
      {"list_plantillas of theirs", [&] { return answer_of(list_plantillas(db.pool(), "otra")); }, not_the_user},
      {"get_group_intelligence", [&] { return answer_of(get_group_intelligence(db.pool(), "grupo-ajeno")); },
       AppError::not_found("Group not found").to_json()},
      {"get_group_intelligence of the user's group",
       [&] { return answer_of(get_group_intelligence(db.pool(), "mi-grupo")); }, nullptr},
      {"export_sesion_pdf", [&] { return answer_of(export_sesion_pdf(db.pool(), theirs, file)); }, session_not_found},
      {"export_sesion_m3u", [&] { return answer_of(export_sesion_m3u(db.pool(), theirs, file)); }, session_not_found},
      {"export_sesion_biodanza", [&] { return answer_of(export_sesion_biodanza(db.pool(), theirs, file, true)); },
       session_not_found},
      {"export_elenco_biodanza", [&] { return answer_of(export_elenco_biodanza(db.pool(), "set-ajeno", file)); },
       set_not_found},
  };
  for (const auto& k : cases) {
    const json got = k.run();
    if (!k.expected.is_null()) {
      EXPECT_EQ(got, k.expected) << k.name;
    }
    // Runs for exact matches and errors too. The search is case-sensitive and looks for names, not
    // ids, so "Elenco not found: set-ajeno" passes although it repeats the requested id: it does
    // not contain "Set ajeno".
    for (const char* text : kTheirTexts) EXPECT_EQ(got.dump().find(text), std::string::npos) << k.name << ": " << got;
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  // The user's own rows answer as before; their group counts the user's session alone.
  EXPECT_EQ(get_sesion(db.pool(), mine).value().sesion.titulo, "Mía");
  EXPECT_EQ(list_sesiones(db.pool(), std::nullopt).value().size(), 1u);
  // Two sessions are linked to 'mi-grupo', one of them the other user's. Owning the group is not
  // enough; the sessions have to be filtered by owner as well.
  EXPECT_EQ(get_group_intelligence(db.pool(), "mi-grupo").value().total_sessions, 1);
  const auto library = list_sesion_library(db.pool(), me.id()).value();
  ASSERT_EQ(library.colecciones.size(), 1u);
  // The collection is still listed, but the foreign session filed in it is dropped. Filtering only
  // on the collection's owner would show it.
  EXPECT_TRUE(library.colecciones[0].sesiones.empty());
  // The user's session is in no collection, so it is listed as loose. The foreign session must not
  // turn up here either after being dropped from the collection.
  ASSERT_EQ(library.sueltas.size(), 1u);
  EXPECT_EQ(library.sueltas[0].id, mine);
  // The catalogue's sets are everyone's.
  EXPECT_EQ(get_elenco(db.pool(), "oficial").value().nombre, "Oficial");
}

TEST_F(OtherUsersRowsTest, WritesNeitherCopyNorLinkAnotherUsersRows) {
  // Each target belongs to the signed-in user, so only the session's owner can cause the refusal.
  // 'mi-col' already holds a link to this session, and even that existing link must not be
  // touched.
  const std::vector<NamedWrite> session_writes = {
      {"duplicate_sesion", [&] { return done(duplicate_sesion(db.pool(), theirs, me.id())); }},
      {"save_as_plantilla", [&] { return done(save_as_plantilla(db.pool(), theirs, "Copia", me.id())); }},
      {"add_sesion_to_coleccion", [&] { return add_sesion_to_coleccion(db.pool(), "mi-col", theirs); }},
      {"move_sesion_in_library",
       [&] { return move_sesion_in_library(db.pool(), db::MoveSesionInput{theirs, std::nullopt, "mi-col"}); }},
  };
  // The snapshot is passed as a function because it has to be taken again around each write, not
  // once for the whole list.
  expect_each_fails_leaving_rows(session_writes, AppError::not_found("Session not found: " + theirs),
                                 [&] { return snapshot(); });
  // The reverse direction: the session is the user's own and the group is foreign. Checking the
  // session's owner alone would let these through.
  const std::vector<NamedWrite> group_writes = {
      {"add_grupo_to_sesion", [&] { return add_grupo_to_sesion(db.pool(), mine, "grupo-ajeno"); }},
      {"set_sesion_grupo", [&] { return set_sesion_grupo(db.pool(), mine, std::string("grupo-ajeno")); }},
  };
  expect_each_fails_leaving_rows(group_writes, AppError::not_found("Grupo grupo-ajeno not found"),
                                 [&] { return snapshot(); });

  // The same writes on the user's own rows, and a group this device has no row for, go ahead.
  EXPECT_EQ(duplicate_sesion(db.pool(), mine, me.id()).value().titulo, "Mía (copia)");
  EXPECT_TRUE(save_as_plantilla(db.pool(), mine, "Mía", me.id()));
  // No group row has this id. The command has to tell a missing group, which it accepts, from one
  // that belongs to someone else, which it refuses with "not found".
  EXPECT_TRUE(add_grupo_to_sesion(db.pool(), mine, "sin-fila"));
  EXPECT_TRUE(set_sesion_grupo(db.pool(), mine, std::string("mi-grupo")));
}

TEST_F(OtherUsersRowsTest, WithNobodySignedInUserTiedReadsAreRefused) {
  // me.id() and mine stay usable afterwards. The cases ask for rows of the account that has just
  // left, so they are refused for want of a login, not because of ownership.
  me.sign_out();
  const json nobody = AppError::unauthorized("Not authenticated").to_json();
  // Here every expected value is compared exactly; null has no special meaning as it does in the
  // reads test.
  struct Case {
    const char* name;
    std::function<json()> run;
    json expected;
  };
  // Two cases differ from the rest. get_root_elenco_counts has its own wording, "login required".
  // get_elenco needs no login, so a private set is simply not found.
  const Case cases[] = {
      {"get_root_elenco_counts", [&] { return answer_of(get_root_elenco_counts(db.pool(), me.id())); },
       AppError::unauthorized("login required").to_json()},
      {"get_sesion", [&] { return answer_of(get_sesion(db.pool(), mine)); }, nobody},
      {"list_sesiones", [&] { return answer_of(list_sesiones(db.pool(), std::nullopt)); }, nobody},
      {"list_recent_sesiones", [&] { return answer_of(list_recent_sesiones(db.pool(), std::nullopt)); }, nobody},
      {"list_items_sesion", [&] { return answer_of(list_items_sesion(db.pool(), mine)); }, nobody},
      {"get_group_intelligence", [&] { return answer_of(get_group_intelligence(db.pool(), "mi-grupo")); }, nobody},
      {"export_sesion_pdf", [&] { return answer_of(export_sesion_pdf(db.pool(), mine, (out.path() / "x").string())); },
       nobody},
      {"get_elenco", [&] { return answer_of(get_elenco(db.pool(), "set-ajeno")); },
       AppError::not_found("Elenco not found: set-ajeno").to_json()},
  };
  for (const auto& k : cases) EXPECT_EQ(k.run(), k.expected) << k.name;
  // Shows that the not-found answer above comes from ownership: the same command still serves an
  // official set to nobody in particular.
  EXPECT_EQ(get_elenco(db.pool(), "oficial").value().nombre, "Oficial");
}

}  // namespace
}  // namespace marvolt::commands
