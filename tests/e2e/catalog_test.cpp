/*
 * Runs the catalogue commands through the headless host and compares the JSON replies with known
 * fixture rows. Each test starts from a database that the fixture class fills and signs U1 into,
 * sends a batch of numbered requests in one run, and picks the replies out by number. The tests
 * cover reads with refused arguments, one reply of several megabytes, and association writes with
 * their sync queue. Two of them also open the database themselves, after the run, to compare the
 * stored rows with what the host answered.
 */
#include <gtest/gtest.h>

#include <string_view>

#include <fmt/format.h>

#include "core/json_codec.hpp"
#include "db/queries/canciones.hpp"
#include "support/catalog_fixture.hpp"
#include "support/headless.hpp"

namespace marvolt::testing {
namespace {

using C = CatalogIds;

// The program with the catalogue fixture in its own database, U1 signed in on the device.
class CatalogE2ETest : public ::testing::Test {
 protected:
  // The empty run comes first, so the host's first start happens before the fixture rows exist. U1
  // is then set up in two places, in the database through the open connection and on the app
  // object, and both must name the same user.
  void SetUp() override {
    app_.run({});
    {
      auto pool = app_.open_database();
      ASSERT_TRUE(pool);
      auto c = pool->get().value();
      ASSERT_TRUE(fill_catalog(*c));
      ASSERT_TRUE(sign_in_locally(*c, C::U1));
    }
    app_.sign_in(C::U1);
  }
  // GoogleTest builds a new fixture object for each test, so every test gets its own app and the
  // writes of one don't show in another.
  HeadlessApp app_;
};

TEST_F(CatalogE2ETest, EveryReadCommandAnswersThroughTheHost) {
  auto run = app_.run({
      request(1, "get_danza", {{"id", C::RONDA}, {"idioma", "pt"}}),
      request(2, "get_danza_contenido", {{"danzaId", C::RONDA}}),
      request(3, "list_danzas", {{"filter", {{"nivel_ids", {1, 2}}}}}),
      request(4, "get_danza_associations", {{"danzaId", C::RONDA}, {"elencoIds", nullptr}}),
      request(5, "get_danza_associations_not_installed", {{"danzaId", C::RONDA}}),
      request(6, "get_cancion", {{"id", C::BEBER}}),
      request(7, "get_cancion_detail", {{"id", C::BEBER}}),
      request(8, "get_cancion_associations", {{"cancionId", C::BEBER}, {"elencoIds", json::array()}}),
      request(9, "get_cancion_associations_not_installed", {{"cancionId", C::LUNA_SONG}}),
      request(10, "list_archivos_de_cancion", {{"cancionId", C::BEBER}}),
      request(11, "elegir_archivo_de_cancion", {{"archivoId", C::FILE_BEBER_LOST}}),
      request(12, "list_canciones", {{"filter", {{"texto_busqueda", "agua"}}}}),
      request(13, "get_artista", {{"id", C::GONE}}),
      request(14, "list_artistas", {{"textoBusqueda", "luis"}}),
      request(15, "get_artista_foto", {{"artistaId", C::JOBIM}}),
      request(16, "get_artista_foto_url", {{"artistaId", C::JOBIM}}),
      request(17, "get_artista_derived_danzas", {{"artistaId", C::VINICIUS}}),
      request(18, "list_asociaciones_by_elenco", {{"elencoId", C::OFICIAL}}),
      request(19, "list_asociaciones_raiz", {{"usuarioId", C::U1}, {"rootElencoId", C::ROOT}}),
      request(20, "list_danzas", {{"filter", {{"limit", 10.5}}}}),
      request(21, "list_danzas", {{"filter", json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                                          nullptr, nullptr, nullptr, nullptr})}}),
      request(22, "list_canciones", {{"filter", {{"limit", "5"}}}}),
      request(23, "get_cancion", json::object()),
  });
  // Several requests are meant to fail, and the exit status must still be 0: a refused command is
  // an ordinary reply and doesn't end the host with an error.
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply(1)["ok"]["danza"]["nombre"], "Roda de integração");
  EXPECT_EQ(run.reply(2)["ok"].size(), 2u);
  EXPECT_EQ(run.reply(3)["ok"].size(), 2u);
  EXPECT_EQ(run.reply(4)["ok"][0]["artista_display"], "Antônio Jobim, Marta Sol");
  EXPECT_EQ(run.reply(5)["ok"][0]["id"], C::AS_RONDA_LUNA);
  // The same song is asked for twice. get_cancion leaves the waveform null, and only
  // get_cancion_detail, checked next, carries its values.
  EXPECT_EQ(run.reply(6)["ok"]["cancion"]["waveform_data"], nullptr);
  EXPECT_EQ(run.reply(7)["ok"]["cancion"]["waveform_data"].dump(), "[0,128,255]");
  // An empty elencoIds list gives no rows, whereas the null sent in request 4 still gave some:
  // null and empty are different filters.
  EXPECT_EQ(run.reply(8)["ok"], json::array());
  EXPECT_EQ(run.reply(9)["ok"][0]["origen_elenco"]["tipo"], "comunidad");
  EXPECT_EQ(run.reply(10)["ok"].size(), 2u);
  // Comparing the dumped text rather than the JSON value also pins the order of the keys, "type"
  // before "message".
  EXPECT_EQ(run.reply(11)["error"].dump(), R"({"type":"Validation","message":"That file is not available right now"})");
  EXPECT_EQ(run.reply(12)["ok"].size(), 2u);
  EXPECT_EQ(run.reply(13)["error"].dump(), R"({"type":"NotFound","message":"Artista not found: a-gone"})");
  EXPECT_EQ(run.reply(14)["ok"][0]["id"], C::LUIS);
  EXPECT_EQ(run.reply(15)["ok"].dump(), "[137,80,78,71,13,10,26,10]");
  EXPECT_EQ(run.reply(16)["ok"], "https://img.example/jobim.jpg");
  EXPECT_EQ(run.reply(17)["ok"].size(), 3u);
  EXPECT_EQ(run.reply(18)["ok"][0]["danza_vivencias"].size(), 2u);
  EXPECT_EQ(run.reply(19)["ok"].size(), 1u);
  // Numbers aren't rounded to fit: 10.5 is refused for an integer field. The string "5" in request
  // 22 is refused as well, not converted.
  EXPECT_EQ(run.reply(20)["error"],
            "invalid args `filter.limit` for command `list_danzas`: invalid type: floating point `10.5`, expected i64");
  // The array has eleven entries read by position, and the seventh is the only one that isn't
  // null. Moving a field of the filter would change which one that false reaches.
  EXPECT_EQ(run.reply(21)["ok"].size(), 2u);  // the filter as an array: es_oficial false
  EXPECT_TRUE(run.reply(22)["error"].get<std::string>().starts_with("invalid args `filter.limit` for command `list_canciones`"));
  // A missing top-level argument has its own wording, "missing required key", and the path holds
  // just the argument's name.
  EXPECT_EQ(run.reply(23)["error"],
            "invalid args `id` for command `get_cancion`: command get_cancion missing required key id");
}

// A reply of megabytes leaves the host in pieces as it is written: it is still one whole line,
// byte for byte the codec's text of the list (invalid UTF-8 replaced), between whole lines.
TEST_F(CatalogE2ETest, AListOfMegabytesIsOneWholeLineAsTheCodecWritesIt) {
  {
    auto pool = app_.open_database();
    ASSERT_TRUE(pool);
    auto c = pool->get().value();
    // Makes 4000 songs whose titles contain double quotes, which JSON must escape, and 200 letters
    // of padding. Every 500th row, 8 in all, gets an album that isn't valid UTF-8; the CASE has no
    // ELSE, so the other rows get NULL.
    ASSERT_TRUE(c->exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
        "INSERT INTO cancion (id, titulo, album, created_at, updated_at) SELECT 'big-' || i, "
        "'Canción \"larga\" ' || i || ' ' || printf('%.*c', 200, 'x'), "
        "CASE WHEN i % 500 = 0 THEN CAST(X'41C328' AS TEXT) END, 'x', 'x' FROM n; "
        "INSERT INTO elenco_cancion (elenco_id, cancion_id) SELECT '{}', id FROM cancion WHERE id LIKE 'big-%'",
        C::OFICIAL)));
  }
  // The long reply is placed between two short ones, so that text cut or mixed at either edge
  // would damage a neighbour.
  auto run = app_.run({
      request(1, "get_current_environment"),
      request(2, "list_canciones", {{"filter", nullptr}}),
      request(3, "get_current_environment"),
  });
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // The list as the rows stand after the run (start-up completes some of them).
  std::string expected;
  {
    auto pool = app_.open_database();
    ASSERT_TRUE(pool);
    auto all = db::query_canciones(*pool->get().value(), db::CancionFilter{});
    ASSERT_TRUE(all);
    // Strictly more than 4000, because the fixture's own songs are in the list beside the
    // generated ones.
    ASSERT_GT(all->size(), 4000u);
    // The replace handler is required: the JSON library's default is to throw on invalid UTF-8,
    // and the eight albums would trigger that.
    expected = codec::to_text(*all, json::error_handler_t::replace);
  }
  // Guards the test's own premise. 4 MiB over some 4000 rows is about 1049 bytes a row, so a much
  // leaner row format would need more rows here.
  ASSERT_GT(expected.size(), size_t{4} << 20);
  const std::string line = "{\"id\":2,\"ok\":" + expected + "}\n";
  const size_t at = run.process.out.find("{\"id\":2,");
  // Must stop the test, since substr with npos as its start throws.
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(at == 0 || run.process.out[at - 1] == '\n');
  // substr shortens its result when the output ends early, so a truncated line compares unequal.
  // EXPECT_TRUE keeps megabytes of text out of the failure message.
  EXPECT_TRUE(std::string_view(run.process.out).substr(at, line.size()) == line);
  EXPECT_EQ(run.reply(1)["ok"], "production");
  EXPECT_EQ(run.reply(3)["ok"], "production");
}

TEST_F(CatalogE2ETest, PersonalAssociationsAreWrittenAndQueuedThroughTheHost) {
  auto run = app_.run({
      request(1, "create_personal_association",
              {{"danzaId", C::RONDA}, {"cancionId", C::LUNA_SONG}, {"usuarioId", C::U1}}),
      request(2, "create_elenco_asociacion",
              {{"danzaId", C::MIA}, {"cancionId", C::BEBER}, {"elencoId", C::ROOT}, {"usuarioId", C::U1},
               {"notas", "para el cierre"}}),
      request(3, "update_asociacion_notas", {{"associationId", C::AS_CAMINAR_BEBER}, {"usuarioId", C::U1}}),
      request(4, "delete_personal_association", {{"associationId", C::AS_AGUA_PROPIA}, {"usuarioId", C::U1}}),
      request(5, "delete_personal_association", {{"associationId", C::AS_RONDA_VIVA}, {"usuarioId", C::U2}}),
  });
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply(1)["ok"]["origen_tipo"], "personal");
  EXPECT_EQ(run.reply(2)["ok"]["notas_asociacion"], "para el cierre");
  EXPECT_EQ(run.reply(3).dump(), R"({"id":3,"ok":null})");
  EXPECT_EQ(run.reply(4).dump(), R"({"id":4,"ok":null})");
  EXPECT_EQ(run.reply(5)["error"]["type"], "Unauthorized");
  // Requests 1 to 4 all answer ok, yet three events are expected here and three queue rows below,
  // so a successful reply doesn't by itself mean that something was queued.
  EXPECT_EQ(run.events("sync-queue-changed").size(), 3u);

  auto pool = app_.open_database();
  auto c = pool->get().value();
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT count(*) FROM cola_sincronizacion WHERE entidad_tipo = "
                                          "'asociacion_danza_cancion'")
                .value(),
            3);
  // Request 3 sends no `notas` at all, and the column must then be NULL. Reading it as an optional
  // tells NULL from an empty string.
  EXPECT_EQ(db::query_scalar<std::optional<std::string>>(
                *c, "SELECT notas_asociacion FROM asociacion_danza_cancion WHERE id = 'as-caminar-beber'")
                .value(),
            std::nullopt);
}

}  // namespace
}  // namespace marvolt::testing
