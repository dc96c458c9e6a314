// The export commands: each once through the headless host, their failures, and a write that
// fails half-way, which must leave the earlier file as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/export.hpp"
#include "core/fs_util.hpp"
#include "support/durable_journal.hpp"
#include "support/export_fixture.hpp"
#include "support/headless.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"
#include "support/zip_reader.hpp"

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;
using testing::ExportFixture;
using testing::HeadlessApp;
using testing::request;
using testing::TempDir;
using testing::TestDb;

std::string slurp(const fs::path& p) { return read_file(p).value(); }

std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> names;
  // Only names are kept, and folders are listed beside files without being entered, which is why
  // a-folder shows up in an expected listing.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory iterator gives its entries in no specified order, so they are sorted before being
  // compared with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The program's own store, signed in as the fixture's user and seeded.
ExportFixture seeded(HeadlessApp& app) {
  app.sign_in("u1");
  auto pool = app.open_database();
  // The connection is declared after the pool and so is destroyed before it; both locals are gone
  // when the function returns, before the caller runs the program on the same store.
  auto c = pool->get().value();
  return testing::seed_export_store(*c);
}

// A store of the tests' own, seeded the same way.
ExportFixture seeded(TestDb& db) {
  auto c = db.conn();
  return testing::seed_export_store(*c);
}

TEST(ExportCommandsHeadlessTest, EveryCommandThroughTheProgram) {
  HeadlessApp app;
  const ExportFixture f = seeded(app);
  TempDir out;
  auto path = [&](const char* name) { return (out / name).string(); };
  // All seven requests go through one run of the program, and each reply is then picked by its
  // request id.
  auto run = app.run({
      request(1, "export_sesion_biodanza",
              {{"sesionId", f.tarde}, {"outputPath", path("tarde.biodanza")}, {"includeUsageHistory", false}}),
      request(2, "export_elenco_biodanza", {{"elencoId", f.elenco}, {"outputPath", path("set.biodanza")}}),
      request(3, "export_bulk_biodanza", {{"usuarioId", "u1"}, {"outputPath", path("todas.zip")}}),
      request(4, "export_sesion_m3u", {{"sesionId", f.tarde}, {"outputPath", path("tarde.m3u")}}),
      request(5, "export_bulk_playlists",
              {{"usuarioId", "u1"}, {"outputPath", path("listas.zip")}, {"coleccionId", nullptr}}),
      request(6, "export_gdpr_data", {{"usuarioId", "u1"}, {"outputPath", path("datos.zip")}}),
      request(7, "export_sesion_pdf", {{"sesionId", f.tarde}, {"outputPath", path("tarde.pdf")}}),
  });
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // Requests 3 and 5 are left out here because their answers carry counts, which are compared as
  // exact text just below.
  for (int id : {1, 2, 4, 6, 7}) EXPECT_EQ(run.reply(id)["ok"], nullptr) << run.reply(id).dump();
  EXPECT_EQ(run.reply(3)["ok"].dump(), R"({"exported_count":4,"unmatched_count":1})");
  EXPECT_EQ(run.reply(5)["ok"].dump(), R"({"exported_count":4,"unmatched_count":1})");

  const std::string tarde = slurp(out / "tarde.biodanza");
  // The searched text includes the line breaks and the four-space indentation, so it matches the
  // pair of stamps only where they close the session object.
  EXPECT_NE(tarde.find("\"created_at\": \"\",\n    \"updated_at\": \"\"\n"), std::string::npos)
      << "without the usage history both stamps are empty";
  EXPECT_NE(slurp(out / "set.biodanza").find("\"export_type\": \"elenco\""), std::string::npos);
  // The number of entries is not the number of exported sessions: this archive has 6 entries and
  // the playlists' one has 5, while both commands answer with an exported_count of 4.
  EXPECT_EQ(testing::read_zip(slurp(out / "todas.zip")).entries.size(), 6u);
  EXPECT_TRUE(slurp(out / "tarde.m3u").starts_with("#EXTM3U\n#PLAYLIST:Tarde de agua\n"));
  EXPECT_EQ(testing::read_zip(slurp(out / "listas.zip")).entries.size(), 5u);
  EXPECT_EQ(testing::read_zip(slurp(out / "datos.zip")).entries.size(), 7u);
  EXPECT_TRUE(slurp(out / "tarde.pdf").starts_with("%PDF-"));
  // The mask with perms::all leaves the nine permission bits and drops special ones such as
  // set-group-id. With a umask of 022, 0666 becomes 0644: read and write for the owner, read for
  // the rest.
  EXPECT_EQ(fs::status(out / "tarde.m3u").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
      << "0666 less the usual umask";
}

TEST(ExportCommandsHeadlessTest, FailuresCreateNothingAndKeepTheEarlierFile) {
  HeadlessApp app;
  const ExportFixture f = seeded(app);
  TempDir out;
  // The parent folder does not exist, and the listing at the end shows that no export creates it.
  const std::string missing = (out / "no-such-folder" / "x").string();
  const std::string earlier = (out / "earlier.biodanza").string();
  ASSERT_TRUE(write_file_atomically(earlier, "earlier bytes"));
  fs::create_directory(out / "a-folder");
  const std::string folder = (out / "a-folder").string();
  // Requests 1, 3 and 9 are refused for what they ask and point at the earlier file. Requests 2,
  // 4, 6, 7 and 8 point into the missing folder. Request 5 names an existing folder as its output
  // file.
  auto run = app.run({
      request(1, "export_sesion_biodanza",
              {{"sesionId", "nope"}, {"outputPath", earlier}, {"includeUsageHistory", true}}),
      request(2, "export_sesion_biodanza", {{"sesionId", f.tarde}, {"outputPath", missing}, {"includeUsageHistory", true}}),
      request(3, "export_elenco_biodanza", {{"elencoId", f.elenco_oficial}, {"outputPath", earlier}}),
      request(4, "export_bulk_biodanza", {{"usuarioId", "u1"}, {"outputPath", missing}}),
      request(5, "export_sesion_m3u", {{"sesionId", f.tarde}, {"outputPath", folder}}),
      request(6, "export_bulk_playlists", {{"usuarioId", "u1"}, {"outputPath", missing}}),
      request(7, "export_gdpr_data", {{"usuarioId", "u1"}, {"outputPath", missing}}),
      request(8, "export_sesion_pdf", {{"sesionId", f.tarde}, {"outputPath", missing}}),
      request(9, "export_sesion_pdf", {{"sesionId", "nope"}, {"outputPath", earlier}}),
  });
  // A command that fails is answered with an error; the program itself goes on to the next request
  // and still ends with status 0.
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  auto error = [&](int id) { return run.reply(id)["error"]; };
  EXPECT_EQ(error(1).dump(), R"({"type":"NotFound","message":"Session not found: nope"})");
  EXPECT_EQ(error(3).dump(), R"({"type":"Validation","message":"Cannot export official elencos"})");
  EXPECT_EQ(error(9)["type"], "NotFound");
  // Only the beginning of each message is fixed, since the rest is the system's own wording of the
  // cause. The PDF export is the one whose prefix also names the path.
  const std::vector<std::pair<int, std::string>> io = {
      {2, "Failed to write file: "}, {4, "Failed to write ZIP: "},     {5, "Failed to write m3u: "},
      {6, "Failed to write ZIP: "},  {7, "Failed to write GDPR ZIP: "},
      {8, "PDF render failed: Could not create file " + missing},
  };
  for (const auto& [id, prefix] : io) {
    EXPECT_EQ(error(id)["type"], "Io") << id;
    EXPECT_TRUE(error(id)["message"].get<std::string>().starts_with(prefix)) << error(id).dump();
  }
  EXPECT_EQ(slurp(earlier), "earlier bytes");
  // The listing would also show a temporary file left next to the earlier one, not just a new
  // export.
  EXPECT_EQ(folder_listing(out.path()), (std::vector<std::string>{"a-folder", "earlier.biodanza"}));
  EXPECT_TRUE(fs::is_empty(out / "a-folder"));
}

// A full disk, as the system reports it half-way through the write: every export names the
// cause after its own words.
TEST(ExportCommandsTest, AWriteThatFailsHalfWayKeepsTheEarlierFileByteForByte) {
  TestDb db;
  const ExportFixture f = seeded(db);
  testing::SignedInUser me{db, f.user};
  TempDir out;
  struct Case {
    // The file name is used twice: it is the target in the output folder and the value expected in
    // the log's file field.
    const char* file;
    // The bulk export answers with counts, so its lambda drops them to fit this common type. The
    // lambdas hold references to db, f and out, which outlive the list.
    std::function<Result<void>(const std::string&)> run;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"s.biodanza", [&](const std::string& p) { return export_sesion_biodanza(db.pool(), f.tarde, p, true); },
       "Failed to write file: "},
      {"e.biodanza", [&](const std::string& p) { return export_elenco_biodanza(db.pool(), f.elenco, p); },
       "Failed to write file: "},
      {"s.m3u", [&](const std::string& p) { return export_sesion_m3u(db.pool(), f.tarde, p); }, "Failed to write m3u: "},
      {"b.zip",
       [&](const std::string& p) -> Result<void> {
         // MV_TRY hands an error on to the caller, so the write failure reaches the checks below
         // unchanged.
         MV_TRY(export_bulk_biodanza(db.pool(), "u1", p, std::nullopt));
         return {};
       },
       "Failed to write ZIP: "},
      {"g.zip", [&](const std::string& p) { return export_gdpr_data(db.pool(), "u1", p); }, "Failed to write GDPR ZIP: "},
      {"s.pdf", [&](const std::string& p) { return export_sesion_pdf(db.pool(), f.tarde, p); },
       "PDF render failed: Could not create file " + (out / "s.pdf").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string target = (out / c.file).string();
    // 5000 equal bytes are unlike the start of any of these exports, so a file that was cut short
    // or partly overwritten would differ from them, as would a finished export.
    const std::string earlier(5000, '\x7f');
    ASSERT_TRUE(write_file_atomically(target, earlier));
    // The log capture is one shared instance, so it is emptied to make the count of one below
    // belong to this case alone.
    testing::LogCapture::instance().clear();
    // Armed only after the earlier file has been written, so that this preparation does not meet
    // the failure itself.
    set_write_failure_after_for_tests(10, ENOSPC);
    const auto r = c.run(target);
    // Disarmed before the first assertion: an ASSERT returns from the test at once, and a failure
    // still set would then reach whatever is written next.
    set_write_failure_after_for_tests(std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    // The answer is the export's own prefix followed by the system's text for ENOSPC, while the
    // log line below holds the cause without the prefix.
    EXPECT_EQ(r.error().message(), c.prefix + "No space left on device");
    EXPECT_EQ(slurp(target), earlier);
    // The log has it once, with the file's name and the cause.
    const auto warned = testing::LogCapture::instance().find("export write failed");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].fields["file"], c.file);
    EXPECT_EQ(warned[0].fields["error"], "No space left on device");
    {
      // Once written, the export is in its folder for good: the folder is synced after the
      // rename, before the answer, so a power cut right then keeps it.
      testing::DurableJournal journal;
      ASSERT_TRUE(c.run(target)) << "the same export succeeds once writes work";
      const size_t renamed = journal.find("rename", target);
      ASSERT_NE(renamed, std::string::npos);
      // The search begins at the rename's place in the journal, so only a folder sync that comes
      // after it counts.
      EXPECT_NE(journal.find("sync_folder", out.path().string(), renamed), std::string::npos);
      // The cut comes before the file is read again, so the comparison after this block sees only
      // what lasted through it.
      journal.power_cut();
    }
    EXPECT_NE(slurp(target), earlier);
  }
  EXPECT_EQ(folder_listing(out.path()),
            (std::vector<std::string>{"b.zip", "e.biodanza", "g.zip", "s.biodanza", "s.m3u", "s.pdf"}))
      << "no temporary file is left behind";
}

// Three exports are tried for each of four callers. The row that succeeds shows that the refusals
// come from who is asking and not from the seeded data.
TEST(ExportCommandsTest, AUsersSessionsAndPersonalDataAreExportedForThatUserAlone) {
  TestDb db;
  const ExportFixture f = seeded(db);
  testing::SignedInUser me{db, f.user};
  TempDir out;
  struct Case {
    std::string what;
    std::string usuario_id;
    bool signed_in;
    bool exported;
  };
  const std::vector<Case> cases = {
      {"another user", f.other_user, true, false},
      {"an unknown user", "nobody", true, false},
      {"the signed-in user", f.user, true, true},
      {"nobody signed in", f.user, false, false},
  };
  for (const auto& c : cases) {
    // Nothing signs the user in again, so the row without a sign-in has to stay last: a row placed
    // after it would run signed out too.
    if (!c.signed_in) me.sign_out();
    // Built anew in each round because the lambdas refer to c, the current row.
    const std::vector<std::pair<std::string, std::function<Result<void>(const std::string&)>>> exports = {
        {"gdpr", [&](const std::string& p) { return export_gdpr_data(db.pool(), c.usuario_id, p); }},
        {"sessions",
         [&](const std::string& p) -> Result<void> {
           MV_TRY(export_bulk_biodanza(db.pool(), c.usuario_id, p, std::nullopt));
           return {};
         }},
        {"playlists",
         [&](const std::string& p) -> Result<void> {
           MV_TRY(export_bulk_playlists(db.pool(), c.usuario_id, p, std::nullopt));
           return {};
         }},
    };
    for (const auto& [name, run] : exports) {
      SCOPED_TRACE(c.what + ", " + name);
      // The name joins the caller and the export, so each check for existence looks at a path that
      // no earlier round has written.
      const fs::path target = out / (c.what + " " + name + ".zip");
      const auto r = run(target.string());
      EXPECT_EQ(r.has_value(), c.exported) << (r ? "" : r.error().display());
      EXPECT_EQ(fs::exists(target), c.exported);
      if (!c.exported) {
        // An unknown user is refused with the same kind as an existing other one, so the kind of
        // error does not tell whether the id exists.
        EXPECT_EQ(r.error().kind(), AppError::Kind::Unauthorized);
      }
    }
  }
}

}  // namespace
}  // namespace marvolt::commands
