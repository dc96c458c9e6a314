// The daily log file: "marvolt.log.YYYY-MM-DD" (UTC date, mode 0600), one JSON object per
// line, written by a background worker behind a bounded queue so that logging never waits on
// the disk.
//
// The folder stays within a bound whatever is logged: a day's file that reaches its own bound
// is set aside under the next free number ("marvolt.log.YYYY-MM-DD.1", ".2", …) and a new one
// begins, and the oldest files of the folder go while all of them together pass the folder's
// bound. The newest lines are always kept.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "log/pipeline.hpp"

namespace marvolt::log {

struct LogFileBounds {
  uint64_t file_bytes = uint64_t{16} << 20;
  uint64_t folder_bytes = uint64_t{96} << 20;
};

class RollingFileWriter {
 public:
  static constexpr size_t kQueueCapacity = 128000;

  // Opens today's file; fails with "initializing rolling file appender failed".
  static Result<std::shared_ptr<RollingFileWriter>> open(std::filesystem::path dir, std::string prefix,
                                                         LogFileBounds bounds = {});
  ~RollingFileWriter();

  // Queues one line; drops it when the queue is full.
  void write(std::string line);
  // Waits until every queued line is on disk.
  void flush();
  // Flushes and stops the worker. Idempotent.
  void shutdown();

 private:
  RollingFileWriter(std::filesystem::path dir, std::string prefix, LogFileBounds bounds);
  bool open_for_today();
  bool open_file(const std::string& date);
  void roll_over();
  void keep_folder_within_bound();
  std::filesystem::path today_path() const;
  void run();

  std::filesystem::path dir_;
  std::string prefix_;
  LogFileBounds bounds_;
  std::FILE* file_ = nullptr;
  std::string file_date_;
  uint64_t file_bytes_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::string> queue_;
  size_t in_flight_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

// Owns the writer for the life of the application; releasing it writes out what is queued.
class LogWriterGuard {
 public:
  explicit LogWriterGuard(std::shared_ptr<RollingFileWriter> w) : writer_(std::move(w)) {}
  ~LogWriterGuard() { writer_->shutdown(); }
  RollingFileWriter& writer() { return *writer_; }

 private:
  std::shared_ptr<RollingFileWriter> writer_;
};

// Turns each event into a JSON line: timestamp, level, fields (message first), target, and
// the innermost span and the span chain when inside spans. Every line is redacted value by
// value (redacted_json_text), so that it stays one JSON object whatever its texts hold.
class JsonFileLayer : public Layer {
 public:
  explicit JsonFileLayer(std::shared_ptr<RollingFileWriter> w) : writer_(std::move(w)) {}
  void on_event(const Event&, const SpanStack&) override;
  static std::string format(const Event&, const SpanStack&);

 private:
  std::shared_ptr<RollingFileWriter> writer_;
};

// The UTC date of a time point as YYYY-MM-DD.
std::string utc_date(std::chrono::system_clock::time_point t);

}  // namespace marvolt::log
