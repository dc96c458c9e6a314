// A range-for keeps alive the one object its range expression makes, not what that object
// owns: in `for (x : *f())`, `for (x : f().items())` or `for (x : f()[i])` the loop walks a
// part of a temporary that dies before the body runs (C++23 extends its life only from GCC 15
// on). Such a loop reads freed memory as soon as something else drops the last owner, as the
// log's redaction did while a sign-in replaced the list of remembered secrets. The range is
// therefore a name, a member of one, or one call; a part of a call's result is named first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace marvolt {
namespace {

namespace fs = std::filesystem;

// The source with its comments and the insides of its literals blanked, line breaks kept, so
// that only code is left where it stood.
std::string code_only(const std::string& text) {
  std::string out = text;
  const auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    const bool after_word = i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
    if (text.compare(i, 2, "//") == 0) {
      const size_t end = std::min(text.find('\n', i), text.size());
      blank(i, end);
      i = end;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = std::min(text.find("*/", i + 2), text.size() - 2) + 2;
      blank(i, end);
      i = end;
    } else if (ch == 'R' && i + 1 < text.size() && text[i + 1] == '"' && !after_word) {
      const size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const size_t end = std::min(text.find(close, open), text.size());
      blank(i + 2, end + close.size() - 1);
      i = end + close.size();
    } else if (ch == '"' || (ch == '\'' && !after_word)) {  // 1'000 is a number, not a literal
      size_t end = i + 1;
      while (end < text.size() && text[end] != ch && text[end] != '\n') end += text[end] == '\\' ? 2 : 1;
      blank(i + 1, end);
      i = end + 1;
    } else {
      i += 1;
    }
  }
  return out;
}

struct RangeFor {
  size_t line;
  std::string range;  // the range expression, its white space folded
};

// The range expressions of the range-for statements of a source, with their lines.
std::vector<RangeFor> range_fors(const std::string& source) {
  const std::string code = code_only(source);
  static const std::regex for_open(R"(\bfor\s*\()");
  std::vector<RangeFor> out;
  size_t line = 1, counted = 0;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), for_open); it != std::sregex_iterator(); ++it) {
    const size_t head = static_cast<size_t>(it->position() + it->length());
    int depth = 0;
    size_t colon = std::string::npos, end = head;
    for (; end < code.size(); ++end) {
      const char ch = code[end];
      if (ch == '(' || ch == '[' || ch == '{') ++depth;
      else if ((ch == ')' || ch == ']' || ch == '}') && depth-- == 0) break;
      else if (depth == 0 && ch == ';') break;  // a classic for
      else if (depth == 0 && ch == ':' && colon == std::string::npos && code[end - 1] != ':' &&
               (end + 1 >= code.size() || code[end + 1] != ':'))
        colon = end;
    }
    if (end >= code.size() || code[end] != ')' || colon == std::string::npos) continue;
    std::string range;
    for (size_t k = colon + 1; k < end; ++k) {
      const bool space = std::isspace(static_cast<unsigned char>(code[k]));
      if (!space) range += code[k];
      else if (!range.empty() && range.back() != ' ') range += ' ';
    }
    while (!range.empty() && range.back() == ' ') range.pop_back();
    line += static_cast<size_t>(std::count(code.begin() + counted, code.begin() + it->position(), '\n'));
    counted = static_cast<size_t>(it->position());
    out.push_back({line, range});
  }
  return out;
}

// A range that reaches into what a call answers: the call's result is dereferenced, or a member,
// an element or the pointee of it is taken.
bool reaches_into_a_temporary(const std::string& range) {
  static const std::regex part_of_a_call(R"(\)\s*(\.|->|\[))");
  return std::regex_search(range, part_of_a_call) || (range.starts_with('*') && range.find('(') != std::string::npos);
}

TEST(RangeForTest, TheCheckFindsLoopsOverAPartOfATemporary) {
  struct Case {
    const char* source;
    bool flagged;
  };
  const Case cases[] = {
      {"for (const auto& s : *remembered_now()) use(s);", true},
      {"for (auto& e : LogCapture::instance().events()) {}", true},
      {"for (auto x : load().value()) {}", true},
      {"for (auto x : rows(db)[0]) {}", true},
      {"for (auto x : holder()->items) {}", true},
      {"for (const auto& [k, v] : *MV_TRY(read(c))) {}", true},
      {"for (auto x : items) {}", false},
      {"for (auto x : *items) {}", false},
      {"for (auto x : list_rows(c)) {}", false},
      {"for (auto x : a.b.c) {}", false},
      {"for (const std::pair<std::string, int>& x : std::vector<std::pair<std::string, int>>{{\"a\", 1}}) {}", false},
      {"for (auto x : cond ? a : b) {}", false},
      {"for (int i = 0; i < n(); ++i) {}", false},
      {"// for (auto x : *f()) {}\nfor (auto x : v) {}", false},
      {"auto s = \"for (auto x : *f())\"; auto r = R\"(for (x : f().y))\";", false},
  };
  for (const auto& c : cases) {
    bool flagged = false;
    for (const auto& r : range_fors(c.source)) flagged = flagged || reaches_into_a_temporary(r.range);
    EXPECT_EQ(flagged, c.flagged) << c.source;
  }
}

TEST(RangeForTest, NoLoopRunsOverAPartOfATemporary) {
  const fs::path root = fs::path(MARVOLT_SOURCE_DIR);
  std::vector<std::string> found;
  size_t loops = 0;
  for (const char* folder : {"src", "tests", "bench", "fuzz"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      for (const auto& r : range_fors(text.str())) {
        ++loops;
        if (reaches_into_a_temporary(r.range))
          found.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(r.line) + ": " + r.range);
      }
    }
  }
  EXPECT_GT(loops, 1000u);
  std::string listed;
  for (const auto& f : found) listed += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "name the object the loop walks:" << listed;
}

}  // namespace
}  // namespace marvolt
