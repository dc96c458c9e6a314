#include "db/queries/elenco_row.hpp"

#include <algorithm>
#include <vector>

#include "db/connection.hpp"

namespace marvolt::db {

json serialize_elenco_row(const ElencoRow& row) { return codec::write(row); }

json serialize_elenco_row_value(const ElencoRow& row) { return with_sorted_keys(codec::write(row)); }

json with_sorted_keys(const json& value) {
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(with_sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  keys.reserve(value.size());
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  // std::string compares its chars as unsigned bytes, which is the order the server expects.
  std::sort(keys.begin(), keys.end());
  json out = json::object();
  for (const auto& k : keys) out[k] = with_sorted_keys(value.at(k));
  return out;
}

}  // namespace marvolt::db
