#include "core/json_tree.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace marvolt {

namespace {

using Members = json::object_t::Container;

Members& members_of(json& object) { return static_cast<Members&>(object.get_ref<json::object_t&>()); }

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
    if (objects_open_ == gathering_.size()) gathering_.emplace_back();
    ++objects_open_;
    return true;
  }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() {
    PendingMembers& gathered = innermost_members();
    Members& members = members_of(*open_.back());
    members.reserve(gathered.size());
    for (auto& [k, v] : gathered) members.emplace_back(std::move(k), std::move(v));
    gathered.clear();  // its room is kept for the next object opened at this depth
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
  using PendingMembers = std::vector<std::pair<std::string, json>>;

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

std::expected<json, std::string> parse_json(std::string_view text) {
  TreeBuilder builder;
  if (!json::sax_parse(text.begin(), text.end(), &builder)) return std::unexpected(std::move(builder.error()));
  return std::move(builder.root());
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
