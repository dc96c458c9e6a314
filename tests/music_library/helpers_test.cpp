// The library tree, name keys, argument records and the job's helpers, without a job.
#include <gtest/gtest.h>

#include "core/json_tree.hpp"
#include "music_library/job_helpers.hpp"
#include "music_library/selection.hpp"
#include "support/fake_external_services.hpp"
#include "support/music_library_rows.hpp"
#include "support/scoped_locale.hpp"

namespace marvolt::music_library {
namespace {

using testing::folder_row;
using testing::playlist_row;

// "name[children]" in order, for compact expectations.
std::string shape(const std::vector<MusicLibraryNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    if (!out.empty()) out += ",";
    out += n.persistent_id;
    if (!n.children.empty()) out += "[" + shape(n.children) + "]";
  }
  return out;
}

TEST(MusicLibraryTree, MalformedListingsBecomeRoots) {
  struct Case {
    std::string name;
    std::vector<MusicLibraryRow> rows;
    std::string want;
  } cases[] = {
      {"empty", {}, ""},
      {"folder, playlists, a playlist as parent",
       {folder_row("A", "a"), playlist_row("P", "p", "A"), {"S", "s", MusicLibraryKind::SmartPlaylist, 0, "A"},
        playlist_row("Q", "q", "P")},
       "A[P,S],Q"},
      {"unknown parent", {playlist_row("P", "p", "ghost")}, "P"},
      {"two folders in a loop keep their other children",
       {folder_row("A", "a", "B"), folder_row("B", "b", "A"), playlist_row("x", "x", "A"), playlist_row("y", "y", "B")},
       "A[x],B[y]"},
      {"a folder that is its own parent", {folder_row("A", "a", "A"), playlist_row("x", "x", "A")}, "A[x]"},
      {"a playlist listed twice under one folder", {folder_row("A", "a"), playlist_row("P", "p", "A"), playlist_row("P", "p", "A")},
       "A[P,P]"},
      {"a folder below a playlist keeps its children",
       {playlist_row("P", "p"), folder_row("F", "f", "P"), playlist_row("x", "x", "F")},
       "F[x],P"},
      // Two ids listed twice whose copies point at each other: assembly must still end.
      {"duplicate folder ids closing a loop",
       {folder_row("a", "a1", "b"), folder_row("b", "b1", "a"), folder_row("a", "a2"), folder_row("b", "b2")},
       "a[b[a]],b[a[b]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(build_library_tree(c.rows)), c.want);
  }
}

TEST(MusicLibraryTree, SiblingOrder) {
  // Folders first; by key as bytes, a prefix first; equal keys by id. Names may hold the
  // separators the library file never should.
  const std::vector<MusicLibraryRow> rows = {
      playlist_row("p3", "Lunes Tarde"), playlist_row("p2", "lunes"), playlist_row("p1", " LUNES "),
      folder_row("f2", "Zeta"),          folder_row("f1", "Álamo"),   playlist_row("p4", "a\x1f" "b\x1e"),
  };
  EXPECT_EQ(shape(build_library_tree(rows)), "f1,f2,p4,p1,p2,p3");
}

TEST(MusicLibraryTree, NameKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {"\u00c1gape  M\u00fasica ", "agape musica"},
      {"ｆｕｌｌ\u00a0ﬁ", "full fi"},
      {"Rock-Pop", "rock-pop"},
      {" \t\n", ""},
      {"\u03a3\u039f\u03a3", "\u03c3\u03bf\u03c2"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(name_key(in), want) << in;
}

TEST(MusicLibraryArguments, ReadingRules) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"flatten":[],"existing_collections":[],"session_names":[],"loose_destinations":[]})", true},
      {R"([[],[],[],[]])", true},
      {R"({"flatten":[],"existing_collections":[],"session_names":[]})", false},
      {R"({"flatten":[],"existing_collections":[],"session_names":[],"loose_destinations":null})", false},
      {R"({"flatten":[{"folder_id":"R","flatten":true}],"existing_collections":[],"session_names":[],"loose_destinations":[]})", false},
      {R"({"flatten":[],"existing_collections":[],"session_names":[{"playlist_id":"p","choice":{"kind":"rename"}}],"loose_destinations":[]})", false},
      {R"({"flatten":[],"existing_collections":[],"session_names":[{"playlist_id":"p","choice":{"kind":"Skip"}}],"loose_destinations":[]})", false},
      {R"({"flatten":[],"existing_collections":[],"session_names":[],"loose_destinations":[{"group_key":"g","destination":{"kind":"existing"}}]})", false},
      {R"({"flatten":[],"existing_collections":[],"session_names":[],"loose_destinations":[{"group_key":"g","destination":{"kind":"noCollection"}}]})", false},
      {R"({"flatten":[],"flatten":[],"existing_collections":[],"session_names":[],"loose_destinations":[]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(codec::read<MusicImportDecisions>(*parsed).has_value(), c.ok);
  }
  auto skip = codec::read<SessionNameChoice>(*parse_json(R"({"kind":"skip","title":"x"})"));
  ASSERT_TRUE(skip);
  EXPECT_EQ(skip->kind, SessionNameChoice::Kind::Skip);
  EXPECT_EQ(codec::read<MusicImportLabels>(*parse_json(R"({"gap_note":"","reason_cloud_only":"","reason_drm":"",)"
                                                        R"("reason_not_in_apple_music":""})"))
                .error(),
            "missing field `reason_failed`");
}

TEST(MusicLibraryJobHelpers, FolderKeys) {
  EXPECT_EQ(folder_path_key({"Clases", "Lunes"}), folder_path_key({"CLASES ", "lunes"}));
  EXPECT_NE(folder_path_key({"Clases", "Lunes"}), folder_path_key({"Clases", "2024", "Lunes"}));
  EXPECT_NE(folder_path_key({"A", "B"}), folder_path_key({"A B"}));
  const FolderGroups groups = group_values_by_key({{"am1", {"clases", "lunes"}}, {"am2", {"CLASES", "Lunes"}},
                                                   {"am3", {"Clases", "2024", "Lunes"}}});
  EXPECT_EQ(lookup_folder_group({"Clases", "Lunes"}, groups), (std::vector<std::string>{"am1", "am2"}));
  EXPECT_TRUE(lookup_folder_group({"Martes"}, groups).empty());

  const auto tree = build_library_tree({folder_row("F", "Clases"), playlist_row("p", "Lunes", "F"), playlist_row("t", "Top")});
  const auto paths = collect_playlist_folder_paths(tree);
  EXPECT_EQ(paths.at("p"), (NamePath{"Clases", "Lunes"}));
  EXPECT_EQ(paths.at("t"), (NamePath{"Top"}));
}

TEST(MusicLibraryJobHelpers, TitleCutKeysAndAlignment) {
  EXPECT_EQ(title_cut_key("Ave Mar\u00eda (Live) - Remastered"), title_cut_key("Ave Maria"));
  EXPECT_EQ(title_cut_key("(Intro)"), "(intro)");
  EXPECT_EQ(title_cut_key("Song [Remix]"), "song");

  using V = std::vector<std::optional<size_t>>;
  struct Case {
    std::string name;
    std::vector<AlignTrack> a, b;
    V want;
  } cases[] = {
      {"a missing track costs its own entry", {{"x", 100}, {"y", 100}, {"z", 100}}, {{"x", 100}, {"q", 100}, {"z", 100}},
       V{0, std::nullopt, 2}},
      {"unknown duration matches on title", {{"x", 0}}, {{"X", 250}}, V{0}},
      {"within 3 s matches, 3.5 s does not", {{"x", 100}, {"y", 100}}, {{"x", 103}, {"y", 103.5}}, V{0, std::nullopt}},
      {"cut keys agree", {{"Ave Maria (Live)", 200}}, {{"Ave María - 2004 Remaster", 201}}, V{0}},
      {"a match past the window of eight is not found",
       {{"t", 10}},
       {{"a", 10}, {"b", 10}, {"c", 10}, {"d", 10}, {"e", 10}, {"f", 10}, {"g", 10}, {"h", 10}, {"i", 10}, {"t", 10}},
       V{std::nullopt}},
      {"matches never cross", {{"b", 10}, {"a", 10}}, {{"a", 10}, {"b", 10}}, V{1, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(align_tracks(c.a, c.b), c.want);
  }
}

TEST(MusicLibraryJobHelpers, PendingCollections) {
  const std::vector<PlannedCollection> planned = {
      {"folder:R", "Root", std::nullopt, std::nullopt, 0},
      {"folder:A", "Alfa", "folder:R", std::nullopt, 1},
      {"existing:x", "X", std::nullopt, "x", 1},
      {"folder:B", "Beta", "existing:x", std::nullopt, 1},
  };
  std::unordered_map<std::string, std::string> created;
  std::vector<PendingCollection> pending;
  auto r = resolve_planned_collection(created, planned, "folder:A", pending);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].key, "folder:R");
  EXPECT_FALSE(pending[0].parent_id || pending[0].parent_key);
  EXPECT_EQ(pending[1].parent_key, "folder:R");

  created = {{"folder:R", "id-r"}, {"folder:A", "id-a"}};
  pending.clear();
  EXPECT_EQ(*resolve_planned_collection(created, planned, "folder:A", pending), "id-a");
  EXPECT_EQ(*resolve_planned_collection(created, planned, "existing:x", pending), "x");
  EXPECT_FALSE(*resolve_planned_collection(created, planned, "folder:B", pending));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].parent_id, "x");
  EXPECT_EQ(resolve_planned_collection(created, planned, "folder:zzz", pending).error(),
            AppError::validation("planned collection missing: folder:zzz"));
}

TEST(MusicLibraryJobHelpers, GapNotes) {
  const MusicImportLabels labels{"{title} / {artist}: {reason}", "nube", "drm", "no en AM", "fallo"};
  struct Case {
    MusicLibraryTrack track;
    MusicImportGapReason reason;
    std::string want;
  } cases[] = {
      {{"1", "Uno", "Ana"}, MusicImportGapReason::CloudOnly, "Uno / Ana: nube"},
      {{"2", "Dos"}, MusicImportGapReason::Drm, "Dos / \u2014: drm"},
      // Placeholders brought in by the name are filled by the later steps.
      {{"3", "{artist} {reason}", "Eva"}, MusicImportGapReason::Failed, "Eva fallo / Eva: fallo"},
  };
  for (const auto& c : cases) EXPECT_EQ(gap_note_text(labels, c.track, c.reason), c.want);
  EXPECT_EQ(gap_note_text({"fixed", "", "", "", ""}, {"1", "x"}, MusicImportGapReason::Failed), "fixed");
}

TEST(MusicLibraryJobHelpers, PacerOnInjectedClock) {
  using namespace std::chrono;
  testing::VirtualClock clock;
  RequestPacer pacer{milliseconds(300), clock.now() - seconds(1)};
  wait_for_turn(pacer, clock);     // a past instant: no wait
  clock.advance(milliseconds(100));  // work that took 100 ms
  wait_for_turn(pacer, clock);     // waits the remaining 200 ms
  clock.advance(seconds(2));
  wait_for_turn(pacer, clock);  // long work consumed the interval
  EXPECT_EQ(clock.sleeps(), std::vector<nanoseconds>{milliseconds(200)});
  EXPECT_EQ(pacer.next_at, clock.now() + milliseconds(300));
}

TEST(MusicLibraryJobHelpers, TrackMapQueries) {
  PlaylistTracks tracks{{"a", {{"1", "x"}, {"2", "y"}}}, {"b", {}}};
  EXPECT_EQ(missing_playlist_ids({"a", "c", "b", "c"}, tracks), (std::vector<std::string>{"c", "c"}));
  EXPECT_EQ(total_track_count({"a", "a", "b", "c"}, tracks), 4u);
}

TEST(MusicLibraryFields, DecimalsAndTexts) {
  const std::pair<std::string, std::optional<double>> decimals[] = {
      {"245,5", 245.5}, {" 245.5 ", 245.5}, {"-3", -3.0}, {"1e3", 1000.0}, {"", std::nullopt},
      {"abc", std::nullopt}, {"0x10", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e", std::nullopt},
  };
  for (const auto& [in, want] : decimals) EXPECT_EQ(parse_decimal(in), want) << in;
  EXPECT_EQ(saturating_count(-3), 0u);
  EXPECT_EQ(saturating_count(12.9), 12u);
  EXPECT_EQ(saturating_count(1e30), UINT64_MAX);
  EXPECT_EQ(optional_track_text(" missing value "), std::nullopt);
  EXPECT_EQ(optional_track_text(" Ana "), "Ana");
  EXPECT_TRUE(is_protected_location("/m/Song.M4P"));
  EXPECT_FALSE(is_protected_location("/m/Song.m4a"));
}

// The Music app writes either decimal mark; the reading does not depend on the locale the
// window took from the environment (a German one reads "," as its mark).
TEST(MusicLibraryFields, DecimalsReadAlikeInEveryLocale) {
  for (const char* name : testing::kDataLocales) {
    testing::ScopedLocale locale(name);
    if (!locale.ok()) GTEST_SKIP() << name << " is not installed (scripts/setup generates it)";
    EXPECT_EQ(parse_decimal("245.5"), 245.5) << name;
    EXPECT_EQ(parse_decimal("245,5"), 245.5) << name;
    EXPECT_EQ(parse_decimal("+1.25e2"), 125.0) << name;
  }
}

}  // namespace
}  // namespace marvolt::music_library
