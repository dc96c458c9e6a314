// Structured logging: events and spans with a level, a target and named fields.
//
//   MV_INFO("marvolt_lib", "Marvolt starting up");
//   MV_WARN("diagnostic::sink", "log sweep failed", log::text("error", e.display()));
//   log::SpanGuard span(log::Level::Info, "marvolt_lib::commands::sesiones", "list_sesiones", {...});
//
// Nothing is formatted, and no layer runs, for an event or span that the level filter rejects.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace marvolt::log {

using json = nlohmann::ordered_json;

// From most to least verbose; a filter passes a record whose level is at or above its own.
enum class Level : uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

const char* level_name(Level l);  // "INFO"

// The most bytes of text a field (or an event's text) writes: a longer text is written as its
// first bytes, "…" and its length (redacted first), at any depth of a JSON value.
inline constexpr size_t FIELD_TEXT_LIMIT = 1024;

// One named field. A raw field is a text written as it is on the console (a display or
// debug form); any other value is written as JSON (strings quoted).
struct Field {
  std::string name;
  json value;
  bool raw = false;
};

template <class T>
Field kv(std::string name, T&& value) {
  return Field{std::move(name), json(std::forward<T>(value)), false};
}
inline Field text(std::string name, std::string value) { return Field{std::move(name), json(std::move(value)), true}; }

using Fields = std::vector<Field>;

// A span's data as the layers see it.
struct SpanData {
  uint64_t id = 0;
  Level level = Level::Info;
  std::string target;
  std::string name;
  Fields fields;
  // Stamped at creation by the slow-command layer on the spans it times.
  std::optional<std::chrono::steady_clock::time_point> timed_since;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  const Fields& fields;
  std::chrono::system_clock::time_point time;
};

// The spans entered on the calling thread, outermost first.
using SpanStack = std::vector<const SpanData*>;

// True when the installed filter lets a record of this level and target through. False
// before a pipeline is installed.
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});

// Creates a span, enters it on this thread, and exits and closes it at scope end. A span the
// filter rejects is never created.
class SpanGuard {
 public:
  SpanGuard(Level level, std::string_view target, std::string_view name, Fields fields = {});
  ~SpanGuard();
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;

  bool active() const { return data_ != nullptr; }

 private:
  std::unique_ptr<SpanData> data_;
};

// The name shown for the calling thread in console lines; threads the program starts name
// themselves.
void set_thread_name(std::string name);
const std::string& thread_name();

}  // namespace marvolt::log

#define MV_LOG(level, target, message, ...)                                          \
  do {                                                                               \
    if (::marvolt::log::enabled(level, target))                                      \
      ::marvolt::log::emit(level, target, message, ::marvolt::log::Fields{__VA_ARGS__}); \
  } while (0)

#define MV_TRACE(target, message, ...) MV_LOG(::marvolt::log::Level::Trace, target, message, __VA_ARGS__)
#define MV_DEBUG(target, message, ...) MV_LOG(::marvolt::log::Level::Debug, target, message, __VA_ARGS__)
#define MV_INFO(target, message, ...) MV_LOG(::marvolt::log::Level::Info, target, message, __VA_ARGS__)
#define MV_WARN(target, message, ...) MV_LOG(::marvolt::log::Level::Warn, target, message, __VA_ARGS__)
#define MV_ERROR(target, message, ...) MV_LOG(::marvolt::log::Level::Error, target, message, __VA_ARGS__)
