/*
 * Checks the session and session-item queries against a test database, looking both at the rows
 * they leave and at the changes they record in the outbox. The record tests load a row and compare
 * its two written forms: the answer, with keys in record order, and the outbox payload, with keys
 * in byte order. The write tests run a query, then read the tables and the outbox back. Where a
 * session is seeded before the call under check, the outbox is cleared in between, so that the
 * rows counted come from that call alone.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/queries/asistencia.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/sesiones.hpp"
#include "support/session_rows.hpp"
#include "db/outbox.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;

// Keys come out in the object's own iteration order, unsorted, so comparing the result with a list
// checks the order of the fields as well as their names.
std::vector<std::string> keys(const json& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o.items()) out.push_back(k);
  return out;
}

int64_t load_sesion_owner_count(Connection& c, const std::string& id) {
  return count(c, "SELECT COUNT(*) FROM sesion_autor WHERE rol = 'propietario' AND sesion_id = '" + id + "'");
}

// SetUp gives s1 a value in each of the sixteen columns the record reads, so a field lost in the
// mapping shows up as a difference.
class SesionRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_usuario(*c, "u1");
    // Plain SQL goes past the write queries, so nothing is recorded for this row and a test can
    // expect an empty outbox without clearing it.
    exec_ok(*c,
            "INSERT INTO sesion (id, titulo, descripcion, imagen, fecha, linea_vivencial_principal_id, nivel_id, "
            "notas_generales, es_publica, es_colaborativa, cadena_autoria, duracion_estimada_segundos, created_at, "
            "updated_at, imagen_url, notas_publicas) VALUES ('s1', 'Agua', 'd', X'8950', '2024-05-01', 2, 1, 'n', 1, "
            "0, 'Basada en sesión de Ana', 3600, '2024-01-01T00:00:00.000Z', '2024-01-02T00:00:00.000Z', "
            "'https://img/1', 1)");
  }
  // The order of these two members matters: c is built from db, and reverse destruction lets the
  // connection go before db is destroyed.
  TestDb db;
  PooledConnection c = db.conn();
};

// The payload leaves the cover's bytes out: the server keeps the cover under `imagen_url`, and a
// cover of the largest size, written as its byte values, would make a row no device pulls back.
TEST_F(SesionRecordTest, AnswerCarriesSixteenFieldsAndThePayloadAllButTheCoverBytes) {
  const Sesion s = load_sesion(*c, "s1").value();
  const json answer = codec::write(s);
  EXPECT_EQ(keys(answer), (std::vector<std::string>{"id", "titulo", "descripcion", "imagen", "imagen_url", "fecha",
                                                    "linea_vivencial_principal_id", "nivel_id", "notas_generales",
                                                    "es_publica", "notas_publicas", "es_colaborativa",
                                                    "cadena_autoria", "duracion_estimada_segundos", "created_at",
                                                    "updated_at"}));
  const json payload = sesion_to_json(s);
  EXPECT_EQ(keys(payload),
            (std::vector<std::string>{"cadena_autoria", "created_at", "descripcion", "duracion_estimada_segundos",
                                      "es_colaborativa", "es_publica", "fecha", "id", "imagen_url",
                                      "linea_vivencial_principal_id", "nivel_id", "notas_generales",
                                      "notas_publicas", "titulo", "updated_at"}));
  // The two forms may differ only in key order and in imagen, so the answer is sorted, its bytes
  // are removed, and the rest must equal the payload.
  json without_bytes = db::sorted_payload(answer);
  without_bytes.erase("imagen");
  EXPECT_EQ(without_bytes, payload);
  EXPECT_EQ(sesion_payload_text(s), payload.dump());
  // The blob X'8950' is written as its byte values, 0x89 = 137 and 0x50 = 80, and the stored 1 and
  // 0 of the flags become true and false.
  EXPECT_EQ(answer.dump(),
            R"({"id":"s1","titulo":"Agua","descripcion":"d","imagen":[137,80],"imagen_url":"https://img/1",)"
            R"("fecha":"2024-05-01","linea_vivencial_principal_id":2,"nivel_id":1,"notas_generales":"n",)"
            R"("es_publica":true,"notas_publicas":true,"es_colaborativa":false,)"
            R"("cadena_autoria":"Basada en sesión de Ana","duracion_estimada_segundos":3600,)"
            R"("created_at":"2024-01-01T00:00:00.000Z","updated_at":"2024-01-02T00:00:00.000Z"})");
  // The exchange files read the same form back; a missing notas_publicas reads as false.
  json file = answer;
  file.erase("notas_publicas");
  EXPECT_FALSE(codec::read<Sesion>(file).value().notas_publicas);
  // The erasures add up: notas_publicas is still missing here, yet the error names
  // es_colaborativa, because only that one of the two is required.
  file.erase("es_colaborativa");
  EXPECT_EQ(codec::read<Sesion>(file).error(), "missing field `es_colaborativa`");
}

TEST_F(SesionRecordTest, RowMappingIsStrictAboutStorageClasses) {
  struct Case {
    const char* change;
    const char* outcome;  // "ok", or the error's kind
  };
  // SQLite keeps a value in its own storage class when the column's affinity cannot convert it, so
  // 1.5, 'mucho' and X'41' reach the mapping as REAL, TEXT and BLOB. 3000000000 is stored as an
  // integer but is past 2147483647, the largest signed 32-bit value, and is refused too.
  const Case cases[] = {
      {"es_publica = 2", "ok"},  // any non-zero integer is true
      {"es_publica = 1.5", "Database"},
      {"duracion_estimada_segundos = 3000000000", "Database"},
      {"imagen = 'png'", "Database"},
      {"duracion_estimada_segundos = 'mucho'", "Database"},
      {"titulo = X'41'", "Database"},
      {"eliminado = 1", "NotFound"},
  };
  for (const auto& k : cases) {
    // The savepoint gives each case the unchanged row. ROLLBACK TO undoes the update but leaves
    // the savepoint open, so RELEASE closes it before the next pass.
    exec_ok(*c, "SAVEPOINT t");
    exec_ok(*c, std::string("UPDATE sesion SET ") + k.change + " WHERE id = 's1'");
    auto s = load_sesion(*c, "s1");
    EXPECT_EQ(s ? "ok" : AppError::kind_name(s.error().kind()), std::string(k.outcome)) << k.change;
    if (s) {
      EXPECT_TRUE(s->es_publica);
    } else if (s.error().kind() == AppError::Kind::NotFound) {
      EXPECT_EQ(s.error().message(), "Session not found: s1");
    }
    exec_ok(*c, "ROLLBACK TO t; RELEASE t");
  }
}

TEST_F(SesionRecordTest, TouchMovesOnlyTheChangeTimeAndRecordsNothing) {
  // The touch succeeds on a row marked deleted, and an id that matches no row, such as nadie, is
  // no error either. A caller that needs a live session has to check for it separately.
  exec_ok(*c, "UPDATE sesion SET eliminado = 1 WHERE id = 's1'");
  ASSERT_TRUE(touch_sesion(*c, "s1"));
  ASSERT_TRUE(touch_sesion(*c, "nadie"));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sesion WHERE id = 's1' AND updated_at > '2024-01-02'"), 1);
  EXPECT_TRUE(outbox(*c).empty());
}

TEST(ItemSesionRecordTest, DefaultsKeysAndStrictMapping) {
  TestDb db;
  auto c = db.conn();
  add_usuario(*c, "u1");
  const std::string s = add_sesion(*c, "u1");
  // The map holds column names and SQL text: "90" becomes an integer literal, while a string value
  // needs its own quotes, as in "'c1'".
  const std::string id = add_item(*c, s, 0, {{"marcador_fin_seg", "90"}});
  const ItemSesion item = load_item_sesion(*c, id).value();
  const json answer = codec::write(item);
  ASSERT_EQ(answer.size(), 33u);
  EXPECT_EQ(keys(answer).front(), "id");
  EXPECT_EQ(keys(answer).back(), "playback_source_override");
  const json payload = item_sesion_to_json(item);
  const auto payload_keys = keys(payload);
  EXPECT_EQ(std::vector<std::string>(payload_keys.begin(), payload_keys.begin() + 3),
            (std::vector<std::string>{"bucle_activo", "bucle_demora_entre_segundos", "bucle_fades_entre_rep"}));
  EXPECT_EQ(db::sorted_payload(answer), payload);
  // The payload's text written straight from the record, its inline settings among the keys.
  ItemSesion filled = item;
  filled.notas = "Más \"lento\" \t al final";
  filled.danza_id = "d1";
  filled.playback.marcador_fin_seg = std::nullopt;
  filled.playback.bucle_repeticiones = 3;
  filled.muestra.muestra_fin_seg = 12.25;
  filled.timing.cambios_volumen = 0.1;
  filled.playback_source_override = "local";
  // The loaded item and the filled copy swap nulls and values in several optional fields, so the
  // direct writer is checked against the dump on both branches, along with its escaping of quotes
  // and tabs.
  for (const ItemSesion& k : {item, filled}) EXPECT_EQ(item_sesion_payload_text(k), item_sesion_to_json(k).dump());
  // A row that never set the excerpt or partner changes plays as if they did not exist; an
  // INTEGER in a float column reads as a float and keeps its fraction.
  const std::string expected_tail =
      R"("muestra_activa":false,"muestra_inicio_seg":0.0,"muestra_fin_seg":null,"muestra_fade_in_activo":true,)"
      R"("muestra_fade_in_segundos":2.0,"muestra_fade_out_activo":true,"muestra_fade_out_segundos":3.0,)"
      R"("muestra_demora_segundos":5.0,"demora_segundos":0.0,"bucle_demora_entre_segundos":0.0,)"
      R"("cambios_numero":0,"cambios_volumen":null,"cambios_duracion_segundos":null,)";
  // The fields are looked for as one unbroken stretch of text, so their order counts, and a float
  // must show its decimal part, as 0.0 and not 0.
  EXPECT_NE(answer.dump().find(expected_tail), std::string::npos) << answer.dump();
  EXPECT_EQ(answer["marcador_fin_seg"].dump(), "90.0");
  EXPECT_EQ(answer["danza_id"], nullptr);
  EXPECT_EQ(answer["playback_source_override"], nullptr);

  // (INTEGER columns keep a REAL only when it has a fraction.)
  const char* failing[] = {"posicion = 4.5", "es_sin_musica = 0.5", "marcador_inicio_seg = 'x'",
                           "bucle_repeticiones = 3000000000"};
  // 4.5 and 0.5 stay REAL and are refused where an integer is read, and 'x' stays TEXT where a
  // float is read.
  for (const char* change : failing) {
    exec_ok(*c, "SAVEPOINT t");
    exec_ok(*c, "UPDATE item_sesion SET " + std::string(change) + " WHERE id = '" + id + "'");
    auto r = load_item_sesion(*c, id);
    ASSERT_FALSE(r) << change;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database) << change;
    exec_ok(*c, "ROLLBACK TO t; RELEASE t");
  }
  exec_ok(*c, "UPDATE item_sesion SET eliminado = 1 WHERE id = '" + id + "'");
  EXPECT_EQ(load_item_sesion(*c, id).error(), AppError::not_found("Session item not found: " + id));
}


// Starts with two users and no session: u1 owns what the tests seed, and u2 is the second person
// who marks, collaborates or receives a copy.
class SesionWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_usuario(*c, "u1");
    add_usuario(*c, "u2");
  }
  TestDb db;
  PooledConnection c = db.conn();
};

TEST_F(SesionWritesTest, CreationRecordsTheSessionAndItsOwner) {
  CreateSesionInput in;
  in.titulo = "";
  const Sesion s = insert_sesion_with_owner(*c, in, "u1").value();
  // A UUID in text form has 36 characters grouped 8-4-4-4-12, so index 14 (8 + 1 + 4 + 1) is the
  // first digit of the third group, which holds the version.
  EXPECT_EQ(s.id.size(), 36u);
  EXPECT_EQ(s.id[14], '4');
  EXPECT_EQ(s.created_at, s.updated_at);
  const json answer = codec::write(s);
  for (const char* k : {"descripcion", "fecha", "linea_vivencial_principal_id", "nivel_id", "imagen", "imagen_url",
                        "notas_generales", "cadena_autoria", "duracion_estimada_segundos"})
    EXPECT_EQ(answer[k], nullptr) << k;
  for (const char* k : {"es_publica", "notas_publicas", "es_colaborativa"}) EXPECT_EQ(answer[k], false) << k;
  const auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].tipo + rows[0].op + rows[0].id, "sesioncrear" + s.id);
  EXPECT_EQ(rows[1].tipo + rows[1].op + rows[1].id, "sesion_autorcrear" + s.id + ":u1");
  // The owner's joining time is the session's own created_at, so one time value serves the whole
  // creation.
  EXPECT_EQ(rows[1].datos, R"({"fecha_incorporacion":")" + s.created_at + R"(","rol":"propietario","sesion_id":")" +
                               s.id + R"(","usuario_id":"u1"})");
  in.nivel_id = 9;
  EXPECT_EQ(insert_sesion_with_owner(*c, in, "u1").error().kind(), AppError::Kind::Database);
}

TEST_F(SesionWritesTest, UpdateWritesOnlyTheGivenFields) {
  const std::string id = add_sesion(*c, "u1", "Antes");
  // descripcion gets a value here so that the null in the input below has something it could
  // erase.
  exec_ok(*c, "UPDATE sesion SET descripcion = 'd', updated_at = '2000-01-01T00:00:00.000Z'");
  clear_outbox(*c);
  // A null in the input means the field was not given, so descripcion keeps 'd'. es_colaborativa
  // is given as true but is not a field this update writes, so it stays false without an error.
  const Sesion s = update_sesion_fields(*c, id, codec::read<UpdateSesionInput>(json::parse(
                                                    R"({"titulo":"Después","es_publica":true,"descripcion":null,"es_colaborativa":true})"))
                                                    .value())
                       .value();
  EXPECT_EQ(s.titulo, "Después");
  EXPECT_TRUE(s.es_publica);
  EXPECT_FALSE(s.es_colaborativa);
  EXPECT_EQ(s.descripcion, "d");
  EXPECT_GT(s.updated_at, "2000");
  const auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].op, "actualizar");
  EXPECT_EQ(json::parse(rows[0].datos)["updated_at"], s.updated_at);
  EXPECT_TRUE(update_sesion_fields(*c, id, UpdateSesionInput{}));
  exec_ok(*c, "UPDATE sesion SET eliminado = 1");
  // Cleared again so that the empty outbox below shows that the refused update recorded nothing.
  clear_outbox(*c);
  EXPECT_EQ(update_sesion_fields(*c, id, UpdateSesionInput{}).error(), AppError::not_found("Session not found: " + id));
  EXPECT_TRUE(outbox(*c).empty());
}

TEST_F(SesionWritesTest, FavouriteMarkFlipsOnOneRow) {
  const std::string s = add_sesion(*c, "u1");
  clear_outbox(*c);
  EXPECT_FALSE(is_sesion_favorita_row(*c, "u1", s).value());
  EXPECT_TRUE(toggle_sesion_favorita_row(*c, "u1", s).value());
  // The id and creation time joined identify the row, to tell later whether the mark was revived
  // or made anew.
  const std::string created =
      query_scalar<std::string>(*c, "SELECT id || created_at FROM sesion_favorita").value();
  EXPECT_TRUE(is_sesion_favorita_row(*c, "u1", s).value());
  EXPECT_FALSE(is_sesion_favorita_row(*c, "u2", s).value());
  EXPECT_FALSE(toggle_sesion_favorita_row(*c, "u1", s).value());
  auto rows = outbox(*c);
  // Two toggles since the clearing leave a single row, the eliminar; no crear is left beside it.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].op, "eliminar");
  EXPECT_EQ(json::parse(rows[0].datos).size(), 5u);
  const json mark = json::parse(rows[0].datos);
  EXPECT_EQ(keys(mark), (std::vector<std::string>{"created_at", "id", "sesion_id", "updated_at", "usuario_id"}));
  EXPECT_EQ(mark["sesion_id"], s);
  EXPECT_EQ(mark["usuario_id"], "u1");
  EXPECT_TRUE(toggle_sesion_favorita_row(*c, "u1", s).value());
  // Marking again revives the deleted row instead of adding one, so the id and created_at are
  // those of the first mark.
  EXPECT_EQ(query_scalar<std::string>(*c, "SELECT id || created_at FROM sesion_favorita WHERE eliminado_at IS NULL").value(),
            created);
  EXPECT_TRUE(toggle_sesion_favorita_row(*c, "u2", s).value());
  // Counted over all rows, deleted or not: one for u1 after three toggles and one for u2.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sesion_favorita"), 2);
  EXPECT_EQ(toggle_sesion_favorita_row(*c, "u1", "nadie").error().kind(), AppError::Kind::Database);
}

TEST_F(SesionWritesTest, UsageCountsCountLiveSessionsOnce) {
  add_danza(*c, {"d1"});
  add_danza(*c, {"d2"});
  add_cancion(*c, {"c1"});
  const std::string a = add_sesion(*c, "u1"), b = add_sesion(*c, "u1");
  for (int i = 0; i < 3; ++i) add_item(*c, a, i, {{"cancion_id", "'c1'"}, {"danza_id", "'d1'"}});
  add_item(*c, b, 0, {{"cancion_id", "'c1'"}, {"danza_id", "'d2'"}});
  exec_ok(*c, "UPDATE sesion SET eliminado = 1 WHERE id = '" + b + "'");
  // c1 is in three items of a and one of b. Each session counts once and b is deleted, so the
  // answer is 1, not 4 or 2.
  EXPECT_EQ(count_sesiones_with_cancion(*c, "c1").value(), 1);
  EXPECT_EQ(count_sesiones_with_danza(*c, "d2").value(), 0);
  EXPECT_EQ(count_sesiones_with_cancion(*c, "nunca").value(), 0);
  // d2 has no live session left and is absent from the map rather than listed with 0, so a reader
  // must take a missing key as zero.
  EXPECT_EQ(codec::write(danza_usage_counts(*c).value()).dump(), R"({"d1":1})");
  exec_ok(*c, "UPDATE item_sesion SET eliminado = 1");
  EXPECT_EQ(codec::write(danza_usage_counts(*c).value()).dump(), "{}");
}

// A session with something in every table the deletion reaches.
struct FullSesion {
  std::string id;
  // Ids by posicion 0, 1 and 2; the one at index 1 is already marked deleted when full_sesion
  // returns.
  std::vector<std::string> items;
};

// Needs the users u1 and u2 in place. Each related table gets at least two rows, except the
// classes given, which get one, so that the order within a table can be checked.
FullSesion full_sesion(Connection& c) {
  FullSesion f;
  f.id = add_sesion(c, "u1", "Completa");
  add_danza(c, {"d1", "Ronda", {1}, {1}});
  add_cancion(c, {"c1", "Agua", 180.0});
  for (int i = 0; i < 3; ++i)
    f.items.push_back(add_item(c, f.id, i, {{"danza_id", "'d1'"}, {"cancion_id", "'c1'"}, {"cambios_numero", "2"}}));
  // This item was deleted before the session, with its own stamp, so the tests can see that the
  // cascade leaves it alone and that a copy skips it.
  exec_ok(c, "UPDATE item_sesion SET eliminado = 1, eliminado_at = '2023-01-01T00:00:00.000Z' WHERE id = '" +
                 f.items[1] + "'");
  const std::string s = f.id, t0 = kT0;
  exec_ok(c, "INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) VALUES ('" + s +
                 "', 'u2', 'colaborador', '" + t0 + "')");
  // The links are made for agua, then Fuego, while in byte order F (0x46) comes before a (0x61),
  // so the deletion test can tell sorting by id from insertion order.
  for (const char* t : {"agua", "Fuego"}) {
    exec_ok(c, std::string("INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES "
                           "('t-") + t + "', 'u1', '" + t + "', lower('" + t + "'), '" + t0 + "', '" + t0 + "')");
    exec_ok(c, "INSERT INTO sesion_tag (sesion_id, tag_id) VALUES ('" + s + "', 't-" + t + "')");
  }
  exec_ok(c, "INSERT INTO sesion_grupo (sesion_id, grupo_id) VALUES ('" + s + "', 'g1'), ('" + s + "', 'g2')");
  for (const char* u : {"u1", "u2"})
    exec_ok(c, std::string("INSERT INTO sesion_favorita (id, usuario_id, sesion_id, created_at, updated_at) VALUES ('f-") +
                   u + "', '" + u + "', '" + s + "', '" + t0 + "', '" + t0 + "')");
  for (const char* col : {"col1", "col2"}) {
    exec_ok(c, std::string("INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at) VALUES ('") +
                   col + "', 'C', 'u1', 0, '" + t0 + "', '" + t0 + "')");
    exec_ok(c, std::string("INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at) VALUES ('") + col +
                   "', '" + s + "', 0, '" + t0 + "')");
  }
  exec_ok(c, "INSERT INTO instancia_uso_sesion (id, sesion_id, usuario_id, fecha, created_at, updated_at) VALUES "
             "('clase', '" + s + "', 'u1', '2024-02-02', '" + t0 + "', '" + t0 + "')");
  return f;
}

TEST_F(SesionWritesTest, DeletionCascadeLeavesNothingLiveAndAnnouncesEveryRow) {
  const FullSesion f = full_sesion(*c);
  clear_outbox(*c);
  ASSERT_TRUE(soft_delete_sesion_cascade(*c, f.id));
  // The cascade uses one deletion time, read back here from the session and expected in the rows
  // and payloads below.
  const std::string at =
      query_scalar<std::string>(*c, "SELECT eliminado_at FROM sesion WHERE id = ?1", f.id).value();
  const std::string s = f.id;
  // Nothing of the session is left live or linked.
  for (const char* table : {"item_sesion", "sesion_favorita", "coleccion_sesion", "instancia_uso_sesion"})
    EXPECT_EQ(count(*c, std::string("SELECT COUNT(*) FROM ") + table + " WHERE sesion_id = '" + s + "' AND eliminado = 0"),
              0) << table;
  // Link rows are removed outright, so this count takes no eliminado condition.
  for (const char* table : {"sesion_autor", "sesion_tag", "sesion_grupo"})
    EXPECT_EQ(count(*c, std::string("SELECT COUNT(*) FROM ") + table + " WHERE sesion_id = '" + s + "'"), 0) << table;
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM tag WHERE eliminado = 0"), 2);
  EXPECT_EQ(query_scalar<std::string>(*c, "SELECT eliminado_at FROM item_sesion WHERE id = ?1", f.items[1]).value(),
            "2023-01-01T00:00:00.000Z");

  struct Expected {
    std::string tipo, id, datos;
  };
  // Keys are in byte order, so this piece goes before grupo_id, posicion and sesion_id but after
  // coleccion_id.
  const std::string gone = R"("eliminado":true,"eliminado_at":")" + at + R"(")";
  // A row that stays is recorded as it stands, deleted; a link that goes, by its keys.
  const auto stands = [&](const std::string& table, std::string_view columns, const std::string& id, auto read) {
    // The row is read back after the deletion with no filter on eliminado, so the expected text
    // follows its columns without listing them here.
    const json record = codec::write(
        query_one(*c, fmt::format("SELECT {} FROM {} WHERE id = ?1", columns, table), read, id).value());
    EXPECT_EQ(record.value("updated_at", ""), at) << table;
    return deleted_row_payload(record, at).dump();
  };
  const auto item = [&](const std::string& id) {
    return stands("item_sesion i", ITEM_SESION_COLUMNS, id, item_sesion_from_row);
  };
  const auto favorita = [&](const std::string& id) {
    return stands("sesion_favorita", column_list<SesionFavoritaRow>(), id, read_row<SesionFavoritaRow>);
  };
  // The session's record leaves out its cover's bytes, as every session payload does.
  json sesion_record = json::parse(stands("sesion s", SESION_COLUMNS, s, sesion_from_row));
  sesion_record.erase("imagen");
  // The order is checked too: the session first, then its items by posicion, then each related
  // table sorted by id. The item at index 1 was deleted before and is not announced again, which
  // makes 14 rows.
  const std::vector<Expected> expected = {
      {"sesion", s, sesion_record.dump()},
      {"item_sesion", f.items[0], item(f.items[0])},
      {"item_sesion", f.items[2], item(f.items[2])},
      {"sesion_autor", s + ":u1", "{" + gone + R"(,"sesion_id":")" + s + R"(","usuario_id":"u1"})"},
      {"sesion_autor", s + ":u2", "{" + gone + R"(,"sesion_id":")" + s + R"(","usuario_id":"u2"})"},
      {"sesion_tag", s + ":t-Fuego", "{" + gone + R"(,"sesion_id":")" + s + R"(","tag_id":"t-Fuego"})"},
      {"sesion_tag", s + ":t-agua", "{" + gone + R"(,"sesion_id":")" + s + R"(","tag_id":"t-agua"})"},
      {"sesion_grupo", s + ":g1", "{" + gone + R"(,"grupo_id":"g1","sesion_id":")" + s + R"("})"},
      {"sesion_grupo", s + ":g2", "{" + gone + R"(,"grupo_id":"g2","sesion_id":")" + s + R"("})"},
      {"sesion_favorita", "f-u1", favorita("f-u1")},
      {"sesion_favorita", "f-u2", favorita("f-u2")},
      {"coleccion_sesion", "col1:" + s,
       R"({"coleccion_id":"col1",)" + gone + R"(,"posicion":0,"sesion_id":")" + s + R"(","updated_at":")" + at + R"("})"},
      {"coleccion_sesion", "col2:" + s,
       R"({"coleccion_id":"col2",)" + gone + R"(,"posicion":0,"sesion_id":")" + s + R"(","updated_at":")" + at + R"("})"},
      {"instancia_uso_sesion", "clase", stands("instancia_uso_sesion", column_list<InstanciaUso>(), "clase", read_row<InstanciaUso>)},
  };
  // The session's deletion carries its content.
  EXPECT_EQ(json::parse(expected[0].datos).value("titulo", ""), "Completa");
  const auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].tipo, expected[i].tipo) << i;
    EXPECT_EQ(rows[i].id, expected[i].id) << i;
    EXPECT_EQ(rows[i].op, "eliminar") << i;
    EXPECT_EQ(rows[i].datos, expected[i].datos) << i;
  }
  clear_outbox(*c);
  // A second deletion finds no live session and must record nothing.
  EXPECT_EQ(soft_delete_sesion_cascade(*c, s).error(), AppError::not_found("Session not found: " + s));
  EXPECT_TRUE(outbox(*c).empty());
}

TEST_F(SesionWritesTest, DuplicationCopiesContentForTheNewOwner) {
  const FullSesion f = full_sesion(*c);
  // The three flags are turned on in the source so that the copy's false values show a reset. The
  // UPDATE needs no WHERE, as there is one session.
  exec_ok(*c, "UPDATE sesion SET es_publica = 1, es_colaborativa = 1, notas_publicas = 1, imagen = X'8950', "
              "cadena_autoria = 'Basada en sesión de Ana', duracion_estimada_segundos = 999");
  // The new owner has a tag of the first text only.
  exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES "
              "('t2-agua', 'u2', 'agua', 'agua', '" + std::string(kT0) + "', '" + kT0 + "'), ('t2-fuego', 'u2', "
              "'fuego', 'fuego', '" + kT0 + "', '" + kT0 + "')");
  clear_outbox(*c);
  const Sesion copy = duplicate_sesion_rows(*c, f.id, "u2").value();
  EXPECT_EQ(copy.titulo, "Completa (copia)");
  EXPECT_FALSE(copy.es_publica || copy.es_colaborativa || copy.notas_publicas);
  EXPECT_EQ(copy.imagen, (Blob{0x89, 0x50}));
  EXPECT_EQ(copy.cadena_autoria, "Basada en sesión de Ana");
  EXPECT_EQ(copy.duracion_estimada_segundos, 999);
  const auto items = load_items_by_posicion(*c, copy.id).value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].posicion, 0);
  // Positions are copied as they are: skipping the deleted item at 1 leaves 0 and 2, with no
  // renumbering.
  EXPECT_EQ(items[1].posicion, 2);
  EXPECT_EQ(items[1].timing.cambios_numero, 2);
  // The source has an owner and a collaborator, but the copy gets a single author link, with u2 as
  // owner.
  EXPECT_EQ(load_sesion_owner_count(*c, copy.id), 1);

  const auto rows = outbox(*c);
  std::vector<std::string> kinds;
  for (const auto& r : rows) kinds.push_back(r.tipo + ":" + r.op);
  EXPECT_EQ(kinds, (std::vector<std::string>{"sesion:crear", "sesion_autor:crear", "item_sesion:crear",
                                             "item_sesion:crear", "sesion_tag:crear", "sesion_grupo:crear",
                                             "sesion_grupo:crear"}));
  EXPECT_EQ(rows[1].id, copy.id + ":u2");
  // Tags are matched by exact text among the new owner's own tags. u1's Fuego and u2's fuego share
  // a normalised form but differ in text, so the copy gets no link for that tag and no new tag is
  // recorded.
  EXPECT_EQ(rows[4].id, copy.id + ":t2-agua");
  EXPECT_EQ(json::parse(rows[2].datos), item_sesion_to_json(items[0]));
  // Favourites, collections and classes given stay with the source.
  for (const char* table : {"sesion_favorita", "coleccion_sesion", "instancia_uso_sesion"})
    EXPECT_EQ(count(*c, std::string("SELECT COUNT(*) FROM ") + table + " WHERE sesion_id = '" + copy.id + "'"), 0);
  // The suffix is added without looking for an earlier one, and an owner may copy their own
  // session.
  EXPECT_EQ(duplicate_sesion_rows(*c, copy.id, "u2").value().titulo, "Completa (copia) (copia)");
  exec_ok(*c, "UPDATE sesion SET eliminado = 1 WHERE id = '" + f.id + "'");
  EXPECT_EQ(duplicate_sesion_rows(*c, f.id, "u2").error(), AppError::not_found("Session not found: " + f.id));
}

}  // namespace
}  // namespace marvolt::db
