// Where code lives: the tests of a source folder sit in the same folder under tests/, and the
// SQL texts of the program sit under src/db/. Both fail here when a new file goes elsewhere.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace marvolt {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = fs::path(MARVOLT_SOURCE_DIR);

// Each entry gets its own line break in front, so the list starts below the failure message it is
// appended to. An empty vector gives an empty string.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += "\n  " + line;
  return all;
}

// Folders of tests/ that stand for no source folder: the programs driven whole, the fixtures and
// fakes, and the checks of the tree itself.
const std::set<std::string> kTestOnlyFolders = {"e2e", "support", "structure"};

TEST(LayoutTest, TestsMirrorTheSourceFolders) {
  const fs::path tests = kSourceRoot / "tests";
  std::vector<std::string> misplaced;
  // This pass looks at the direct entries of tests/ and reports .cpp files alone, so a build
  // script or another kind of file may stay at the root.
  for (const auto& entry : fs::directory_iterator(tests)) {
    if (entry.is_regular_file() && entry.path().extension() == ".cpp")
      misplaced.push_back(entry.path().filename().string() + " lies at the root of tests/");
  }
  // The loop keeps its iterator by name because the body has to call disable_recursion_pending()
  // on it, which a range-for would not allow.
  for (auto it = fs::recursive_directory_iterator(tests); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) continue;
    const fs::path relative = fs::relative(it->path(), tests);
    // The first component of the relative path is the top folder: "support/x" gives "support".
    // Stopping the descent there keeps everything below an exempt folder out of the check as well.
    if (kTestOnlyFolders.contains(relative.begin()->string())) {
      it.disable_recursion_pending();
      continue;
    }
    // The check runs one way: tests/db/x needs a folder src/db/x, while a source folder without
    // tests is not reported.
    if (!fs::is_directory(kSourceRoot / "src" / relative))
      misplaced.push_back("tests/" + relative.string() + " has no src/" + relative.string());
  }
  EXPECT_TRUE(misplaced.empty()) << joined_lines(misplaced);
}

// The string literals of a C++ source, comments left out: ordinary ones and raw ones.
std::vector<std::string> string_literals(const std::string& text) {
  // At the top of the loop i stands at the start of a token, and each branch moves it past the
  // whole token. That is why a quote inside a comment cannot open a literal, and a comment mark
  // inside a literal cannot start a comment.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (ch == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (ch == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
      continue;
    }
    if (ch == '\'') {  // a character literal, which may be '"'
      // A backslash skips two characters, so the escaped quote in '\'' does not end the literal
      // early.
      i += 1;
      while (i < text.size() && text[i] != '\'') i += text[i] == '\\' ? 2 : 1;
      i += 1;
      continue;
    }
    if (ch == 'R' && i + 1 < text.size() && text[i + 1] == '"' &&
        (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
      const size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      // The closing mark repeats the delimiter: R"sql( is ended by )sql", so a bare )" within the
      // text stays part of it.
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const size_t end = text.find(close, open + 1);
      if (end == std::string::npos) break;
      out.push_back(text.substr(open + 1, end - open - 1));
      i = end + close.size();
      continue;
    }
    if (ch == '"') {
      std::string literal;
      i += 1;
      while (i < text.size() && text[i] != '"' && text[i] != '\n') {
        // An escape is copied as written, backslash included, and its second character is never
        // tested as the closing quote. The text therefore holds \" and not a plain quote, as the
        // test below expects.
        if (text[i] == '\\' && i + 1 < text.size()) literal += text[i++];
        literal += text[i++];
      }
      out.push_back(std::move(literal));
      i += 1;
      continue;
    }
    i += 1;
  }
  return out;
}

// A literal that reads as a statement: it opens with an SQL verb and holds a word that only a
// statement would (a literal such as "Delete the set?" does not).
bool looks_like_sql(const std::string& literal) {
  // This pattern ignores case and demands a second word after the verb; verb_upper demands the
  // verb in capitals. Both must match: "Delete the set from the list?" passes the first and fails
  // the second, while "UPDATE" alone does the reverse. Both are static so that they are compiled
  // once, not for each literal.
  static const std::regex statement(
      R"(^\s*(SELECT|INSERT|UPDATE|DELETE|WITH|CREATE|DROP|ALTER|PRAGMA|REPLACE|BEGIN|COMMIT|SAVEPOINT|RELEASE|ROLLBACK|VACUUM|ATTACH|DETACH|ANALYZE)\b[\s\S]*\b(FROM|INTO|SET|TABLE|VALUES|WHERE|INDEX|TRANSACTION|SELECT|TO|key|foreign_keys|journal_mode|user_version|wal_checkpoint|busy_timeout|cipher\w*|table_info|quick_check|integrity_check|optimize)\b)",
      std::regex::icase);
  static const std::regex verb_upper(
      R"(^\s*(SELECT|INSERT|UPDATE|DELETE|WITH|CREATE|DROP|ALTER|PRAGMA|REPLACE|BEGIN|COMMIT|SAVEPOINT|RELEASE|ROLLBACK|VACUUM|ATTACH|DETACH|ANALYZE)\b)");
  return std::regex_search(literal, verb_upper) && std::regex_search(literal, statement);
}

TEST(LayoutTest, LooksLikeSqlTellsStatementsFromProse) {
  struct Case {
    const char* text;
    bool sql;
  };
  const Case cases[] = {
      {"SELECT valor FROM configuracion_local WHERE clave = ?1", true},
      {"  INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) VALUES (?1, ?2)", true},
      {"UPDATE sesion SET nombre = ?2 WHERE id = ?1", true},
      {"PRAGMA foreign_keys = ON", true},
      {"BEGIN IMMEDIATE TRANSACTION", true},
      {"Delete the set from the list?", false},
      {"Select a session first", false},
      {"UPDATE", false},
      {"selected", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_sql(c.text), c.sql) << c.text;
}

TEST(LayoutTest, StringLiteralsSkipCommentsAndReadRawStrings) {
  const std::string source =
      "// \"SELECT * FROM a WHERE b\"\n"
      "const char* a = \"one \\\"two\\\"\";\n"
      "/* \"three\" */ auto b = R\"sql(SELECT x FROM y WHERE z)sql\";\n"
      "char q = '\"'; auto c = \"four\";\n";
  const std::vector<std::string> expected = {"one \\\"two\\\"", "SELECT x FROM y WHERE z", "four"};
  EXPECT_EQ(string_literals(source), expected);
}

TEST(LayoutTest, SqlTextsLiveUnderDb) {
  const fs::path src = kSourceRoot / "src";
  std::vector<std::string> outside;
  size_t inside = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    const std::string relative = fs::relative(entry.path(), src).string();
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& literal : string_literals(text.str())) {
      if (!looks_like_sql(literal)) continue;
      // The slash belongs to the test: without it a sibling folder whose name merely begins with
      // db would count as inside.
      if (relative.starts_with("db/")) {
        ++inside;
      } else {
        // looks_like_sql has already found a verb, so a character that is not white space exists
        // and start is a valid position. The report shows at most 60 characters from there.
        const size_t start = literal.find_first_not_of(" \t\n");
        outside.push_back(relative + ": " + literal.substr(start, 60));
      }
    }
  }
  // The floor guards the check itself: if the scanner or the patterns stopped recognising
  // statements, the list of misplaced ones would be empty and the test would pass without having
  // looked at anything.
  EXPECT_GT(inside, 300u);
  EXPECT_TRUE(outside.empty()) << outside.size() << " SQL texts outside src/db/:" << joined_lines(outside);
}

}  // namespace
}  // namespace marvolt
