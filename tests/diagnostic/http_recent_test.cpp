// The recent-request log: its bound, its events, path templating and its JSON form.
#include <gtest/gtest.h>

#include "diagnostic/http_recent.hpp"
#include "support/log_capture.hpp"

namespace marvolt::diagnostic {
namespace {

using testing::LogCapture;

TEST(HttpRecentTest, KeepsTheLast200InOrder) {
  for (int i = 1; i <= 201; ++i) record_http_request("GET", "/api/n/" + std::to_string(i), 200, 1, 0);
  const auto log = http_recent_snapshot();
  ASSERT_EQ(log.size(), kHttpRecentCapacity);
  EXPECT_EQ(log.front().path, "/api/n/2");
  EXPECT_EQ(log.back().path, "/api/n/201");
}

TEST(HttpRecentTest, ServerErrorsAndFailuresLogAnError) {
  struct Case {
    std::optional<uint16_t> status;
    const char* event;  // none when null
  };
  const std::vector<Case> cases = {{499, nullptr}, {401, nullptr}, {409, nullptr}, {429, nullptr},
                                   {500, "HTTP server error"}, {503, "HTTP server error"},
                                   {std::nullopt, "HTTP request failed (no response)"}};
  for (const Case& c : cases) {
    LogCapture::instance().clear();
    record_http_request("POST", "/api/x/0f8fad5b-d9cb-469f-a165-70867728950e", c.status, 42, 0);
    const size_t errors = LogCapture::instance().count(log::Level::Error, "http");
    EXPECT_EQ(http_recent_snapshot().back().status, c.status);
    if (!c.event) {
      EXPECT_EQ(errors, 0u) << *c.status;
      continue;
    }
    const auto events = LogCapture::instance().find(c.event);
    ASSERT_EQ(events.size(), 1u) << c.event;
    EXPECT_EQ(events[0].level, log::Level::Error);
    EXPECT_EQ(events[0].target, "http");
    EXPECT_EQ(events[0].fields["method"], "POST");
    EXPECT_EQ(events[0].fields["path"], "/api/x/:id");
    EXPECT_EQ(events[0].fields["duration_ms"], 42);
    EXPECT_EQ(events[0].fields.contains("status"), c.status.has_value());
  }
}

TEST(HttpRecentTest, IdentifiersInPathsBecomeId) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/a/0f8fad5b-d9cb-469f-a165-70867728950e/b/7C9E6679-7425-40DE-944B-E07FC1F90AE7", "/api/a/:id/b/:id"},
      {"/api/x?id=0f8fad5b-d9cb-469f-a165-70867728950e", "/api/x?id=:id"},
      {"/api/c" + std::string(19, 'a'), "/api/c" + std::string(19, 'a')},
      {"/api/c" + std::string(20, 'a'), "/api/:id"},
      {"/api/cabc123def456ghi789jkl", "/api/:id"},
      {"/api/C" + std::string(25, 'a'), "/api/C" + std::string(25, 'a')},
      {"/api/c" + std::string(22, '1') + "-x.png", "/api/:id-x.png"},
      {"/api/c" + std::string(21, 'z') + "Q", "/api/:idQ"},
      {"/api/elencos/mine", "/api/elencos/mine"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(template_request_path(path), want) << path;
}

TEST(HttpRecentTest, JsonFormInKeyOrder) {
  EXPECT_EQ(http_recent_to_json({}), "[]");
  std::vector<HttpRecentEntry> entries(2);
  entries[0] = {1700000000123, "GET", "/api/\"q\"", 200, 15, 512};
  entries[1] = {static_cast<unsigned __int128>(UINT64_MAX) * 10, "POST", "/api/x", std::nullopt, 0, 0};
  EXPECT_EQ(http_recent_to_json(entries),
            R"([{"ts_ms":1700000000123,"method":"GET","path":"/api/\"q\"","status":200,"duration_ms":15,"size_bytes":512},)"
            R"({"ts_ms":184467440737095516150,"method":"POST","path":"/api/x","status":null,"duration_ms":0,"size_bytes":0}])");
}

TEST(HttpRecentTest, RecordsTheWallClock) {
  record_http_request("GET", "/api/t", 204, 0, 0);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto ts = http_recent_snapshot().back().ts_ms;
  EXPECT_LE(ts, static_cast<unsigned __int128>(now));
  EXPECT_GT(ts, static_cast<unsigned __int128>(now - 60'000));
}

}  // namespace
}  // namespace marvolt::diagnostic
