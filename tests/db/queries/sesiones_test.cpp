#include <gtest/gtest.h>

#include "db/queries/items_sesion.hpp"
#include "db/queries/sesiones.hpp"
#include "support/session_rows.hpp"
#include "sync/payload.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;

std::vector<std::string> keys(const json& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o.items()) out.push_back(k);
  return out;
}

class SesionRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_usuario(*c, "u1");
    exec_ok(*c,
            "INSERT INTO sesion (id, titulo, descripcion, imagen, fecha, linea_vivencial_principal_id, nivel_id, "
            "notas_generales, es_publica, es_colaborativa, cadena_autoria, duracion_estimada_segundos, created_at, "
            "updated_at, imagen_url, notas_publicas) VALUES ('s1', 'Agua', 'd', X'8950', '2024-05-01', 2, 1, 'n', 1, "
            "0, 'Basada en sesión de Ana', 3600, '2024-01-01T00:00:00.000Z', '2024-01-02T00:00:00.000Z', "
            "'https://img/1', 1)");
  }
  TestDb db;
  PooledConnection c = db.conn();
};

TEST_F(SesionRecordTest, AnswerAndPayloadCarryTheSameSixteenFieldsInTheirOwnOrders) {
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
                                      "es_colaborativa", "es_publica", "fecha", "id", "imagen", "imagen_url",
                                      "linea_vivencial_principal_id", "nivel_id", "notas_generales",
                                      "notas_publicas", "titulo", "updated_at"}));
  EXPECT_EQ(sync::sorted_payload(answer), payload);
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
  file.erase("es_colaborativa");
  EXPECT_EQ(codec::read<Sesion>(file).error(), "missing field `es_colaborativa`");
}

TEST_F(SesionRecordTest, RowMappingIsStrictAboutStorageClasses) {
  struct Case {
    const char* change;
    const char* outcome;  // "ok", or the error's kind
  };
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
  EXPECT_EQ(sync::sorted_payload(answer), payload);
  // A row that never set the excerpt or partner changes plays as if they did not exist; an
  // INTEGER in a float column reads as a float and keeps its fraction.
  const std::string expected_tail =
      R"("muestra_activa":false,"muestra_inicio_seg":0.0,"muestra_fin_seg":null,"muestra_fade_in_activo":true,)"
      R"("muestra_fade_in_segundos":2.0,"muestra_fade_out_activo":true,"muestra_fade_out_segundos":3.0,)"
      R"("muestra_demora_segundos":5.0,"demora_segundos":0.0,"bucle_demora_entre_segundos":0.0,)"
      R"("cambios_numero":0,"cambios_volumen":null,"cambios_duracion_segundos":null,)";
  EXPECT_NE(answer.dump().find(expected_tail), std::string::npos) << answer.dump();
  EXPECT_EQ(answer["marcador_fin_seg"].dump(), "90.0");
  EXPECT_EQ(answer["danza_id"], nullptr);
  EXPECT_EQ(answer["playback_source_override"], nullptr);

  // (INTEGER columns keep a REAL only when it has a fraction.)
  const char* failing[] = {"posicion = 4.5", "es_sin_musica = 0.5", "marcador_inicio_seg = 'x'",
                           "bucle_repeticiones = 3000000000"};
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

}  // namespace
}  // namespace marvolt::db
