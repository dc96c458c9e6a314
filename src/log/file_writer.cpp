#include "log/file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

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

RollingFileWriter::RollingFileWriter(fs::path dir, std::string prefix, LogFileBounds bounds)
    : dir_(std::move(dir)), prefix_(std::move(prefix)), bounds_(bounds) {}

Result<std::shared_ptr<RollingFileWriter>> RollingFileWriter::open(fs::path dir, std::string prefix,
                                                                   LogFileBounds bounds) {
  std::shared_ptr<RollingFileWriter> w(new RollingFileWriter(std::move(dir), std::move(prefix), bounds));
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

fs::path RollingFileWriter::today_path() const { return dir_ / (prefix_ + "." + file_date_); }

bool RollingFileWriter::open_for_today() {
  const std::string today = utc_date(std::chrono::system_clock::now());
  if (file_ && today == file_date_) return true;
  if (!open_file(today)) return false;
  keep_folder_within_bound();
  return true;
}

bool RollingFileWriter::open_file(const std::string& date) {
  const fs::path path = dir_ / (prefix_ + "." + date);
  // The log is the user's alone, whatever the umask; a looser file left by an older version
  // is tightened.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (known && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    ::close(fd);
    return false;
  }
  if (file_) std::fclose(file_);
  file_ = f;
  file_date_ = date;
  file_bytes_ = known ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

// Today's file has reached its bound: it is kept under the next free number and a new one
// begins. A file that cannot be renamed goes on growing rather than losing lines; the folder's
// bound still holds, since its oldest files go first.
void RollingFileWriter::roll_over() {
  std::fflush(file_);
  const fs::path current = today_path();
  bool renamed = false;
  for (int n = 1; n < 10000; ++n) {
    const fs::path kept = current.string() + "." + std::to_string(n);
    std::error_code ec;
    if (fs::symlink_status(kept, ec).type() != fs::file_type::not_found) continue;
    fs::rename(current, kept, ec);
    renamed = !ec;
    break;
  }
  // Not renamed (or not opened again, when the old handle writes on into the kept file): the
  // file grows for another bound before the next try.
  if (!renamed || !open_file(file_date_)) file_bytes_ = 0;
  keep_folder_within_bound();
}

// The folder's log files, oldest first, go while they pass the folder's bound together; the
// file being written stays.
void RollingFileWriter::keep_folder_within_bound() {
  struct Found {
    fs::file_time_type written;
    std::string name;
    uint64_t bytes = 0;
  };
  std::vector<Found> files;
  uint64_t total = 0;
  std::error_code ec;
  const std::string current = prefix_ + "." + file_date_;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix_)) continue;
    std::error_code fec;
    if (!it->is_regular_file(fec) || fec) continue;
    const uint64_t bytes = it->file_size(fec);
    if (fec) continue;
    total += bytes;
    if (name == current) continue;
    const auto written = it->last_write_time(fec);
    if (!fec) files.push_back({written, name, bytes});
  }
  std::sort(files.begin(), files.end(),
            [](const Found& a, const Found& b) { return a.written != b.written ? a.written < b.written : a.name < b.name; });
  for (const Found& f : files) {
    if (total <= bounds_.folder_bytes) break;
    std::error_code rec;
    if (fs::remove(dir_ / f.name, rec) && !rec) total -= f.bytes;
  }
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
    for (const auto& line : batch) {
      if (file_bytes_ > 0 && file_bytes_ + line.size() > bounds_.file_bytes) roll_over();
      std::fwrite(line.data(), 1, line.size(), file_);
      file_bytes_ += line.size();
    }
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
