// How the group and student commands write: for the signed-in user, on one pooled connection,
// inside one transaction, so that a row and its outbox record are kept together or not at all.
// The events the writes report ("sync-queue-changed") go out only once the transaction has
// committed, so that whoever reacts to them finds the change.
#pragma once

#include <string>
#include <vector>

#include "commands/acting_user.hpp"
#include "db/pool.hpp"

namespace marvolt::commands {

template <class F>
auto write_for_user(db::DbPool& pool, F&& body) -> decltype(body(std::declval<db::Connection&>(), std::string())) {
  const std::string me = MV_TRY(require_signed_in_user());
  auto conn = MV_TRY(pool.get());
  const EventSink sink = conn->event_sink();
  std::vector<std::string> held;
  conn->set_event_sink([&held](std::string_view event) {
    for (const auto& e : held)
      if (e == event) return;
    held.emplace_back(event);
  });
  auto r = db::in_transaction(*conn, [&] { return body(*conn, me); });
  conn->set_event_sink(sink);
  if (r && sink)
    for (const auto& e : held) sink(e);
  return r;
}

}  // namespace marvolt::commands
