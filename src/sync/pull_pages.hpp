// How the pull asks the server for its rows, so that a device can always pull back what the
// commands let any device push: one request asks for every type's page at once, its reply bounded
// by SYNC_PULL_BODY_LIMIT; when that reply outgrows its bound, every type is asked for again on
// its own, one after another, each reply bounded by SYNC_PULL_BUCKET_BODY_LIMIT and handled before
// the next one is asked for, so that no more than one type's page is held at a time. A type whose
// page is too large even alone fails alone: it is logged with its name and counted, its watermark
// stays, the cycle's pull failure names it, and every other type arrives. The wire has no way to
// ask for fewer rows than the server's page.
#pragma once

#include <functional>
#include <string>

#include "core/error.hpp"
#include "http/client.hpp"
#include "sync/cycle_state.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

struct PullPages {
  // Each reply as it arrives: the one of every type, or one type's.
  std::function<Result<void>(const PullBatchResponse&)> reply;
  // A type whose page could not be read even alone: nothing of it arrived.
  std::function<void(const std::string& entity_type)> too_large;
};

// Sends the request (once more with a refreshed token after a 401, while the cycle has not
// refreshed) and hands on what comes. A request that fails otherwise is logged, counted once and
// kept as the cycle's pull failure, and ends the asking: the types not asked for yet keep their
// watermarks, and a server that stops answering costs the cycle one request's deadline (the
// client's 30 s) more, not one for each type. No connection of the pool is held while a request
// waits. Only what the handlers fail with is returned.
Result<void> fetch_pull_pages(CycleState& state, const http::PullBatchRequest& request, const PullPages& handle);

}  // namespace marvolt::sync
