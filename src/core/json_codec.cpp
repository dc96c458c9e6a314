#include "core/json_codec.hpp"

namespace marvolt::codec {

namespace {
// The innermost path open on this thread.
thread_local FailurePath* t_open_path = nullptr;
}  // namespace

FailurePath::FailurePath() : outer_(t_open_path) { t_open_path = this; }

FailurePath::~FailurePath() { t_open_path = outer_; }

std::string FailurePath::below(std::string_view root) const {
  std::string out(root);
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) out += *it;
  return out;
}

void note_failed_key(std::string_view key) {
  if (t_open_path) t_open_path->segments_.push_back(fmt::format(".{}", key));
}

void note_failed_index(size_t index) {
  if (t_open_path) t_open_path->segments_.push_back(fmt::format("[{}]", index));
}

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_float: {
      const double d = v.get<double>();
      // Whole floats keep their point, as in "floating point `1000.0`".
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16)
        return fmt::format("floating point `{:.1f}`", d);
      return fmt::format("floating point `{}`", d);
    }
    case json::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string unknown_variant(std::string_view got, const std::vector<std::string_view>& names) {
  std::string list;
  if (names.empty()) {
    list = "no variants";
  } else if (names.size() == 1) {
    list = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    list = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    list = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) list += ", ";
      list += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", got, list);
}

ReadResult<VariantName> variant_name(const json& v, std::string_view enum_name) {
  if (v.is_string()) return VariantName{&v.get_ref<const std::string&>(), nullptr};
  // Counted as parsed, so a name given twice is two keys and refused.
  if (v.is_object() && v.size() == 1) return VariantName{&v.begin().key(), &v.begin().value()};
  return mismatch(invalid_type(v, fmt::format("enum {}", enum_name)));
}

namespace detail {

bool find_member(const json& object, std::string_view key, const json*& found, std::string& error) {
  const auto& members = static_cast<const json::object_t::Container&>(object.get_ref<const json::object_t&>());
  const auto matches = [&](const auto& m) { return m.first == key; };
  const auto it = std::find_if(members.begin(), members.end(), matches);
  if (it == members.end()) {
    found = nullptr;
    return true;
  }
  if (std::any_of(std::next(it), members.end(), matches)) {
    note_failed_key(key);
    error = fmt::format("duplicate field `{}`", key);
    return false;
  }
  found = &it->second;
  return true;
}

bool missing_field(std::string_view key, std::string& error) {
  note_failed_key(key);
  error = fmt::format("missing field `{}`", key);
  return false;
}

bool failed_member(std::string_view key, std::string&& reason, std::string& error) {
  note_failed_key(key);
  error = std::move(reason);
  return false;
}

bool failed_element(size_t index, std::string&& reason, std::string& error) {
  note_failed_index(index);
  error = std::move(reason);
  return false;
}

bool short_record(size_t index, std::string_view record, size_t count, std::string& error) {
  error = fmt::format("invalid length {}, expected {} with {} element{}", index, record_expected(record), count,
                      count == 1 ? "" : "s");
  return false;
}

std::string long_record(size_t size) { return fmt::format("invalid length {}, expected fewer elements in array", size); }

std::string record_expected(std::string_view record) { return fmt::format("struct {}", record); }

void append_member(json& object, std::string_view key, json&& value) {
  auto& members = static_cast<json::object_t::Container&>(object.get_ref<json::object_t&>());
  members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(std::move(value)));
}

json object_with_room(size_t count) {
  json out = json::object();
  static_cast<json::object_t::Container&>(out.get_ref<json::object_t&>()).reserve(count);
  return out;
}

}  // namespace detail

}  // namespace marvolt::codec
