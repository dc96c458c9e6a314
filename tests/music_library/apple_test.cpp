// The Apple Music side of the library import: the walk of the user's library folders and a
// cloud-only track linked through the aligned Apple Music playlist.
#include <gtest/gtest.h>

#include "music_library/am_library.hpp"
#include "support/fake_apple_music.hpp"
#include "support/music_library_job.hpp"

namespace marvolt::music_library {
namespace {

using testing::ojson;
using testing::Reply;

std::string children(const std::string& folder) {
  return fmt::format("/v1/me/library/playlist-folders/{}/children", folder);
}

ojson child(const std::string& id, const std::string& type, const std::string& name) {
  return ojson{{"id", id}, {"type", type}, {"attributes", {{"name", name}}}};
}

std::string page(const std::vector<ojson>& data, std::optional<std::string> next = {}) {
  ojson p{{"data", data}};
  if (next) p["next"] = *next;
  return p.dump();
}

std::vector<std::string> listed(const std::vector<AppleLibraryPlaylist>& playlists) {
  std::vector<std::string> out;
  for (const auto& p : playlists) {
    std::string path;
    for (const auto& n : p.path) path += (path.empty() ? "" : "/") + n;
    out.push_back(p.id + "=" + path);
  }
  return out;
}

TEST(MusicLibraryAppleWalk, DepthFirstInListingOrderWithinTwelveLevels) {
  testing::TestDb db;
  testing::SignedInUser me(db);
  testing::FakeAppleMusic apple(db);
  ojson top = child("pl-top", "library-playlists", "Top");
  top["attributes"]["artwork"] = {{"url", "https://art.example/{w}x{h}bb.jpg"}};
  apple.server.route("GET", children(kAppleFoldersRoot),
                     {Reply::json(200, page({top, child("fa", "library-playlist-folders", "Clases"),
                                             child("f404", "library-playlist-folders", "Rota"),
                                             child("d1", "library-playlist-folders", "D1"),
                                             child("x", "library-songs", "ignored")},
                                            "/v1/pages/root-2"))});
  apple.server.route("GET", "/v1/pages/root-2", {Reply::json(200, page({child("pl-2", "library-playlists", "Segunda")}))});
  apple.server.route("GET", children("fa"), {Reply::json(200, page({child("pl-lunes", "library-playlists", "Lunes"),
                                                                    child("fa2", "library-playlist-folders", "2024")}))});
  apple.server.route("GET", children("fa2"), {Reply::json(200, page({child("pl-lunes-24", "library-playlists", "Lunes")}))});
  apple.server.route("GET", children("f404"), {testing::status_reply(404)});
  for (int d = 1; d <= 13; ++d)
    apple.server.route("GET", children(fmt::format("d{}", d)),
                       {Reply::json(200, page({child(fmt::format("d{}", d + 1), "library-playlist-folders", fmt::format("D{}", d + 1)),
                                               child(fmt::format("p{}", d), "library-playlists", fmt::format("P{}", d))}))});
  auto client = apple.client("music-user-token");
  ASSERT_TRUE(client);
  auto walked = walk_apple_music_library(*client);
  ASSERT_TRUE(walked) << walked.error().display();
  const auto got = listed(*walked);
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
            (std::vector<std::string>{"pl-top=Top", "pl-2=Segunda", "pl-lunes=Clases/Lunes",
                                      "pl-lunes-24=Clases/2024/Lunes", "p1=D1/P1"}));
  EXPECT_EQ(got.back(), "p12=D1/D2/D3/D4/D5/D6/D7/D8/D9/D10/D11/D12/P12");
  EXPECT_EQ(apple.server.count(children("d13")), 0u);
  EXPECT_EQ((*walked)[0].artwork_url, "https://art.example/400x400bb.jpg");
  EXPECT_EQ(apple.server.requests(children("fa")).front().header("music-user-token"), "music-user-token");
}

TEST(MusicLibraryAppleWalk, OnlyAMissingFolderCountsAsEmpty) {
  testing::TestDb db;
  testing::SignedInUser me(db);
  testing::FakeAppleMusic apple(db);
  // A folder whose id holds "404" but that keeps failing otherwise ends the walk.
  apple.server.route("GET", children(kAppleFoldersRoot),
                     {Reply::json(200, page({child("x404", "library-playlist-folders", "Rota")}))});
  apple.server.route("GET", children("x404"),
                     {testing::status_reply(503), testing::status_reply(503), testing::status_reply(503)});
  auto client = apple.client("music-user-token");
  ASSERT_TRUE(client);
  auto walked = walk_apple_music_library(*client);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().kind(), AppError::Kind::Network);
  EXPECT_NE(walked.error().message().find("exhausted 3 retries"), std::string::npos) << walked.error().message();
}

TEST(MusicLibraryAppleImport, CloudOnlyTrackLinkedThroughTheAlignedAppleTrack) {
  testing::MusicLibraryJobFixture f;
  testing::FakeAppleMusic apple(f.db);
  apple.connect_user();
  testing::MusicLibraryBuilder b;
  b.track({.id = 1, .persistent_id = "AAAAAAAAAAAAAAA1", .name = "Nube (Live)", .artist = "Bea", .total_time_ms = 200000,
           .apple_music = true})
      .track({.id = 2, .persistent_id = "AAAAAAAAAAAAAAA2", .name = "Otra", .total_time_ms = 100000, .apple_music = true})
      .playlist({.persistent_id = "BBBBBBBBBBBBBBB1", .name = "Clases", .folder = true})
      .playlist({.persistent_id = "BBBBBBBBBBBBBBB2", .name = "Lunes", .items = {1, 2}, .parent = "BBBBBBBBBBBBBBB1"});
  f.write_library(b);

  apple.server.route("GET", children(kAppleFoldersRoot),
                     {Reply::json(200, page({child("fa", "library-playlist-folders", "CLASES ")}))});
  apple.server.route("GET", children("fa"), {Reply::json(200, page({child("p.lunes", "library-playlists", "lunes")}))});
  apple.server.route("GET", "/v1/me/library/playlists/p.lunes", {Reply::json(200, testing::playlist_json("p.lunes", "lunes"))});
  apple.server.route("GET", "/v1/me/library/playlists/p.lunes/tracks",
                     {Reply::json(200, testing::page_json(ojson::array({testing::library_song(
                                                              "Nube", testing::apple_song("cat-1", "Nube", "Bea", "ES1", 201000),
                                                              201000)}),
                                                          false))});
  f.list_library();
  const auto result = f.import({{"BBBBBBBBBBBBBBB2"}, {"BBBBBBBBBBBBBBB1"}});
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  EXPECT_EQ(result.songs_linked, 1u);
  ASSERT_EQ(result.gaps.size(), 1u);
  EXPECT_EQ(result.gaps[0].position, 2u);
  EXPECT_EQ(result.gaps[0].reason, MusicImportGapReason::NotInAppleMusic);
  auto c = f.db.conn();
  EXPECT_EQ(db::query_scalar<std::string>(
                *c, "SELECT c.uri_apple_music FROM item_sesion i JOIN cancion c ON c.id = i.cancion_id WHERE i.posicion = 0")
                .value(),
            "apple:track:cat-1");
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM music_app_pista_cancion WHERE persistent_id = "
                                          "'AAAAAAAAAAAAAAA1' AND ruta_origen IS NULL")
                .value(),
            1);
}

}  // namespace
}  // namespace marvolt::music_library
