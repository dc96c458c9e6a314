#include "core/json_tree.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

namespace marvolt {

namespace {

using Members = json::object_t::Container;

Members& members_of(json& object) { return static_cast<Members&>(object.get_ref<json::object_t&>()); }

// The members of an object still open, gathered apart from it (see TreeBuilder).
using PendingMembers = std::vector<std::pair<std::string, json>>;

// Moves the members gathered for the object into it, sized once; the list keeps its room for
// the next object opened at its depth.
void move_members(PendingMembers& gathered, json& object) {
  Members& members = members_of(object);
  members.reserve(gathered.size());
  for (auto& [k, v] : gathered) members.emplace_back(std::move(k), std::move(v));
  gathered.clear();
}

// The depth of a container just opened among those of its kind still open, with a list made
// for its items when none of that depth exists yet.
template <class Lists>
size_t open_level(Lists& lists, size_t& open) {
  const size_t level = open++;
  if (level == lists.size()) lists.emplace_back();
  return level;
}

// Builds the value on a stack of open containers, as the parser reports it. An object's members
// gather in a list of their own while it is open and move into it when it closes: the object's
// own list keeps its keys const, so each time it grew it would copy every member it held, whole
// subtrees included. A key's member is appended as it comes, so a repeated key stays visible.
// The pointers on the stack stay valid because a list only grows while its container is the
// innermost one open (the list of lists may grow meanwhile: a list moved keeps its elements in
// place). There is one list per depth, used again by every object opened at that depth, so the
// members of a reply's many objects gather without a new list each.
class TreeBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& s) { return put(std::move(s)); }
  bool binary(binary_t& b) { return put(json::binary(std::move(b))); }
  bool start_object(std::size_t) {
    if (!open(json::object())) return false;
    open_level(gathering_, objects_open_);
    return true;
  }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() {
    move_members(innermost_members(), *open_.back());
    --objects_open_;
    return close();
  }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    PendingMembers& gathered = innermost_members();
    gathered.emplace_back(std::move(k), nullptr);
    member_ = &gathered.back().second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    error_ = e.what();
    return false;
  }

  json& root() { return root_; }
  std::string& error() { return error_; }

 private:
  PendingMembers& innermost_members() { return gathering_[objects_open_ - 1]; }

  json* place(json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      auto& items = container.get_ref<json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(json&& v) {
    if (open_.size() >= kMaxJsonDepth) {
      error_ = fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth);
      return false;
    }
    open_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> open_;
  // One list per depth of open objects, the innermost at objects_open_ - 1; the lists deeper
  // than that are empty, kept with their room for the objects still to come.
  std::vector<PendingMembers> gathering_;
  size_t objects_open_ = 0;
  json* member_ = nullptr;
  std::string error_;
};

// Reads strict JSON straight into the value, by recursive descent bounded by kMaxJsonDepth. It
// handles what the library reads into the same value and gives up on anything else: every
// fault, nesting too deep, a byte order mark, a number std::from_chars does not read as the
// library does (integers out of range, which the library reads as floats, and floats out of
// range). A key's member is appended as it comes, so a repeated key stays visible. As in
// TreeBuilder, the members of an open object (and the items of an open array) gather in a list
// kept for each depth, and move into the value, sized once, when it closes.
class DirectReader {
 public:
  explicit DirectReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool read(json& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool at_digit() const { return p_ != end_ && digit(*p_); }
  void skip_digits() {
    while (at_digit()) ++p_;
  }
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // `depth` counts the arrays and objects open around the value.
  bool value(json& out, size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return literal("true", json(true), out);
      case 'f': return literal("false", json(false), out);
      case 'n': return literal("null", json(nullptr), out);
      default: return number(out);
    }
  }

  bool literal(std::string_view word, json&& v, json& out) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    out = std::move(v);
    return true;
  }

  // The items of a list whose opening bracket and first blank space are read: each read by
  // `one`, separated by commas, up to the `close` bracket, which is read too.
  template <class ReadOne>
  bool until_closed(char close, ReadOne&& one) {
    for (;;) {
      if (!one()) return false;
      skip_space();
      if (!at(',')) break;
      ++p_;
      skip_space();
    }
    if (!at(close)) return false;
    ++p_;
    return true;
  }

  // Past an opening bracket and the space after it: true when `close` follows at once, which
  // is then read too.
  bool closes_at_once(char close) {
    ++p_;
    skip_space();
    if (!at(close)) return false;
    ++p_;
    return true;
  }

  bool object(json& out, size_t depth) {
    if (depth >= kMaxJsonDepth) return false;
    out = json::object();
    if (closes_at_once('}')) return true;
    const size_t level = open_level(members_, objects_open_);
    const bool closed = until_closed('}', [&] {
      std::string key;
      if (!at('"') || !string(key)) return false;
      skip_space();
      if (!at(':')) return false;
      ++p_;
      skip_space();
      json v;
      if (!value(v, depth + 1)) return false;
      // Indexed anew: the nested value may have added a list of its own depth.
      members_[level].emplace_back(std::move(key), std::move(v));
      return true;
    });
    if (!closed) return false;
    move_members(members_[level], out);
    --objects_open_;
    return true;
  }

  bool array(json& out, size_t depth) {
    if (depth >= kMaxJsonDepth) return false;
    out = json::array();
    if (closes_at_once(']')) return true;
    const size_t level = open_level(items_, arrays_open_);
    const bool closed = until_closed(']', [&] {
      json v;
      if (!value(v, depth + 1)) return false;
      items_[level].push_back(std::move(v));
      return true;
    });
    if (!closed) return false;
    auto& gathered = items_[level];
    auto& items = out.get_ref<json::array_t&>();
    items.reserve(gathered.size());
    for (auto& v : gathered) items.push_back(std::move(v));
    gathered.clear();
    --arrays_open_;
    return true;
  }

  // At the opening quote. Plain runs are copied whole; escapes are decoded, and every byte past
  // ASCII must belong to a well-formed UTF-8 sequence, as the library requires.
  bool string(std::string& out) {
    ++p_;
    const char* run = p_;
    for (;;) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c == '\\') {
        out.append(run, p_);
        if (!escape(out)) return false;
        run = p_;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++p_;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
  }

  bool hex4(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      v <<= 4;
      if (digit(c)) v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // At the backslash.
  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a second half without its first
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    uint8_t bytes[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(cp));
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    return true;
  }

  // At a lead byte past ASCII: one well-formed sequence (no overlong form, no surrogate, nothing
  // past U+10FFFF), as the library requires.
  bool utf8_sequence() {
    UChar32 c = 0;
    int32_t length = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(p_), length, static_cast<int32_t>(std::min<ptrdiff_t>(end_ - p_, 4)), c);
    if (c < 0) return false;
    p_ += length;
    return true;
  }

  // The grammar of a JSON number; the library reads one without fraction or exponent as an
  // unsigned integer, or a signed one when it has a minus, and everything else as a double.
  bool number(json& out) {
    const char* start = p_;
    if (at('-')) ++p_;
    if (at('0')) {
      ++p_;
    } else if (at_digit()) {
      skip_digits();
    } else {
      return false;
    }
    bool integral = true;
    if (at('.')) {
      integral = false;
      ++p_;
      if (!at_digit()) return false;
      skip_digits();
    }
    if (at('e') || at('E')) {
      integral = false;
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (!at_digit()) return false;
      skip_digits();
    }
    if (integral && *start == '-') return read_number<json::number_integer_t>(start, out);
    if (integral) return read_number<json::number_unsigned_t>(start, out);
    return read_number<json::number_float_t>(start, out);
  }

  template <typename Number>
  bool read_number(const char* start, json& out) {
    Number n{};
    const auto [end, fault] = std::from_chars(start, p_, n);
    if (fault != std::errc{} || end != p_) return false;
    if constexpr (std::is_floating_point_v<Number>)
      if (!std::isfinite(n)) return false;
    out = n;
    return true;
  }

  const char* p_;
  const char* end_;
  std::vector<PendingMembers> members_;
  std::vector<std::vector<json>> items_;
  size_t objects_open_ = 0;
  size_t arrays_open_ = 0;
};

// Small objects are compared pairwise, larger ones through a map of the keys seen.
bool has_duplicate_key(const Members& members) {
  if (members.size() < 2) return false;
  if (members.size() <= 16) {
    for (size_t i = 1; i < members.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (members[i].first == members[j].first) return true;
    return false;
  }
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(members.size());
  for (const auto& m : members)
    if (!seen.emplace(m.first, 0).second) return true;
  return false;
}

void collapse_object(json& object) {
  Members& members = members_of(object);
  if (!has_duplicate_key(members)) return;
  Members kept;
  kept.reserve(members.size());
  std::unordered_map<std::string_view, size_t> at;
  for (auto& m : members) {
    auto [it, fresh] = at.emplace(m.first, kept.size());
    if (fresh)
      kept.emplace_back(m.first, std::move(m.second));
    else
      kept[it->second].second = std::move(m.second);
  }
  members = std::move(kept);
}

}  // namespace

std::optional<json> read_json_directly(std::string_view text) {
  json value;
  if (!DirectReader(text).read(value)) return std::nullopt;
  return value;
}

std::expected<json, std::string> read_json_through_library(std::string_view text) {
  TreeBuilder builder;
  if (!json::sax_parse(text.begin(), text.end(), &builder)) return std::unexpected(std::move(builder.error()));
  return std::move(builder.root());
}

std::expected<json, std::string> parse_json(std::string_view text) {
  if (auto value = read_json_directly(text)) return std::move(*value);
  return read_json_through_library(text);
}

void collapse_duplicate_keys(json& value, bool deep) {
  if (value.is_object()) {
    collapse_object(value);
    if (deep)
      for (auto& [k, v] : value.items()) collapse_duplicate_keys(v, true);
  } else if (deep && value.is_array()) {
    for (auto& v : value) collapse_duplicate_keys(v, true);
  }
}

json sorted_keys(const json& value) {
  if (value.is_array()) {
    json out = json::array();
    auto& items = out.get_ref<json::array_t&>();
    items.reserve(value.size());
    for (const auto& v : value) items.push_back(sorted_keys(v));
    return out;
  }
  if (!value.is_object()) return value;
  const Members& source = static_cast<const Members&>(value.get_ref<const json::object_t&>());
  std::vector<const Members::value_type*> order;
  order.reserve(source.size());
  for (const auto& m : source) order.push_back(&m);
  // std::string compares its chars as unsigned bytes, which is the order the server expects.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  json out = json::object();
  Members& members = members_of(out);
  members.reserve(order.size());
  for (const auto* m : order) members.emplace_back(m->first, sorted_keys(m->second));
  return out;
}

void collapse_and_sort_keys(json& value) {
  if (value.is_array()) {
    for (auto& v : value) collapse_and_sort_keys(v);
    return;
  }
  if (!value.is_object()) return;
  Members& members = members_of(value);
  for (auto& m : members) collapse_and_sort_keys(m.second);
  bool ascending = true;  // strictly: no key given twice either
  for (size_t i = 1; i < members.size() && ascending; ++i) ascending = members[i - 1].first < members[i].first;
  if (ascending) return;
  std::vector<size_t> order(members.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable: the members of a key given twice stay in text order, and the last one's value is kept.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return members[a].first < members[b].first; });
  // The keys are const in place: the values move to a new list in key order.
  Members sorted;
  sorted.reserve(members.size());
  for (const size_t i : order) {
    if (!sorted.empty() && sorted.back().first == members[i].first)
      sorted.back().second = std::move(members[i].second);
    else
      sorted.emplace_back(members[i].first, std::move(members[i].second));
  }
  members.swap(sorted);
}

}  // namespace marvolt
