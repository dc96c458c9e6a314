// The layers point one way. Every folder under src/ has the list of folders its files may
// include from, besides its own; a folder without a list, or an include from a folder not on
// it, fails here before it spreads. The folders are listed from the bottom up: a folder's list
// names only folders above it in this file, so the lists read as the layering, and the folders
// the includes really connect form no cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace marvolt {
namespace {

namespace fs = std::filesystem;

// A folder's own name stays out of its list: includes within one folder are skipped before the
// list is consulted, and the rank check rejects a folder that names itself.
struct FolderRule {
  std::string folder;
  std::set<std::string> may_include;
};

// From the bottom up.
const std::vector<FolderRule>& layers() {
  // The position in this vector is data, not just layout: a later test takes it as the folder's
  // rank, so moving an entry can turn a valid list into a failure. The vector is built once and
  // outlives the tests, which lets them keep pointers to its elements.
  static const std::vector<FolderRule> rules = {
      {"core", {}},
      {"log", {"core"}},
      {"config", {"core"}},
      {"runtime", {"core", "log"}},
      {"platform", {"core", "log", "runtime"}},
      {"db", {"core", "log"}},
      {"http", {"config", "core", "log", "runtime"}},
      {"security", {"core", "log", "platform", "runtime"}},
      {"sync", {"core", "db", "http", "log", "runtime", "security"}},
      {"diagnostic", {"config", "core", "db", "http", "log", "platform", "runtime", "security"}},
      {"audio", {"core", "db", "log", "platform", "runtime"}},
      {"export", {"core", "db", "log"}},
      {"media_protocol", {"core", "db", "http", "log"}},
      {"shell", {"config", "core", "log", "media_protocol", "platform", "runtime"}},
      {"external", {"config", "core", "db", "http", "log", "runtime", "security"}},
      {"song_pool", {"audio", "config", "core", "db", "external", "http", "log", "runtime", "security", "sync"}},
      {"import", {"audio", "core", "db", "external", "log", "platform", "runtime", "shell", "song_pool"}},
      {"watcher", {"audio", "core", "db", "import", "log", "platform", "song_pool"}},
      {"bookkeeping", {"core", "db", "log"}},
      {"catalog_sync", {"core", "db", "log", "security", "sync"}},
      {"community", {"core", "db", "log", "song_pool"}},
      {"streaming", {"core", "db", "external", "http", "log", "platform", "security", "song_pool"}},
      {"admin", {"audio", "config", "core", "external", "http", "import", "log", "runtime", "security"}},
      {"session",
       {"admin", "catalog_sync", "config", "core", "db", "http", "log", "platform", "runtime", "security", "shell",
        "sync"}},
      {"apple_music",
       {"core", "db", "external", "http", "log", "runtime", "security", "session", "shell", "song_pool", "streaming"}},
      {"music_library",
       {"apple_music", "audio", "core", "db", "external", "log", "platform", "runtime", "shell", "song_pool",
        "streaming"}},
      {"profile", {"core", "db", "log", "session", "shell"}},
      {"dispatch", {"core", "diagnostic", "log", "runtime", "shell"}},
      {"commands",
       {"admin", "apple_music", "audio", "bookkeeping", "catalog_sync", "community", "config", "core", "db",
        "diagnostic", "dispatch", "export", "external", "http", "import", "log", "music_library", "platform", "profile",
        "runtime", "security", "session", "shell", "song_pool", "streaming", "sync"}},
      {"app",
       {"audio", "bookkeeping", "catalog_sync", "commands", "community", "config", "core", "db", "diagnostic", "dispatch",
        "external", "http", "import", "log", "music_library", "platform", "runtime", "security", "session", "shell",
        "sync", "watcher"}},
      {"tools", {"audio", "core"}},
  };
  return rules;
}

struct Include {
  // Path of the including file relative to src/, so its first part is the folder whose list
  // applies.
  std::string file;
  // The text between the quotes exactly as written, not resolved against the including file. The
  // checks therefore rely on includes of other folders being spelled from src/, as in "db/x.hpp".
  std::string target;
};

// Scans the text line by line without preprocessing, so an include inside an inactive #if branch
// counts too. Includes in angle brackets never match.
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
      // The directive must be the first thing on its line apart from spaces and tabs. This drops a
      // commented-out "// #include" and a mention inside a string further along the line.
      if (at == std::string::npos || line.find_first_not_of(" \t") != at) continue;
      // 10 is the length of the searched text, opening quote included. For a line holding #include
      // "db/x.hpp" from column 0, start is 10, end is 18, and the 8 characters between them are
      // the target.
      const auto start = at + 10;
      const auto end = line.find('"', start);
      if (end == std::string::npos) continue;
      out.push_back({fs::relative(entry.path(), src).string(), line.substr(start, end - start)});
    }
  }
  return out;
}

// Gives "db" for "db/sql/x.hpp" and an empty string for "x.hpp". Callers read the empty result as
// "belongs to no folder".
std::string top_folder(const std::string& path) {
  const auto slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Each entry starts on a new indented line, so the list can follow directly after the test
// framework's own failure text.
std::string listed(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += "\n  " + l;
  return all;
}

// Folder -> the other folders its files include.
std::map<std::string, std::set<std::string>> folder_graph(const std::vector<Include>& includes) {
  std::map<std::string, std::set<std::string>> graph;
  for (const auto& inc : includes) {
    const std::string from = top_folder(inc.file);
    const std::string to = top_folder(inc.target);
    // An edge from a folder to itself must stay out, or the search would report every folder with
    // internal includes as a cycle. The set merges repeated includes into one edge.
    if (!from.empty() && !to.empty() && to != from) graph[from].insert(to);  // generated headers have no folder
  }
  return graph;
}

const fs::path& source_root() {
  static const fs::path src = fs::path(MARVOLT_SOURCE_DIR) / "src";
  return src;
}

TEST(IncludeLayersTest, EveryIncludeIsOnTheListOfItsFolder) {
  std::map<std::string, const FolderRule*> rule_of;
  // The map keeps pointers into the static vector behind layers(), so they stay valid for the
  // whole test.
  for (const auto& r : layers()) rule_of[r.folder] = &r;

  std::vector<std::string> wrong;
  // Looks at the direct children of src/ only; deeper folders fall under the rule of their top
  // folder.
  for (const auto& entry : fs::directory_iterator(source_root())) {
    const std::string folder = entry.path().filename().string();
    if (entry.is_directory() && !rule_of.contains(folder))
      wrong.push_back("src/" + folder + "/ has no list of the folders it may include; add it to layers()");
  }
  const auto includes = project_includes(source_root());
  // Guards against a scan that found nothing, for example from a wrong source path: the loop below
  // would then have nothing to reject and the test would pass without checking anything.
  ASSERT_GT(includes.size(), 100u);
  for (const auto& inc : includes) {
    const std::string from = top_folder(inc.file);
    const std::string to = top_folder(inc.target);
    if (to.empty() || to == from) continue;  // generated headers, or the folder's own
    const auto it = rule_of.find(from);
    if (it == rule_of.end()) continue;  // reported above
    if (!it->second->may_include.contains(to))
      wrong.push_back(inc.file + " includes " + inc.target + ", but " + to + "/ is not on the list of " + from + "/");
  }
  EXPECT_TRUE(wrong.empty()) << listed(wrong);
}

TEST(IncludeLayersTest, EachListNamesOnlyFoldersBelowIt) {
  std::map<std::string, size_t> rank;
  for (const auto& r : layers()) {
    EXPECT_FALSE(rank.contains(r.folder)) << r.folder << " is listed twice";
    // The right side is evaluated before the new key is inserted, so ranks start at 0: core gets
    // 0, log 1, config 2.
    rank[r.folder] = rank.size();
  }
  std::vector<std::string> wrong;
  // Needs a second pass, after all ranks are known; otherwise a folder listed further down would
  // be reported as having no list instead of as not below.
  for (const auto& r : layers()) {
    for (const auto& to : r.may_include) {
      const auto it = rank.find(to);
      if (it == rank.end())
        wrong.push_back(r.folder + "/ may include " + to + "/, which has no list");
      else if (it->second >= rank.at(r.folder))
        wrong.push_back(r.folder + "/ may include " + to + "/, which is not below it");
    }
  }
  EXPECT_TRUE(wrong.empty()) << listed(wrong);
}

TEST(IncludeLayersTest, TheFoldersFormNoIncludeCycle) {
  // Built from the real includes, without looking at layers(), so a cycle shows up even if the
  // lists were to allow it. Not const, because the search looks folders up with operator[].
  auto graph = folder_graph(project_includes(source_root()));
  // Depth-first search; a folder met again while it is still on the path closes a cycle.
  std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
  // The chain of folders from the start of the current search to the one being visited, in order.
  std::vector<std::string> path;
  std::vector<std::string> cycles;
  // A std::function, because the lambda has to call itself by name.
  std::function<void(const std::string&)> visit = [&](const std::string& folder) {
    state[folder] = 1;
    path.push_back(folder);
    // The lookup adds an empty set for a folder that includes no other. Recursion may add more
    // keys during this loop, which is fine since std::map insertions leave existing references
    // valid.
    for (const auto& next : graph[folder]) {
      if (state[next] == 1) {
        std::string cycle;
        // Starts at the earlier occurrence, leaving out the folders that merely led to the cycle.
        // With path a, b, c and next b, the report reads "b -> c -> b".
        for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at) cycle += *at + " -> ";
        cycles.push_back(cycle + next);
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    // A finished folder is not entered again, so each is visited once. Any cycle in the graph
    // yields at least one report, though not every distinct cycle is listed.
    state[folder] = 2;
  };
  // The names are copied first because visit can add keys to graph while the loop below runs.
  std::vector<std::string> folders;
  for (const auto& entry : graph) folders.push_back(entry.first);
  for (const auto& folder : folders)
    if (state[folder] == 0) visit(folder);
  EXPECT_TRUE(cycles.empty()) << listed(cycles);
}

}  // namespace
}  // namespace marvolt
