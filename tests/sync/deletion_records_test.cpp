// A deletion made on one device is recorded as the row as it stands, deleted, and the device that
// pulls it ends with that same row, deleted: family by family, each through its own delete, and
// the deletions the one-time backfill records.
#include <gtest/gtest.h>

#include <functional>

#include "db/queries/colecciones.hpp"
#include "db/queries/elenco_deletion.hpp"
#include "db/queries/elencos.hpp"
#include "db/queries/plantillas.hpp"
#include "db/queries/preferencias.hpp"
#include "db/queries/tags.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"
#include "sync/backfill.hpp"
#include "sync/server_copy.hpp"

namespace marvolt::sync {
namespace {

using testing::exec_ok;

// The rows both devices hold before a case, as synced rows.
constexpr const char* kBothDevicesHold = R"sql(
  INSERT INTO sesion (id, titulo, created_at, updated_at, sync_version) VALUES ('s1', 'Uno', 'T', 'T', 1), ('s2', 'Dos', 'T', 'T', 1);
  INSERT INTO coleccion (id, nombre, usuario_id, coleccion_padre_id, posicion, created_at, updated_at, sync_version)
    VALUES ('top', 'Arriba', 'u1', NULL, 0, 'T', 'T', 1), ('sub', 'Dentro', 'u1', 'top', 0, 'T', 'T', 1);
  INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at, sync_version)
    VALUES ('top', 's1', 0, 'T', 1), ('sub', 's2', 1, 'T', 1);
  INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at, sync_version)
    VALUES ('set', 'Verano', 'personalizado', 'u1', 'T', 'T', 1);
  INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'Agua', 'T', 'T');
  INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('set', 'c1');
  INSERT INTO usuario_cancion (usuario_id, cancion_id, added_at, source, created_at, updated_at, sync_version)
    VALUES ('u1', 'c1', 'T', 'local_file', 'T', 'T', 1);
  INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at, sync_version)
    VALUES ('t1', 'u1', 'Agua', 'agua', 'T', 'T', 1);
  INSERT INTO sesion_tag (sesion_id, tag_id) VALUES ('s1', 't1');
  INSERT INTO plantilla_sesion (id, nombre, es_predefinida, usuario_id, estructura, created_at, updated_at, sync_version)
    VALUES ('p1', 'Mía', 0, 'u1', '[]', 'T', 'T', 1);
  INSERT INTO preferencia_usuario (usuario_id, clave, valor, updated_at, sync_version) VALUES ('u1', 'tema', 'oscuro', 'T', 1);
)sql";

// One deletion carried from device to device. `edit` makes the deleting device's row differ from
// the one both started with, `remove` deletes it there, and `rows` is run on both databases so
// that the two texts can be compared.
struct DeletionRecordCase {
  std::string name;
  // Raw SQL, so the change of values comes from outside the queries under test. A record holding
  // the values last synced would give itself away.
  std::string edit;  // on the deleting device only, before it deletes
  // Takes only the connection, so ids, user and time are bound inside each lambda.
  std::function<Result<void>(db::Connection&)> remove;
  std::string rows;  // one text: the rows the deletion touches, without their version and time
};

// Gives the backfill the shape of `remove`: an error is passed on, and whatever else the run
// returns is dropped.
Result<void> backfill_of_the_deletion(db::Connection& c) {
  MV_TRY(backfill::run(c));
  return {};
}

// Two fresh databases get the same rows; one edits and deletes, and what its outbox then holds is
// applied to the other as pulled entities. The comparison covers the edited values as well as the
// deletion, so a record that carried only the deleted flag would fail.
TEST(DeletionRecordTest, APulledDeletionLeavesTheRowAsTheDeletingDeviceHadIt) {
  const std::string now = "2025-02-02T10:00:00.000Z";
  // Each query reads `eliminado_at` too, so the time of the deletion has to travel with the row.
  // Where several rows are gathered into one text, an ordered subselect fixes their order;
  // otherwise equal rows could give unequal texts.
  const std::vector<DeletionRecordCase> cases = {
      {"a collection with its subcollection and their links",
       "UPDATE coleccion SET nombre = nombre || ' corregida', descripcion = 'nueva'; "
       "UPDATE coleccion_sesion SET posicion = posicion + 3",
       [](db::Connection& c) { return db::soft_delete_coleccion(c, "top"); },
       "SELECT json_array((SELECT json_group_array(json_array(id, nombre, descripcion, coleccion_padre_id, posicion, "
       "eliminado, eliminado_at)) FROM (SELECT * FROM coleccion ORDER BY id)), "
       "(SELECT json_group_array(json_array(coleccion_id, sesion_id, posicion, eliminado, eliminado_at)) "
       "FROM (SELECT * FROM coleccion_sesion ORDER BY coleccion_id, sesion_id)))"},
      {"a session taken out of a collection", "UPDATE coleccion_sesion SET posicion = 7 WHERE coleccion_id = 'top'",
       [](db::Connection& c) { return db::unlink_sesion_from_coleccion(c, "top", "s1"); },
       "SELECT json_group_array(json_array(posicion, eliminado, eliminado_at)) FROM coleccion_sesion WHERE coleccion_id = 'top'"},
      {"a personal song set", "UPDATE elenco SET nombre = 'Verano corregido', descripcion = 'nueva'",
       [now](db::Connection& c) { return db::soft_delete_elenco(c, "set", now); },
       "SELECT json_group_array(json_array(nombre, descripcion, eliminado, eliminado_at, "
       "(SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 'set'))) FROM elenco WHERE id = 'set'"},
      {"a song leaving the user's songs", "UPDATE usuario_cancion SET source = 'spotify_search', file_size_bytes = 5",
       [now](db::Connection& c) -> Result<void> {
         // The value returned on success is not needed here, only the error. The lambda names its
         // return type because `return {}` gives the compiler nothing to deduce one from.
         MV_TRY(db::remove_cancion_from_collection(c, "u1", "c1", now));
         return {};
       },
       "SELECT json_group_array(json_array(source, file_size_bytes, added_at, eliminado, eliminado_at)) FROM usuario_cancion"},
      {"a tag no session uses any more", "UPDATE tag SET texto = 'Agua clara'",
       [](db::Connection& c) { return db::detach_tag_from_sesion(c, "s1", "agua", "u1"); },
       "SELECT json_group_array(json_array(texto, texto_normalizado, eliminado, eliminado_at, "
       "(SELECT COUNT(*) FROM sesion_tag))) FROM tag"},
      {"a session template", "UPDATE plantilla_sesion SET nombre = 'Mía corregida', descripcion = 'nueva' WHERE id = 'p1'",
       [](db::Connection& c) { return db::delete_plantilla_of(c, "p1", "u1"); },
       "SELECT json_group_array(json_array(nombre, descripcion, estructura, eliminado, eliminado_at)) "
       "FROM plantilla_sesion WHERE id = 'p1'"},
      {"a preference", "UPDATE preferencia_usuario SET valor = 'claro'",
       [now](db::Connection& c) { return db::remove_preferencia(c, "u1", "tema", now); },
       "SELECT json_group_array(json_array(valor, eliminado, eliminado_at)) FROM preferencia_usuario"},
      {"a tag the backfill finds deleted and never synced",
       "UPDATE tag SET texto = 'Agua clara', eliminado = 1, eliminado_at = '2025-01-01T00:00:00.000Z', sync_version = 0",
       backfill_of_the_deletion, "SELECT json_group_array(json_array(texto, eliminado, eliminado_at)) FROM tag"},
  };
  // Databases, outbox and column cache are made anew for each case, so no deletion sees the rows
  // of another.
  for (const DeletionRecordCase& k : cases) {
    SCOPED_TRACE(k.name);
    testing::TestDb deleting, pulling;
    auto a = deleting.conn();
    auto b = pulling.conn();
    for (db::Connection* c : {&*a, &*b}) {
      testing::add_usuario(*c, "u1");
      exec_ok(*c, kBothDevicesHold);
    }
    exec_ok(*a, k.edit);
    // Only what `remove` queues may reach the other device. Entries left from the setup or the
    // edit could carry the new values across and hide a deletion record that lacks them.
    testing::clear_outbox(*a);
    const auto removed = k.remove(*a);
    ASSERT_TRUE(removed) << removed.error().display();
    const auto rows_on = [&](db::Connection& c) { return db::query_scalar<std::string>(c, k.rows).value(); };
    // The devices must differ before the pull, or the last comparison would pass without anything
    // having been applied. It also catches an empty outbox: the loop below would then do nothing
    // and the final check would fail.
    ASSERT_NE(rows_on(*a), rows_on(*b));

    ColumnCache columns;
    // The first entity gets version 11 and each later one the next number, above the version 1
    // that the synced rows start with.
    int64_t version = 10;
    for (const testing::OutboxEntry& e : testing::outbox(*a)) {
      // The outbox entry plays the server's answer: its text is parsed, and `eliminar` becomes the
      // deleted flag. The fixed time differs from `now`, so in the cases that pass `now`, a pull
      // that put it in `eliminado_at` would fail the comparison.
      const PullEntity pulled{e.tipo, e.id, json::parse(e.datos), ++version, e.op == "eliminar", "2025-03-03T00:00:00.000Z"};
      const auto applied = apply_pulled_entity(*b, pulled, columns);
      ASSERT_TRUE(applied) << e.tipo << " " << e.id << ": " << applied.error().display();
    }
    EXPECT_EQ(rows_on(*b), rows_on(*a));
  }
}

}  // namespace
}  // namespace marvolt::sync
