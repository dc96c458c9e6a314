#include "support/headless.hpp"

#include <sstream>

#include "build_config.hpp"

namespace marvolt::testing {

json request(const json& id, const std::string& cmd, const json& args) {
  json r = json::object();
  r["id"] = id;
  r["cmd"] = cmd;
  r["args"] = args;
  return r;
}

json HeadlessRun::reply(const json& id) const {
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
  for (const auto& [k, v] : env) full_env[k] = v;
  HeadlessRun run;
  run.process = run_process({MARVOLT_BINARY, "--headless"}, input, full_env);
  std::istringstream lines(run.process.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    try {
      run.lines.push_back(json::parse(line));
    } catch (const json::exception&) {
      run.lines.push_back(json{{"unparsed", line}});
    }
  }
  return run;
}

json HeadlessApp::call(const std::string& cmd, const json& args) const {
  return run({request(1, cmd, args)}).reply(1);
}

}  // namespace marvolt::testing
