/*
 * Runs the program as a child process, with JSON requests on its standard input, and parses its
 * output lines so tests can search them by id or event name. A HeadlessApp keeps one data home
 * across runs, so a later run finds the database and keychain an earlier one left. sign_in() edits
 * that state directly between runs and adds to env_, which later runs receive.
 */
#include "support/headless.hpp"

#include <fstream>
#include <sstream>

#include "build_config.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {

json request(const json& id, const std::string& cmd, const json& args) {
  json r = json::object();
  r["id"] = id;
  r["cmd"] = cmd;
  r["args"] = args;
  return r;
}

json HeadlessRun::reply(const json& id) const {
  // The first match wins. Lines without an id, such as events, are passed over before l["id"] is
  // read, because reading a missing key of a const JSON object is not allowed.
  for (const auto& l : lines)
    if (l.contains("id") && l["id"] == id) return l;
  return nullptr;
}

std::vector<json> HeadlessRun::events(const std::string& name) const {
  std::vector<json> out;
  for (const auto& l : lines)
    if (l.contains("event") && l["event"] == name) out.push_back(l);
  return out;
}

std::filesystem::path HeadlessApp::data_dir() const { return home_.path() / build::APP_IDENTIFIER; }

HeadlessRun HeadlessApp::run(const std::vector<json>& requests, const std::map<std::string, std::string>& env) const {
  std::string input;
  for (const auto& r : requests) input += r.dump() + "\n";
  std::map<std::string, std::string> full_env = {
      {"XDG_DATA_HOME", home_.path().string()},
      {"NO_COLOR", "1"},
      // Keeps the program on the file keychain under the test's data home, away from any
      // desktop keyring of the machine.
      {"DBUS_SESSION_BUS_ADDRESS", kUnset},
  };
  // Later layers win: the defaults above, then what sign_in() set, then this call's env, so
  // passing NO_COLOR as "0" replaces the "1".
  for (const auto& [k, v] : env_) full_env[k] = v;
  for (const auto& [k, v] : env) full_env[k] = v;
  HeadlessRun run;
  std::vector<std::string> argv = launcher_;
  argv.push_back(binary_.string());
  argv.push_back("--headless");
  run.process = run_process(argv, input, full_env);
  std::istringstream lines(run.process.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    try {
      run.lines.push_back(json::parse(line));
    } catch (const json::exception&) {
      // Output that is not JSON is kept as text, so a test can still see it.
      run.lines.push_back(json{{"unparsed", line}});
    }
  }
  return run;
}

std::vector<std::string> logged_messages(const std::filesystem::path& data_dir) {
  std::vector<std::string> messages;
  // Files come in no set order, so messages are in sequence only within one file. A missing logs
  // folder throws.
  for (const auto& e : std::filesystem::directory_iterator(data_dir / "logs")) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      auto j = json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.contains("fields")) messages.push_back(j["fields"].value("message", ""));
    }
  }
  return messages;
}

json HeadlessApp::call(const std::string& cmd, const json& args) const {
  return run({request(1, cmd, args)}).reply(1);
}

}  // namespace marvolt::testing

namespace marvolt::testing {

platform::FileKeychainStore HeadlessApp::keyring() const {
  std::filesystem::path file = home_.path() / build::APP_IDENTIFIER;
  // += extends the last path component without a separator, so the keychain lies beside
  // data_dir(), not inside it.
  file += "-keyring";
  return platform::FileKeychainStore(std::move(file));
}

std::shared_ptr<db::DbPool> HeadlessApp::open_database() const {
  platform::FileKeychainStore keyring = this->keyring();
  auto key = keyring.get(build::APP_IDENTIFIER, security::SQLCIPHER_KEY);
  // The read can fail, or succeed and find no key, as before the first run.
  if (!key || !*key) return nullptr;
  db::PoolOptions options;
  options.create_timeout = std::chrono::seconds(60);
  auto pool = db::DbPool::open(data_dir() / "marvolt.db", std::move(**key), options);
  return pool ? *pool : nullptr;
}

void HeadlessApp::sign_in(const std::string& user_id, const std::string& email) {
  // A run without requests creates the database and key that open_database() needs below.
  if (!std::filesystem::exists(data_dir() / "marvolt.db")) run({});
  env_["MARVOLT_TEST_SESSION_PUBLIC_KEY"] = TokenKeys::public_pem();
  platform::FileKeychainStore keyring = this->keyring();
  (void)keyring.set(build::APP_IDENTIFIER, security::SESSION_ACCESS,
                    TokenKeys::rs256(TokenKeys::claims(user_id, unix_now_seconds() + 3600)));
  // An existing user row is left as it is; a new one takes the email as its name too.
  auto pool = open_database();
  if (!pool) return;
  auto c = pool->get();
  if (!c) return;
  (void)db::execute(**c,
                    "INSERT OR IGNORE INTO usuario (id, email, nombre, created_at, updated_at) "
                    "VALUES (?1, ?2, ?2, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')",
                    user_id, email);
}

}  // namespace marvolt::testing
