// The recent-request log: the last 200 product-server requests, kept in memory for the
// diagnostics bundle. Identifiers in paths are replaced by ":id" before anything is stored or
// logged, so the log keeps the shape of the traffic, not whose records it touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::diagnostic {

inline constexpr size_t kHttpRecentCapacity = 200;

struct HttpRecentEntry {
  unsigned __int128 ts_ms = 0;  // wall clock at recording, ms since the Unix epoch
  std::string method;
  std::string path;  // templated
  std::optional<uint16_t> status;
  uint64_t duration_ms = 0;
  uint64_t size_bytes = 0;  // the declared body length; 0 when unknown or no reply
};

// Called once per send, as soon as the reply head arrived or the send failed. A status of 500
// or more, or no status, also logs an ERROR event under the target "http".
void record_http_request(std::string_view method, std::string_view path, std::optional<uint16_t> status,
                         uint64_t duration_ms, uint64_t size_bytes);

// A copy of the log, oldest first.
std::vector<HttpRecentEntry> http_recent_snapshot();

// The compact JSON array of the entries: [{"ts_ms":…,"method":…,"path":…,"status":…|null,
// "duration_ms":…,"size_bytes":…}, …].
std::string http_recent_to_json(const std::vector<HttpRecentEntry>& entries);

// The path with UUIDs replaced by ":id" and compact ids ("/c" and 20 or more lower-case
// letters or digits) by "/:id".
std::string template_request_path(std::string_view path);

}  // namespace marvolt::diagnostic
