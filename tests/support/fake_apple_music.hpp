// Apple Music on the loopback fake server: the product server's developer-token route beside the
// Apple web API routes (both under the one test origin), a signed-in user on a real database,
// a virtual clock for the token cache and the retry waits, and builders for Apple's answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apple_music/user_token.hpp"
#include "db/queries/configuracion_local.hpp"
#include "apple_music/client.hpp"
#include "support/fake_external_services.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing {

using ojson = nlohmann::ordered_json;

// A catalogue song resource.
inline ojson apple_song(const std::string& id, const std::string& name, std::optional<std::string> artist = {},
                        std::optional<std::string> isrc = {}, uint32_t millis = 180'000) {
  ojson attrs{{"name", name}, {"durationInMillis", millis}};
  if (artist) attrs["artistName"] = *artist;
  if (isrc) attrs["isrc"] = *isrc;
  return ojson{{"id", id}, {"type", "songs"}, {"attributes", attrs}};
}

// A library song, related to the catalogue song when one is given.
inline ojson library_song(const std::string& name, std::optional<ojson> catalog = {}, uint32_t millis = 200'000) {
  ojson song{{"id", "i." + name}, {"attributes", {{"name", name}, {"durationInMillis", millis}}}};
  if (catalog) song["relationships"] = {{"catalog", {{"data", ojson::array({*catalog})}}}};
  return song;
}

inline Reply status_reply(int status) { return Reply::text(status, ""); }

inline std::string page_json(const ojson& data, bool has_next) {
  ojson page{{"data", data}};
  if (has_next) page["next"] = "/v1/next-page";
  return page.dump();
}

inline std::string playlist_json(const std::string& id, const std::string& name,
                                 std::optional<std::string> artwork = {}) {
  ojson attrs{{"name", name}, {"curatorName", "Curator"}};
  if (artwork) attrs["artwork"] = {{"url", *artwork}};
  return ojson{{"data", ojson::array({{{"id", id}, {"attributes", attrs}}})}}.dump();
}

class FakeAppleMusic {
 public:
  explicit FakeAppleMusic(TestDb& db) : db_(db), hooks_(server) {
    http::reset_developer_token_cache();
    runtime::set_clock(clock);
    server.route("GET", http::DEVELOPER_TOKEN_PATH,
                 {Reply::json(200, R"({"token":"dev-token","expires_at":"2099-01-01T00:00:00Z"})")});
  }
  ~FakeAppleMusic() {
    runtime::set_clock(nullptr);
    http::reset_developer_token_cache();
  }
  FakeAppleMusic(const FakeAppleMusic&) = delete;
  FakeAppleMusic& operator=(const FakeAppleMusic&) = delete;

  void connect_user(const std::string& token = "music-user-token") {
    auto c = db_.conn();
    (void)db::set_config_value(*c, apple_music::APPLE_MUSIC_USER_TOKEN_KEY, token, "2026-01-01T00:00:00.000Z");
  }

  // Seconds of every wait the retries asked for.
  std::vector<double> waits() const {
    std::vector<double> out;
    for (auto d : clock->sleeps()) out.push_back(std::chrono::duration<double>(d).count());
    return out;
  }

  Result<http::AppleMusicClient> client(std::optional<std::string> user_token = {}) {
    return http::build_apple_music_client(app, db_.pool(),
                                          user_token ? std::optional<std::string_view>(*user_token) : std::nullopt);
  }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  FakeServer server;
  RecordingApp app;

 private:
  TestDb& db_;
  ScopedExternalServices hooks_;
};

}  // namespace marvolt::testing
