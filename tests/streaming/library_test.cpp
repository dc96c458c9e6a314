// The Music app library file reader, the import outcome's JSON and counting, and a song's
// artist list.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "core/json_codec.hpp"
#include "db/queries/cancion_artistas.hpp"
#include "platform/music_app_library.hpp"
#include "song_pool/pool_add.hpp"
#include "streaming/import_outcome.hpp"
#include "streaming/music_app_preview.hpp"
#include "support/music_library_builder.hpp"
#include "support/sql_exec.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing {
namespace {

using platform::MusicAppLibraryFile;

// Checks the path from a Music app library file to the data the app shows and imports, then two
// parts that work without such a file: counting import outcomes, and ordering and joining a song's
// artists. Most library tests write a file with the builder or by hand, open it with
// MusicAppLibraryFile and compare lists and tracks, often as JSON text, so field order and nulls
// count too. The constants are the ids of the fixture's folder, mixed list and smart list, 16 hex
// digits as the reader demands.
constexpr const char* kFolder = "F0F0F0F0F0F0F0F0";
constexpr const char* kMix = "A1B2C3D4E5F60718";
constexpr const char* kSmart = "5555555555555555";

// Builds the library most tests share. Its entries are chosen for their edge cases, and the
// expected counts and texts further down depend on them, so a change here has to be followed
// there.
MusicLibraryBuilder fixture_library() {
  MusicLibraryBuilder b;
  // The path has an accent, a space, # and %, which need escaping in a file URL, so reading it
  // back tests the decoding.
  b.track({.id = 10, .persistent_id = "00000000000000AA", .name = "Tema", .artist = "Ana", .album = "Uno",
           .total_time_ms = 240500, .size = 4096, .path = "/música/a b#1%.mp3"})
      .track({.id = 11, .persistent_id = "00000000000000BB", .name = "Nube", .total_time_ms = 1000,
              .apple_music = true})
      .track({.id = 12, .persistent_id = "00000000000000CC", .name = "Caja", .artist = "", .total_time_ms = 2000,
              .path = "/m/Protegida.M4P", .purchased = true})
      .track({.id = 13, .persistent_id = "00000000000000DD", .name = "R & B <x>",
              .raw_location = "http://example.com/stream.mp3", .matched = true})
      // A second record of Track ID 10: the first one is kept.
      .track({.id = 10, .persistent_id = "00000000000000EE", .name = "Otro"})
      .playlist({.persistent_id = kFolder, .name = " Clases ", .items = {10, 11}, .folder = true})
      .playlist({.persistent_id = kMix, .name = "Mezcla", .items = {10, 99, 11, 12, 13, 10}, .parent = kFolder})
      .playlist({.persistent_id = kSmart, .name = "Recientes", .items = {11}, .smart = true})
      .playlist({.persistent_id = "6666666666666666", .name = "Music", .distinguished_kind = 4})
      .playlist({.persistent_id = "7777777777777777", .name = "Oculta", .visible = false})
      // A second record of the smart list's id: the first one is kept.
      .playlist({.persistent_id = kSmart, .name = "Duplicada"});
  return b;
}

// Writes the shared library before each test. A test that needs other contents overwrites the same
// path and opens its own reader afterwards.
class StreamingLibraryFile : public ::testing::Test {
 protected:
  void SetUp() override { fixture_library().write(file()); }
  std::filesystem::path file() const { return dir_.path() / "Library.xml"; }
  TempDir dir_;
};

TEST_F(StreamingLibraryFile, ListsUserPlaylistsAndFoldersInFileOrder) {
  MusicAppLibraryFile source(file());
  auto lists = source.list_playlists();
  ASSERT_TRUE(lists) << lists.error().display();
  // Three of the six lists remain: the one with a distinguished kind, the invisible one and the
  // repeated id are left out. The folder's own name keeps its blanks, ' Clases ', but as a parent
  // name it is trimmed to 'Clases'. Mezcla counts 5 of its 6 items, since 99 names no track.
  EXPECT_EQ(codec::write(*lists).dump(),
            R"([{"persistent_id":"F0F0F0F0F0F0F0F0","name":" Clases ","is_smart":false,"track_count":2,"parent_folder_name":null},)"
            R"({"persistent_id":"A1B2C3D4E5F60718","name":"Mezcla","is_smart":false,"track_count":5,"parent_folder_name":"Clases"},)"
            R"({"persistent_id":"5555555555555555","name":"Recientes","is_smart":true,"track_count":1,"parent_folder_name":null}])");
}

TEST_F(StreamingLibraryFile, PlaylistTracksFollowTheItemsAndTheFieldRules) {
  MusicAppLibraryFile source(file());
  auto tracks = source.playlist_tracks(kMix);
  ASSERT_TRUE(tracks) << tracks.error().display();
  // Item 99 names no track and is left out; track 10 comes twice, as listed.
  ASSERT_EQ(tracks->size(), 5u);
  const json j = codec::write(*tracks);
  // The 240500 milliseconds become 240.5 seconds, and the path comes back decoded.
  EXPECT_EQ(j[0].dump(),
            R"({"persistent_id":"00000000000000AA","title":"Tema","artist":"Ana","album":"Uno","duration_sec":240.5,)"
            R"("isrc":null,"location":"/música/a b#1%.mp3","cloud_status":null})");
  // A streamed track without a path gives a null location and the status 'subscription'; a missing
  // artist or album is null, not empty text.
  EXPECT_EQ(j[1].dump(),
            R"({"persistent_id":"00000000000000BB","title":"Nube","artist":null,"album":null,"duration_sec":1.0,)"
            R"("isrc":null,"location":null,"cloud_status":"subscription"})");
  // A protected file is no location; an empty artist is none.
  EXPECT_EQ(j[2]["location"], nullptr);
  // Here the artist is present but empty in the builder, and still reads as null like a missing
  // one.
  EXPECT_EQ(j[2]["artist"], nullptr);
  EXPECT_EQ(j[2]["cloud_status"], "purchased");
  // Escaped names are read back; a location that is no file URL is none.
  EXPECT_EQ(j[3]["title"], "R & B <x>");
  EXPECT_EQ(j[3]["location"], nullptr);
  EXPECT_EQ(j[3]["cloud_status"], "matched");
  EXPECT_EQ(j[4]["persistent_id"], "00000000000000AA");
}

// A playlist counts the tracks its items name that the library holds: the count the list shows
// is the number of tracks the preview and the imports read.
TEST_F(StreamingLibraryFile, APlaylistCountsTheTracksItsItemsNameThatExist) {
  MusicLibraryBuilder b = fixture_library();
  // A list whose items all point nowhere: it must still be listed, with a count of 0.
  b.playlist({.persistent_id = "9999999999999999", .name = "Fantasmas", .items = {98, 99}});
  b.write(file());
  MusicAppLibraryFile source(file());
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {kFolder, 2}, {kMix, 5}, {kSmart, 1}, {"9999999999999999", 0}};
  const auto lists = source.list_playlists();
  ASSERT_TRUE(lists) << lists.error().display();
  // Equal sizes, together with the lookup of each id below, mean that no unexpected list is
  // present.
  ASSERT_EQ(lists->size(), cases.size());
  for (const auto& [id, count] : cases) {
    SCOPED_TRACE(id);
    const auto listed =
        std::find_if(lists->begin(), lists->end(), [&](const auto& p) { return p.persistent_id == id; });
    ASSERT_NE(listed, lists->end());
    EXPECT_EQ(listed->track_count, count);
    // The count shown and the tracks read come from two different calls; this keeps them in step,
    // including the repeated track 10 in kMix.
    EXPECT_EQ(source.playlist_tracks(id).value().size(), count);
  }
}

// The preview's limit of 2000 tracks counts the tracks that exist, not the items.
TEST_F(StreamingLibraryFile, ThePreviewLimitCountsTheTracksThatExist) {
  constexpr const char* kFull = "1000000000000001";
  constexpr const char* kOver = "1000000000000002";
  MusicLibraryBuilder b;
  std::vector<int64_t> full, over;
  for (int64_t id = 1; id <= 2001; ++id) {
    // The id is padded to 16 hex digits, the length a persistent id must have; track 10 becomes
    // 000000000000000A.
    b.track({.id = id, .persistent_id = fmt::format("{:016X}", id), .name = fmt::format("Tema {}", id)});
    (id <= 2000 ? full : over).push_back(id);
  }
  // Puts tracks 1 to 2000 ahead of 2001, one more than the limit. It is done before the unknown
  // ids are added to full, so this list holds existing tracks only.
  over.insert(over.begin(), full.begin(), full.end());
  full.insert(full.end(), {5000, 5001, 5002});  // items that name no track
  b.playlist({.persistent_id = kFull, .name = "Justa", .items = full})
      .playlist({.persistent_id = kOver, .name = "Larga", .items = over});
  b.write(file());
  TestDb db;
  MusicAppLibraryFile source(file());
  const auto preview = streaming::preview_music_app_playlist(source, db.pool(), "u1", kFull, std::nullopt, false);
  ASSERT_TRUE(preview) << preview.error().display();
  // The list has 2003 items, of which 3 name no track. It passes with exactly 2000, so the limit
  // itself is still allowed.
  EXPECT_EQ(preview->playlist.track_count, 2000u);
  EXPECT_EQ(preview->tracks.size(), 2000u);
  const auto refused = streaming::preview_music_app_playlist(source, db.pool(), "u1", kOver, std::nullopt, false);
  ASSERT_FALSE(refused);
  // The number in the message is the list's real count, 2001.
  EXPECT_EQ(refused.error(),
            AppError::validation("Esta playlist tiene 2001 canciones — Phase 1 admite hasta 2000. Phase 2 añadirá "
                                 "soporte para playlists más grandes."));
}

TEST_F(StreamingLibraryFile, KeepsTheRecordsWhileTheFileStaysAndRereadsAChangedOne) {
  auto first = platform::load_music_app_library(file());
  auto again = platform::load_music_app_library(file());
  ASSERT_TRUE(first && again);
  // Pointer equality shows that the second load returns the same records and not an equal copy.
  EXPECT_EQ(first->get(), again->get());
  MusicLibraryBuilder changed = fixture_library();
  changed.playlist({.persistent_id = "8888888888888888", .name = "Nueva"});
  changed.write(file());
  auto reread = platform::load_music_app_library(file());
  ASSERT_TRUE(reread);
  // The old records are still held by first, so the new ones cannot have been placed at the same
  // address and the comparison means something.
  EXPECT_NE(first->get(), reread->get());
  EXPECT_NE((*reread)->playlist("8888888888888888"), nullptr);
  // The whole-library rows keep the hidden-list rule, folders and every item with its size.
  EXPECT_TRUE((*reread)->playlist(kFolder)->folder);
  EXPECT_EQ((*reread)->playlist("6666666666666666"), nullptr);
  // The size belongs to the first record of Track ID 10; the second one, 'Otro', has none.
  EXPECT_EQ((*reread)->track(10)->size_bytes, 4096u);
  // The raw row keeps the protected file's path, while playlist_tracks gives a null location for
  // the same track. Code that uses these rows directly has to apply that rule itself.
  EXPECT_EQ((*reread)->track(12)->location, "/m/Protegida.M4P");
}

TEST_F(StreamingLibraryFile, RefusesBadIdsBeforeTheFileIsRead) {
  // The file does not exist, and opening it would give an Audio error, as the next test shows. A
  // Validation error thus proves that the id is checked first.
  MusicAppLibraryFile missing(dir_.path() / "none.xml");
  // In turn: 15 digits, 17 digits, 16 characters with a G, a text ending in é, and nothing. With é
  // as two bytes in UTF-8 that text is 16 bytes long, so a check of the byte length alone would
  // let it through.
  for (const std::string id : {"A1B2C3D4E5F6071", "A1B2C3D4E5F607189", "A1B2C3D4E5F6071G", "A1B2C3D4E5F607é", ""}) {
    auto r = missing.playlist_tracks(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Validation) << id;
    EXPECT_EQ(r.error().message(),
              "Invalid Music.app persistent ID: expected 16 hex chars, got " + debug_quote(id));
  }
  // Both letter cases are accepted, also mixed within one id.
  EXPECT_TRUE(platform::validate_persistent_id("abcdefABCDEF0123"));
}

TEST_F(StreamingLibraryFile, BrokenOrForeignFilesAreAudioErrors) {
  const std::string whole = fixture_library().xml();
  std::string deep = "<plist><dict><key>Tracks</key>";
  // 200000 open dicts that are never closed. The parser has to answer with an error here and not
  // run out of stack by recursing into them.
  for (int i = 0; i < 200000; ++i) deep += "<dict>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"truncated", whole.substr(0, whole.size() / 2)},
      {"not xml", "{\"Tracks\": {}}"},
      {"empty", ""},
      {"other plist", "<plist version=\"1.0\"><array><string>x</string></array></plist>"},
      {"no playlists", "<plist><dict><key>Tracks</key><dict/></dict></plist>"},
      {"deeply nested", deep},
      {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                          "<plist><dict><key>Tracks</key><dict/><key>Playlists</key><array><dict>"
                          "<key>Name</key><string>&x;</string><key>Playlist Persistent ID</key>"
                          "<string>1234567812345678</string></dict></array></dict></plist>"},
  };
  for (const auto& [label, text] : cases) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the reader opens the file; trunc removes the longer text of an earlier case.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    MusicAppLibraryFile source(file());
    auto r = source.list_playlists();
    // Either outcome is accepted here, a refusal or a list with a harmless name. What must not
    // happen is that the name carries text from the file the entity points to, in which 'root'
    // would be expected.
    if (label == "external entity") {
      // The entity is never expanded: the name keeps no file's contents.
      if (r) {
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(r->front().name.find("root"), std::string::npos);
      }
      continue;
    }
    ASSERT_FALSE(r) << label;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Audio) << label;
    // The prefix is part of what is checked, so a reworded message has to keep it.
    EXPECT_TRUE(r.error().message().starts_with("music_app_script: ")) << label << ": " << r.error().message();
  }
  MusicAppLibraryFile missing(dir_.path() / "none.xml");
  auto r = missing.list_playlists();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Audio);
  // The comma expression first writes a good library and then yields its path, replacing the last
  // broken text. The id is well formed but unknown, which is an Audio error and not a Validation
  // one.
  auto unknown = MusicAppLibraryFile((fixture_library().write(file()), file())).playlist_tracks("ABCDEF0123456789");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), AppError::Kind::Audio);
}

TEST_F(StreamingLibraryFile, WrongValueTypesSkipTheEntryOrTheField) {
  // Written by hand because the text needs values of the wrong type. Of the five playlist items,
  // two give a track: 1 and 3. Item 2 names a skipped track, the fourth has its id as a string and
  // the fifth is no dict. A track's own id has the entry key to fall back on; an item's has
  // nothing.
  const std::string text =
      "<plist><dict><key>Tracks</key><dict>"
      "<key>1</key><dict><key>Track ID</key><string>1</string><key>Persistent ID</key><string>0000000000000001</string></dict>"
      "<key>2</key><dict><key>Track ID</key><integer>2</integer><key>Persistent ID</key><integer>7</integer></dict>"
      "<key>3</key><dict><key>Track ID</key><integer>3</integer><key>Persistent ID</key><string>0000000000000003</string>"
      "<key>Name</key><integer>5</integer><key>Total Time</key><string>x</string><key>Location</key><true/></dict>"
      "<key>4</key><string>not a track</string>"
      "</dict><key>Playlists</key><array><string>x</string>"
      "<dict><key>Playlist Persistent ID</key><string>ABABABABABABABAB</string><key>Playlist Items</key><array>"
      "<dict><key>Track ID</key><integer>1</integer></dict><dict><key>Track ID</key><integer>2</integer></dict>"
      "<dict><key>Track ID</key><integer>3</integer></dict><dict><key>Track ID</key><string>3</string></dict><integer>3</integer>"
      "</array></dict></array></dict></plist>";
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  MusicAppLibraryFile source(file());
  auto tracks = source.playlist_tracks("ABABABABABABABAB");
  ASSERT_TRUE(tracks) << tracks.error().display();
  // Track 1 keeps its id from the entry's key; track 2 has no persistent id and is skipped.
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_EQ((*tracks)[0].persistent_id, "0000000000000001");
  // Track 3 has an integer for its name, a text for its time and a boolean for its location. Each
  // falls back by itself to empty text, 0 and no value, and the track stays in the list.
  EXPECT_EQ((*tracks)[1].title, "");
  EXPECT_EQ((*tracks)[1].duration_sec, 0.0);
  EXPECT_EQ((*tracks)[1].location, std::nullopt);
}

// ---- the import outcome ----------------------------------------------------------------------

song_pool::PoolAddOutcome added(bool song_created, bool link_created, bool link_revived) {
  song_pool::PoolAddOutcome o;
  o.cancion_id = "c-" + std::to_string(song_created) + std::to_string(link_created) + std::to_string(link_revived);
  o.match_step = "created_provisional";
  o.was_created = song_created;
  o.uc_was_created = link_created;
  o.uc_was_resurrected = link_revived;
  return o;
}

TEST(StreamingImportOutcome, CountsByTheFirstFlagThatHoldsAndKeepsNullsInJson) {
  // The first three fields are the input flags, the next three the expected counters, and the last
  // the expected number of songs up for review.
  struct Case {
    bool song_created, link_created, link_revived;
    uint32_t created_new, linked_existing, already;
    size_t review;
  };
  // A new link counts as created_new, else a revived one as linked_existing, else the song was
  // already there. With both link flags set, the third case counts once, as created_new. The
  // review list follows song_created alone, so the last case is both already present and listed.
  const Case cases[] = {
      {true, true, false, 1, 0, 0, 1},  {false, false, true, 0, 1, 0, 0}, {false, true, true, 1, 0, 0, 0},
      {false, false, false, 0, 0, 1, 0}, {true, false, false, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    // A fresh outcome per case, so the counters show the effect of a single add.
    streaming::ImportOutcome o;
    o.count_pool_add("T", std::nullopt, added(c.song_created, c.link_created, c.link_revived));
    EXPECT_EQ(o.created_new, c.created_new);
    EXPECT_EQ(o.linked_existing, c.linked_existing);
    EXPECT_EQ(o.already_in_destination, c.already);
    EXPECT_EQ(o.created_review.size(), c.review);
  }

  streaming::ImportOutcome o{.destination = streaming::ImportDestination::elenco("e1")};
  using R = streaming::UnimportableReason;
  // A reason without details is written as plain text, while unknown_error becomes an object that
  // holds its text. Both forms are placed side by side here.
  o.unimportable.push_back({"Sin", std::nullopt, {R::Kind::cloud_only_not_downloaded, {}}});
  o.unimportable.push_back({"Otra", "Ana", R::unknown_error("x")});
  o.count_pool_add("Nueva", std::nullopt, added(true, true, false));
  // The title goes into the message with its own quotes untouched; the backslashes in the expected
  // text come from writing it as JSON.
  o.add_track_error("Mala \"1\"", "Audio error: roto");
  EXPECT_EQ(codec::write(o).dump(),
            R"({"destination":{"kind":"Elenco","id":"e1"},"linked_existing":0,"created_new":1,"already_in_destination":0,)"
            R"("unimportable":[{"title":"Sin","artist":null,"reason":"cloud_only_not_downloaded"},)"
            R"({"title":"Otra","artist":"Ana","reason":{"unknown_error":"x"}}],)"
            R"("errors":["Track \"Mala \"1\"\": Audio error: roto"],)"
            R"("created_review":[{"title":"Nueva","artist":null,"cancion_id":"c-110","match_step":"created_provisional"}]})");
  EXPECT_EQ(codec::write(streaming::ImportDestination::sesion("s1")).dump(), R"({"kind":"Sesion","id":"s1"})");

  const char* texts[] = {"cloud_only_not_downloaded", "drm_protected_apple_music", "am_not_connected", "no_catalog_id",
                         "library_local_without_catalog", "no_isrc", "isrc_no_match_in_apple_music"};
  // Reading a text and writing it again must give the same text, which guards the names in both
  // directions.
  for (const char* t : texts) {
    auto r = codec::read<R>(json(t));
    ASSERT_TRUE(r) << t;
    EXPECT_EQ(codec::write(*r), json(t));
  }
  EXPECT_EQ(*codec::read<R>(json{{"unknown_error", "y"}}), R::unknown_error("y"));
}

// ---- a song's artists --------------------------------------------------------------------------

TEST(StreamingArtistList, RoleOrderThenOrdenAndTheDisplayText) {
  TestDb db;
  // The rows go in out of order, so a correct result cannot come from insertion order. a4 is
  // marked deleted, and a5 has an empty name but is not deleted.
  exec_sql(db,
           "INSERT INTO artista (id, nombre, nombre_normalizado, eliminado, created_at, updated_at, fuente) VALUES "
           "('a1','Ana','ana',0,'t','t','catalogo'),('a2','Bea','bea',0,'t','t','catalogo'),"
           "('a3','Cruz','cruz',0,'t','t','catalogo'),('a4','Borrada','borrada',1,'t','t','catalogo'),"
           "('a5','','',0,'t','t','catalogo');"
           "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES "
           "('s1','Uno','t','t'),('s2','Dos','t','t'),('s3','Tres','t','t'),('s4','Cuatro','t','t'),('s5','Cinco','t','t');"
           "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES "
           "('s1','a3','feat',0),('s1','a2','principal',2),('s1','a1','principal',1),('s1','a4','principal',0),"
           "('s1','a1','compositor',0),"
           "('s2','a3','feat',0),('s2','a2','feat',1),"
           "('s3','a1','compositor',0),"
           "('s5','a5','principal',0),('s5','a1','principal',1),('s5','a5','feat',0);");
  struct Case {
    const char* song;
    std::vector<std::string> ids_and_roles;
    const char* text;
  };
  const Case cases[] = {
      {"s1", {"a1/principal", "a2/principal", "a3/feat", "a1/compositor"}, "Ana, Bea feat. Cruz"},
      {"s2", {"a3/feat", "a2/feat"}, "Cruz, Bea"},
      {"s3", {"a1/compositor"}, ""},
      {"s4", {}, ""},
      {"s5", {"a5/principal", "a1/principal", "a5/feat"}, ", Ana feat. "},
  };
  auto c = db.conn();
  for (const auto& k : cases) {
    auto rows = db::list_cancion_artistas(*c, k.song);
    ASSERT_TRUE(rows) << rows.error().display();
    std::vector<std::string> got;
    // Id and role are joined into one text, so a single comparison covers which artists come back,
    // in which role and in what order.
    for (const auto& r : *rows) got.push_back(r.id + "/" + r.rol);
    EXPECT_EQ(got, k.ids_and_roles) << k.song;
    EXPECT_EQ(db::join_principal_artist_names(*rows), k.text) << k.song;
  }
}

}  // namespace
}  // namespace marvolt::testing
