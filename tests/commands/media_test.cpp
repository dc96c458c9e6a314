// The media prefetch against an image host on loopback (reached under its real name with the
// tests' CA), and the read-only cover queries.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/media.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/sql_exec.hpp"
#include "support/test_db.hpp"
#include "support/test_images.hpp"

namespace marvolt::commands {
namespace {

using testing::FakeServer;
using testing::Reply;

const std::string kHost = "img.example.org";
const std::string kBase = "https://" + kHost;

class MediaPrefetchTest : public ::testing::Test {
 protected:
  MediaPrefetchTest() {
    // Requests for the host name are led to the local server. The members are declared with the
    // server first, so it is already running when the hooks are given it.
    hooks.route_host(kHost, images);
    images.route("GET", "/a.jpg", {Reply::text(200, testing::as_text(testing::jpeg_bytes(600, 300)), "image/jpeg")});
    images.route("GET", "/b.png", {Reply::text(200, testing::as_text(testing::png_bytes(20, 10)), "image/png")});
    images.route("GET", "/page.jpg", {Reply::text(200, "<html><body>Not here</body></html>", "text/html")});
    images.route("GET", "/gone.jpg", {Reply::text(404, "")});
    // The two redirects start from an accepted https address and lead to another scheme, so
    // checking the first address alone would not stop them.
    images.route("GET", "/to-file.jpg", {Reply::redirect(302, "file:///etc/hostname")});
    images.route("GET", "/to-ftp.jpg", {Reply::redirect(302, "ftp://127.0.0.1/a.jpg")});
    // An 11 MiB body under an image content type, so that its size is what has to get it refused.
    Reply huge = Reply::text(200, "", "image/jpeg");
    huge.streamed_bytes = 11u * 1024 * 1024;
    images.route("GET", "/huge.jpg", {huge});
    // The log capture is one instance shared by all tests, so lines left by an earlier test would
    // spoil the counts.
    testing::LogCapture::instance().clear();
  }

  // The row has an address but no picture bytes, which is what makes the prefetch pick it up.
  void add_cover(const std::string& id, const std::string& url) {
    testing::exec_sql(db, fmt::format("INSERT INTO portada_album (id, album, fuente, imagen_url, created_at, updated_at) "
                                      "VALUES ('{0}', 'album {0}', 'catalogo', '{1}', 'x', 'x')",
                                      id, url));
  }
  void add_artist(const std::string& id, const std::string& url) {
    testing::exec_sql(db, fmt::format("INSERT INTO artista (id, nombre, nombre_normalizado, fuente, foto_url, created_at, "
                                      "updated_at) VALUES ('{0}', '{0}', '{0}', 'catalogo', '{1}', 'x', 'x')",
                                      id, url));
  }
  std::optional<db::Blob> cover_bytes(const std::string& id) { return get_portada(db.pool(), id).value(); }
  // Each event becomes "phase:total/done/failed". "done:10/2/8" is the closing event of a run with
  // ten items, two stored and eight failed.
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& p : app.payloads("media-prefetch-progress"))
      out.push_back(fmt::format("{}:{}/{}/{}", p["phase"].get<std::string>(), p["total"].get<uint64_t>(),
                                p["done"].get<uint64_t>(), p["failed"].get<uint64_t>()));
    return out;
  }

  FakeServer images{{.tls = true, .extra_names = {kHost}}};
  testing::ScopedClientHooks hooks;
  testing::TestDb db;
  testing::RecordingApp app;
};

// Only bytes that are a picture are stored, in the stored cover form; every other answer is a
// failure that leaves the cover to the next run.
TEST_F(MediaPrefetchTest, EachAnswerOfTheImageHostStoresAPictureOrCountsAFailure) {
  struct Case {
    const char* id;
    std::string url;
    bool stored;
  };
  // The last case names the same host and path as the first, which is stored. Only the scheme
  // differs, so plain http alone is the reason for its failure.
  const std::vector<Case> cases = {
      {"jpeg", kBase + "/a.jpg", true},
      {"png", kBase + "/b.png", true},
      {"html", kBase + "/page.jpg", false},
      {"missing", kBase + "/gone.jpg", false},
      {"redirect-to-file", kBase + "/to-file.jpg", false},
      {"redirect-to-ftp", kBase + "/to-ftp.jpg", false},
      {"oversized", kBase + "/huge.jpg", false},
      {"file", "file:///etc/hostname", false},
      {"data", "data:image/png;base64,iVBORw0KGgo=", false},
      {"plain-http", "http://" + kHost + "/a.jpg", false},
  };
  for (const auto& k : cases) add_cover(k.id, k.url);
  prefetch_media_task(app, db.pool());

  for (const auto& k : cases) {
    const auto bytes = cover_bytes(k.id);
    EXPECT_EQ(bytes.has_value(), k.stored) << k.id;
    if (bytes) {
      // The size is asserted before the bytes are indexed. Both stored covers must begin with FF
      // D8, the start of a JPEG, including the one served as PNG, so pictures are converted before
      // they are stored.
      ASSERT_GE(bytes->size(), 2u);
      EXPECT_EQ((*bytes)[0], 0xFF) << k.id << " is stored as JPEG";
      EXPECT_EQ((*bytes)[1], 0xD8) << k.id;
    }
  }
  EXPECT_EQ(progress().back(), "done:10/2/8");
  EXPECT_EQ(testing::LogCapture::instance().find("cover download failed").size(), 8u);
  // A failed download is not repeated within the same run.
  EXPECT_EQ(images.count("/page.jpg"), 1u);

  // The failures are tried again by the next run; the stored ones are not fetched again.
  app.clear();
  prefetch_media_task(app, db.pool());
  // The total falls from ten to eight because the two stored covers no longer count as work to do.
  EXPECT_EQ(progress().back(), "done:8/0/8");
  EXPECT_EQ(images.count("/a.jpg"), 1u);
  EXPECT_EQ(images.count("/page.jpg"), 2u);
}

TEST_F(MediaPrefetchTest, ProgressIsReportedEveryTenthItemAndAtTheEndOfEachPhase) {
  struct Case {
    int covers;
    int artists;
    std::vector<std::string> events;
  };
  // An event comes after every tenth item, and another when the covers end. Ten covers therefore
  // report 10/10 twice, and 25 report at 10, 20 and 25. The artists get no closing event of their
  // own: with 12 there is one at 10, and then "done" with both phases added up, 25 + 12 = 37.
  const std::vector<Case> cases = {
      {0, 0, {"covers:0/0/0", "done:0/0/0"}},
      {10, 0, {"covers:10/10/0", "covers:10/10/0", "done:10/10/0"}},
      {25, 12, {"covers:25/10/0", "covers:25/20/0", "covers:25/25/0", "artistas:12/10/0", "done:37/37/0"}},
  };
  // The counter runs on through all the cases, as rows of earlier cases stay in the database and
  // ids must not repeat. Those rows already have their pictures, so they do not add to the next
  // case's totals.
  int next = 0;
  for (const auto& k : cases) {
    for (int i = 0; i < k.covers; ++i) add_cover(fmt::format("p{}", next++), kBase + "/a.jpg");
    for (int i = 0; i < k.artists; ++i) add_artist(fmt::format("a{}", next++), kBase + "/b.png");
    app.clear();
    testing::LogCapture::instance().clear();
    prefetch_media_task(app, db.pool());
    EXPECT_EQ(progress(), k.events) << k.covers << " covers, " << k.artists << " artists";
    EXPECT_EQ(testing::LogCapture::instance().find("media prefetch complete").size(), 1u);
  }
  // The log was cleared at the start of each case, so this sees the last one only.
  EXPECT_EQ(testing::LogCapture::instance().find("covers to download").size(), 1u);
}

TEST_F(MediaPrefetchTest, CoverQueriesAnswerWhatIsStored) {
  EXPECT_EQ(codec::write(list_available_media(db.pool()).value()).dump(), R"({"covers":[],"artists":[]})");
  // The four covers have bytes only, an address only, neither, and both but deleted. The artist
  // has a photo and no address.
  testing::exec_sql(db,
                    "INSERT INTO portada_album (id, album, fuente, imagen, imagen_url, eliminado, created_at, updated_at)"
                    " VALUES ('bytes', 'A', 'catalogo', x'FFD8FF', NULL, 0, 'x', 'x'),"
                    " ('url', 'B', 'catalogo', NULL, 'https://img.example.org/b.jpg', 0, 'x', 'x'),"
                    " ('neither', 'C', 'catalogo', NULL, NULL, 0, 'x', 'x'),"
                    " ('deleted', 'D', 'catalogo', x'01', 'https://img.example.org/d.jpg', 1, 'x', 'x');"
                    "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, foto, created_at, updated_at)"
                    " VALUES ('foto-only', 'F', 'f', 'catalogo', x'00', 'x', 'x')");
  const auto media = list_available_media(db.pool()).value();
  // Bytes or an address are enough to be listed, while a deleted cover is left out even though it
  // has both. Sets are compared because the order of the list does not matter here.
  EXPECT_EQ(std::set<std::string>(media.covers.begin(), media.covers.end()), (std::set<std::string>{"bytes", "url"}));
  EXPECT_EQ(media.artists, std::vector<std::string>{"foto-only"});

  EXPECT_EQ(codec::write(get_portada(db.pool(), "bytes").value()).dump(), "[255,216,255]");
  // A cover without bytes is a success with no value. The not-found error at the end is kept for
  // ids that have no row.
  EXPECT_EQ(get_portada(db.pool(), "url").value(), std::nullopt);
  EXPECT_EQ(get_portada_url(db.pool(), "bytes").value(), std::nullopt);
  // Asking for one cover by id still answers for a deleted row, unlike the list above.
  EXPECT_EQ(get_portada_url(db.pool(), "deleted").value(), "https://img.example.org/d.jpg");
  EXPECT_EQ(get_portada(db.pool(), "deleted").value()->size(), 1u);
  EXPECT_EQ(get_portada(db.pool(), "nobody").error().display(), "Not found: Portada not found: nobody");
  EXPECT_EQ(get_portada_url(db.pool(), "nobody").error().display(), "Not found: Portada not found: nobody");
}

}  // namespace
}  // namespace marvolt::commands
