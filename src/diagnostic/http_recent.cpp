/*
 * Keeps a bounded in-memory history of sent requests and turns it into JSON. A static initialiser
 * at the end stores record_http_request in http::SEND_OBSERVER, which is how sends reach it.
 * Recording templates the path first, then logs failures, then stamps the entry and appends it to
 * one shared ring under its mutex. A snapshot copies that ring, so the JSON is made from the copy
 * with no lock held.
 */
#include "diagnostic/http_recent.hpp"

#include <chrono>
#include <deque>
#include <mutex>

#include <fmt/format.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "http/send_observer.hpp"
#include "log/log.hpp"

namespace marvolt::diagnostic {

namespace {

struct Ring {
  std::mutex mutex;
  std::deque<HttpRecentEntry> entries;
};

Ring& ring() {
  static Ring* r = new Ring();  // lives until the process ends; requests may record during exit
  return *r;
}

const RE2& uuid_pattern() {
  static const RE2* re = new RE2("(?i)[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return *re;
}

// The leading slash is part of the match, so the replacement has to put it back. At least 20
// characters must follow the c: a segment of c and 19 more stays as it is.
const RE2& compact_id_pattern() {
  static const RE2* re = new RE2("/c[a-z0-9]{20,}");
  return *re;
}

unsigned __int128 wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0; cast to unsigned, a negative count would become a huge time.
  if (since.count() < 0) return 0;
  return static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string digits;
  // Digits come out lowest first, 120 as 0, 2, 1, and the reversed copy restores their order. Zero
  // is handled above because the loop would give no digit for it.
  while (v > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return {digits.rbegin(), digits.rend()};
}

// A JSON string; bytes that are not UTF-8 are replaced rather than failing the whole log.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string template_request_path(std::string_view path) {
  std::string out(path);
  RE2::GlobalReplace(&out, uuid_pattern(), ":id");
  RE2::GlobalReplace(&out, compact_id_pattern(), "/:id");
  return out;
}

void record_http_request(std::string_view method, std::string_view path, std::optional<uint16_t> status,
                         uint64_t duration_ms, uint64_t size_bytes) {
  HttpRecentEntry entry;
  entry.method = std::string(method);
  entry.path = template_request_path(path);
  entry.status = status;
  entry.duration_ms = duration_ms;
  entry.size_bytes = size_bytes;

  if (!status) {
    MV_ERROR("http", "HTTP request failed (no response)", log::kv("method", entry.method),
             log::kv("path", entry.path), log::kv("duration_ms", duration_ms));
  } else if (*status >= 500) {
    MV_ERROR("http", "HTTP server error", log::kv("method", entry.method), log::kv("path", entry.path),
             log::kv("status", *status), log::kv("duration_ms", duration_ms));
  }

  entry.ts_ms = wall_clock_ms();
  Ring& r = ring();
  // Only the ring update is under the lock, so templating and logging do not hold up other
  // senders. A full ring drops its oldest entry before the push: 200 becomes 199, then 200 again.
  std::lock_guard lock(r.mutex);
  if (r.entries.size() >= kHttpRecentCapacity) r.entries.pop_front();
  r.entries.push_back(std::move(entry));
}

std::vector<HttpRecentEntry> http_recent_snapshot() {
  Ring& r = ring();
  std::lock_guard lock(r.mutex);
  return {r.entries.begin(), r.entries.end()};
}

std::string http_recent_to_json(const std::vector<HttpRecentEntry>& entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const HttpRecentEntry& e = entries[i];
    if (i > 0) out += ',';
    // The time may exceed 64 bits, which the JSON library cannot hold, so it is written by hand.
    out += fmt::format(R"({{"ts_ms":{},"method":{},"path":{},"status":{},"duration_ms":{},"size_bytes":{}}})",
                       u128_text(e.ts_ms), json_string(e.method), json_string(e.path),
                       e.status ? std::to_string(*e.status) : std::string("null"), e.duration_ms, e.size_bytes);
  }
  out += ']';
  return out;
}

namespace {

// Every send of the product-server client lands in the log, from the program's start.
[[maybe_unused]] const bool kRecentLogObservesSends =
    (http::SEND_OBSERVER.store(&record_http_request, std::memory_order_release), true);

}  // namespace

}  // namespace marvolt::diagnostic
