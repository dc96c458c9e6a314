// The queue of the external analysis program "essentia_analyze": each run analyses one
// song's local file in the background, at most two at a time in the whole process, served in
// the order they were asked for, and hands the program's JSON document to the front end in
// "essentia-analysis-complete" (or the reason in "essentia-analysis-failed").
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace marvolt {
class EventEmitter;
}

namespace marvolt::audio {

// A run that has not ended after this long is killed and reported as failed.
inline constexpr std::chrono::minutes kEssentiaTimeLimit{10};

class EssentiaQueue {
 public:
  static constexpr const char* kStateName = "essentia";

  // `program` replaces the program beside the executable (tests use stand-ins).
  EssentiaQueue(std::shared_ptr<EventEmitter> app, std::optional<std::filesystem::path> program = std::nullopt,
                std::chrono::milliseconds time_limit = kEssentiaTimeLimit);

  // Starts one run in the background and returns at once.
  void enqueue(std::string cancion_id, std::filesystem::path path);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

std::shared_ptr<EssentiaQueue> new_essentia_queue(std::shared_ptr<EventEmitter> app);

void enqueue_essentia_analysis(EssentiaQueue& queue, std::string cancion_id, std::filesystem::path path);

}  // namespace marvolt::audio
