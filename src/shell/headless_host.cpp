#include "shell/headless_host.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "core/fatal.hpp"
#include "core/json_codec.hpp"
#include "core/json_tree.hpp"
#include "log/file_writer.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/stop_signals.hpp"

namespace marvolt::shell {

std::expected<RequestLine, RefusedLine> read_request_line(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return std::unexpected(RefusedLine{nullptr, "invalid request: " + parsed.error()});
  json request = std::move(*parsed);
  // The request's own members and the argument keys read as one value each; records inside the
  // arguments keep a repeated key for the codec to refuse.
  collapse_duplicate_keys(request, false);
  json id = nullptr;
  if (request.is_object() && request.contains("id")) {
    id = request["id"];
    collapse_duplicate_keys(id, true);
  }
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return std::unexpected(RefusedLine{std::move(id), "invalid request: expected an object with a text \"cmd\""});
  }
  // Moved out rather than copied: the arguments may hold millions of values (an upload's bytes).
  json args = json::object();
  if (const auto it = request.find("args"); it != request.end() && !it->is_null()) args = std::move(*it);
  if (!args.is_object()) return std::unexpected(RefusedLine{std::move(id), "invalid request: \"args\" must be an object"});
  collapse_duplicate_keys(args, false);
  return RequestLine{std::move(id), request["cmd"].get<std::string>(), std::move(args)};
}

namespace {

constexpr const char* kTarget = "marvolt_lib::headless";

// Standard output carries the protocol: one whole line per message, never interleaved.
//
// A line that cannot be written whole (a full disk, a closed descriptor) means that whoever
// drives the host no longer hears its answers: the first such failure is logged as an error and
// reported to `on_failure` once, and nothing more is written. (A reader that has gone away ends
// the process with the broken pipe's signal before any of this.)
class ProtocolOut {
 public:
  void on_failure(std::function<void()> f) { on_failure_ = std::move(f); }
  // Whether a line could not be written.
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  void write(const json& message) { write_line(message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"); }

  // A line already written, its newline included, given in pieces.
  void write_line(std::initializer_list<std::string_view> pieces) {
    std::unique_lock lock(mutex_);
    if (failed()) return;
    for (std::string_view p : pieces) put(this, p);
    end_line(lock);
  }
  void write_line(const std::string& line) { write_line({std::string_view(line)}); }

  // A line whose middle is written out in pieces as it is made: `head`, the text `body` writes,
  // then `tail`. The output is the line's alone until it ends, so nothing comes in between.
  void write_line(std::string_view head, const Responder::TextBody& body, std::string_view tail) {
    std::unique_lock lock(mutex_);
    if (failed()) return;
    pending_.assign(head);
    codec::TextWriter writer(pending_, json::error_handler_t::replace, &ProtocolOut::write_out, this, kPiece);
    body(writer);
    pending_.append(tail);
    write_out(this, pending_);
    // A piece far beyond the usual size (one long text) is not kept.
    if (pending_.capacity() > 4 * kPiece) std::string().swap(pending_);
    end_line(lock);
  }

 private:
  static constexpr size_t kPiece = size_t{1} << 18;

  static void write_out(void* self, std::string& text) {
    put(static_cast<ProtocolOut*>(self), text);
    text.clear();
  }

  // Writes the bytes unless an earlier piece of the line failed; the first failure's cause is kept.
  static void put(ProtocolOut* self, std::string_view bytes) {
    if (self->error_ != 0) return;
    self->error_ = write_all(bytes);
  }

  // Writes all the bytes straight to the descriptor, so that a write that could not be done yet
  // is known to have written nothing more than it says. A parent may hand over a non-blocking
  // pipe: when it is full (its reader pauses) the write waits until it takes more, as on a
  // blocking one. Answers 0, or the cause of a real failure.
  static int write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return EIO;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      // A reader that went away shows here as an error or hang-up; the next write reports it.
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
    }
    return 0;
  }

  // Ends the line; on the first failure tells it, outside the lock (the log and the host may
  // write or wait on their own).
  void end_line(std::unique_lock<std::mutex>& lock) {
    if (error_ == 0) return;
    const int error = error_;
    failed_.store(true, std::memory_order_release);
    lock.unlock();
    MV_ERROR(kTarget, "a reply or event could not be written to standard output; no more requests are read",
             log::text("error", std::strerror(error)));
    if (on_failure_) on_failure_();
  }

  std::mutex mutex_;
  std::string pending_;  // the piece of a line being made; used under the lock only
  int error_ = 0;        // why the output failed; under the lock
  std::atomic<bool> failed_{false};
  std::function<void()> on_failure_;
};

class HeadlessApp : public AppHandle {
 public:
  explicit HeadlessApp(ProtocolOut& out) : out_(out) {}
  void emit(std::string_view event, const json& payload) override {
    json line = json::object();
    line["event"] = std::string(event);
    line["payload"] = payload;
    out_.write(line);
  }

 private:
  ProtocolOut& out_;
};

class MainQueue : public runtime::MainThread {
 public:
  void post(runtime::Task task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  void request_started() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }
  void request_answered() {
    {
      std::lock_guard lock(mutex_);
      --outstanding_;
    }
    cv_.notify_one();
  }
  void end_of_input() {
    {
      std::lock_guard lock(mutex_);
      eof_ = true;
    }
    cv_.notify_one();
  }
  bool input_ended() {
    std::lock_guard lock(mutex_);
    return eof_;
  }

  // Runs posted tasks until the input has ended and every request is answered, and answers how
  // many requests were left unanswered. Past the end of input the host waits for its requests
  // while the program works on them, however long that takes; only the time in which nothing is
  // at work (every command still out waits on something outside the program: a folder that
  // stopped answering, a server) counts against kStopGrace, and once that has run out the host
  // ends without the requests still out, as it does after a stop signal.
  size_t run() {
    constexpr auto kLook = std::chrono::milliseconds(100);
    std::chrono::steady_clock::duration waited_on_outside{};
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!eof_) cv_.wait(lock, [&] { return !tasks_.empty() || eof_; });
      if (!tasks_.empty()) {
        runtime::Task t = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        t();
        lock.lock();
        continue;
      }
      if (outstanding_ == 0) return 0;
      const auto looked = std::chrono::steady_clock::now();
      if (cv_.wait_for(lock, kLook, [&] { return !tasks_.empty() || outstanding_ == 0; })) continue;
      lock.unlock();
      const bool at_work = runtime::Runtime::global().tasks_at_work() > 0;
      lock.lock();
      if (!at_work) waited_on_outside += std::chrono::steady_clock::now() - looked;
      if (waited_on_outside >= kStopGrace && tasks_.empty() && outstanding_ > 0) return outstanding_;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<runtime::Task> tasks_;
  size_t outstanding_ = 0;
  bool eof_ = false;
};

void serve_line(const std::string& line, const std::shared_ptr<AppHandle>& app, const InvokeHandler& invoke,
                ProtocolOut& out, MainQueue& queue) {
  auto request = read_request_line(line);
  if (!request) {
    out.write(json{{"id", std::move(request.error().id)}, {"error", std::move(request.error().error)}});
    return;
  }
  json id = std::move(request->id);

  queue.request_started();
  Invocation inv;
  inv.cmd = std::move(request->cmd);
  inv.args = std::move(request->args);
  inv.app = app;
  inv.reply = Responder(
      [id, &out, &queue](bool ok, json value) {
        json reply = json::object();
        reply["id"] = id;
        reply[ok ? "ok" : "error"] = std::move(value);
        out.write(reply);
        queue.request_answered();
      },
      // The same line as above for a success, with the answer's text written in place.
      [id, &out, &queue](const Responder::TextBody& body) {
        const std::string head = "{\"id\":" + id.dump(-1, ' ', false, json::error_handler_t::replace) + ",\"ok\":";
        out.write_line(head, body, "}\n");
        queue.request_answered();
      });
  invoke(inv);
}

// The request lines of standard input, read in large blocks straight from the descriptor (the
// stream's character-at-a-time reads cost more than parsing a long line): each line without its
// newline, the last one even when no newline ends it.
class StdinLines {
 public:
  bool next(std::string& line) {
    for (;;) {
      const char* data = buffer_.data();
      if (const void* nl = std::memchr(data + scanned_, '\n', buffer_.size() - scanned_)) {
        const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - data);
        line.assign(data + begin_, at - begin_);
        begin_ = scanned_ = at + 1;
        return true;
      }
      scanned_ = buffer_.size();
      if (!fill()) {
        if (begin_ == buffer_.size()) return false;
        line.assign(buffer_, begin_);
        begin_ = scanned_ = buffer_.size();
        return true;
      }
    }
  }

 private:
  static constexpr size_t kBlock = size_t{1} << 18;

  // False at the end of input or on a read error.
  bool fill() {
    if (begin_ > 0) {
      buffer_.erase(0, begin_);
      scanned_ -= begin_;
      begin_ = 0;
    }
    // The block is read into the buffer's spare room as it stands, not cleared first: clearing
    // a quarter megabyte for each short request line cost more than the line's whole round trip.
    // (The size this library's string passes to the operation may be its new capacity; the
    // block's own size is used instead.)
    const size_t had = buffer_.size();
    ssize_t n = 0;
    buffer_.resize_and_overwrite(had + kBlock, [&](char* data, size_t) {
      do n = ::read(STDIN_FILENO, data + had, kBlock);
      while (n < 0 && errno == EINTR);
      return had + static_cast<size_t>(n > 0 ? n : 0);
    });
    return n > 0;
  }

  std::string buffer_;
  size_t begin_ = 0;    // where the next line starts
  size_t scanned_ = 0;  // how far the buffer is known to hold no newline
};

}  // namespace

int run_headless_host(AppHooks hooks) {
  // Both live until the process ends: late replies and events may still arrive while it exits.
  static ProtocolOut out;
  static MainQueue queue;
  runtime::set_main_thread(&queue);
  runtime::mark_main_thread();

  auto app = std::make_shared<HeadlessApp>(out);
  // An output that fails ends the input: what runs finishes, and the host ends with a failure.
  out.on_failure([] { queue.end_of_input(); });
  // A stop signal ends the input, and the command at work on the database fails at once, its
  // transaction rolled back, so that the host ends as at the end of input even while a long
  // command holds its main thread.
  end_on_stop_signals(
      [interrupt = hooks.interrupt](const std::string& signal) {
        MV_INFO(kTarget, "stop signal received; ending as at the end of input", log::text("signal", signal));
        queue.end_of_input();
        if (interrupt) interrupt();
      },
      [app] {
        if (auto guard = app->state().get<log::LogWriterGuard>()) guard->writer().flush();
      });
  if (auto r = hooks.setup(app); !r) fatal("Failed to setup app: " + r.error().message());

  // The reader posts to the main queue, which outlives it; so does the handler.
  static InvokeHandler invoke;
  invoke = std::move(hooks.invoke);
  std::thread([app] {
    log::set_thread_name("headless-stdin");
    StdinLines input;
    std::string line;
    while (input.next(line)) {
      if (queue.input_ended()) break;  // a stop signal, or an output that failed, ended the input
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      queue.post([line = std::move(line), app] {
        // A request read before the output failed is not started: its answer could not be heard.
        if (!out.failed()) serve_line(line, app, invoke, out, queue);
      });
    }
    queue.end_of_input();
  }).detach();

  const size_t unanswered = queue.run();
  if (unanswered > 0) {
    // What those commands wait for may never come: they are interrupted as a stop signal does,
    // and the host ends with a failure.
    MV_ERROR(kTarget, "requests still unanswered after the end of input, waiting on something outside the program; "
                      "ending without their replies",
             log::kv("unanswered", static_cast<int64_t>(unanswered)),
             log::kv("grace_seconds", static_cast<int64_t>(kStopGrace.count())));
    if (hooks.interrupt) hooks.interrupt();
  }

  // The database closes before the log is written out, so that what its close reports is kept.
  if (hooks.shutdown) hooks.shutdown();
  if (auto guard = app->state().get<log::LogWriterGuard>()) guard->writer().shutdown();
  return out.failed() || unanswered > 0 ? 1 : 0;
}

}  // namespace marvolt::shell
