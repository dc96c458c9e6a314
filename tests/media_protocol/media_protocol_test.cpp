// The "marvolt-media" handler driven with requests and a responder, as the window host drives it.
#include "media_protocol/media_protocol.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "log/file_writer.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/sql_exec.hpp"
#include "support/test_db.hpp"
#include "support/temp_dir.hpp"
#include "support/test_images.hpp"

namespace marvolt::media_protocol {
namespace {

namespace fs = std::filesystem;
using testing::FakeServer;
using testing::Reply;

const std::string kHost = "img.example.org";

class MediaProtocolTest : public ::testing::Test {
 protected:
  MediaProtocolTest() {
    hooks.route_host(kHost, images);
    images.route("GET", "/remote.jpg", {Reply::text(200, "REMOTE-BYTES", "image/jpeg")});
    app->state().manage(db.shared_pool());
    testing::exec_sql(db,
                      "INSERT INTO portada_album (id, album, fuente, imagen, imagen_url, eliminado, created_at, "
                      "updated_at) VALUES"
                      " ('c1', 'A', 'catalogo', x'FFD8FF01', 'https://img.example.org/remote.jpg', 0, 'x', 'x'),"
                      " ('a/b', 'B', 'catalogo', x'0102', NULL, 0, 'x', 'x'),"
                      " ('png', 'P', 'catalogo', x'89504E47', NULL, 0, 'x', 'x'),"
                      " ('remote', 'R', 'catalogo', NULL, 'https://img.example.org/remote.jpg', 0, 'x', 'x'),"
                      " ('empty-remote', 'E', 'catalogo', x'', 'https://img.example.org/remote.jpg', 0, 'x', 'x'),"
                      " ('empty', 'F', 'catalogo', x'', NULL, 0, 'x', 'x'),"
                      " ('deleted', 'G', 'catalogo', x'AA', NULL, 1, 'x', 'x'),"
                      " ('local-file', 'H', 'catalogo', NULL, 'file:///etc/hostname', 0, 'x', 'x');"
                      "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, foto, eliminado, created_at, updated_at)"
                      " VALUES ('ar1', 'X', 'x', 'catalogo', x'ABCD', 0, 'x', 'x'),"
                      " ('ar-gone', 'Y', 'y', 'catalogo', x'ABCD', 1, 'x', 'x')");
    testing::LogCapture::instance().clear();
  }

  MediaResponse serve(const std::string& uri, std::shared_ptr<shell::AppHandle> handle) {
    std::optional<MediaResponse> got;
    handle_media_request(handle->state().get<db::DbPool>(), MediaRequest{uri, "GET", "", {}},
                         MediaResponder([&](MediaResponse r) { got = std::move(r); }));
    EXPECT_TRUE(got) << uri;
    return got.value_or(MediaResponse{});
  }
  MediaResponse serve(const std::string& uri) { return serve(uri, app); }

  FakeServer images{{.tls = true, .extra_names = {kHost}}};
  testing::ScopedClientHooks hooks;
  testing::TestDb db;
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
};

TEST_F(MediaProtocolTest, EveryUriFormOfAStoredImageIsServed) {
  struct Case {
    std::string uri;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"marvolt-media:cover/c1", "\xFF\xD8\xFF\x01"},
      {"marvolt-media:/cover/c1", "\xFF\xD8\xFF\x01"},
      {"marvolt-media://cover/c1", "\xFF\xD8\xFF\x01"},
      {"marvolt-media:///cover/c1", "\xFF\xD8\xFF\x01"},
      {"marvolt-media://cover/c1/", "\xFF\xD8\xFF\x01"},
      {"marvolt-media://cover/c1?v=2", "\xFF\xD8\xFF\x01"},
      {"marvolt-media://cover/c1#top", "\xFF\xD8\xFF\x01"},
      {"marvolt-media://cover/a/b", "\x01\x02"},
      {"marvolt-media://cover/png", "\x89PNG"},
      {"marvolt-media://artist/ar1", "\xAB\xCD"},
  };
  for (const auto& k : cases) {
    const auto r = serve(k.uri);
    EXPECT_EQ(r.status, 200) << k.uri;
    EXPECT_EQ(r.body, k.body) << k.uri;
    EXPECT_EQ(r.mime, "image/jpeg") << k.uri;
    EXPECT_EQ(r.headers, (Headers{{"Cache-Control", "public, max-age=86400"}})) << k.uri;
  }
  EXPECT_EQ(images.count("/remote.jpg"), 0u) << "stored bytes need no download";
}

// Ids reach the database only as bound values: nothing in them is a path, and nothing outside
// the two tables is ever read.
TEST_F(MediaProtocolTest, EveryOtherRequestIsANotFoundWithAnEmptyBody) {
  struct Case {
    std::string uri;
    std::string error;
  };
  const std::string huge(100'000, 'a');
  const std::vector<Case> cases = {
      {"marvolt-media://cover/", "unrecognised uri: marvolt-media://cover/"},
      {"marvolt-media://cover///", "unrecognised uri: marvolt-media://cover///"},
      {"marvolt-media://cover/?x=1", "unrecognised uri: marvolt-media://cover/?x=1"},
      {"marvolt-media://Cover/c1", "unrecognised uri: marvolt-media://Cover/c1"},
      {"marvolt-media://photo/c1", "unrecognised uri: marvolt-media://photo/c1"},
      {"marvolt-media://localhost/cover/c1", "unrecognised uri: marvolt-media://localhost/cover/c1"},
      {"https://cover/c1", "unrecognised uri: https://cover/c1"},
      {"marvolt-media://cover/../../etc/passwd", "Query returned no rows"},
      {"marvolt-media://cover/%2e%2e%2f%2e%2e%2fetc%2fpasswd", "Query returned no rows"},
      {"marvolt-media://cover//etc/passwd", "Query returned no rows"},
      {"marvolt-media://artist/..", "Query returned no rows"},
      {std::string("marvolt-media://cover/c1\0x", 26), "Query returned no rows"},
      {"marvolt-media://cover/c1' OR '1'='1", "Query returned no rows"},
      {"marvolt-media://cover/" + huge, "unrecognised uri: marvolt-media://cover/" + huge},
      {"marvolt-media://cover/deleted", "Query returned no rows"},
      {"marvolt-media://artist/ar-gone", "Query returned no rows"},
      {"marvolt-media://cover/empty", "no URL for this id"},
      {"marvolt-media://artist/c1", "Query returned no rows"},
  };
  for (const auto& k : cases) {
    testing::LogCapture::instance().clear();
    const auto r = serve(k.uri);
    EXPECT_EQ(r.status, 404) << k.uri.substr(0, 80);
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(r.headers.empty());
    const auto warns = testing::LogCapture::instance().find("serve 404");
    ASSERT_EQ(warns.size(), 1u) << k.uri.substr(0, 80);
    EXPECT_EQ(warns[0].target, "media::protocol");
    const std::string error = warns[0].fields.value("error", "");
    EXPECT_NE(error.find(k.error.substr(0, 60)), std::string::npos) << k.uri.substr(0, 80) << ": " << error.substr(0, 200);
  }
}

TEST_F(MediaProtocolTest, ARowWithOnlyAnAddressIsDownloadedEachTimeAndNeverStored) {
  for (const char* id : {"remote", "empty-remote"}) {
    const auto r = serve(fmt::format("marvolt-media://cover/{}", id));
    EXPECT_EQ(r.status, 200) << id;
    EXPECT_EQ(r.body, "REMOTE-BYTES") << id;
  }
  EXPECT_EQ(serve("marvolt-media://cover/remote").status, 200);
  EXPECT_EQ(images.count("/remote.jpg"), 3u);
  auto c = db.conn();
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM portada_album WHERE id = 'remote' AND imagen IS NULL")
                .value(),
            1);
  // An address that is not http(s) is never followed.
  EXPECT_EQ(serve("marvolt-media://cover/local-file").status, 404);
}

TEST_F(MediaProtocolTest, ARequestBeforeTheDatabaseIsOpenIsANotFoundUntilItIs) {
  auto early = std::make_shared<testing::RecordingApp>();
  EXPECT_EQ(serve("marvolt-media://cover/c1", early).status, 404);
  const auto warns = testing::LogCapture::instance().find("serve 404");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].fields.value("error", ""), "DbPool not managed yet");
  early->state().manage(db.shared_pool());
  EXPECT_EQ(serve("marvolt-media://cover/c1", early).status, 200);
}

// Any page in the view can ask for any address: however long, it reaches the day's log only as
// a bounded prefix with its length, in each of the request's lines.
TEST_F(MediaProtocolTest, LongAddressesGrowTheLogByBoundedLinesOnly) {
  testing::TempDir logs;
  auto writer = log::RollingFileWriter::open(logs.path(), "marvolt.log").value();
  testing::LogCapture::instance().tee(std::make_shared<log::JsonFileLayer>(writer));
  const std::string id(60 * 1024, 'a');
  for (int i = 0; i < 200; ++i) {
    const std::string uri = (i % 2 == 0 ? "marvolt-media://cover/" : "marvolt-media://elsewhere/") + id;
    EXPECT_EQ(serve(uri).status, 404);
  }
  testing::LogCapture::instance().tee(nullptr);
  writer->flush();
  uintmax_t grown = 0;
  for (const auto& f : fs::directory_iterator(logs.path())) grown += fs::file_size(f.path());
  RecordProperty("log_growth_bytes", std::to_string(grown));
  EXPECT_GT(grown, 0u);
  EXPECT_LT(grown, 512u * 1024) << "200 requests sent " << 200 * id.size() << " bytes of addresses";

  const auto refused = testing::LogCapture::instance().find("serve 404");
  ASSERT_EQ(refused.size(), 200u);
  const std::string quoted = refused[0].fields["uri"];
  EXPECT_TRUE(quoted.starts_with("marvolt-media://cover/aaaa")) << quoted;
  EXPECT_TRUE(quoted.ends_with(fmt::format("… ({} bytes)", id.size() + 22))) << quoted;
  EXPECT_LE(quoted.size(), 300u);
}

}  // namespace
}  // namespace marvolt::media_protocol
