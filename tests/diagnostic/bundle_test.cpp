// The diagnostic bundle: its identifier, the archive read back entry by entry, and the facts
// that fail without stopping the build.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <sys/stat.h>

#include "diagnostic/bundle.hpp"
#include "diagnostic/diagnostic_peer.hpp"
#include "diagnostic/upload.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::diagnostic {
namespace {

using testing::BundleDirs;
using testing::FakeServer;
using testing::Reply;
using testing::TelemetryPeer;
using testing::user_args;

// Every byte, whatever the size: none, less than the room past the stated size, more, and a
// file whose stated size (0, as /proc states it) is not what it holds.
TEST(ReadWholeFileTest, EveryByteOfFilesSmallLargeAndMisstated) {
  testing::TempDir dir;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{70'000}, size_t{3'000'001}}) {
    std::string bytes(size, '\0');
    // The pattern shifts by one every 251 bytes, so it does not simply repeat every 256: byte 0 is
    // 0 and byte 256 is 1 (1792 + 1, modulo 256). A block lost, doubled or swapped while reading
    // therefore shows.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    const auto path = dir.path() / ("f" + std::to_string(size));
    // The stream is a temporary, closed and flushed at the end of this statement, before the file
    // is read back.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(read_whole_file(path).value(), bytes) << size;
  }
  const std::string status = read_whole_file("/proc/self/status").value();
  EXPECT_TRUE(status.starts_with("Name:")) << status.substr(0, 40);
  EXPECT_GT(status.size(), 200u);
  EXPECT_TRUE(read_whole_file(dir.path() / "none").error().message().starts_with((dir.path() / "none").string() + ": "));
}

TEST(BundleIdTest, IsSixCharactersOfTheAlphabetOverManyDraws) {
  std::set<char> seen;
  // 20000 identifiers give 120,000 characters, about 3,750 for each of 32 if drawn evenly, so a
  // character missing from the set below is no matter of chance.
  for (int i = 0; i < 20000; ++i) {
    const std::string id = generate_bundle_id();
    // The prefix takes 7 characters and the drawn part 6.
    ASSERT_EQ(id.size(), 13u) << id;
    ASSERT_TRUE(id.starts_with("BUNDLE-")) << id;
    for (char c : id.substr(7)) {
      ASSERT_NE(kBundleIdAlphabet.find(c), std::string_view::npos) << id;
      seen.insert(c);
    }
  }
  // Every character of the alphabet comes up, and none of the letters left out.
  EXPECT_EQ(seen.size(), 32u);
  for (char c : {'I', 'L', 'O', 'U'}) EXPECT_EQ(seen.count(c), 0u) << c;
}

class BundleTest : public ::testing::Test {
 protected:
  Result<CollectedBundle> collect(const SendDiagnosticBundleArgs& args = user_args()) {
    return collect_bundle(args, db.pool(), dirs.places(), generate_bundle_id());
  }
  testing::ZipArchive archive_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return testing::read_zip(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }

  testing::TestDb db;
  testing::SignedInUser me{db};
  FakeServer server;
  testing::ScopedClientHooks hooks{server};
  BundleDirs dirs;
};

TEST_F(BundleTest, ArchiveHoldsTheEntriesInOrderDeflatedAndUndated) {
  server.route("GET", "/health", {Reply::json(200, "{}")});
  dirs.write_log("marvolt.log", "{\"line\":1}\n");
  dirs.write_log("marvolt.log.2024-05-01", "{\"line\":0}\n");
  dirs.write_log("notes.txt", "not a log\n");
  // A folder whose name begins like a log's must be passed over, as must notes.txt, whose name
  // does not.
  std::filesystem::create_directories(dirs.data.path() / "logs" / "marvolt.log.d");

  auto args = user_args();
  args.triggered_automatically = std::nullopt;  // absent counts as false
  auto bundle = collect(args);
  ASSERT_TRUE(bundle) << bundle.error().display();
  auto path = write_bundle_zip(bundle->facts);
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(path->filename(), "bundle-" + bundle->facts.bundle_id + ".zip");

  const auto zip = archive_of(*path);
  std::vector<std::string> names = zip.names();
  // Stops the test before begin() + 5 could run past the end of a shorter list.
  ASSERT_GE(names.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"meta.json", "app-state.json", "db-stats.json", "http-recent.json", "network.json"}));
  // Compared as a set, since a folder's files are listed in no fixed order; only the five JSON
  // entries have a set place.
  std::set<std::string> logs(names.begin() + 5, names.end());
  EXPECT_EQ(logs, (std::set<std::string>{"logs/marvolt.log", "logs/marvolt.log.2024-05-01"}));
  EXPECT_FALSE(zip.has_comment);
  for (const auto& e : zip.entries) {
    // Method 8 is deflate in the ZIP format.
    EXPECT_EQ(e.method, 8) << e.name;
    // The earliest date a ZIP entry can state, 1 January 1980: year 0 from 1980, month 1 (32) and
    // day 1 make 33, or 0x21. With the time at 0, no entry tells when it was written.
    EXPECT_EQ(e.dos_date, 0x0021) << e.name;
    EXPECT_EQ(e.dos_time, 0) << e.name;
    EXPECT_EQ(e.external_attributes, 0u) << e.name;
  }
  EXPECT_EQ(zip.content("logs/marvolt.log"), "{\"line\":1}\n");

  const std::string meta_text = zip.content("meta.json");
  const json meta = json::parse(meta_text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : meta.items()) keys.push_back(k);
  // This order is not alphabetical, so the check holds only while the json type keeps keys as they
  // were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"bundle_id", "ts", "user_id", "email", "app_version", "os", "os_version",
                                            "locale", "env", "last_error_variant", "last_error_message", "note",
                                            "triggered_automatically"}));
  // Parsing and writing again gives the same text only if the entry had exactly this layout.
  EXPECT_EQ(meta_text, meta.dump(2));  // pretty, two spaces
  EXPECT_EQ(meta["bundle_id"], bundle->facts.bundle_id);
  EXPECT_EQ(meta["user_id"], me.id());
  EXPECT_EQ(meta["app_version"], "0.1.82-beta.1");
  EXPECT_EQ(meta["env"], "production");
  for (const char* k : {"email", "last_error_variant", "last_error_message", "note"}) EXPECT_TRUE(meta[k].is_null()) << k;
  EXPECT_EQ(meta["triggered_automatically"], false);
  EXPECT_TRUE(meta["ts"].get<std::string>().ends_with("+00:00")) << meta["ts"];

  const json state = json::parse(zip.content("app-state.json"));
  EXPECT_EQ(state.dump(), zip.content("app-state.json"));  // compact
  EXPECT_EQ(state["has_valid_tokens"], true);
  // Neither null nor a negative number passes, so the free space was really read.
  EXPECT_TRUE(state["disk_free_mb"].is_number_unsigned());
  EXPECT_EQ(state["sync_queue_length"], 0);
  const json stats = json::parse(zip.content("db-stats.json"));
  EXPECT_EQ(stats["tables"]["cola_sincronizacion"], 0);
  EXPECT_GE(stats["tables"]["artista"].get<int64_t>(), 1);  // the placeholder artist
  EXPECT_EQ(zip.content("network.json"), R"({"online":true})");
  EXPECT_EQ(json::parse(zip.content("http-recent.json")).dump(), zip.content("http-recent.json"));
}

TEST_F(BundleTest, WithoutALogFolderTheArchiveHoldsTheFiveJsonEntries) {
  auto bundle = collect();
  ASSERT_TRUE(bundle);
  auto path = write_bundle_zip(bundle->facts);
  ASSERT_TRUE(path) << path.error().display();
  // A missing log folder is no error; it only means no log entries.
  EXPECT_EQ(archive_of(*path).names().size(), 5u);
}

TEST_F(BundleTest, AnUnreadableLogFileFailsTheBundle) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  dirs.write_log("marvolt.log", "x");
  std::filesystem::permissions(dirs.data.path() / "logs" / "marvolt.log", std::filesystem::perms::none);
  auto bundle = collect();
  // Collecting succeeds because the log files are opened later, by write_bundle_zip. A log that
  // cannot be read fails the archive, where a missing folder does not.
  ASSERT_TRUE(bundle);
  auto path = write_bundle_zip(bundle->facts);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind(), AppError::Kind::Io);
}

TEST_F(BundleTest, TheArchiveIsTheUsersAloneInThePrivateTemporaryFolder) {
  auto places = process_bundle_places();
  ASSERT_TRUE(places) << places.error().display();
  // Keeps the process's own temporary folder, which is under test, but takes the data from the
  // test's folder.
  places->data_dir = dirs.data.path();
  auto bundle = collect_bundle(user_args(), db.pool(), *places, generate_bundle_id());
  ASSERT_TRUE(bundle);
  auto path = write_bundle_zip(bundle->facts);
  ASSERT_TRUE(path) << path.error().display();
  struct stat file {}, dir {};
  // lstat looks at the entry itself, so a link in place of the file would fail the S_ISREG check
  // below instead of passing as its target.
  ASSERT_EQ(::lstat(path->c_str(), &file), 0);
  ASSERT_EQ(::lstat(path->parent_path().c_str(), &dir), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  // The archive lies outside the test's own folders, so it is removed by hand.
  std::filesystem::remove(*path);

  // A link planted under the archive's name is never followed.
  const std::string id = generate_bundle_id();
  const auto planted = places->temp_dir / bundle_file_name(id);
  const auto target = dirs.temp.path() / "elsewhere";
  // The target does not exist, so an open that followed the link would create it; its absence
  // afterwards shows that nothing was written through the link.
  std::filesystem::create_symlink(target, planted);
  // The archive's name comes from the identifier in the facts, so changing it is enough to aim the
  // next write at the planted link.
  bundle->facts.bundle_id = id;
  EXPECT_FALSE(write_bundle_zip(bundle->facts));
  EXPECT_FALSE(std::filesystem::exists(target));
  std::filesystem::remove(planted);
}

TEST_F(BundleTest, FactsThatFailLeaveDefaultsAndTheBuildGoesOn) {
  // No session token: not signed in, no user, the anonymous path without a header.
  me.sign_out();
  server.route("GET", "/health", {Reply::json(503, "{}")});
  TelemetryPeer peer(server);
  UploadOptions options{dirs.places(), std::chrono::milliseconds(120'000), {}};
  auto id = upload_diagnostic_bundle(user_args(), db.pool(), options, generate_bundle_id());
  ASSERT_TRUE(id) << id.error().display();
  const auto reqs = server.requests();
  // The health probe comes first, while the facts are collected, and the upload second.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, TelemetryPeer::anonymous_path);
  EXPECT_FALSE(reqs[1].has_header("authorization"));
  const auto zip = peer.archives().at(0);
  EXPECT_EQ(json::parse(zip.content("app-state.json"))["has_valid_tokens"], false);
  EXPECT_TRUE(json::parse(zip.content("meta.json"))["user_id"].is_null());
  // A 503 is an answer, yet it counts as offline: the probe asks for a healthy server, not just a
  // reachable one.
  EXPECT_EQ(zip.content("network.json"), R"({"online":false})");
}

TEST_F(BundleTest, AHangingHealthProbeCountsAsOffline) {
  auto gate = std::make_shared<testing::Gate>();
  server.route("GET", "/health", {Reply::json(200, "{}").held_by(gate)});
  auto places = dirs.places();
  // Short, so the test waits a fifth of a second for the held reply and no longer.
  places.probe_timeout = std::chrono::milliseconds(200);
  auto bundle = collect_bundle(user_args(), db.pool(), places, generate_bundle_id());
  // Before the assertion, which may leave the test at once: the held reply must be let go on every
  // path, or the server could still be waiting on it when the fixture is torn down.
  gate->release();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->facts.network_json, R"({"online":false})");
}

TEST_F(BundleTest, AnEmptyDatabaseHasNoTablesAndNoQueueLength) {
  testing::TempDir empty;
  auto pool = db::DbPool::open(empty.path() / "vacia.db", std::string("clave-de-prueba"));
  ASSERT_TRUE(pool) << pool.error().display();
  // Opening the pool runs no migrations, so the file has no tables to count.
  EXPECT_EQ(db_stats_json(**pool), R"({"tables":{}})");
  auto bundle = collect_bundle(user_args(), **pool, dirs.places(), generate_bundle_id());
  ASSERT_TRUE(bundle);
  // Null rather than 0: a queue that cannot be counted is told apart from an empty one, which the
  // first archive test sees as 0.
  EXPECT_TRUE(json::parse(bundle->facts.app_state_json)["sync_queue_length"].is_null());
}

TEST_F(BundleTest, WithoutADataDirectoryNothingIsBuilt) {
  auto places = dirs.places();
  places.data_dir.reset();
  auto bundle = collect_bundle(user_args(), db.pool(), places, generate_bundle_id());
  // The data directory is a precondition and not one of the facts that may fail: collect_bundle
  // returns the error, and no archive is begun.
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error(), AppError::io("app_data_dir not initialised"));
  EXPECT_TRUE(dirs.archives_left().empty());
}

}  // namespace
}  // namespace marvolt::diagnostic
