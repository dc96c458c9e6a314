#include "log/file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/time.hpp"
#include "log/redact.hpp"

namespace marvolt::log {

namespace fs = std::filesystem;

std::string utc_date(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  const int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const CivilDate d = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

RollingFileWriter::RollingFileWriter(fs::path dir, std::string prefix) : dir_(std::move(dir)), prefix_(std::move(prefix)) {}

Result<std::shared_ptr<RollingFileWriter>> RollingFileWriter::open(fs::path dir, std::string prefix) {
  std::shared_ptr<RollingFileWriter> w(new RollingFileWriter(std::move(dir), std::move(prefix)));
  if (!w->open_for_today()) return fail(AppError::io("initializing rolling file appender failed"));
  try {
    w->worker_ = std::thread([raw = w.get()] {
      set_thread_name("log-writer");
      raw->run();
    });
  } catch (const std::system_error& e) {
    return fail(AppError::io(e.what()));
  }
  return w;
}

RollingFileWriter::~RollingFileWriter() {
  shutdown();
  if (file_) std::fclose(file_);
}

bool RollingFileWriter::open_for_today() {
  const std::string today = utc_date(std::chrono::system_clock::now());
  if (file_ && today == file_date_) return true;
  const fs::path path = dir_ / (prefix_ + "." + today);
  // The log is the user's alone, whatever the umask; a looser file left by an older version
  // is tightened.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    ::close(fd);
    return false;
  }
  if (file_) std::fclose(file_);
  file_ = f;
  file_date_ = today;
  return true;
}

void RollingFileWriter::write(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (queue_.size() >= kQueueCapacity) return;
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void RollingFileWriter::flush() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [&] { return (queue_.empty() && in_flight_ == 0) || !worker_.joinable(); });
}

void RollingFileWriter::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  drained_.notify_all();
}

void RollingFileWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty() && stopping_) break;
    std::deque<std::string> batch;
    batch.swap(queue_);
    in_flight_ = batch.size();
    lock.unlock();
    // A new file begins at UTC midnight; a file that cannot be opened keeps the old one.
    open_for_today();
    for (const auto& line : batch) std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    lock.lock();
    in_flight_ = 0;
    drained_.notify_all();
  }
}

namespace {

json fields_object(std::string_view message, const Fields& fields) {
  json out = json::object();
  if (!message.empty()) out["message"] = std::string(message);
  for (const auto& f : fields) {
    // A field named like the event text ("message") would replace it; it is kept beside it
    // as "field.message", so both reach the file.
    if (!message.empty() && f.name == "message") out["field.message"] = f.value;
    else out[f.name] = f.value;
  }
  return out;
}

json span_object(const SpanData& s) {
  json out = json::object();
  for (const auto& f : s.fields) out[f.name] = f.value;
  out["name"] = s.name;
  return out;
}

}  // namespace

std::string JsonFileLayer::format(const Event& e, const SpanStack& spans) {
  const auto since = e.time.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
  const std::string stamp = format_utc_iso(secs.count(), 0);  // "...T09:05:07.000Z"
  json line = json::object();
  line["timestamp"] = fmt::format("{}.{:06}Z", stamp.substr(0, 19), micros);
  line["level"] = level_name(e.level);
  line["fields"] = fields_object(e.message, e.fields);
  line["target"] = std::string(e.target);
  if (!spans.empty()) {
    line["span"] = span_object(*spans.back());
    json chain = json::array();
    for (const SpanData* s : spans) chain.push_back(span_object(*s));
    line["spans"] = std::move(chain);
  }
  return redacted_json_text(std::move(line)) + "\n";
}

void JsonFileLayer::on_event(const Event& e, const SpanStack& spans) { writer_->write(format(e, spans)); }

}  // namespace marvolt::log
