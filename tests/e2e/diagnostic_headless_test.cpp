// The diagnostic commands through the real program's headless host, against a fake product
// server on loopback: a bundle sent and read back, arguments refused before anything is built,
// a front-end error in the daily log, and old archives swept at start-up.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include <sys/stat.h>

#include "build_config.hpp"
#include "diagnostic/diagnostic_peer.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/fake_server.hpp"
#include "support/headless.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {
namespace {

// These three fields are the ones a request can't do without: the refusal test below erases them
// one at a time and gets a missing-field error for each. Fields outside the three, such as note,
// are added by the test that needs them.
json bundle_args() { return json{{"os", "linux"}, {"osVersion", "Debian 12"}, {"locale", "es-AR"}}; }

// GoogleTest builds a new fixture for each test, so the request counts, the peer's identifiers and
// the folder contents start empty every time. A test may therefore check exact counts, such as one
// probe or no bundle.
class DiagnosticHeadlessTest : public ::testing::Test {
 protected:
  // Building a bundle probes /health, and this answer is what makes network.json say online. The
  // same route's request count shows whether the building of a bundle ever began.
  void SetUp() override { server.route("GET", "/health", {Reply::json(200, "{}")}); }
  // Pass this to every run. Without it the program would not be pointed at this fixture's server
  // and folder, and the checks on peer and bundles_left() would look at places the run did not
  // use.
  std::map<std::string, std::string> env() const {
    return {{"MARVOLT_TEST_SERVER_URL", server.origin()}, {"XDG_RUNTIME_DIR", runtime_dir.path().string()}};
  }
  // Matches on the prefix alone, whatever the extension, so a text file named bundle-notes.txt is
  // listed too. The sweep test relies on that to see that such a file survives.
  std::vector<std::string> bundles_left() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(runtime_dir.path()))
      if (e.path().filename().string().starts_with("bundle-")) out.push_back(e.path().filename().string());
    // directory_iterator gives names in no fixed order, so they are sorted to let callers compare
    // the result with a literal list.
    std::sort(out.begin(), out.end());
    return out;
  }

  FakeServer server;
  // Built on server, so it has to stay declared after it: members are constructed in the order of
  // declaration and destroyed in reverse.
  TelemetryPeer peer{server};
  TempDir runtime_dir;  // 0700, as the session's runtime directory
  HeadlessApp app;
};

TEST_F(DiagnosticHeadlessTest, SendAnswersTheDeliveredIdentifierAndTheServerGetsTheArchive) {
  app.sign_in("11111111-1111-4111-8111-111111111111");
  const HeadlessRun run = app.run({request(1, "send_diagnostic_bundle", {{"args", bundle_args()}})}, env());
  const json reply = run.reply(1);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump() << "\n" << run.process.err;
  ASSERT_TRUE(reply["ok"].is_object());
  // Exactly one key, so a field added to the reply beside bundleId fails here.
  ASSERT_EQ(reply["ok"].size(), 1u);
  const std::string id = reply["ok"]["bundleId"];
  // Six characters out of 32: the digits and the capitals without I, L, O and U.
  EXPECT_TRUE(std::regex_match(id, std::regex("^BUNDLE-[0-9A-HJKMNP-TV-Z]{6}$"))) << id;

  // Ties both ends together: the identifier the caller was told is the one the server received,
  // and it was received once.
  ASSERT_EQ(peer.ids(), std::vector<std::string>{id});
  EXPECT_EQ(server.count(TelemetryPeer::diagnostic_path), 1u);
  const ZipArchive zip = peer.archives().at(0);
  const std::vector<std::string> names = zip.names();
  // Five fixed entries and at least one log. This must be an ASSERT, because the range built next
  // reads names up to begin() + 5, and the loop after it would check nothing if no log were there.
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"meta.json", "app-state.json", "db-stats.json", "http-recent.json", "network.json"}));
  for (size_t i = 5; i < names.size(); ++i) EXPECT_TRUE(names[i].starts_with("logs/marvolt.log")) << names[i];
  for (const auto& e : zip.entries) {
    // Method 8 is deflate in the ZIP format, so an entry that was merely stored fails.
    EXPECT_EQ(e.method, 8) << e.name;
    // The low five bits hold the day, the next four the month and the rest the years since 1980:
    // 0x0021 is day 1, month 1, year 0. A date taken from the clock would differ.
    EXPECT_EQ(e.dos_date, 0x0021) << e.name;  // 1980-01-01
    EXPECT_EQ(e.dos_time, 0) << e.name;       // 00:00
  }
  EXPECT_EQ(json::parse(zip.content("meta.json"))["bundle_id"], id);
  // The probe went to the test server in place of the production one.
  EXPECT_EQ(zip.content("network.json"), R"({"online":true})");
  // One bundle costs one probe; a second would mean that the network state was asked for twice.
  EXPECT_EQ(server.count("/health"), 1u);
  // Delivered: nothing is left in the private folder.
  EXPECT_TRUE(bundles_left().empty());
}

TEST_F(DiagnosticHeadlessTest, ArgumentsMissingOrOfAWrongTypeAreRefusedBeforeAnythingIsBuilt) {
  // One faulty set of arguments and a piece of the error text it must cause.
  struct Case {
    json args;
    std::string names;  // the text names the field
  };
  // Each copy starts from arguments that are accepted and gets a single fault, so the error can
  // come from nothing else.
  json no_os = bundle_args(), no_version = bundle_args(), no_locale = bundle_args(), number_os = bundle_args(),
       text_flag = bundle_args();
  no_os.erase("os");
  no_version.erase("osVersion");
  no_locale.erase("locale");
  number_os["os"] = 5;
  // This field is absent from the accepted arguments, so it may be left out, but once present its
  // type is checked.
  text_flag["triggeredAutomatically"] = "yes";
  const std::vector<Case> cases = {{no_os, "missing field `os`"},
                                   {no_version, "missing field `osVersion`"},
                                   {no_locale, "missing field `locale`"},
                                   {number_os, "invalid type"},
                                   {text_flag, "invalid type"}};
  std::vector<json> requests;
  // Identifiers run from 1, so case i is answered under i + 1: five cases take 1 to 5, and the
  // request without any args takes 6.
  for (size_t i = 0; i < cases.size(); ++i)
    requests.push_back(request(static_cast<int>(i + 1), "send_diagnostic_bundle", {{"args", cases[i].args}}));
  // Here the whole args object is absent, not just a field of it. The test asks only for an error,
  // not for a certain wording.
  requests.push_back(request(static_cast<int>(cases.size() + 1), "send_diagnostic_bundle", json::object()));
  const HeadlessRun run = app.run(requests, env());
  for (size_t i = 0; i < cases.size(); ++i) {
    const json r = run.reply(static_cast<int>(i + 1));
    ASSERT_TRUE(r.contains("error")) << r.dump();
    // get<std::string>() throws on a value that isn't a string, so an error object is searched in
    // its dumped form.
    const std::string text = r["error"].is_string() ? r["error"].get<std::string>() : r["error"].dump();
    EXPECT_NE(text.find(cases[i].names), std::string::npos) << text;
    EXPECT_NE(text.find("args"), std::string::npos) << text;
  }
  EXPECT_TRUE(run.reply(static_cast<int>(cases.size() + 1)).contains("error"));
  // Three signs that the refusal came first: no archive reached the server, the network was not
  // probed, and no bundle file lies in the runtime folder.
  EXPECT_TRUE(peer.ids().empty());
  EXPECT_EQ(server.count("/health"), 0u);
  EXPECT_TRUE(bundles_left().empty());
}

TEST_F(DiagnosticHeadlessTest, AFrontEndErrorIsAnErrorLineOfTheDailyLog) {
  const HeadlessRun run =
      app.run({request(1, "report_client_error", {{"variant", "TypeError"}, {"message", "x is undefined"}})}, env());
  const json reply = run.reply(1);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump() << "\n" << run.process.err;
  // The command has nothing to tell, so its success is an ok key holding null. The contains check
  // before it is what separates that from an error reply.
  EXPECT_TRUE(reply["ok"].is_null());

  // Goes through every file in the folder, so the test does not depend on how the daily file is
  // named.
  std::vector<json> found;
  for (const auto& f : std::filesystem::directory_iterator(app.data_dir() / "logs")) {
    std::ifstream in(f.path());
    for (std::string line; std::getline(in, line);) {
      // Only matching lines are parsed. A matching line that isn't valid JSON makes json::parse
      // throw, which fails the test as well.
      if (line.find("client-reported error") == std::string::npos) continue;
      found.push_back(json::parse(line));
    }
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["level"], "ERROR");
  EXPECT_EQ(found[0]["target"], "client");
  EXPECT_EQ(found[0]["fields"]["message"], "client-reported error");
  EXPECT_EQ(found[0]["fields"]["variant"], "TypeError");
  // The log line's own message is the fixed text checked above, so the reported message stands
  // under a separate key, field.message.
  EXPECT_EQ(found[0]["fields"]["field.message"], "x is undefined");
}

// Whatever a front-end report's texts end in (a sensitive name with `=` or `:` and nothing
// after it, an escaped quote, a backslash), every line of the daily log stays one JSON object,
// each report's line carries both its fields, and the secrets among them are redacted.
TEST_F(DiagnosticHeadlessTest, EveryReportIsOneJsonLineOfTheDailyLogWithBothItsFields) {
  // What the front end sends, and what the log must hold for it once secrets are replaced.
  struct Case {
    std::string variant, message;
    std::string logged_variant, logged_message;
  };
  // The first three rows have a sensitive name with no value, so they must come through unchanged;
  // in the second, the message must not be taken for the password's value. In the others only the
  // secret goes: token=hunter2" becomes token=<REDACTED>" with its quote kept. The unquoted
  // api_key value keeps its final backslash, while the quoted token loses the backslash with the
  // value and keeps both quotes.
  const std::vector<Case> cases = {
      {"TypeError", "GET /x?token=", "TypeError", "GET /x?token="},
      {"V_mid password:", "next field", "V_mid password:", "next field"},
      {"Error", "invalid password: ", "Error", "invalid password: "},
      {"Error", "retry with token=hunter2\"", "Error", "retry with token=<REDACTED>\""},
      {"api_key=hunter2\\", "body {\"token\":\"hunter2\\\"\"}", "api_key=<REDACTED>\\",
       "body {\"token\":\"<REDACTED>\"\"}"},
      {"LoginRequest { password: \"hunter2\\\"\" }", "password=\"\"", "LoginRequest { password: \"<REDACTED>\" }",
       "password=\"\""},
  };
  std::vector<json> requests;
  for (size_t i = 0; i < cases.size(); ++i)
    requests.push_back(request(static_cast<int>(i + 1), "report_client_error",
                               {{"variant", cases[i].variant}, {"message", cases[i].message}}));
  const HeadlessRun run = app.run(requests, env());
  for (size_t i = 0; i < cases.size(); ++i)
    ASSERT_TRUE(run.reply(static_cast<int>(i + 1)).contains("ok")) << run.process.err;

  std::vector<json> reports;
  size_t lines = 0;
  for (const auto& f : std::filesystem::directory_iterator(app.data_dir() / "logs")) {
    std::ifstream in(f.path());
    for (std::string line; std::getline(in, line); ++lines) {
      // Every secret in the cases contains hunter2, so one search covers them all, in whichever
      // line they might turn up.
      EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
      // With exceptions off, a broken line gives a discarded value instead of a throw. That value
      // isn't an object, so the next check fails and prints the line.
      const json parsed = json::parse(line, nullptr, false);
      ASSERT_TRUE(parsed.is_object()) << line;
      if (parsed["target"] == "client") reports.push_back(parsed);
    }
  }
  // Strictly greater, because the program's own lines are in the log too and must have passed the
  // same checks; the reports alone would only make the two equal.
  EXPECT_GT(lines, cases.size());
  ASSERT_EQ(reports.size(), cases.size());
  // Reports are matched to cases by position, so this also needs the log to keep the order of the
  // requests. The whole fields object is compared, and an extra or lost field fails.
  for (size_t i = 0; i < cases.size(); ++i) {
    const json expected = {{"message", "client-reported error"},
                           {"variant", cases[i].logged_variant},
                           {"field.message", cases[i].logged_message}};
    EXPECT_EQ(reports[i]["fields"], expected) << cases[i].message;
  }
}

// A front-end report may carry any of the program's own credentials, in whatever words: none
// reaches the daily log or the bundle the server receives, whether it stands after a name the
// redaction knows or not.
TEST_F(DiagnosticHeadlessTest, TheProgramsOwnSecretsStayOutOfTheLogAndTheBundle) {
  // Comes before the keyring is filled and read. The database key and the access token are not
  // among the values stored below, yet both must be found there.
  app.sign_in("11111111-1111-4111-8111-111111111111");
  platform::FileKeychainStore keyring = app.keyring();
  const std::vector<std::pair<const char*, std::string>> stored = {
      {security::SESSION_REFRESH, "rt-5b1d0c77e2a94f0f"},
      {security::ADMIN_ACCESS_TOKEN, "adm-8c3e51f0a6d24b19"},
      {security::ADMIN_REFRESH_TOKEN, "admr-17f4c2d9e0b34a66"},
  };
  for (const auto& [account, value] : stored) ASSERT_TRUE(keyring.set(build::APP_IDENTIFIER, account, value));
  std::vector<std::pair<std::string, std::string>> secrets;
  // The values are read back from the keyring, so the test looks for what the program really
  // holds. Keep SQLCIPHER_KEY first: the text searched for further down expects its name directly
  // after "state dump:".
  for (const char* account : {security::SQLCIPHER_KEY, security::SESSION_ACCESS, security::SESSION_REFRESH,
                              security::ADMIN_ACCESS_TOKEN, security::ADMIN_REFRESH_TOKEN}) {
    auto value = keyring.get(build::APP_IDENTIFIER, account);
    // Two layers have to hold: the read must succeed, and there must be an item under that
    // account.
    ASSERT_TRUE(value && *value) << account;
    secrets.emplace_back(account, std::string((**value).view()));
  }
  std::string report = "state dump:";
  // Each secret is written twice, once after its account name and once bare in parentheses. The
  // bare copy can't be found by a name before it, only by its value.
  for (const auto& [account, value] : secrets) report += " " + std::string(account) + "=" + value + ";(" + value + ")";
  json args = bundle_args();
  // The bundle gets the report through two free-text fields, while the log gets it through the
  // other command, so both ways out are tried.
  args["note"] = report;
  args["lastErrorMessage"] = report;

  const HeadlessRun run = app.run({request(1, "report_client_error", {{"variant", "Error"}, {"message", report}}),
                                   request(2, "send_diagnostic_bundle", {{"args", args}})},
                                  env());
  ASSERT_TRUE(run.reply(1).contains("ok")) << run.reply(1).dump() << "\n" << run.process.err;
  ASSERT_TRUE(run.reply(2).contains("ok")) << run.reply(2).dump() << "\n" << run.process.err;

  // Each text is kept with the place it came from, so that a failure can say where a secret turned
  // up.
  std::vector<std::pair<std::string, std::string>> texts;  // where, what
  for (const auto& f : std::filesystem::directory_iterator(app.data_dir() / "logs")) {
    std::ifstream in(f.path());
    texts.emplace_back(f.path().string(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  const std::vector<ZipArchive> archives = peer.archives();
  ASSERT_EQ(archives.size(), 1u);
  // Takes in every entry of the archive, the copied logs included, not just meta.json.
  for (const auto& e : archives[0].entries) texts.emplace_back("bundle " + e.name, e.content);
  texts.emplace_back("standard error", run.process.err);
  // Finding no secret would prove nothing if the report had been dropped. This flag asks for its
  // redacted form in at least one text, with the account name kept and both copies of the value
  // replaced.
  bool logged = false;
  for (const auto& [where, text] : texts) {
    logged = logged || text.find("state dump: sqlcipher_key=<REDACTED>;(<REDACTED>)") != std::string::npos;
    for (const auto& [account, value] : secrets) EXPECT_EQ(text.find(value), std::string::npos) << account << " in " << where;
  }
  EXPECT_TRUE(logged) << "the report was written, its secrets replaced";
  // The same proof for the bundle: the free text did arrive in meta.json, with its name readable
  // and its value replaced.
  EXPECT_NE(archives[0].content("meta.json").find("session_refresh_v2=<REDACTED>"), std::string::npos);
}

TEST_F(DiagnosticHeadlessTest, StartUpSweepsArchivesOlderThanADayFromThePrivateFolder) {
  const auto now = std::filesystem::file_time_type::clock::now();
  // One archive an hour past the limit, one an hour short of it, and one file that is older than
  // both but isn't a zip.
  const std::vector<std::pair<std::string, std::chrono::hours>> files = {
      {"bundle-BUNDLE-OLD000.zip", std::chrono::hours(25)},
      {"bundle-BUNDLE-NEW000.zip", std::chrono::hours(23)},
      {"bundle-notes.txt", std::chrono::hours(48)},
  };
  for (const auto& [name, age] : files) {
    // The temporary stream is closed at the end of this statement, before the time is set back.
    // Writing after that would make the file new again.
    std::ofstream(runtime_dir.path() / name) << "x";
    std::filesystem::last_write_time(runtime_dir.path() / name, now - age);
  }
  // The command is only a reason to start the program, since the sweep belongs to the start. It
  // also shows that a report with two empty texts is accepted.
  const HeadlessRun run = app.run({request(1, "report_client_error", {{"variant", ""}, {"message", ""}})}, env());
  ASSERT_TRUE(run.reply(1).contains("ok")) << run.process.err;
  // Capitals sort before small letters, so the archive stands ahead of the notes.
  EXPECT_EQ(bundles_left(), (std::vector<std::string>{"bundle-BUNDLE-NEW000.zip", "bundle-notes.txt"}));
}

}  // namespace
}  // namespace marvolt::testing
