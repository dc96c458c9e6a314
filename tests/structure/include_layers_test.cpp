// The layers point one way: the entry (app/) assembles the dispatcher (dispatch/) and the
// command families (commands/); the families use the services and queries; everything rests on
// core/ and platform/. An include that points the other way fails here, before it spreads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace marvolt {
namespace {

namespace fs = std::filesystem;

// The folders under src/ that a file of the folder on the left may include from, besides its own.
// A folder missing here may include anything below the command families.
const std::map<std::string, std::set<std::string>>& allowed_only() {
  static const std::map<std::string, std::set<std::string>> rules = {
      {"core", {}},
      {"log", {"core"}},
      {"runtime", {"core", "log"}},
      {"platform", {"core", "log", "runtime"}},
  };
  return rules;
}

// Folders that the folder on the left must never include.
const std::map<std::string, std::set<std::string>>& forbidden() {
  static const std::map<std::string, std::set<std::string>> rules = {
      {"db", {"app", "commands", "dispatch", "shell"}},
      {"sync", {"app", "commands", "dispatch", "shell"}},
      {"dispatch", {"app", "commands"}},
      {"commands", {"app"}},
  };
  return rules;
}

// Only the entry and the command families sit above the dispatcher.
const std::set<std::string> kTopLayers = {"app", "commands", "dispatch"};

struct Include {
  std::string file;
  std::string target;
};

std::vector<Include> project_includes(const fs::path& src) {
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const auto at = line.find("#include \"");
      if (at == std::string::npos || line.find_first_not_of(" \t") != at) continue;
      const auto start = at + 10;
      const auto end = line.find('"', start);
      if (end == std::string::npos) continue;
      out.push_back({fs::relative(entry.path(), src).string(), line.substr(start, end - start)});
    }
  }
  return out;
}

std::string top_folder(const std::string& path) {
  const auto slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

TEST(IncludeLayersTest, EveryIncludePointsDown) {
  const fs::path src = fs::path(MARVOLT_SOURCE_DIR) / "src";
  const auto includes = project_includes(src);
  ASSERT_GT(includes.size(), 100u);
  std::vector<std::string> wrong;
  for (const auto& inc : includes) {
    const std::string from = top_folder(inc.file);
    const std::string to = top_folder(inc.target);
    if (to.empty() || to == from) continue;  // generated headers, or the folder's own
    bool ok = true;
    if (auto it = allowed_only().find(from); it != allowed_only().end()) ok = it->second.contains(to);
    if (auto it = forbidden().find(from); it != forbidden().end() && it->second.contains(to)) ok = false;
    if (kTopLayers.contains(to) && !kTopLayers.contains(from)) ok = false;
    if (to == "app" && from != "app") ok = false;
    if (!ok) wrong.push_back(inc.file + " includes " + inc.target);
  }
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string all;
    for (const auto& w : wrong) all += "\n  " + w;
    return all;
  }();
}

}  // namespace
}  // namespace marvolt
