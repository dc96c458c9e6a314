#include "sync/clock_keeping.hpp"

#include <atomic>

#include <fmt/format.h>

#include "core/server_clock.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"

namespace marvolt::sync {

namespace {

// The correction's generation this process last wrote (none at its start: a correction taken
// back from the store is already there).
std::atomic<uint64_t> kept_generation{0};

}  // namespace

Result<void> keep_server_clock(db::Connection& conn) {
  const uint64_t generation = server_clock::generation();
  if (generation == kept_generation.load(std::memory_order_acquire)) return {};
  const auto record = server_clock::record();
  if (!record) return {};
  MV_TRYV(db::set_config_value(conn, server_clock::SERVER_CLOCK_KEY, *record, utc_now_iso()));
  kept_generation.store(generation, std::memory_order_release);
  return {};
}

Result<bool> restore_server_clock(db::Connection& conn) {
  const auto kept = MV_TRY(db::get_config_value(conn, server_clock::SERVER_CLOCK_KEY));
  if (!kept) return false;
  if (!server_clock::restore(*kept))
    return fail(AppError::sync(fmt::format("the kept server time does not read: {}", bounded_quote(*kept, 256))));
  return true;
}

}  // namespace marvolt::sync
