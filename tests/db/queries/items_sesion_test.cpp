/*
 * Checks the queries that list, create, delete, reorder and edit the items of a session. A write
 * is judged by three things together: the item rows, the duration estimate stored on the session,
 * and the outbox entries with their order. The fixture gives a test one user and one empty session
 * with a clean outbox; tests add rows with the support helpers and clear the outbox again where
 * those rows come before the write under test. The estimate's arithmetic is tested apart, on views
 * built in memory without a database.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/queries/items_sesion.hpp"
#include "db/outbox.hpp"
#include "db/queries/sesiones.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;

class ItemsTest : public ::testing::Test {
 protected:
  // The outbox is cleared last, so entries counted by a test cannot stem from the user or the
  // session.
  void SetUp() override {
    add_usuario(*c, "u1");
    sesion = add_sesion(*c, "u1");
    clear_outbox(*c);
  }
  // Reads the column itself, so it shows what a write stored and not a freshly computed figure. No
  // value means the column is NULL; the session row must exist.
  std::optional<int32_t> stored_estimate(const std::string& id) {
    return query_scalar<std::optional<int32_t>>(*c, "SELECT duracion_estimada_segundos FROM sesion WHERE id = ?1", id)
        .value();
  }
  // Deleted items are left out, since they keep their old position and would look like duplicates
  // or gaps.
  std::vector<int> positions() {
    return query(*c, "SELECT posicion FROM item_sesion WHERE sesion_id = ?1 AND eliminado = 0 ORDER BY posicion",
                 [](const Row& r) { return r.get<int>(0); }, sesion)
        .value();
  }
  // The connection is taken from the database, so the database must be declared first.
  TestDb db;
  PooledConnection c = db.conn();
  std::string sesion;
};

// Three songs cover the local file flags: a principal file that is missing, a principal file that
// is present beside a missing secondary one, and a present file that is not principal. Only the
// principal file decides either flag, so the third song has both false.
TEST_F(ItemsTest, ListViewGathersTheFactsOfDanceAndSong) {
  add_danza(*c, {"d1", "Ronda", {2, 3}, {2, 1}});
  // This song has no duration of its own, so the view must take one from its fingerprints. Of 0,
  // 181.2 and 180.0 the expected value is 181.2, which is neither the oldest nor the newest entry.
  add_cancion(*c, {"c1", "Agua", std::nullopt, 0.7, "spotify:track:1"});
  // Artists are written out of order on purpose. The names are joined by their order number, Alfa
  // at 0 and then Beta at 1, and the composer is left out.
  add_artista(*c, "c1", "Beta", "feat", 1);
  add_artista(*c, "c1", "Compositora", "compositor", 2);
  add_artista(*c, "c1", "Alfa", "principal", 0);
  add_fingerprint(*c, "c1", 0, "2024-01-01T00:00:00.000Z");
  add_fingerprint(*c, "c1", 181.2, "2024-01-02T00:00:00.000Z");
  add_fingerprint(*c, "c1", 180.0, "2024-01-03T00:00:00.000Z");
  add_archivo(*c, "c1", true, false);  // the principal file is missing
  add_cancion(*c, {"c2", "Fuego", 200.0});
  add_archivo(*c, "c2", true, true);
  add_archivo(*c, "c2", false, false);
  add_cancion(*c, {"c3", "Tierra", 100.0});
  add_archivo(*c, "c3", false, true);  // available but not the principal file

  // Positions are written as 2, 0, 1, 3, so the list is right only if it sorts. The deleted item
  // at 4 must not appear, which leaves four.
  add_item(*c, sesion, 2, {{"cancion_id", "'c3'"}});
  add_item(*c, sesion, 0, {{"danza_id", "'d1'"}, {"cancion_id", "'c1'"}});
  add_item(*c, sesion, 1, {{"cancion_id", "'c2'"}});
  add_item(*c, sesion, 3, {});
  add_item(*c, sesion, 4, {{"eliminado", "1"}});
  const auto items = load_items_of_sesion(*c, sesion).value();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].item.posicion, 0);
  EXPECT_EQ(items[2].item.posicion, 2);
  const json first = codec::write(items[0]);
  EXPECT_EQ(first["danza_nombre"], "Ronda");
  EXPECT_EQ(first["cancion_artista"], "Alfa, Beta");
  EXPECT_EQ(first["cancion_duracion_segundos"], 181.2);
  EXPECT_EQ(first["fase_curva_nombre"], "FASE_II,FASE_III");
  EXPECT_EQ(first["vivencia_codes"].size(), 2u);
  EXPECT_EQ(first["uri_spotify"], "spotify:track:1");
  EXPECT_FALSE(items[0].has_local_file);
  EXPECT_TRUE(items[0].has_unavailable_local_file);
  EXPECT_TRUE(items[1].has_local_file);
  EXPECT_FALSE(items[1].has_unavailable_local_file);
  EXPECT_FALSE(items[2].has_local_file);
  EXPECT_FALSE(items[2].has_unavailable_local_file);
  // Compares the text from danza_nombre onwards, because the part before it holds the item's own
  // columns, such as its generated id. An item with neither dance nor song still writes every one
  // of these keys, as null, false or an empty list.
  EXPECT_EQ(codec::write(items[3]).dump().substr(codec::write(items[3]).dump().find("\"danza_nombre\"")),
            R"("danza_nombre":null,"cancion_titulo":null,"cancion_artista":null,"cancion_duracion_segundos":null,)"
            R"("fase_curva_nombre":null,"cancion_energia":null,"cancion_bpm":null,"cancion_densidad":null,)"
            R"("vivencia_codes":[],"has_local_file":false,"has_unavailable_local_file":false,"uri_spotify":null,)"
            R"("uri_apple_music":null,"uri_tidal":null})");
  // An unknown session gives an empty list, not an error.
  EXPECT_TRUE(load_items_of_sesion(*c, "nadie").value().empty());
}

TEST(DurationEstimateTest, SumsWhatEachItemPlays) {
  // Builds a view that passes as having a song, with the given song length, markers and loop
  // settings; the other fields keep their defaults.
  auto item = [](std::optional<double> song, double start, std::optional<double> end, bool loop,
                 std::optional<int32_t> passes, bool sin_musica = false) {
    ItemSesionView v;
    v.item.cancion_id = "c";
    v.item.playback.marcador_inicio_seg = start;
    v.item.playback.marcador_fin_seg = end;
    v.item.playback.bucle_activo = loop;
    v.item.playback.bucle_repeticiones = passes;
    v.item.es_sin_musica = sin_musica;
    v.cancion_duracion_segundos = song;
    return v;
  };
  const auto none = std::nullopt;
  struct Case {
    std::vector<ItemSesionView> items;
    std::optional<int32_t> estimate;
  };
  // An item plays from its start marker to its end marker or the song's end, times the passes if
  // the loop is on: (200 - 30) * 3 = 510. Passes are ignored with the loop off, and a loop without
  // a number counts once. Rounding happens once, on the sum: 100.4 twice is 200.8, so 201, where
  // rounding each would give 200. A total of 0.3 gives 0, while no playing time at all gives no
  // estimate. Totals beyond int32 are capped.
  const Case cases[] = {
      {{item(200, 0, none, false, none)}, 200},
      {{item(200, 30, 150, false, none)}, 120},
      {{item(200, 30, none, false, none)}, 170},
      {{item(200, 30, none, true, 3)}, 510},
      {{item(200, 30, none, true, none)}, 170},
      {{item(200, 30, none, false, 3)}, 170},
      {{item(200, 30, none, true, 0)}, none},
      {{item(200, 30, none, true, -2), item(100, 0, none, false, none)}, 100},  // no negative time
      {{item(200, 250, none, false, none)}, none},
      {{item(200, 100, 80, false, none), item(10, 0, none, false, none)}, 10},
      {{item(200, 0, none, false, none, true)}, none},
      {{item(none, 0, 60, false, none)}, none},
      {{item(100.4, 0, none, false, none), item(100.4, 0, none, false, none)}, 201},
      {{item(0.3, 0, none, false, none)}, 0},
      {{item(1234.5, 0, none, false, none)}, 1235},
      {{item(3e9, 0, none, false, none)}, 2147483647},
      {{}, none},
  };
  int n = 0;
  for (const auto& k : cases) EXPECT_EQ(estimate_duracion(k.items), k.estimate) << "case " << n++;
  // A known length is not enough: without a song id the item adds nothing.
  ItemSesionView no_song = item(200, 0, none, false, none);
  no_song.item.cancion_id.reset();
  EXPECT_EQ(estimate_duracion({no_song}), none);
}

// The live items stand at 0 and 7 and the deleted one at 9, so the new item gets 7 + 1 = 8: gaps
// are not filled and deleted items are not looked at.
TEST_F(ItemsTest, CreateAppendsAfterTheLastLiveItemAndRecordsItWithTheSession) {
  add_cancion(*c, {"c1", "Agua", 200.0});
  add_item(*c, sesion, 0);
  add_item(*c, sesion, 7);
  add_item(*c, sesion, 9, {{"eliminado", "1"}});
  CreateItemSesionInput in;
  in.sesion_id = sesion;
  in.cancion_id = "c1";
  in.fade_in_segundos = 3;
  const ItemSesion item = create_item(*c, in).value();
  EXPECT_EQ(item.posicion, 8);
  EXPECT_EQ(item.playback.fade_in_segundos, 3.0);
  EXPECT_FALSE(item.es_sin_musica);
  // The two older items have no song, so the new one alone makes up the 200 seconds.
  EXPECT_EQ(stored_estimate(sesion), 200);
  // The order is part of the contract: the new item first, then the session with its new estimate
  // already in the payload.
  const auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].tipo + rows[0].op + rows[0].id, "item_sesioncrear" + item.id);
  EXPECT_EQ(json::parse(rows[0].datos), item_sesion_to_json(item));
  EXPECT_EQ(rows[1].tipo + rows[1].op, "sesionactualizar");
  EXPECT_EQ(json::parse(rows[1].datos)["duracion_estimada_segundos"], 200);

  // An id with no song behind it is refused by the database itself, so the error kind is Database
  // and not a validation error.
  in.cancion_id = "no-such-song";
  EXPECT_EQ(create_item(*c, in).error().kind(), AppError::Kind::Database);
}

// Positions written elsewhere (another device, an older import) may sit at the top of the range;
// adding an item then places the live items 0 … n−1 in their order first, and records those that
// moved.
TEST_F(ItemsTest, AnItemIsAlwaysAddedAfterTheLastEvenAtTheTopOfThePositionRange) {
  // The lowest int is written as a subtraction because 2147483648 does not fit an int, so negating
  // that literal would give a wider type.
  constexpr int kTop = 2147483647, kBottom = -2147483647 - 1;
  struct Case {
    std::vector<int> existing;  // in the order written
    std::vector<int> after;     // the same items' positions afterwards
    int32_t created;
    size_t moved;
  };
  // In the second case the order by position is 0, 5, top, which become 0, 1, 2. The item written
  // first therefore ends at 2, and just two of the three moved. In the last case top - 1 still
  // leaves one free position, so the new item takes it and no renumbering happens.
  const std::vector<Case> cases = {
      {{kBottom, kTop}, {0, 1}, 2, 2},
      {{kTop, 0, 5}, {2, 0, 1}, 3, 2},
      {{kTop, kTop}, {1, 0}, 2, 2},  // two at one position: by id, which runs against the writing here
      {{0, 1, kTop}, {0, 1, 2}, 3, 1},
      {{0, kTop - 1}, {0, kTop - 1}, kTop, 0},  // room left: nothing moves
  };
  for (const auto& k : cases) {
    // A session of its own for each case keeps the rows of earlier cases out of the positions.
    const std::string s = add_sesion(*c, "u1", "Llena");
    std::vector<std::string> ids;
    // The id suffix counts down from 9, so the item written first has the highest id. This makes
    // the tie at the top resolve against the order of writing, giving 1, 0.
    for (int p : k.existing)
      ids.push_back(add_item(*c, s, p, {{"id", fmt::format("'{}-{}'", s, 9 - ids.size())}}));
    add_item(*c, s, kTop, {{"eliminado", "1"}});  // a deleted item keeps its place
    clear_outbox(*c);
    CreateItemSesionInput in;
    in.sesion_id = s;
    const auto item = create_item(*c, in);
    ASSERT_TRUE(item) << item.error().display();
    EXPECT_EQ(item->posicion, k.created);
    std::vector<int> after;
    for (const auto& id : ids) after.push_back(load_item_sesion(*c, id).value().posicion);
    EXPECT_EQ(after, k.after);
    const auto rows = outbox(*c);
    ASSERT_EQ(rows.size(), k.moved + 2);  // the new item, each moved one, the session
    // The creation comes first in the outbox even though other items had to move to make room for
    // it.
    EXPECT_EQ(rows[0].op + rows[0].id, "crear" + item->id);
    // Moved items are looked up by the id in their entry, so their order among themselves is not
    // fixed. The payload must equal the row as it stands after the write.
    for (size_t i = 1; i <= k.moved; ++i)
      EXPECT_EQ(json::parse(rows[i].datos), item_sesion_to_json(load_item_sesion(*c, rows[i].id).value()));
    EXPECT_EQ(rows.back().tipo, "sesion");
  }
}

// Of the items at 0 to 3 the one at 1 goes, so 2 becomes 1 and 3 becomes 2. That makes four
// entries: the deletion, two moves and the session, whose estimate falls to 3 * 100 = 300.
TEST_F(ItemsTest, DeleteClosesTheGapAndRecordsEveryMovedItem) {
  add_cancion(*c, {"c1", "Agua", 100.0});
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(add_item(*c, sesion, i, {{"cancion_id", "'c1'"}}));
  ASSERT_TRUE(delete_item(*c, ids[1]));
  EXPECT_EQ(positions(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(stored_estimate(sesion), 300);
  const auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].op, "eliminar");
  // The deletion carries the item as it stands, deleted.
  const std::string at = query_scalar<std::string>(*c, "SELECT updated_at FROM item_sesion WHERE id = ?1", ids[1]).value();
  // The row is still in the table, marked as deleted, and this query has no filter on eliminado,
  // so it can be read and compared with the queued payload.
  const ItemSesion deleted = query_one(*c, fmt::format("SELECT {} FROM item_sesion i WHERE i.id = ?1", ITEM_SESION_COLUMNS),
                                       item_sesion_from_row, ids[1]).value();
  EXPECT_EQ(deleted.updated_at, at);
  EXPECT_EQ(json::parse(rows[0].datos), deleted_row_payload(item_sesion_to_json(deleted), at));
  EXPECT_EQ(json::parse(rows[0].datos).value("cancion_id", ""), "c1");
  EXPECT_EQ(rows[1].op + rows[2].op, "actualizaractualizar");
  EXPECT_EQ(rows[3].tipo, "sesion");
  // Deleting twice is an error: a deleted item counts as not found.
  EXPECT_EQ(delete_item(*c, ids[1]).error(), AppError::not_found("Session item not found: " + ids[1]));

  // The last items going leave no estimate.
  for (const std::string& id : {ids[0], ids[2], ids[3]}) ASSERT_TRUE(delete_item(*c, id));
  EXPECT_EQ(stored_estimate(sesion), std::nullopt);
}

TEST_F(ItemsTest, ReorderUsesTheListIndexAndPassesOverStrangers) {
  const std::string a = add_item(*c, sesion, 0), b = add_item(*c, sesion, 1), x = add_item(*c, sesion, 2);
  const std::string other = add_sesion(*c, "u1", "Otra");
  const std::string foreign = add_item(*c, other, 5);
  clear_outbox(*c);
  // The indexes are x 0, foreign 1, nadie 2, a 3, b 4 and a again 5. Ids that are not in this
  // session are skipped but still use up their index, so the positions may have gaps afterwards.
  // The foreign item keeps the 5 it has in its own session instead of taking 1.
  ASSERT_TRUE(reorder_items(*c, sesion, {x, foreign, "nadie", a, b, a}));
  auto pos = [&](const std::string& id) {
    return query_scalar<int>(*c, "SELECT posicion FROM item_sesion WHERE id = ?1", id).value();
  };
  EXPECT_EQ(pos(x), 0);
  EXPECT_EQ(pos(a), 5);  // named twice: the later index holds
  EXPECT_EQ(pos(b), 4);
  EXPECT_EQ(pos(foreign), 5);
  const auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), 3u);  // the two records of `a` merged into one
  // No session entry is among them: reordering changes no playing time.
  for (const auto& r : rows) EXPECT_EQ(r.tipo + r.op, "item_sesionactualizar");
  EXPECT_EQ(stored_estimate(sesion), std::nullopt);
}

TEST_F(ItemsTest, PlaybackSettingsAreKeptWithinLimits) {
  const std::string id = add_item(*c, sesion, 0);
  // The first three values are what is sent, the ones ending in _stored what must be kept.
  struct Case {
    int32_t cambios;
    std::optional<double> volumen, duracion;
    int32_t cambios_stored;
    std::optional<double> volumen_stored, duracion_stored;
  };
  // The number of changes is held within 0 to 12, the volume within 0 to 1, and the duration is
  // raised to at least 0.5, with 9.0 passing unchanged. Values that are not given stay unset and
  // are not replaced by a limit.
  const Case cases[] = {
      {-3, 1.7, 0.1, 0, 1.0, 0.5},
      {20, -0.2, 0.5, 12, 0.0, 0.5},
      {12, std::nullopt, std::nullopt, 12, std::nullopt, std::nullopt},
      {2, 0.4, 9.0, 2, 0.4, 9.0},
  };
  for (const auto& k : cases) {
    UpdateItemAudioInput in;
    in.playback.marcador_inicio_seg = 40;
    in.playback.marcador_fin_seg = 10;  // stored as given, even below the start
    // A negative number of passes is stored as it is; the estimate is where it is kept from
    // counting as negative time.
    in.playback.bucle_repeticiones = -1;
    in.timing.cambios_numero = k.cambios;
    in.timing.cambios_volumen = k.volumen;
    in.timing.cambios_duracion_segundos = k.duracion;
    const ItemSesion stored = update_item_audio_settings(*c, id, in).value();
    EXPECT_EQ(stored.timing.cambios_numero, k.cambios_stored);
    EXPECT_EQ(stored.timing.cambios_volumen, k.volumen_stored);
    EXPECT_EQ(stored.timing.cambios_duracion_segundos, k.duracion_stored);
    EXPECT_EQ(stored.playback.marcador_fin_seg, 10.0);
    EXPECT_EQ(stored.playback.bucle_repeticiones, -1);
    // The answer of the update must equal the row read afresh, so callers see the adjusted values
    // and not their input.
    EXPECT_EQ(load_item_sesion(*c, id).value(), stored);
  }
}

TEST_F(ItemsTest, ExcerptChecks) {
  add_cancion(*c, {"c1", "Agua", 200.0});
  const std::string with_song = add_item(*c, sesion, 0, {{"cancion_id", "'c1'"}});
  const std::string sin_musica = add_item(*c, sesion, 1, {{"cancion_id", "'c1'"}, {"es_sin_musica", "1"}});
  const std::string no_song = add_item(*c, sesion, 2);
  // These texts are compared exactly with the validation errors, so a change of wording in the
  // query code has to be made here too.
  const char* kNoSong = "Cannot activate muestra without a canción or on a 'sin música' item";
  const char* kOrder = "muestra_inicio_seg must be less than muestra_fin_seg";
  const char* kFades = "Sum of fades exceeds muestra fragment duration";
  struct Case {
    std::string item;
    bool activa;
    double inicio;
    std::optional<double> fin;
    double fade_in, fade_out;
    bool fade_out_activo;
    const char* error;  // nullptr: accepted
  };
  // A song is demanded only when the excerpt is switched on. The start must lie strictly before
  // the end, so 30 to 30 is refused. Fades may fill the excerpt exactly: 5 + 5 fits the 10 seconds
  // from 30 to 40, while 5 + 6 = 11 does not, even with the excerpt off. With the fade-out
  // disabled only the 5 of the fade-in counts.
  const Case cases[] = {
      {no_song, true, 0, std::nullopt, 2, 3, true, kNoSong},
      {sin_musica, true, 0, std::nullopt, 2, 3, true, kNoSong},
      {no_song, false, 0, 20, 2, 3, true, nullptr},
      {with_song, true, 30, 30, 2, 3, true, kOrder},
      {with_song, true, 30, 40, 5, 5, true, nullptr},
      {with_song, true, 30, 40, 5, 6, true, kFades},
      {with_song, false, 30, 40, 5, 6, true, kFades},
      {with_song, true, 30, 40, 5, 6, false, nullptr},
      {with_song, true, 30, std::nullopt, 50, 60, true, nullptr},
  };
  for (const auto& k : cases) {
    // Cleared for every case, so that a refused write can be shown to queue nothing.
    clear_outbox(*c);
    UpdateItemMuestraInput in;
    in.muestra.muestra_activa = k.activa;
    in.muestra.muestra_inicio_seg = k.inicio;
    in.muestra.muestra_fin_seg = k.fin;
    in.muestra.muestra_fade_in_segundos = k.fade_in;
    in.muestra.muestra_fade_out_segundos = k.fade_out;
    in.muestra.muestra_fade_out_activo = k.fade_out_activo;
    auto r = update_item_muestra_settings(*c, k.item, in);
    if (k.error) {
      EXPECT_EQ(r.error(), AppError::validation(k.error));
      EXPECT_TRUE(outbox(*c).empty());
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->muestra.muestra_fin_seg, k.fin);
      EXPECT_EQ(outbox(*c).size(), 1u);  // the item only: the estimate does not change
    }
  }
}

TEST_F(ItemsTest, ContentEditSetsClearsAndLeavesColumns) {
  add_danza(*c, {"d1"});
  add_cancion(*c, {"c1", "Agua", 200.0});
  const std::string id =
      add_item(*c, sesion, 0, {{"danza_id", "'d1'"}, {"cancion_id", "'c1'"}, {"notas", "'n'"}, {"fase_curva_id", "2"}});
  // The input goes through JSON because the edit depends on which keys are present: a key left out
  // must leave its column alone.
  auto edit = [&](const char* input) { return update_item_content(*c, id, codec::read<UpdateItemSesionInput>(json::parse(input)).value()); };

  // A clear flag wins over a value sent for the same column, so the dance goes although d1 is
  // named. A null song is read as not given and leaves c1 in place.
  ItemSesion i = edit(R"({"danza_id":"d1","clear_danza":true,"cancion_id":null,"notas":"  "})").value();
  EXPECT_EQ(i.danza_id, std::nullopt);
  EXPECT_EQ(i.cancion_id, "c1");
  EXPECT_EQ(i.notas, "  ");
  EXPECT_EQ(stored_estimate(sesion), 200);
  // Marking the item as without music keeps its song but takes its time out of the estimate, which
  // then has nothing left to count.
  i = edit(R"({"notas":"","playback_source_override":"","fase_curva_id":4,"es_sin_musica":true})").value();
  EXPECT_EQ(i.notas, std::nullopt);
  EXPECT_EQ(i.playback_source_override, std::nullopt);
  EXPECT_EQ(i.fase_curva_id, 4);
  EXPECT_EQ(i.cancion_id, "c1");  // the song and its settings stay
  EXPECT_EQ(stored_estimate(sesion), std::nullopt);
  // Here too the clear flag beats the phase 3 sent along with it.
  i = edit(R"({"playback_source_override":"spotify","clear_fase":true,"fase_curva_id":3})").value();
  EXPECT_EQ(i.playback_source_override, "spotify");
  EXPECT_EQ(i.fase_curva_id, std::nullopt);
  i = edit(R"({"clear_playback_override":true,"clear_cancion":true})").value();
  EXPECT_EQ(i.playback_source_override, std::nullopt);
  EXPECT_EQ(i.cancion_id, std::nullopt);
  EXPECT_EQ(edit(R"({"cancion_id":""})").error().kind(), AppError::Kind::Database);
  clear_outbox(*c);
  // An edit that names no column still succeeds and is still recorded.
  ASSERT_TRUE(edit("{}"));
  EXPECT_EQ(outbox(*c).size(), 2u);  // the item and the session's estimate
  // Once the item is deleted, even an empty edit is refused as not found.
  exec_ok(*c, "UPDATE item_sesion SET eliminado = 1");
  EXPECT_EQ(edit("{}").error(), AppError::not_found("Session item not found: " + id));
}

}  // namespace
}  // namespace marvolt::db
