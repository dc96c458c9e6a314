// Reading an outside service's JSON reply into a record; the failure is a network error holding
// the reader's text, which each client wraps in its own message.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/json_tree.hpp"
#include "http/transport.hpp"

namespace marvolt::external {

template <class T>
Result<T> read_json_reply(const http::Response& reply) {
  if (reply.body_error) return fail(AppError::network(reply.body_error->text));
  auto doc = parse_json(reply.body);
  if (!doc) return fail(AppError::network(std::move(doc).error()));
  auto record = codec::read<T>(*doc);
  if (!record) return fail(AppError::network(std::move(record).error()));
  return std::move(*record);
}

inline bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace marvolt::external
