// A command timed against the bare SQL that does its work, in the same iteration, so that both
// see the same caches and the same load.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <expected>
#include <utility>

#include "core/json_codec.hpp"
#include "core/error.hpp"

namespace marvolt::bench {

// The command's time is the iteration time; "sql_ms" (or the counter named) and "ratio" report
// the floor beside it. `setup` runs untimed before each iteration.
template <class Setup, class Command, class Sql>
void paired_with_setup(benchmark::State& state, Setup&& setup, Command&& command, Sql&& sql,
                       const char* floor_counter = "sql_ms") {
  using Clock = std::chrono::steady_clock;
  double command_s = 0, sql_s = 0;
  for (auto _ : state) {
    setup();
    const auto t0 = Clock::now();
    command();
    const auto t1 = Clock::now();
    sql();
    const auto t2 = Clock::now();
    const double c = std::chrono::duration<double>(t1 - t0).count();
    command_s += c;
    sql_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(c);
  }
  state.counters[floor_counter] = sql_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = command_s / sql_s;
}

template <class Command, class Sql>
void paired(benchmark::State& state, Command&& command, Sql&& sql, const char* floor_counter = "sql_ms") {
  paired_with_setup(state, [] {}, std::forward<Command>(command), std::forward<Sql>(sql), floor_counter);
}

// Reports a failed step as the benchmark's error, so that the run goes on with the next one;
// true when it failed. The loop ends at its next turn.
// Any error type with a display() text will do.
template <class T, class E>
bool failed(benchmark::State& state, const std::expected<T, E>& r) {
  if (r) return false;
  if (!state.error_occurred()) state.SkipWithError(r.error().display().c_str());
  return true;
}

// The same for a result that is not what the benchmark's store must give; true when it is not.
inline bool failed_check(benchmark::State& state, bool ok, const char* what) {
  if (ok) return false;
  if (!state.error_occurred()) state.SkipWithError(what);
  return true;
}

// The size of a command's answer as the front end receives it, written as the dispatcher writes
// a reply (straight into its text, with no tree in between); a failed command is reported as
// the benchmark's error.
template <class T>
size_t answer_size(benchmark::State& state, Result<T> r) {
  if (failed(state, r)) return 0;
  return codec::to_text(*r, json::error_handler_t::replace).size();
}

}  // namespace marvolt::bench
