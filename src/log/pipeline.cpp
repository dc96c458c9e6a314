/*
 * Carries events and spans from the calling thread to the installed layers. `install` publishes a
 * single pipeline through an atomic pointer; `emit` and `SpanGuard` load it, apply its filter,
 * bound the field texts and call the layer in the file slot, then the fixed layers. Layers run on
 * the thread that logs, and each thread has its own stack of open spans, which gives an event its
 * context. Before installation, records are dropped.
 */
#include "log/pipeline.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "log/redact.hpp"

namespace marvolt::log {

namespace {

// Set once and never freed: spans and events may be recorded until the very end of the process.
std::atomic<Pipeline*> g_pipeline{nullptr};
// Only uniqueness matters here, so relaxed increments are enough.
std::atomic<uint64_t> g_next_span_id{1};

// Borrowed pointers to data owned by the `SpanGuard` objects of this thread. A guard must be
// destroyed on the thread that created it, since its destructor looks only in that thread's stack.
thread_local SpanStack t_spans;
thread_local std::string t_thread_name;
thread_local bool t_thread_named = false;

// Shared by all console layers, so that lines from different threads do not mix.
std::mutex g_console_mutex;

const char* level_colour(Level l) {
  switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

// Outside text (an address a page asked for, a server's reply, a command's argument) reaches a
// line only as a bounded prefix with its length, however long it is. Secrets are redacted
// before the cut, so that no cut leaves a secret the redactor would no longer know.
void bound_value(json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // The replacement is built in full before the assignment, because `s` refers to the text
    // inside `v`.
    if (s.size() > FIELD_TEXT_LIMIT) v = bounded_quote(redact_secrets(s), FIELD_TEXT_LIMIT);
  } else if (v.is_structured()) {
    // Visits the values of arrays and objects; object keys are not shortened.
    for (auto& item : v) bound_value(item);
  }
}

void bound_fields(Fields& fields) {
  for (auto& f : fields) bound_value(f.value);
}

std::string field_value_text(const Field& f) {
  if (f.raw && f.value.is_string()) return f.value.get<std::string>();
  if (f.value.is_string()) return debug_quote(f.value.get_ref<const std::string&>());
  // Invalid UTF-8 is replaced, where the default handler would throw and lose the record.
  return f.value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

const char* level_name(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void set_thread_name(std::string name) {
  t_thread_name = std::move(name);
  // A separate flag, so that a thread given an empty name is not shown as "<unnamed>".
  t_thread_named = true;
}

const std::string& thread_name() {
  static const std::string kUnnamed = "<unnamed>";
  return t_thread_named ? t_thread_name : kUnnamed;
}

// ---- slot ----------------------------------------------------------------------------------

void LogFileSlot::set(std::shared_ptr<Layer> layer) {
  std::unique_lock lock(mutex_);
  layer_ = std::move(layer);
}

std::shared_ptr<Layer> LogFileSlot::get() const {
  std::shared_lock lock(mutex_);
  // Hands out a shared copy, so a layer replaced during an event lives until that event is done
  // with it.
  return layer_;
}

// ---- console -------------------------------------------------------------------------------

bool console_colours_from_environment(int fd) {
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  // NO_COLOR wins over CLICOLOR_FORCE. A variable set to an empty text counts as unset, and
  // CLICOLOR_FORCE=0 leaves the choice to the terminal check.
  if (set("NO_COLOR")) return false;
  if (set("CLICOLOR_FORCE") && std::string_view(std::getenv("CLICOLOR_FORCE")) != "0") return true;
  return ::isatty(fd) == 1;
}

ConsoleLayer::ConsoleLayer(std::FILE* out, bool ansi, std::chrono::steady_clock::time_point zero)
    : out_(out), ansi_(ansi), zero_(zero) {}

std::string format_fields(const Fields& fields) {
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out.push_back(' ');
    out += f.name;
    out.push_back('=');
    out += field_value_text(f);
  }
  return out;
}

std::string ConsoleLayer::format(const Event& e, const SpanStack& spans) const {
  auto up = std::chrono::steady_clock::now() - zero_;
  // A zero point that lies in the future counts as no time elapsed, which keeps minus signs out of
  // the stamp.
  if (up.count() < 0) up = {};
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(up);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(up - secs);

  // The nanoseconds are zero-padded to nine digits so that they read as a fraction: 12 s and
  // 345000 ns print as "  12.000345000s ".
  std::string line = fmt::format("{:>4}.{:09}s ", secs.count(), nanos.count());
  if (ansi_) line += level_colour(e.level);
  line += fmt::format("{:>5}", level_name(e.level));
  if (ansi_) line += "\x1b[0m";
  line.push_back(' ');
  line += thread_name();
  line.push_back(' ');
  // Spans run outermost first, giving for example "outer:inner{id=3}: target: message".
  for (const SpanData* s : spans) {
    line += s->name;
    if (!s->fields.empty()) {
      line.push_back('{');
      line += format_fields(s->fields);
      line.push_back('}');
    }
    line.push_back(':');
  }
  if (!spans.empty()) line.push_back(' ');
  line += e.target;
  line += ": ";
  line += e.message;
  if (!e.fields.empty()) {
    line.push_back(' ');
    line += format_fields(e.fields);
  }
  line.push_back('\n');
  return line;
}

void ConsoleLayer::on_event(const Event& e, const SpanStack& spans) {
  // `bound_value` redacts only the texts it cuts, so the finished line is redacted as a whole
  // here. This happens before the lock, which then covers just the write.
  const std::string line = log::redact_secrets(format(e, spans));
  std::lock_guard lock(g_console_mutex);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

// ---- the installed pipeline ----------------------------------------------------------------

Result<void> install(Pipeline pipeline) {
  auto* p = new Pipeline(std::move(pipeline));
  Pipeline* expected = nullptr;
  // Only the first installation succeeds. The exchange also publishes the pipeline's contents to
  // the acquiring loads elsewhere, so it must be complete by this point.
  if (!g_pipeline.compare_exchange_strong(expected, p)) {
    delete p;
    return fail(AppError::io("failed to set global default subscriber"));
  }
  return {};
}

bool enabled(Level level, std::string_view target) {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  return p != nullptr && p->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (p == nullptr || !p->filter.enabled(level, target)) return;
  bound_fields(fields);
  // Declared outside the `if` because `message` becomes a view of it and must stay valid while the
  // layers run.
  std::string long_message;
  if (message.size() > FIELD_TEXT_LIMIT) {
    long_message = bounded_quote(redact_secrets(message), FIELD_TEXT_LIMIT);
    message = long_message;
  }
  // The event only borrows its texts and fields, so a layer that needs them after `on_event` must
  // copy them.
  const Event e{level, target, message, fields, std::chrono::system_clock::now()};
  try {
    if (auto file = p->file_slot ? p->file_slot->get() : nullptr) file->on_event(e, t_spans);
    for (const auto& layer : p->layers) layer->on_event(e, t_spans);
  } catch (...) {
    // A record that cannot be formatted or written is dropped; logging never fails the caller.
  }
}

SpanGuard::SpanGuard(Level level, std::string_view target, std::string_view name, Fields fields) {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  // A rejected span leaves `data_` null, which makes `active()` false and the destructor do
  // nothing.
  if (p == nullptr || !p->filter.enabled(level, target)) return;
  data_ = std::make_unique<SpanData>();
  data_->id = g_next_span_id.fetch_add(1, std::memory_order_relaxed);
  data_->level = level;
  data_->target = std::string(target);
  data_->name = std::string(name);
  data_->fields = std::move(fields);
  bound_fields(data_->fields);
  if (auto file = p->file_slot ? p->file_slot->get() : nullptr) file->on_new_span(*data_);
  for (const auto& layer : p->layers) layer->on_new_span(*data_);
  // Pushed last: if a layer throws above, the data is freed with no pointer to it left on the
  // stack.
  t_spans.push_back(data_.get());
}

SpanGuard::~SpanGuard() {
  if (!data_) return;
  // Nested guards close in reverse order and find their span on top; a guard that outlives a later
  // one is removed from the middle.
  if (!t_spans.empty() && t_spans.back() == data_.get()) {
    t_spans.pop_back();
  } else {
    std::erase(t_spans, data_.get());
  }
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (p == nullptr) return;
  // The slot is read afresh, so a file layer set while the span was open sees its close without
  // having seen its creation.
  if (auto file = p->file_slot ? p->file_slot->get() : nullptr) file->on_close(*data_);
  for (const auto& layer : p->layers) layer->on_close(*data_);
}

}  // namespace marvolt::log
