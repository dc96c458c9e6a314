// Exchange files written here and read back by the import into a fresh store with the same
// catalogue: the session and the song set arrive with their texts and settings, dances found
// by name and songs by fingerprint.
#include <gtest/gtest.h>

#include "commands/exchange_import.hpp"
#include "commands/export.hpp"
#include "core/fs_util.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/sesion_summary.hpp"
#include "db/queries/sesiones.hpp"
#include "support/export_fixture.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::commands {
namespace {

using testing::ExportFixture;
using testing::SignedInUser;
using testing::TempDir;
using testing::TestDb;

// Dances are compared by name because that is how the import finds them. An item without a dance
// gives nullopt on both sides, so the two still compare equal. The query does not filter on
// deletion, so a deleted dance still yields its name.
std::optional<std::string> danza_name(db::Connection& c, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return db::query_scalar<std::string>(c, "SELECT nombre FROM danza WHERE id = ?1", *id).value();
}

// Two stores seeded alike: the exports are written from the first and imported into the second.
class ExportRoundTripTest : public ::testing::Test {
 protected:
  TestDb from_;
  TestDb into_;
  ExportFixture f_;
  TempDir files_;
  void SetUp() override {
    {
      auto c = from_.conn();
      f_ = testing::seed_export_store(*c);
    }
    auto c = into_.conn();
    // The ids returned by this second seeding are dropped: both stores are seeded by the same
    // function, so those kept in f_ from the first serve for both.
    testing::seed_export_store(*c);
  }
};

TEST_F(ExportRoundTripTest, SessionArrivesWithItsTextsItemsAndTags) {
  // Both rounds import into the same store, so the second import meets the session left by the
  // first. The creation and update stamps are not compared, since an export without history leaves
  // them empty.
  for (bool history : {true, false}) {
    SCOPED_TRACE(history);
    const std::string path = (files_ / (history ? "con.biodanza" : "sin.biodanza")).string();
    {
      // The inner block ends the owner's sign-in object before one is made for the second store.
      SignedInUser owner(from_, f_.user);  // a session is exported by its owner
      ASSERT_TRUE(export_sesion_biodanza(from_.pool(), f_.tarde, path, history));
    }
    SignedInUser user(into_, "u1");
    const json imported = import_biodanza_file(into_.pool(), "u1", path).value();
    // Checked before sesion_id is read, so that an answer of another type stops here with its
    // whole text shown.
    ASSERT_EQ(imported["type"], "Session") << imported.dump();

    auto a = from_.conn();
    auto b = into_.conn();
    const db::Sesion original = db::load_sesion(*a, f_.tarde).value();
    // The copy is looked up by the id the import answers with, not by the original's id.
    const db::Sesion copy = db::load_sesion(*b, imported["sesion_id"].get<std::string>()).value();
    EXPECT_EQ(copy.titulo, original.titulo);
    EXPECT_EQ(copy.descripcion, original.descripcion);
    EXPECT_EQ(copy.fecha, original.fecha);
    // The line and level ids can be compared directly because the two stores hold the same
    // catalogue.
    EXPECT_EQ(copy.linea_vivencial_principal_id, original.linea_vivencial_principal_id);
    EXPECT_EQ(copy.nivel_id, original.nivel_id);
    EXPECT_EQ(copy.notas_generales, original.notas_generales);
    EXPECT_EQ(db::load_sesion_tags(*b, copy.id).value(), db::load_sesion_tags(*a, original.id).value());

    const auto want = db::load_items_by_posicion(*a, original.id).value();
    const auto got = db::load_items_by_posicion(*b, copy.id).value();
    // This has to stop the test on a mismatch: the loop below indexes both lists by the same i,
    // and a shorter got would be read past its end.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      // The trace shows the original's position, which can be larger than i once a deleted item
      // has left a gap before it.
      SCOPED_TRACE(want[i].posicion);
      const auto& w = want[i];
      const auto& g = got[i];
      // The same order, placed 0 … n−1: the deleted item's gap is not carried over.
      EXPECT_EQ(g.posicion, static_cast<int32_t>(i));
      EXPECT_EQ(g.es_sin_musica, w.es_sin_musica);
      EXPECT_EQ(g.notas, w.notas);
      EXPECT_EQ(g.playback.marcador_inicio_seg, w.playback.marcador_inicio_seg);
      EXPECT_EQ(g.playback.marcador_fin_seg, w.playback.marcador_fin_seg);
      EXPECT_EQ(g.playback.fade_in_activo, w.playback.fade_in_activo);
      EXPECT_EQ(g.playback.fade_in_segundos, w.playback.fade_in_segundos);
      EXPECT_EQ(g.playback.fade_out_activo, w.playback.fade_out_activo);
      EXPECT_EQ(g.playback.fade_out_segundos, w.playback.fade_out_segundos);
      EXPECT_EQ(g.playback.bucle_activo, w.playback.bucle_activo);
      EXPECT_EQ(g.playback.bucle_repeticiones, w.playback.bucle_repeticiones);
      EXPECT_EQ(g.playback.bucle_fades_entre_rep, w.playback.bucle_fades_entre_rep);
      // Dances by their live name; a deleted dance finds nothing on the other side.
      const auto name = danza_name(*a, w.danza_id);
      // The source still gives the name Borrada for the deleted dance, so that one name is turned
      // into an expected nullopt. An item that never had a dance already has nullopt as its name
      // and passes through the other branch unchanged.
      EXPECT_EQ(danza_name(*b, g.danza_id), name == "Borrada" ? std::nullopt : name);
      // Songs by fingerprint: the song without one cannot be found again.
      EXPECT_EQ(g.cancion_id, w.cancion_id == "c-suelta" ? std::nullopt : w.cancion_id);
    }
    // The count is of items, not of distinct songs: two items with Corriente and one with Silencio
    // give 3 from two songs.
    EXPECT_EQ(imported["matched_count"], 3) << "Corriente twice and Silencio by its table fingerprint";
  }
}

TEST_F(ExportRoundTripTest, SongSetArrivesWithItsDancesAndSongs) {
  const std::string path = (files_ / "set.biodanza").string();
  {
    SignedInUser owner(from_, f_.user);  // a personal set is exported by its owner
    ASSERT_TRUE(export_elenco_biodanza(from_.pool(), f_.elenco, path));
  }
  SignedInUser user(into_, "u1");
  const json imported = import_biodanza_file(into_.pool(), "u1", path).value();
  ASSERT_EQ(imported["type"], "Elenco") << imported.dump();
  EXPECT_EQ(imported["elenco_nombre"], "Mis favoritas");
  auto b = into_.conn();
  const std::string id = imported["elenco_id"];
  // Each query gets the imported set's id as ?1. The results are compared as vectors, so each
  // statement needs its own ORDER BY to make the order certain.
  auto ids = [&](const std::string& sql) {
    return db::query(*b, sql, [](const db::Row& r) { return r.get<std::string>(0); }, id).value();
  };
  // Both link tables are read in the second store, so the ids are those of its own catalogue rows,
  // found again from what the file says.
  EXPECT_EQ(ids("SELECT danza_id FROM elenco_danza WHERE elenco_id = ?1 ORDER BY danza_id"),
            (std::vector<std::string>{"d-marcha", "d-ronda"}));
  EXPECT_EQ(ids("SELECT cancion_id FROM elenco_cancion WHERE elenco_id = ?1 ORDER BY cancion_id"),
            (std::vector<std::string>{"c-corriente", "c-silencio"}));
}

// Pins the exact bytes of a session file: key order, two-space indentation, nulls written out
// instead of left out, and no newline after the last brace. A change to any of these fails here
// even if the import could still read the file.
TEST_F(ExportRoundTripTest, GoldenSessionDocument) {
  auto a = from_.conn();
  // The title holds plain double quotes in the store, which the file must escape. The item sets
  // only an end marker and a fade-out, so the other playback values in the expected text come from
  // the columns' defaults. Its own stamps are 'x' and appear nowhere in the document, because
  // items are exported without stamps.
  testing::exec_ok(*a,
                   "INSERT INTO sesion (id, titulo, descripcion, fecha, nivel_id, created_at, updated_at) VALUES "
                   "('s-oro', 'Oro \"fino\"', NULL, '2024-06-01', 2, '2024-06-01T08:00:00.000Z', "
                   "'2024-06-02T08:00:00.000Z');"
                   "INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, marcador_fin_seg, "
                   "fade_out_activo, fade_out_segundos, created_at, updated_at) VALUES ('i-oro', 's-oro', 0, "
                   "'d-ronda', 'c-corriente', 215.9, 1, 0.3, 'x', 'x')");
  const std::string path = (files_ / "oro.biodanza").string();
  {
    SignedInUser user(from_, f_.user);
    // With the history included the session's two stamps are written as stored; without it they
    // would be empty strings and the expected text would not match.
    ASSERT_TRUE(export_sesion_biodanza(from_.pool(), "s-oro", path, true));
  }
  // The decimals are part of the comparison: a whole number of seconds keeps its fraction as 0.0,
  // while 215.9 and 0.3 are written in short form with no trailing binary digits.
  EXPECT_EQ(read_file(path).value(), R"({
  "format_version": "1.0",
  "export_type": "session",
  "sesion": {
    "id": "s-oro",
    "titulo": "Oro \"fino\"",
    "descripcion": null,
    "imagen": null,
    "imagen_url": null,
    "fecha": "2024-06-01",
    "linea_vivencial_principal_id": null,
    "nivel_id": 2,
    "notas_generales": null,
    "es_publica": false,
    "notas_publicas": false,
    "es_colaborativa": false,
    "cadena_autoria": null,
    "duracion_estimada_segundos": null,
    "created_at": "2024-06-01T08:00:00.000Z",
    "updated_at": "2024-06-02T08:00:00.000Z"
  },
  "items": [
    {
      "posicion": 0,
      "danza_nombre": "Ronda",
      "cancion_titulo": "Corriente",
      "cancion_artista": "Grupo Lago, Río Claro",
      "cancion_fingerprint": "FP-CORRIENTE",
      "es_sin_musica": false,
      "notas": null,
      "marcador_inicio_seg": 0.0,
      "marcador_fin_seg": 215.9,
      "fade_in_activo": false,
      "fade_in_segundos": 0.0,
      "fade_out_activo": true,
      "fade_out_segundos": 0.3,
      "bucle_activo": false,
      "bucle_repeticiones": null,
      "bucle_fades_entre_rep": false
    }
  ],
  "tags": [],
  "grupos": []
})");
}

}  // namespace
}  // namespace marvolt::commands
