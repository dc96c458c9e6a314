// The import plan on small listings: placement, flattening, loose groups, existing collections,
// already imported sessions, title conflicts, pruning and readiness.
#include <functional>

#include <gtest/gtest.h>

#include "music_library/plan.hpp"
#include "support/music_library_rows.hpp"

namespace marvolt::music_library {
namespace {

using testing::folder_row;
using testing::playlist_row;

struct PlanCase {
  std::string name;
  std::vector<MusicLibraryRow> rows;
  MusicLibrarySelection selection;
  MusicImportDecisions decisions;
  std::vector<ExistingCollectionRow> existing;
  std::vector<OwnedSessionRow> owned;
  std::function<void(const MusicImportPlan&, const json&)> check;
};

std::vector<std::string> kinds(const json& plan) {
  std::vector<std::string> out;
  for (const auto& w : plan["warnings"]) out.push_back(w["kind"]);
  return out;
}

const json* warning(const json& plan, std::string_view kind, size_t nth = 0) {
  for (const auto& w : plan["warnings"])
    if (w["kind"] == kind && nth-- == 0) return &w;
  return nullptr;
}

SessionNameDecision rename(std::string playlist, std::string title) {
  return {std::move(playlist), {SessionNameChoice::Kind::Rename, std::move(title)}};
}

// R > A > B > C > p (a playlist three folders below the root)
std::vector<MusicLibraryRow> deep_rows() {
  return {folder_row("R", "Root"), folder_row("A", "Alfa", "R"), folder_row("B", "Beta", "A"),
          folder_row("C", "Gamma", "B"), playlist_row("p", "Deep", "C", 4)};
}

// One subcollection M holding three playlists whose names share a key.
std::vector<MusicLibraryRow> morning_rows() {
  return {folder_row("R", "Root"), folder_row("M", "Mañanas", "R"), playlist_row("m1", "Morning", "M"),
          playlist_row("m2", "morning", "M"), playlist_row("m3", "MORNING", "M")};
}

TEST(MusicLibraryPlan, EdgeCases) {
  const std::vector<PlanCase> cases = {
      {"no playlists chosen, roots alone",
       {folder_row("R", "Root"), playlist_row("p", "Lunes", "R")},
       {{}, {"R"}},
       {},
       {},
       {},
       [](const MusicImportPlan& p, const json& j) {
         EXPECT_TRUE(p.sessions.empty());
         EXPECT_TRUE(j["warnings"].empty());
         EXPECT_EQ(p.already_imported, 0u);
         EXPECT_FALSE(p.ready);
       }},
      {"unknown ids and a root naming a playlist are ignored",
       {folder_row("F", "Clases"), playlist_row("p", "Lunes", "F")},
       {{"p", "nope"}, {"p", "ghost"}},
       {},
       {},
       {},
       [](const MusicImportPlan& p, const json& j) {
         ASSERT_EQ(p.sessions.size(), 1u);
         EXPECT_EQ(p.sessions[0].collection_key, "loose:F");
         EXPECT_EQ(kinds(j), std::vector<std::string>{"loose_group"});
         EXPECT_TRUE(p.ready);
       }},
      {"nested roots: the outer one wins",
       {folder_row("O", "Outer"), folder_row("I", "Inner", "O"), playlist_row("p", "Lunes", "I")},
       {{"p"}, {"I", "O"}},
       {},
       {},
       {},
       [](const MusicImportPlan& p, const json&) {
         ASSERT_EQ(p.sessions.size(), 1u);
         EXPECT_EQ(p.sessions[0].collection_key, "folder:I");
         ASSERT_EQ(p.collections.size(), 2u);
         EXPECT_EQ(p.collections[0].key, "folder:O");
         EXPECT_EQ(p.collections[1].parent_key, "folder:O");
       }},
      {"a top-level playlist goes to no collection, checked against unfiled sessions",
       {playlist_row("p", "Lunes")},
       {{"p"}, {}},
       {},
       {},
       {{"lunes ", {}}, {"Otro", {"c1"}}},
       [](const MusicImportPlan& p, const json& j) {
         ASSERT_EQ(p.sessions.size(), 1u);
         EXPECT_FALSE(p.sessions[0].collection_key);
         const json* g = warning(j, "loose_group");
         ASSERT_TRUE(g);
         EXPECT_EQ((*g)["group_key"], "loose:library");
         EXPECT_TRUE((*g)["folder_name"].is_null());
         EXPECT_EQ((*g)["destination"], json({{"kind", "no_collection"}}));
         const json* c = warning(j, "session_name_conflict");
         ASSERT_TRUE(c);
         EXPECT_EQ((*c)["suggested_title"], "Lunes (2)");
         EXPECT_FALSE(p.ready);
       }},
      {"a loose folder matching an existing top-level collection by key",
       {folder_row("F", "Old"), playlist_row("p", "Lunes", "F")},
       {{"p"}, {}},
       {},
       {{"c-sub", "old", "c-top"}, {"c-top", " OLD ", std::nullopt}},
       {},
       [](const MusicImportPlan& p, const json& j) {
         ASSERT_EQ(p.collections.size(), 1u);
         EXPECT_EQ(p.collections[0].key, "loose:F");
         EXPECT_EQ(p.collections[0].existing_id, "c-top");
         const json* w = warning(j, "existing_collection");
         ASSERT_TRUE(w);
         EXPECT_EQ((*w)["collection_key"], "loose:F");
         EXPECT_EQ((*w)["missing"], 1);
         EXPECT_FALSE((*w)["resolved"]);
         EXPECT_FALSE(p.ready);
       }},
      {"an existing destination the user does not have behaves like no answer",
       {folder_row("F", "Old"), playlist_row("p", "Lunes", "F")},
       {{"p"}, {}},
       {{}, {}, {}, {{"loose:F", {LooseDestination::Kind::Existing, "not-mine"}}}},
       {},
       {},
       [](const MusicImportPlan& p, const json& j) {
         EXPECT_EQ((*warning(j, "loose_group"))["destination"], json({{"kind", "new_collection"}}));
         EXPECT_EQ(p.sessions[0].collection_key, "loose:F");
       }},
      {"three folders below the root: flattened into the first, tags for the rest",
       deep_rows(),
       {{"p"}, {"R"}},
       {},
       {},
       {},
       [](const MusicImportPlan& p, const json& j) {
         ASSERT_EQ(p.collections.size(), 2u);
         EXPECT_EQ(p.collections[0].key, "folder:R");
         EXPECT_FALSE(p.collections[0].parent_key);
         EXPECT_EQ(p.collections[1].key, "folder:A");
         EXPECT_EQ(p.collections[1].parent_key, "folder:R");
         ASSERT_EQ(p.sessions.size(), 1u);
         EXPECT_EQ(p.sessions[0].collection_key, "folder:A");
         EXPECT_EQ(p.sessions[0].tags, (std::vector<std::string>{"Beta", "Gamma"}));
         const json* w = warning(j, "depth_flatten");
         ASSERT_TRUE(w);
         EXPECT_EQ((*w)["flattened_folders"], json::array({"Beta"}));
         EXPECT_EQ((*w)["into_subcollections"], json::array({"Alfa"}));
         EXPECT_EQ((*w)["session_count"], 1);
         EXPECT_TRUE((*w)["decision"].is_null());
         EXPECT_FALSE(p.ready);
       }},
      {"refusing the flattening removes the session and its collections",
       deep_rows(),
       {{"p"}, {"R"}},
       {{{"R", false}}, {}, {}, {}},
       {},
       {},
       [](const MusicImportPlan& p, const json& j) {
         EXPECT_TRUE(p.sessions.empty());
         EXPECT_TRUE(p.collections.empty());
         EXPECT_EQ((*warning(j, "depth_flatten"))["decision"], false);
         EXPECT_FALSE(p.ready);
       }},
      {"thirteen folders below the root keep ten tags",
       [] {
         std::vector<MusicLibraryRow> rows{folder_row("R", "Root")};
         std::string parent = "R";
         for (int i = 1; i <= 13; ++i) {
           rows.push_back(folder_row("f" + std::to_string(i), "F" + std::to_string(i), parent));
           parent = "f" + std::to_string(i);
         }
         rows.push_back(playlist_row("p", "Deep", parent));
         return rows;
       }(),
       {{"p"}, {"R"}},
       {{{"R", true}}, {}, {}, {}},
       {},
       {},
       [](const MusicImportPlan& p, const json&) {
         ASSERT_EQ(p.sessions.size(), 1u);
         const std::vector<std::string> want{"F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11"};
         EXPECT_EQ(p.sessions[0].tags, want);
         EXPECT_TRUE(p.ready);
       }},
      {"three titles with one key: suggestions (2) then (3), all kept, not ready",
       morning_rows(),
       {{"m1", "m2", "m3"}, {"R"}},
       {},
       {},
       {},
       [](const MusicImportPlan& p, const json& j) {
         ASSERT_EQ(p.sessions.size(), 3u);
         EXPECT_EQ(p.sessions[1].title, "morning");
         EXPECT_EQ((*warning(j, "session_name_conflict", 0))["suggested_title"], "morning (2)");
         EXPECT_EQ((*warning(j, "session_name_conflict", 1))["suggested_title"], "MORNING (3)");
         EXPECT_EQ((*warning(j, "session_name_conflict", 0))["container_name"], "Mañanas");
         EXPECT_FALSE(p.ready);
       }},
      {"a conflict one folder deeper is offered the tag",
       {folder_row("R", "Root"), folder_row("M", "Mañanas", "R"), folder_row("V", "Week 0", "M"),
        folder_row("W", "Week 1", "M"), playlist_row("m1", "Morning", "V"), playlist_row("m2", "morning", "W")},
       {{"m1", "m2"}, {"R"}},
       {{{"R", true}}, {}, {}, {}},
       {},
       {},
       [](const MusicImportPlan& p, const json& j) {
         EXPECT_EQ(p.sessions[1].tags, std::vector<std::string>{"Week 1"});
         EXPECT_EQ((*warning(j, "session_name_conflict"))["suggested_title"], "morning \u00b7 Week 1");
       }},
      {"renames: blanks trimmed and accepted; taken, blank or own name stay open",
       morning_rows(),
       {{"m1", "m2", "m3"}, {"R"}},
       {{}, {}, {rename("m2", "  Morning Two "), rename("m3", "MORNING")}, {}},
       {},
       {},
       [](const MusicImportPlan& p, const json& j) {
         EXPECT_EQ(p.sessions[1].title, "Morning Two");
         EXPECT_TRUE((*warning(j, "session_name_conflict", 0))["resolved"]);
         EXPECT_EQ((*warning(j, "session_name_conflict", 0))["decision"],
                   json({{"kind", "rename"}, {"title", "  Morning Two "}}));
         EXPECT_EQ(p.sessions[2].title, "MORNING");
         EXPECT_FALSE((*warning(j, "session_name_conflict", 1))["resolved"]);
         EXPECT_FALSE(p.ready);
       }},
      {"a rename to another conflict's suggestion is accepted; skip drops the session",
       morning_rows(),
       {{"m1", "m2", "m3"}, {"R"}},
       {{}, {}, {rename("m3", "morning (2)"), {"m2", {SessionNameChoice::Kind::Skip, "ignored"}}}, {}},
       {},
       {},
       [](const MusicImportPlan& p, const json& j) {
         ASSERT_EQ(p.sessions.size(), 2u);
         EXPECT_EQ(p.sessions[1].title, "morning (2)");
         EXPECT_EQ((*warning(j, "session_name_conflict", 0))["decision"], json({{"kind", "skip"}}));
         EXPECT_TRUE(p.ready);
       }},
      {"a root whose existing collection already holds every title",
       {folder_row("R", "Clases"), folder_row("S", "Lunes", "R"), playlist_row("p", "Uno", "R"),
        playlist_row("q", "Dos", "S")},
       {{"p", "q"}, {"R"}},
       {},
       {{"top", "clases", std::nullopt}, {"sub", "LUNES", "top"}},
       {{"uno", {"top"}}, {"Dos", {"sub", "elsewhere"}}},
       [](const MusicImportPlan& p, const json& j) {
         EXPECT_EQ(p.already_imported, 2u);
         EXPECT_TRUE(p.sessions.empty());
         EXPECT_TRUE(p.collections.empty());
         const json* w = warning(j, "existing_collection");
         ASSERT_TRUE(w);
         EXPECT_EQ((*w)["total"], 2);
         EXPECT_EQ((*w)["missing"], 0);
         EXPECT_TRUE((*w)["resolved"]);
       }},
      {"import_missing false drops the root's sessions and its depth question",
       [] {
         auto rows = deep_rows();
         rows.push_back(playlist_row("top", "Top", "R"));
         return rows;
       }(),
       {{"p", "top"}, {"R"}},
       {{}, {{"folder:R", false}}, {}, {}},
       {{"c", "root", std::nullopt}},
       {},
       [](const MusicImportPlan& p, const json& j) {
         EXPECT_TRUE(p.sessions.empty());
         EXPECT_FALSE(warning(j, "depth_flatten"));
         const json* w = warning(j, "existing_collection");
         ASSERT_TRUE(w);
         EXPECT_EQ((*w)["total"], 2);
         EXPECT_TRUE((*w)["resolved"]);
       }},
      {"an existing destination whose parent is not live names a parent key nobody plans",
       {folder_row("F", "Old"), playlist_row("p", "Lunes", "F")},
       {{"p"}, {}},
       {{}, {}, {}, {{"loose:F", {LooseDestination::Kind::Existing, "child"}}}},
       {{"child", "Hija", "gone"}},
       {},
       [](const MusicImportPlan& p, const json&) {
         ASSERT_EQ(p.collections.size(), 1u);
         EXPECT_EQ(p.collections[0].key, "existing:child");
         EXPECT_EQ(p.collections[0].parent_key, "existing:gone");
         EXPECT_EQ(p.sessions[0].collection_key, "existing:child");
       }},
      {"a root collection without sessions stays for its subcollection's sake",
       {folder_row("R", "Root"), folder_row("S", "Sub", "R"), playlist_row("q", "Dos", "S")},
       {{"q"}, {"R"}},
       {},
       {},
       {},
       [](const MusicImportPlan& p, const json&) {
         ASSERT_EQ(p.collections.size(), 2u);
         EXPECT_EQ(p.collections[0].new_sessions, 0u);
         EXPECT_EQ(p.collections[1].new_sessions, 1u);
         EXPECT_TRUE(p.ready);
       }},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tree = build_library_tree(c.rows);
    const MusicImportPlan plan = build_import_plan(tree, c.selection, c.decisions, c.existing, c.owned);
    const json written = codec::write(plan);
    c.check(plan, written);
    // The same inputs give the same bytes.
    EXPECT_EQ(codec::write(build_import_plan(tree, c.selection, c.decisions, c.existing, c.owned)).dump(),
              written.dump());
  }
}

TEST(MusicLibraryPlan, JsonKeysInOrder) {
  const auto tree = build_library_tree(deep_rows());
  const json j = codec::write(build_import_plan(tree, {{"p"}, {"R"}}, {}, {}, {}));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"collections", "sessions", "warnings", "already_imported", "ready"}));
  EXPECT_EQ(j["collections"][0].dump(),
            R"({"key":"folder:R","name":"Root","parent_key":null,"existing_id":null,"new_sessions":0})");
  EXPECT_EQ(j["warnings"][0].dump(),
            R"({"kind":"depth_flatten","folder_id":"R","folder_name":"Root","flattened_folders":["Beta"],)"
            R"("into_subcollections":["Alfa"],"session_count":1,"decision":null,"resolved":false})");
}

}  // namespace
}  // namespace marvolt::music_library
