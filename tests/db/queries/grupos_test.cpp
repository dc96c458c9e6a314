/*
 * Checks how group, student and enrolment rows are read back and what is queued in the outbox for
 * them. The fixture seeds a group, two students and one removed enrolment, then empties the
 * outbox, so a test sees just the entries it queues itself. The first test compares the answer and
 * outbox forms of those seeded rows. The second adds rows that must not count towards a group's
 * derived values, then asks for deleted and absent records.
 */
#include <gtest/gtest.h>

#include "db/queries/alumnos.hpp"
#include "db/queries/grupos.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;

// Keys come out in insertion order because the parameter is an ordered_json; a plain
// nlohmann::json would hand them over sorted and the order check below would prove nothing.
std::vector<std::string> keys_of(const nlohmann::ordered_json& o) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  return keys;
}

class GroupRecordsTest : public ::testing::Test {
 protected:
  // The enrolment of a1 in g1 is written already removed, with eliminado 1 and estado baja. It can
  // therefore be queued as a deletion and must still stay out of the group's student count.
  void SetUp() override {
    exec_ok(*c,
            "INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, imagen, imagen_url, created_at, "
            "updated_at) VALUES ('g1', '" + me.id() + "', 'Lunes', 1, 'activo', 'regular', x'0102', 'https://i/g1', "
            "'t0', 't1');"
            "INSERT INTO alumno (id, usuario_id, nombre, foto, created_at, updated_at) VALUES "
            "('a1', '" + me.id() + "', 'Ana', x'ff', 't0', 't1'), ('a2', '" + me.id() + "', 'Bea', NULL, 't0', 't0');"
            "INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, precio_valor, eliminado, eliminado_at, "
            "created_at, updated_at) VALUES ('g1', 'a1', 'baja', 1500, 1, 't2', 't0', 't2');");
    // Needed because the first test addresses outbox entries by index from 0.
    clear_outbox(*c);
  }
  // Declaration order matters: the database is built before the user that signs in to it and
  // before the connection taken from it, and destruction runs the other way round.
  TestDb db;
  SignedInUser me{db};
  PooledConnection c = db.conn();
};

// Each record once: the answer's keys in the record's order, the outbox object's keys sorted and
// without what is derived at read time or the picture, and the values as stored.
TEST_F(GroupRecordsTest, ResultAndOutboxForms) {
  const Grupo g = load_grupo(*c, "g1").value();
  const Alumno a = load_alumno(*c, "a1").value();
  // The order of these three calls fixes the indexes in the outbox, and the cases below are listed
  // in the same order.
  ASSERT_TRUE(enqueue_grupo(*c, g, db::SyncOperation::Create));
  ASSERT_TRUE(enqueue_alumno(*c, a, db::SyncOperation::Update));
  ASSERT_TRUE(enqueue_grupo_alumno(*c, "g1", "a1", db::SyncOperation::Delete));
  const auto sent = outbox(*c);
  ASSERT_EQ(sent.size(), 3u);

  struct Case {
    std::string name;
    nlohmann::ordered_json result;  // empty for a record with no command answer
    std::vector<std::string> result_keys;
    // Compared by tipo, id and op only; the payload is checked against outbox_data instead.
    OutboxEntry outbox;
    std::string outbox_data;
  };
  // The enrolment is identified by its group and student ids joined with a colon, g1:a1. Its
  // stored eliminado of 1 appears as true in the payload, while precio_valor stays the number
  // 1500. The user's id is spliced into the other two payloads because it is known only at run
  // time.
  const std::vector<Case> cases = {
      {"grupo", codec::write(g),
       {"id", "usuario_id", "nombre", "nivel_id", "nivel_nombre", "estado", "tipo", "descripcion", "dia_semana",
        "horario", "periodicidad", "ubicacion", "fecha_inicio", "imagen_base64", "imagen_url", "alumno_count",
        "ultima_clase", "created_at", "updated_at"},
       {"grupo", "g1", "crear", ""},
       R"({"created_at":"t0","descripcion":null,"dia_semana":null,"estado":"activo","fecha_inicio":null,)"
       R"("horario":null,"id":"g1","imagen_url":"https://i/g1","nivel_id":1,"nombre":"Lunes","periodicidad":null,)"
       R"("tipo":"regular","ubicacion":null,"updated_at":"t1","usuario_id":")" + me.id() + R"("})"},
      {"alumno", codec::write(a),
       {"id", "usuario_id", "nombre", "apellidos", "email", "telefono", "fecha_nacimiento", "notas_privadas",
        "foto_base64", "created_at", "updated_at"},
       {"alumno", "a1", "actualizar", ""},
       R"({"apellidos":null,"created_at":"t0","email":null,"fecha_nacimiento":null,"id":"a1","nombre":"Ana",)"
       R"("notas_privadas":null,"telefono":null,"updated_at":"t1","usuario_id":")" + me.id() + R"("})"},
      {"grupo_alumno", nullptr, {}, {"grupo_alumno", "g1:a1", "eliminar", ""},
       R"({"alumno_id":"a1","cobro_desde":null,"created_at":"t0","eliminado":true,"eliminado_at":"t2","estado":"baja",)"
       R"("fecha_incorporacion":null,"grupo_id":"g1","precio_motivo":null,"precio_tipo":null,"precio_valor":1500,)"
       R"("tarifa_id":null,"updated_at":"t2"})"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.name);
    // The enrolment case holds null here, so just its outbox entry is checked.
    if (!k.result.is_null()) {
      EXPECT_EQ(keys_of(k.result), k.result_keys);
    }
    EXPECT_EQ(sent[i].tipo, k.outbox.tipo);
    EXPECT_EQ(sent[i].id, k.outbox.id);
    EXPECT_EQ(sent[i].op, k.outbox.op);
    // A comparison of text, not of parsed JSON, so key order, explicit nulls and spacing all
    // count.
    EXPECT_EQ(sent[i].datos, k.outbox_data);
  }
  // Pictures are stored as bytes and read as padded base64: the two bytes 01 02 give AQI= and the
  // single byte ff gives /w==. A NULL picture, as for a2, stays without a value.
  EXPECT_EQ(g.imagen_base64, "AQI=");
  EXPECT_EQ(g.nivel_nombre, "INICIACION");
  EXPECT_EQ(a.foto_base64, "/w==");
  EXPECT_EQ(load_alumno(*c, "a2").value().foto_base64, std::nullopt);
}

// The counts shown with a group agree with its member lists: removed enrolments, enrolments in
// another state and enrolments of deleted students are not counted; deleted classes do not
// give the last class.
TEST_F(GroupRecordsTest, DerivedValuesCountOnlyLiveRows) {
  // A level row that is gone (kept from a server that knows more levels).
  exec_ok(*c,
          "PRAGMA foreign_keys = OFF;"
          "INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, imagen, created_at, updated_at) VALUES "
          "('g2', '" + me.id() + "', 'Martes', 99, 'activo', 'regular', x'', 't0', 't0');"
          "PRAGMA foreign_keys = ON;"
          "INSERT INTO alumno (id, usuario_id, nombre, eliminado, created_at, updated_at) VALUES "
          "('gone', '" + me.id() + "', 'Ida', 1, 't0', 't0');"
          "INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, eliminado, created_at, updated_at) VALUES "
          "('g2', 'gone', 'activo', 0, 't0', 't0'), ('g2', 'a2', 'inactivo', 0, 't0', 't0'),"
          "('g1', 'a2', 'activo', 0, 't0', 't0');"
          "INSERT INTO sesion (id, titulo, es_publica, es_colaborativa, created_at, updated_at) VALUES "
          "('s', 'S', 0, 0, 't0', 't0');"
          "INSERT INTO instancia_uso_sesion (id, sesion_id, grupo_id, usuario_id, fecha, eliminado, created_at, "
          "updated_at) VALUES ('i1', 's', 'g2', '" + me.id() + "', '2024-05-01', 1, 't0', 't0'),"
          "('i2', 's', 'g1', '" + me.id() + "', '2024-03-01', 0, 't0', 't0'),"
          "('i3', 's', 'g1', '" + me.id() + "', '2024-04-01', 0, 't0', 't0');");
  // g2 has two enrolments and neither counts: one belongs to the deleted student, the other is
  // inactivo. Its only class, i1, is deleted, so there is no last class. Level 99 has no row, yet
  // the group must still load.
  const Grupo g2 = load_grupo(*c, "g2").value();
  EXPECT_EQ(g2.alumno_count, 0);
  EXPECT_EQ(g2.nivel_nombre, "");
  EXPECT_EQ(g2.imagen_base64, "");
  EXPECT_EQ(g2.ultima_clase, std::nullopt);
  // Of the two enrolments in g1, a1 is removed and a2 is active, which gives 1. The later of the
  // two live classes, 2024-04-01, is the last class.
  const Grupo g1 = load_grupo(*c, "g1").value();
  EXPECT_EQ(g1.alumno_count, 1);
  EXPECT_EQ(g1.ultima_clase, "2024-04-01");

  // Deletion is a flag on the row, so the row still exists, but the loader answers as if it did
  // not.
  exec_ok(*c, "UPDATE grupo SET eliminado = 1 WHERE id = 'g2'");
  EXPECT_EQ(load_grupo(*c, "g2").error(), AppError::not_found("Grupo g2 not found"));
  EXPECT_EQ(load_alumno(*c, "gone").error(), AppError::not_found("Alumno gone not found"));
  // A missing enrolment surfaces as a database error from the row lookup, not as the not_found
  // that the loaders give.
  EXPECT_EQ(enqueue_grupo_alumno(*c, "g1", "nobody", db::SyncOperation::Create).error(),
            AppError::database("Query returned no rows"));
}

}  // namespace
}  // namespace marvolt::db
