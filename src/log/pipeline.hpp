// The process-wide logging pipeline: the level filter, then the layers in a fixed order.
// For each event that passes the filter: the layer in the file slot (if any), the console,
// then the other layers (slow commands, error count) in installation order.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "log/filter.hpp"
#include "log/log.hpp"

namespace marvolt::log {

class Layer {
 public:
  virtual ~Layer() = default;
  virtual void on_event(const Event&, const SpanStack&) {}
  virtual void on_new_span(SpanData&) {}
  virtual void on_close(const SpanData&) {}
};

// Holds at most one layer (the daily log file); empty until the set-up hook fills it.
class LogFileSlot {
 public:
  void set(std::shared_ptr<Layer> layer);
  std::shared_ptr<Layer> get() const;

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<Layer> layer_;
};

// Writes human-readable lines: uptime, level, thread, spans with their fields, target,
// message and fields. Every line is redacted and written whole.
class ConsoleLayer : public Layer {
 public:
  ConsoleLayer(std::FILE* out, bool ansi, std::chrono::steady_clock::time_point zero);
  void on_event(const Event&, const SpanStack&) override;

  std::string format(const Event&, const SpanStack&) const;

 private:
  std::FILE* out_;
  bool ansi_;
  std::chrono::steady_clock::time_point zero_;
};

// Whether the console log on `fd` is coloured: never when NO_COLOR holds a non-empty value;
// always when CLICOLOR_FORCE holds one other than "0"; otherwise only when `fd` is a terminal,
// so a redirected log holds plain text.
bool console_colours_from_environment(int fd);

struct Pipeline {
  Filter filter;
  std::shared_ptr<LogFileSlot> file_slot;
  std::vector<std::shared_ptr<Layer>> layers;  // console first, then the others
};

// Installs the pipeline as the process-wide default, once. A second install fails with
// "failed to set global default subscriber".
Result<void> install(Pipeline pipeline);

// The fields of a record as console text: `a=1 b="x"`.
std::string format_fields(const Fields& fields);

}  // namespace marvolt::log
