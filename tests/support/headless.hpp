// Drives the real program's headless host: requests in, replies and events out.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/pool.hpp"
#include "platform/keychain.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {

using json = nlohmann::ordered_json;

struct HeadlessRun {
  ProcessResult process;
  std::vector<json> lines;  // every line of standard output, parsed

  // The reply with this id; a null JSON value when there is none.
  json reply(const json& id) const;
  std::vector<json> events(const std::string& name) const;
};

// A data home for one or several runs of the program.
class HeadlessApp {
 public:
  // Runs the test build of the program, or the one given.
  explicit HeadlessApp(std::filesystem::path binary = MARVOLT_BINARY) : binary_(std::move(binary)) {}

  // Sends the requests, each {"id": i+1, "cmd": cmd, "args": args} when given as (cmd, args).
  HeadlessRun run(const std::vector<json>& requests, const std::map<std::string, std::string>& env = {}) const;
  // One request, returns its reply line.
  json call(const std::string& cmd, const json& args = json::object()) const;
  // Starts the program of later runs through `launcher` (a command that ends by running the
  // arguments it is given, such as one that changes what the program can see first); none: as
  // it is.
  void run_under(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }

  // Opens the program's database with the key the program stored in its file keychain (run the
  // program once first). Release the pool before the next run.
  std::shared_ptr<db::DbPool> open_database() const;

  // Stores a session token for the user (signed with the tests' key pair, which later runs are
  // told to trust) and makes sure the user's row exists. Runs the program once if it never ran.
  void sign_in(const std::string& user_id, const std::string& email = "facilitadora@example.com");

  // The application data directory of this run's data home.
  std::filesystem::path data_dir() const;
  const std::filesystem::path& data_home() const { return home_.path(); }
  // The file keychain the program keeps under this data home.
  platform::FileKeychainStore keyring() const;

 private:
  std::filesystem::path binary_;
  TempDir home_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> launcher_;
};

json request(const json& id, const std::string& cmd, const json& args = json::object());

// The messages of the daily log files of a data directory.
std::vector<std::string> logged_messages(const std::filesystem::path& data_dir);

}  // namespace marvolt::testing
