#include "admin/query.hpp"

#include "admin/request.hpp"

namespace marvolt::admin {

std::string build_query_string(std::initializer_list<QueryPair> pairs) {
  std::string out;
  for (const QueryPair& pair : pairs) {
    if (!pair.value) continue;
    out += out.empty() ? '?' : '&';
    out += pair.key;
    out += '=';
    out += percent_encode(*pair.value);
  }
  return out;
}

}  // namespace marvolt::admin
