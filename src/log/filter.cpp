/*
 * Turns directive text into a sorted list and answers whether a record passes. `parse` does the
 * costly work once: it splits, validates, removes duplicates and sorts longest target first. That
 * order lets `enabled` stop at the first prefix match.
 */
#include "log/filter.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/text.hpp"

namespace marvolt::log {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

}  // namespace

// The return value tells whether the text was understood, and `out` what it means: "off" returns
// true with `out` empty. On false `out` is left untouched.
bool parse_level(std::string_view text, std::optional<Level>& out) {
  const std::string l = lower_ascii(text);
  static constexpr std::pair<std::string_view, Level> kLevels[] = {
      {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info}, {"warn", Level::Warn}, {"error", Level::Error}};
  for (const auto& [name, level] : kLevels) {
    if (l == name) {
      out = level;
      return true;
    }
  }
  if (l == "off") {
    out.reset();
    return true;
  }
  return false;
}

std::optional<Filter> Filter::parse(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  Filter f;
  size_t start = 0;
  // With `<=`, an empty text or a trailing comma yields one last empty piece, which is skipped;
  // `start` then passes the end.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = trim_ascii(text.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;

    Directive d;
    // Spaces are trimmed around a piece but not around its "=", so "pool = warn" fails as a target
    // and rejects the whole text. Without "=", a level name is tried before a target, so "info" is
    // never taken as a target.
    if (const size_t eq = piece.find('='); eq != std::string_view::npos) {
      const std::string_view target = piece.substr(0, eq);
      if (!valid_target(target) || !parse_level(piece.substr(eq + 1), d.level)) return std::nullopt;
      d.target = std::string(target);
    } else if (parse_level(piece, d.level)) {
    } else if (valid_target(piece)) {
      d.target = std::string(piece);
      d.level = Level::Trace;
    } else {
      return std::nullopt;
    }
    f.directives_.push_back(std::move(d));
  }
  // Longest target first; among equals, a later directive replaces an earlier one.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  std::vector<Directive> unique;
  // Walking backwards meets the latest of equal targets first: "pool=warn,pool=debug" keeps debug.
  // This leaves the shortest targets in front, hence the second sort.
  for (auto it = f.directives_.rbegin(); it != f.directives_.rend(); ++it) {
    const bool seen = std::any_of(unique.begin(), unique.end(), [&](const Directive& u) { return u.target == it->target; });
    if (!seen) unique.push_back(*it);
  }
  std::stable_sort(unique.begin(), unique.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  f.directives_ = std::move(unique);
  for (const auto& d : f.directives_)
    if (d.level && (!f.max_level_ || *d.level < *f.max_level_)) f.max_level_ = d.level;
  return f;
}

// The optional is dereferenced unchecked, so the built-in text must always parse.
Filter Filter::defaults() { return *parse(DEFAULT_LOG_DIRECTIVES); }

Filter Filter::from_environment() {
  if (const char* v = std::getenv(LOG_FILTER_VARIABLE)) {
    // A variable that is set but empty parses and silences everything; only a text that fails to
    // parse falls through to the defaults.
    if (auto f = parse(v)) return *f;
  }
  return defaults();
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // The first match decides even when it rejects: under "info,pool=warn" an info record of
    // "pool::x" stops at the pool directive. A bare level has an empty target, which matches
    // everything and sorts last.
    if (target.substr(0, d.target.size()) == d.target) return d.level && level >= *d.level;
  }
  return false;
}

}  // namespace marvolt::log
