// The song merge on one fixture that gives every step something to move, and the rollback
// that a donor with an official association forces.
#include <gtest/gtest.h>

#include <algorithm>

#include "song_pool/song_merge.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::song_pool {
namespace {

using testing::count;
using testing::exec_ok;

// Merges a donor song into a target song and checks where each kind of row ends up and which
// changes are queued for the server. SetUp builds one set of rows in which some donor rows can
// simply move and others collide with a row the target already has. The tests add what they need
// on top, call merge() and read the result back through n() and queued(). The merge runs inside
// one transaction, so a failure must leave the rows and the queue as they were.
class SongMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db.conn();
    testing::add_usuario(*c, "otra");
    sesion = testing::add_sesion(*c, me.id());
    // The user's id is known only at run time, so the raw string is closed and reopened around
    // me.id() wherever a row belongs to the signed-in user. Rows go in parents first: songs,
    // artists and sets before the rows that refer to them.
    exec_ok(*c, R"SQL(
INSERT INTO cancion (id, titulo, bpm, bpm_origen, album, created_at, updated_at) VALUES
  ('target', 'T', 100, NULL, NULL, '2024', '2024'),
  ('donor', 'D', 90, 'analisis_local', 'Disco', '2024', '2024');
INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) VALUES
  ('a1', 'A1', 'a1', 'id3', '2024', '2024'), ('a2', 'A2', 'a2', 'id3', '2024', '2024');
INSERT INTO cancion_artista VALUES ('target', 'a1', 'principal', 0), ('donor', 'a1', 'principal', 3),
  ('donor', 'a2', 'feat', 1);
INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, created_at) VALUES
  ('f-t', 'target', '/m/t.mp3', 1, '2024'), ('f-d', 'donor', '/m/d.mp3', 1, '2024');
INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, created_at) VALUES
  ('fp-t', 'target', 'same', '2024'), ('fp-d1', 'donor', 'same', '2024'), ('fp-d2', 'donor', 'other', '2024');
INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES
  ('mine', 'Mío', 'personalizado', ')SQL" + me.id() + R"SQL(', '2024', '2024'), ('cat', 'Catálogo', 'oficial', NULL, '2024', '2024');
INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('mine', 'donor'), ('mine', 'target'), ('cat', 'donor');
INSERT INTO elenco_carpeta (id, elenco_id, orden, nombre) VALUES ('car', 'cat', 0, 'C');
INSERT INTO elenco_carpeta_cancion (carpeta_id, orden, cancion_id) VALUES ('car', 0, 'donor');
INSERT INTO danza (id, nombre, created_at, updated_at) VALUES ('dz', 'Danza', '2024', '2024');
INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_usuario_id, created_at, updated_at)
  VALUES ('as-p', 'dz', 'donor', 'personal', ')SQL" + me.id() + R"SQL(', '2024', '2024');
INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at) VALUES
  ('fav-move', 'otra', 'cancion', 'donor', '2024', '2024'),
  ('fav-clash', ')SQL" + me.id() + R"SQL(', 'cancion', 'donor', '2024', '2024'),
  ('fav-t', ')SQL" + me.id() + R"SQL(', 'cancion', 'target', '2024', '2024');
INSERT INTO usuario_cancion (usuario_id, cancion_id, source, path_relative, eliminado, eliminado_at) VALUES
  (')SQL" + me.id() + R"SQL(', 'target', 'spotify_search', NULL, 1, '2024'),
  (')SQL" + me.id() + R"SQL(', 'donor', 'local_file', 'Marvolt/d.mp3', 0, NULL),
  ('otra', 'donor', 'local_file', 'x.mp3', 0, NULL);
)SQL");
    // The item is created after the song it refers to. Its value is an SQL expression, hence the
    // quotes inside the string.
    item = testing::add_item(*c, sesion, 0, {{"cancion_id", "'donor'"}});
    // The helpers may have queued changes of their own. Clearing the outbox last means that what
    // queued() returns later comes from the merge.
    testing::clear_outbox(*c);
  }
  // The transaction is opened here and not by merge_cancion_into, whose caller must supply it. An
  // error result from the lambda undoes the steps already done, which the last test relies on.
  Result<void> merge() {
    auto c = db.conn();
    return db::in_transaction(*c, [&] { return merge_cancion_into(*c, "target", "donor"); });
  }
  int64_t n(const std::string& sql) {
    auto c = db.conn();
    return count(*c, sql);
  }
  // The outbox as "type id operation" lines, sorted.
  std::vector<std::string> queued() {
    auto c = db.conn();
    std::vector<std::string> lines;
    for (const auto& e : testing::outbox(*c)) lines.push_back(e.tipo + " " + e.id + " " + e.op);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  testing::TestDb db;
  testing::SignedInUser me{db};
  std::string sesion, item;
};

TEST_F(SongMergeTest, EveryReferenceMovesAndTheServerHearsOfIt) {
  // The merge in the message runs only if the assertion fails, so a passing test merges once.
  ASSERT_TRUE(merge()) << merge().error().display();
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion WHERE id = 'donor'"), 0);
  // One principal file afterwards: the target's.
  EXPECT_EQ(n("SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = 'target'"), 2);
  // Both songs came with a principal file. The donor's 'f-d' moves but has to give up its flag,
  // otherwise the target would have two.
  EXPECT_EQ(n("SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = 'target' AND es_principal = 1 AND id = 'f-t'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM archivo_audio_local WHERE es_principal = 1"), 1);
  // Missing values filled one by one; the stamp is an ISO text with milliseconds.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion WHERE id = 'target' AND bpm = 100 AND bpm_origen = 'analisis_local' "
              "AND album = 'Disco' AND length(updated_at) = 24 AND updated_at LIKE '%Z'"),
            1);
  // The donor brings a1 and a2. The a1 row collides and the target's own stays, with orden 0
  // rather than the donor's 3; a2 is added, which makes two.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion_artista WHERE cancion_id = 'target'"), 2);
  EXPECT_EQ(n("SELECT orden FROM cancion_artista WHERE cancion_id = 'target' AND artista_id = 'a1'"), 0);
  // Three fingerprints become two, because the text 'same' existed on both sides.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion_fingerprint WHERE cancion_id = 'target'"), 2);
  // The set 'mine' held both songs and keeps one link; 'cat' held the donor and now holds the
  // target.
  EXPECT_EQ(n("SELECT COUNT(*) FROM elenco_cancion WHERE cancion_id = 'target'"), 2);
  EXPECT_EQ(n("SELECT COUNT(*) FROM elenco_carpeta_cancion WHERE cancion_id = 'target'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM item_sesion WHERE cancion_id = 'target' AND length(updated_at) = 24"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM asociacion_danza_cancion WHERE id = 'as-p' AND cancion_id = 'target'"), 1);
  // This user had no favourite for the target, so the row keeps its id and changes its reference;
  // sync_version rises to 1. The signed-in user had one for both songs, so the donor's is deleted.
  EXPECT_EQ(n("SELECT COUNT(*) FROM favorito WHERE id = 'fav-move' AND referencia_id = 'target' AND sync_version = 1"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM favorito WHERE id = 'fav-clash'"), 0);
  // The user's deleted, path-less target row is revived with the donor's file data.
  EXPECT_EQ(n("SELECT COUNT(*) FROM usuario_cancion WHERE cancion_id = 'target' AND usuario_id = '" + me.id() +
              "' AND eliminado = 0 AND eliminado_at IS NULL AND path_relative = 'Marvolt/d.mp3' AND source = 'local_file'"),
            1);
  // The other user had the donor and no target row, so the link ends up on the target.
  EXPECT_EQ(n("SELECT COUNT(*) FROM usuario_cancion WHERE cancion_id = 'target' AND usuario_id = 'otra' AND sync_version = 1"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM usuario_cancion WHERE cancion_id = 'donor'"), 0);

  // Links identified by a pair of ids cannot change song under the same id, so they are queued as
  // a deletion of the donor's pair and a write of the target's. Rows with an id of their own need
  // a single update. The official set 'cat' adds no line, nor do the songs, files, fingerprints
  // and artists.
  std::vector<std::string> expected = {
      "elenco_cancion mine:target crear",
      "elenco_cancion mine:donor eliminar",
      "item_sesion " + item + " actualizar",
      "asociacion_danza_cancion as-p actualizar",
      "favorito fav-move actualizar",
      "favorito fav-clash eliminar",
      "usuario_cancion " + me.id() + ":donor eliminar",
      "usuario_cancion " + me.id() + ":target actualizar",
      "usuario_cancion otra:donor eliminar",
      "usuario_cancion otra:target actualizar",
  };
  // queued() sorts its lines, so the list can be written by topic and sorted before comparing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(queued(), expected);
}

// The user linked one dance to both songs: the donor's link gives way to the target's own, and
// the links of other dances and other users still move.
TEST_F(SongMergeTest, AnAssociationTheTargetAlreadyHasIsDroppedAndTheOthersMove) {
  {
    auto c = db.conn();
    // On top of as-p from SetUp: as-t has the same dance and user as as-p, as-p2 has another
    // dance, and as-otra has the same dance for another user. Only as-p collides with as-t.
    exec_ok(*c, R"SQL(
INSERT INTO danza (id, nombre, created_at, updated_at) VALUES ('dz2', 'Otra danza', '2024', '2024');
INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_usuario_id, created_at, updated_at)
  VALUES ('as-t', 'dz', 'target', 'personal', ')SQL" + me.id() + R"SQL(', '2023', '2023'),
         ('as-p2', 'dz2', 'donor', 'personal', ')SQL" + me.id() + R"SQL(', '2024', '2024'),
         ('as-otra', 'dz', 'donor', 'personal', 'otra', '2024', '2024');
)SQL");
  }
  // The result is kept in a variable because a second call would run the merge again.
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion WHERE id = 'donor'"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM asociacion_danza_cancion WHERE id = 'as-p'"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM asociacion_danza_cancion WHERE cancion_id = 'target' AND id IN "
              "('as-t', 'as-p2', 'as-otra')"),
            3);
  // The date shows that the surviving row is the target's own and not the donor's row under a new
  // id; the donor's was dated 2024.
  EXPECT_EQ(n("SELECT COUNT(*) FROM asociacion_danza_cancion WHERE id = 'as-t' AND created_at = '2023'"), 1);
  std::vector<std::string> associations;
  // Only the association lines are kept, as the SetUp rows queue others too. The order stays
  // sorted: as-p comes before as-p2 because the space after it sorts ahead of the digit.
  for (const auto& line : queued())
    if (line.starts_with("asociacion_danza_cancion ")) associations.push_back(line);
  EXPECT_EQ(associations, (std::vector<std::string>{"asociacion_danza_cancion as-otra actualizar",
                                                    "asociacion_danza_cancion as-p eliminar",
                                                    "asociacion_danza_cancion as-p2 actualizar"}));
}

TEST_F(SongMergeTest, AnOfficialAssociationLeavesBothSongsAsTheyWere) {
  {
    auto c = db.conn();
    // This row has no user, unlike the personal ones. It is the one difference from the fixture
    // that merges without trouble in the first test.
    exec_ok(*c, "INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, created_at, updated_at) "
                "VALUES ('as-o', 'dz', 'donor', 'oficial', '2024', '2024')");
  }
  auto r = merge();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion WHERE id IN ('target', 'donor')"), 2);
  // The next checks use rows that a successful merge would have moved or deleted: the donor's
  // file, and both its favourites, fav-move and fav-clash.
  EXPECT_EQ(n("SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = 'donor'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM favorito WHERE referencia_id = 'donor'"), 2);
  // The queue is written in the same transaction, so a failed merge must not leave the server a
  // change that never took place.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion"), 0);
}

}  // namespace
}  // namespace marvolt::song_pool
