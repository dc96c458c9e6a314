// The media export into a real folder from a fake image server on loopback: what is stored and
// under which names, the events and the index written, and the entries that must fail alone.
#include <gtest/gtest.h>

#include <fstream>

#include "admin/media_export.hpp"
#include "core/time.hpp"
#include "http/test_hooks.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::admin {
namespace {

namespace fs = std::filesystem;
using namespace marvolt::testing;

// A file that cannot be opened also gives an empty text, so comparing with "" does not prove that
// the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MediaExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the time that the export writes as exported_at, so the index can be compared byte for
    // byte.
    set_fixed_clock(parse_iso_instant("2026-03-01T10:00:00.000Z"));
    server.route("GET", "/img/a.png", {Reply::text(200, "PNG-A", "image/png")});
    server.route("GET", "/img/b.jpg", {Reply::text(200, "JPG-B", "image/jpeg")});
    server.route("GET", "/img/empty", {Reply::text(200, "", "image/jpeg")});
    server.route("GET", "/img/huge", {Reply::text(200, "x", "image/jpeg")});
    server.route("GET", "/img/loop", {Reply::redirect(302, "/img/loop")});
    server.route("GET", "/img/to-file", {Reply::redirect(302, "file:///etc/passwd")});
  }
  // The fixed clock outlives the fixture, so it is taken back for the tests that follow.
  void TearDown() override { set_fixed_clock(std::nullopt); }

  http::Client client() {
    auto settings = http::program_client_settings(FakeServer::ca_file().string(), std::chrono::seconds(30)).value();
    // Looks only at the number of visited addresses: the loop ends once six are listed. It would
    // follow a redirect to any target, so the refusal of the file: address has to come from
    // elsewhere.
    settings.redirect = [](const std::vector<std::string>& visited, const std::string&) {
      return visited.size() > 5 ? http::RedirectDecision::TooMany : http::RedirectDecision::Follow;
    };
    return http::Client(std::move(settings));
  }
  std::string img(const std::string& name) const { return server.origin() + "/img/" + name; }

  FakeServer server;
  // Declared after server because it is built from it; members are destroyed in reverse, so the
  // hooks go first.
  ScopedClientHooks hooks{server};
  RecordingApp app;
  TempDir folder;
};

TEST_F(MediaExportTest, AnExportStoresWhatItCanAndIndexesExactlyThat) {
  // A declared body of 100 MiB is refused before it is read.
  server.route("GET", "/img/huge", {[] {
                 Reply r = Reply::text(200, "x", "image/jpeg");
                 // 100 shifted left by 20 is 104857600 bytes, while the body holds one. Only the
                 // declared length can make this entry fail.
                 r.declared_length = size_t{100} << 20;
                 return r;
               }()});
  MediaIndex index;
  // Must not survive: the written index carries the time of the export.
  index.exported_at = "old";
  // The stored name is the code plus the extension of the given file name with its case kept, so
  // "foto.PNG" becomes "ana-1.PNG". An entry without an address counts as failed.
  index.artistas = {
      {"ana-1", "foto.PNG", "Ana", "mb", "mbid-1", img("a.png")},
      {"beto-2", "b", "Beto", "s", std::nullopt, std::nullopt},      // no url
      {"../../evil", "x.jpg", "E", "s", std::nullopt, img("a.png")},   // leaves the folder
      {"ceci-3", "c.jpg", "Ceci", "s", std::nullopt, img("missing")},  // 404
  };
  // A cover is named after the artist code and a slug of the album. "Café del Mar" and "Café
  // del-Mar" both give "caf-del-mar": the é drops out and a run of spaces or hyphens becomes one
  // hyphen. The second therefore ends in "-p2".
  index.portadas = {
      {"p1", "Café del Mar", "Ana", "ana-1", "c.jpeg", "s", img("b.jpg")},
      {"p2", "Café  del-Mar", "Ana", "ana-1", "d.jpeg", "s", img("empty")},  // same slug: the id is added
      {"p3", "X", "Ana", std::nullopt, "e.jpg", "s", img("b.jpg")},           // no artist code
      {"p4", "Y", "Ana", "ana-1", "f.jpg", "s", img("loop")},                 // too many redirects
      {"p5", "Z", "Ana", "ana-1", "g.jpg", "s", img("to-file")},              // off the web
      {"p6", "H", "Ana", "ana-1", "h.jpg", "s", img("huge")},
      {"p7", "L", "Ana", "ana-1", "l.jpg", "s", "file:///etc/passwd"},
  };
  auto r = export_media_to_folder(app, folder.path().string(), index, client());
  ASSERT_TRUE(r) << r.error().display();
  // Every entry is counted once: 1 + 3 artists make 4, and 2 + 5 covers make 7. Failed entries do
  // not fail the export.
  const json expected_result = {{"artistasWritten", 1}, {"portadasWritten", 2}, {"artistasFailed", 3},
                                {"portadasFailed", 5}, {"indexPath", (folder / "media-index.json").string()}};
  EXPECT_EQ(codec::write(*r).dump(), expected_result.dump());
  EXPECT_EQ(slurp(folder / "artistas" / "ana-1.PNG"), "PNG-A");
  EXPECT_EQ(slurp(folder / "portadas" / "alb-ana-1-caf-del-mar.jpeg"), "JPG-B");
  EXPECT_EQ(slurp(folder / "portadas" / "alb-ana-1-caf-del-mar-p2.jpeg"), "");
  // From the "artistas" folder, "../../evil" climbs two levels, to the parent of the export
  // folder.
  EXPECT_FALSE(fs::exists(folder.path().parent_path() / "evil.jpg"));
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder.path())) files += e.is_regular_file();
  // One artist, two covers and the index. The count also proves that the empty cover of p2 was
  // really stored, which the comparison with "" cannot.
  EXPECT_EQ(files, 4u);

  // Lists the stored entries alone. Each "file" is rewritten to the path within the export folder,
  // while album names keep their accents and double spaces.
  const std::string expected_index = R"({
  "artistas": [
    {
      "code": "ana-1",
      "file": "artistas/ana-1.PNG",
      "nombre": "Ana",
      "source": "mb",
      "musicbrainz_id": "mbid-1",
      "url": ")" + img("a.png") + R"("
    }
  ],
  "portadas": [
    {
      "id": "p1",
      "album": "Café del Mar",
      "artista": "Ana",
      "artista_code": "ana-1",
      "file": "portadas/alb-ana-1-caf-del-mar.jpeg",
      "source": "s",
      "url": ")" + img("b.jpg") + R"("
    },
    {
      "id": "p2",
      "album": "Café  del-Mar",
      "artista": "Ana",
      "artista_code": "ana-1",
      "file": "portadas/alb-ana-1-caf-del-mar-p2.jpeg",
      "source": "s",
      "url": ")" + img("empty") + R"("
    }
  ],
  "exported_at": "2026-03-01T10:00:00.000Z"
})";
  EXPECT_EQ(slurp(folder / "media-index.json"), expected_index);

  std::vector<std::string> events;
  for (const auto& p : app.payloads(kMediaExportProgress)) events.push_back(p.dump());
  // Progress moves on for failed entries too, and starts again at 1 for the covers. In the closing
  // event "current" is the number stored, 1 + 2 = 3, out of 4 + 7 = 11 entries.
  const std::vector<std::string> expected_events = {
      R"({"kind":"artistas","current":1,"total":4})", R"({"kind":"artistas","current":2,"total":4})",
      R"({"kind":"artistas","current":3,"total":4})", R"({"kind":"artistas","current":4,"total":4})",
      R"({"kind":"portadas","current":1,"total":7})", R"({"kind":"portadas","current":2,"total":7})",
      R"({"kind":"portadas","current":3,"total":7})", R"({"kind":"portadas","current":4,"total":7})",
      R"({"kind":"portadas","current":5,"total":7})", R"({"kind":"portadas","current":6,"total":7})",
      R"({"kind":"portadas","current":7,"total":7})", R"({"kind":"done","current":3,"total":11})",
  };
  EXPECT_EQ(events, expected_events);
  // The redirect was asked for once and not retried.
  EXPECT_EQ(server.count("/img/to-file"), 1u);
}

TEST_F(MediaExportTest, AnEmptyIndexStillMakesTheFoldersAndAFreshIndex) {
  auto r = export_media_to_folder(app, folder.path().string(), MediaIndex{}, client());
  ASSERT_TRUE(r);
  EXPECT_TRUE(fs::is_directory(folder / "artistas"));
  EXPECT_TRUE(fs::is_directory(folder / "portadas"));
  EXPECT_EQ(slurp(folder / "media-index.json"),
            "{\n  \"artistas\": [],\n  \"portadas\": [],\n  \"exported_at\": \"2026-03-01T10:00:00.000Z\"\n}");
  // No entries means no progress steps, only the closing event.
  ASSERT_EQ(app.payloads(kMediaExportProgress).size(), 1u);
  EXPECT_EQ(app.payloads(kMediaExportProgress)[0].dump(), R"({"kind":"done","current":0,"total":0})");
  // A missing export folder is an error and is not created.
  EXPECT_EQ(export_media_to_folder(app, (folder / "none").string(), MediaIndex{}, client()).error(),
            AppError::validation("Carpeta no accesible: " + (folder / "none").string()));
}

TEST_F(MediaExportTest, ALinkPlantedAtATargetIsReplacedNotWrittenThrough) {
  TempDir outside;
  std::ofstream(outside / "victim") << "keep";
  fs::create_directories(folder / "artistas");
  // The link sits at the exact path derived from code "ana-1" and "x.jpg", so writing through it
  // would overwrite the outside file.
  fs::create_symlink(outside / "victim", folder / "artistas" / "ana-1.jpg");
  // Here the whole cover folder leads outside, so a cover would land there under a new name. The
  // count of outside files below is what would show it.
  fs::create_directory_symlink(outside.path(), folder / "portadas");
  MediaIndex index;
  index.artistas = {{"ana-1", "x.jpg", "Ana", "s", std::nullopt, img("a.png")}};
  index.portadas = {{"p1", "A", "Ana", "ana-1", "x.jpg", "s", img("b.jpg")}};
  auto r = export_media_to_folder(app, folder.path().string(), index, client());
  // Each refusal is charged to its entry, and the export as a whole still succeeds.
  ASSERT_TRUE(r);
  // The link at the artist's file leads outside and is refused; the cover folder is a link out.
  EXPECT_EQ(r->artistas_failed, 1u);
  EXPECT_EQ(r->portadas_failed, 1u);
  EXPECT_EQ(slurp(outside / "victim"), "keep");
  size_t outside_files = 0;
  for (const auto& e : fs::directory_iterator(outside.path())) outside_files += e.is_regular_file();
  EXPECT_EQ(outside_files, 1u);
}

TEST_F(MediaExportTest, AStalledImageFailsAloneWhenTheClientGivesUp) {
  auto gate = std::make_shared<Gate>();
  server.route("GET", "/img/stall", {Reply::text(200, "late", "image/jpeg").held_by(gate)});
  // The limit of 300 ms takes the place of the fixture's 30 seconds, so the held reply runs into
  // it quickly.
  auto settings = http::program_client_settings(FakeServer::ca_file().string(), std::chrono::milliseconds(300)).value();
  MediaIndex index;
  // The stalled entry comes first, so the second one is stored only if the export goes on after a
  // failure.
  index.artistas = {{"s-1", "x.jpg", "S", "s", std::nullopt, img("stall")}, {"a-1", "x.jpg", "A", "s", std::nullopt, img("a.png")}};
  auto r = export_media_to_folder(app, folder.path().string(), index, http::Client(std::move(settings)));
  // Released only after the export has returned, so the late body cannot arrive in time to turn
  // the failure into a success.
  gate->release();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->artistas_failed, 1u);
  EXPECT_EQ(r->artistas_written, 1u);
  // A failed download leaves nothing under the final name.
  EXPECT_FALSE(fs::exists(folder / "artistas" / "s-1.jpg"));
}

}  // namespace
}  // namespace marvolt::admin
