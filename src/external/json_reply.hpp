// Reading an outside service's JSON reply into a record; the failure is the reader's text,
// which each client wraps in its own message.
#pragma once

#include <expected>
#include <string>

#include "core/json_codec.hpp"
#include "core/json_tree.hpp"
#include "http/transport.hpp"

namespace marvolt::external {

template <class T>
std::expected<T, std::string> read_json_reply(const http::Response& reply) {
  if (reply.body_error) return std::unexpected(reply.body_error->text);
  auto doc = parse_json(reply.body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return codec::read<T>(*doc);
}

inline bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace marvolt::external
