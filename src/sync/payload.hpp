// Outbox payloads list the keys of every object in ascending byte order, whatever order the
// record was built in, so that the server and the merge of waiting rows see one stable text.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_tree.hpp"

namespace marvolt::sync {

// The value with the keys of all its objects, nested ones included, sorted by byte order.
inline json sorted_payload(const json& v) { return sorted_keys(v); }

// The payload of a soft deletion: {"eliminado": true, "eliminado_at": time}.
inline json deletion_payload(std::string_view eliminado_at) {
  json p = json::object();
  p["eliminado"] = true;
  p["eliminado_at"] = eliminado_at;
  return p;
}

// A link row as recorded: its two key columns.
inline json link_payload(std::string_view k1, std::string_view v1, std::string_view k2, std::string_view v2) {
  json p = json::object();
  p[std::string(k1)] = v1;
  p[std::string(k2)] = v2;
  return sorted_payload(p);
}

// A deleted link row: its two key columns with the deletion.
inline json link_deletion_payload(std::string_view k1, std::string_view v1, std::string_view k2,
                                  std::string_view v2, std::string_view eliminado_at) {
  json p = deletion_payload(eliminado_at);
  p[std::string(k1)] = v1;
  p[std::string(k2)] = v2;
  return sorted_payload(p);
}

}  // namespace marvolt::sync
