/*
 * Runs an external analysis program on song files in background jobs and reports each outcome as
 * an event. A request takes a free permit and starts at once, or waits in a queue when none is
 * left. Each job runs the program, parses its output, emits the result, and then gives its permit
 * to the oldest waiting request or returns it. The permits and the queue sit in one state object
 * guarded by a mutex, which the jobs share with the queue object.
 */
#include "audio/essentia_queue.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/event_emitter.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::audio {

// Each job holds a shared pointer to this, so runs in progress and those still waiting go on after
// the EssentiaQueue itself is destroyed.
struct EssentiaQueue::State {
  std::shared_ptr<EventEmitter> app;
  std::optional<std::filesystem::path> program;
  std::chrono::milliseconds time_limit;
  std::mutex mutex;
  // Requests wait only while this is 0, because a finishing run raises it only when nobody waits.
  // The mutex guards both this and the waiting list.
  int free_permits = 2;
  std::deque<std::pair<std::string, std::filesystem::path>> waiting;
};

namespace {

// The program's document, or an audio error holding the text of the failed run.
Result<json> run_once(EssentiaQueue::State& s, const std::filesystem::path& path) {
  const std::string text = path.string();
  if (!is_valid_utf8(text)) return fail(AppError::audio("invalid path: not valid UTF-8"));
  std::filesystem::path program;
  if (s.program) {
    program = *s.program;
  } else {
    auto p = platform::program_beside_executable("essentia_analyze");
    if (!p) return fail(AppError::audio("sidecar not available: " + p.error().message()));
    program = *p;
  }
  auto out = platform::run_child(program, {"--input", text, "--output", "-"}, s.time_limit);
  if (!out) return fail(AppError::audio("sidecar invocation failed: " + out.error().message()));
  // Whole-number division: the default limit of 600000 ms reads as 600 s, and 1500 ms would read
  // as 1 s.
  if (out->timed_out)
    return fail(AppError::audio(fmt::format("analysis timed out after {} s", s.time_limit.count() / 1000)));
  if (out->exit_code != 0) {
    // The program's text is read line by line, each line with its newline; invalid bytes
    // become U+FFFD.
    if (!out->err.empty() && out->err.back() != '\n') out->err.push_back('\n');
    return fail(AppError::audio("analysis exited non-zero: " + to_valid_utf8(out->err)));
  }
  auto document = parse_json(out->out);
  if (!document) return fail(AppError::audio("failed to parse sidecar output: " + document.error()));
  // A key given twice keeps its last value, in the place of its first.
  collapse_duplicate_keys(*document, true);
  return std::move(*document);
}

// Declared ahead because finish_run and start_run call each other.
void start_run(std::shared_ptr<EssentiaQueue::State> s, std::string id, std::filesystem::path path);

void finish_run(const std::shared_ptr<EssentiaQueue::State>& s) {
  // Filled under the lock but started after it is released, so the mutex is not held while a job
  // is spawned.
  std::optional<std::pair<std::string, std::filesystem::path>> next;
  {
    std::lock_guard lock(s->mutex);
    if (s->waiting.empty()) {
      ++s->free_permits;
    } else {
      next = std::move(s->waiting.front());
      s->waiting.pop_front();
    }
  }
  // The permit passes straight to the oldest waiting run.
  if (next) start_run(s, std::move(next->first), std::move(next->second));
}

void start_run(std::shared_ptr<EssentiaQueue::State> s, std::string id, std::filesystem::path path) {
  // The program is waited for on the blocking pool, never on a runtime worker.
  runtime::Runtime::global().spawn_blocking([s, id = std::move(id), path = std::move(path)]() mutable {
    auto r = run_once(*s, path);
    // Without an emitter the result is dropped, but the permit is still passed on below.
    if (s->app) {
      json payload = json::object();
      payload["cancionId"] = id;
      if (r) {
        payload["essentiaData"] = std::move(*r);
        s->app->emit("essentia-analysis-complete", payload);
      } else {
        payload["error"] = r.error().message();
        s->app->emit("essentia-analysis-failed", payload);
      }
    }
    finish_run(s);
  });
}

}  // namespace

EssentiaQueue::EssentiaQueue(std::shared_ptr<EventEmitter> app, std::optional<std::filesystem::path> program,
                             std::chrono::milliseconds time_limit)
    : state_(std::make_shared<State>()) {
  state_->app = std::move(app);
  state_->program = std::move(program);
  state_->time_limit = time_limit;
}

void EssentiaQueue::enqueue(std::string cancion_id, std::filesystem::path path) {
  {
    std::lock_guard lock(state_->mutex);
    // With two runs active the count is 0 and a third request waits; when one run ends, the third
    // starts and the count stays 0.
    if (state_->free_permits == 0) {
      state_->waiting.emplace_back(std::move(cancion_id), std::move(path));
      return;
    }
    --state_->free_permits;
  }
  start_run(state_, std::move(cancion_id), std::move(path));
}

std::shared_ptr<EssentiaQueue> new_essentia_queue(std::shared_ptr<EventEmitter> app) {
  return std::make_shared<EssentiaQueue>(std::move(app));
}

void enqueue_essentia_analysis(EssentiaQueue& queue, std::string cancion_id, std::filesystem::path path) {
  queue.enqueue(std::move(cancion_id), std::move(path));
}

}  // namespace marvolt::audio
