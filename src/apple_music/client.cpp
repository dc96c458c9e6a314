/*
 * Gets a developer token, packs it with an HTTP client and a clock into an AppleMusicClient, and
 * sends requests with it. build_apple_music_client holds the cache lock while it reads or fetches
 * the token and gives the client its own copy, so later cache changes do not reach a finished
 * client. apple_music_send passes each reply to classify_apple_music_status, whose verdict ends
 * the call or sets a wait. The artwork functions only rewrite strings.
 */
#include "apple_music/client.hpp"

#include <mutex>

#include "build_config.hpp"
#include "session/authed_requests.hpp"
#include "session/tokens.hpp"
#include "core/text.hpp"
#include "http/client.hpp"
#include "http/test_hooks.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "security/auth_retry.hpp"
#include "security/keychain.hpp"

namespace marvolt::http {

namespace {

constexpr const char* kPublicApiBase = "https://api.music.apple.com";
constexpr std::chrono::milliseconds kRequestTimeout{30'000};
constexpr uint64_t kMaxRetryAfterSecs = 60;

struct DeveloperTokenCache {
  std::mutex mutex;  // held across the token request
  std::optional<SecretString> token;
  runtime::Clock::time_point fetched_at{};
};

DeveloperTokenCache& token_cache() {
  static DeveloperTokenCache cache;
  return cache;
}

// Waiting for the cache is waiting on the server its holder talks to.
std::unique_lock<std::mutex> lock_cache() { return security::lock_declared(token_cache().mutex); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Far beyond any attempt index the procedure reaches; kept representable as seconds.
uint64_t pow2_secs(uint32_t attempt) { return uint64_t{1} << std::min<uint32_t>(attempt, 40); }

// The search resumes behind the inserted text, so a replacement is not scanned again. `from` must
// not be empty: it would match at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string apple_music_base_url() {
  if (auto url = test_overrides().server_url) return *url;
  return kPublicApiBase;
}

void reset_developer_token_cache() {
  auto lock = lock_cache();
  token_cache().token.reset();
}

// Leaves the cache alone: build_apple_music_client calls this with the cache lock held, and the
// mutex is not recursive, so calling store_developer_token from here would deadlock.
Result<DeveloperTokenResponse> fetch_developer_token(shell::AppHandle& app, db::DbPool& pool) {
  {
    const auto stored = MV_TRY(security::get_access_token());
    if (!stored || stored->empty())
      return fail(AppError::unauthorized("Must be logged in to fetch Apple Music developer token"));
  }
  // A lapsed session token is renewed first, and a 401 renews it once more.
  MV_TRYV(session::ensure_fresh_token(pool));
  return session::authed_get<DeveloperTokenResponse>(app, pool, DEVELOPER_TOKEN_PATH);
}

void store_developer_token(std::string_view token) {
  // Read before the lock is taken, so time spent waiting for it counts towards the token's age.
  const auto now = runtime::current_clock()->now();
  auto lock = lock_cache();
  token_cache().token = SecretString(token);
  token_cache().fetched_at = now;
}

Result<AppleMusicClient> build_apple_music_client(shell::AppHandle& app, db::DbPool& pool,
                                                  std::optional<std::string_view> music_user_token) {
  auto clock = runtime::current_clock();
  SecretString developer_token;
  {
    auto lock = lock_cache();
    DeveloperTokenCache& cache = token_cache();
    // A token aged 86,399 seconds is reused, one aged 86,400 is replaced; expires_at plays no
    // part.
    if (cache.token && clock->now() - cache.fetched_at < kDeveloperTokenLifetime) {
      developer_token = cache.token->clone();
    } else {
      // A failure returns here with the cache entry unchanged and the lock released, so the next
      // build tries anew.
      DeveloperTokenResponse fetched = MV_TRY(fetch_developer_token(app, pool));
      cache.token = SecretString(fetched.token);
      cache.fetched_at = clock->now();
      developer_token = SecretString(std::move(fetched.token));
    }
  }

  auto settings = program_client_settings(build::MEDIA_CA_FILE, kRequestTimeout);
  if (!settings) return fail(AppError::network(fmt::format("Failed to build AM HTTP client: {}", settings.error().message())));
  // Redirects are refused so that the tokens in the headers are not carried on to another address.
  settings->redirect = [](const std::vector<std::string>&, const std::string&) { return RedirectDecision::Stop; };
  settings->allow_loopback_http = settings->allow_loopback_http || test_overrides().server_url.has_value();
  AppleMusicClient client{apple_music_base_url(), std::move(developer_token), std::nullopt,
                          Client(std::move(*settings)), std::move(clock)};
  if (music_user_token) client.music_user_token = SecretString(*music_user_token);
  return client;
}

AppleMusicStatus classify_apple_music_status(uint16_t status, const std::vector<Header>& headers, uint32_t attempt) {
  using Kind = AppleMusicStatus::Kind;
  if (status >= 200 && status <= 299) return {Kind::Success};
  if (status == 401) return {Kind::Unauthorized};
  if (status == 429) {
    std::optional<uint64_t> secs;
    for (const auto& h : headers)
      if (ascii_iequals(h.name, "Retry-After")) {
        // The first Retry-After header decides, even when unusable: a control character or a byte
        // outside ASCII leaves `secs` empty, and the power of two applies.
        bool printable = true;
        for (const char c : h.value) printable = printable && (c == '\t' || (c >= 32 && c <= 126));
        if (printable) secs = external::parse_retry_after(trim_unicode(h.value));
        break;
      }
    // On attempt 1, a header of "120" gives 60 seconds and a missing one gives 2.
    return {Kind::RetryAfter, std::min(secs.value_or(pow2_secs(attempt)), kMaxRetryAfterSecs)};
  }
  // Retry-After is not read for these; attempts 0 to 2 give 1, 2 and 4 seconds, well under the
  // cap.
  if (status >= 500 && status <= 599) return {Kind::RetryAfter, pow2_secs(attempt)};
  return {Kind::Fatal, 0, fmt::format("apple_music HTTP {}", status_text(status))};
}

std::string resize_artwork_url(std::string url) {
  const size_t bb = url.find("bb.");
  if (bb == std::string::npos) return url;
  // Walks backwards from "bb." over the height, the "x" and the width. In "a/600x450bb.jpg" bb is
  // 9, h stops at 6, x is 5 and w stops at 2, so "a/" and "jpg" are kept around the new size.
  size_t h = bb;
  while (h > 0 && is_digit(url[h - 1])) --h;
  if (h == 0 || url[h - 1] != 'x' || h == bb) return url;
  const size_t x = h - 1;
  size_t w = x;
  while (w > 0 && is_digit(url[w - 1])) --w;
  if (w == 0 || w == x) return url;
  return url.substr(0, w) + "400x400bb." + url.substr(bb + 3);
}

std::string apple_artwork_url(std::string_view url_template) {
  std::string url(url_template);
  // The placeholders are filled first because resize_artwork_url looks for digits:
  // "a/{w}x{h}bb.jpg" would otherwise pass through it untouched.
  replace_all(url, "{w}", "400");
  replace_all(url, "{h}", "400");
  return resize_artwork_url(std::move(url));
}

namespace detail {

// The export's SearchRun calls this from several threads with one client, so the request and the
// attempt count stay local.
Result<Response> apple_music_send(const AppleMusicClient& client, std::string_view method, std::string_view path,
                                  const std::optional<std::string>& body) {
  const std::string url = client.base_url + std::string(path);
  for (uint32_t attempt = 0; attempt < kAppleMusicAttempts; ++attempt) {
    // Built anew on each attempt, since send takes the request by move.
    Request request;
    request.method = std::string(method);
    request.url = url;
    with_bearer(request, client.developer_token.view());
    if (client.music_user_token)
      request.headers.push_back({"Music-User-Token", std::string(client.music_user_token->view())});
    if (body) {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = *body;
    }
    auto sent = client.http_client.send(std::move(request));
    // A send that yields no reply ends the call at once; only a 429 or 5xx reply leads to another
    // attempt.
    if (!sent) return fail(classify_send_error(sent.error()));
    const AppleMusicStatus verdict = classify_apple_music_status(sent->status, sent->headers, attempt);
    switch (verdict.kind) {
      case AppleMusicStatus::Kind::Success:
        return std::move(*sent);
      case AppleMusicStatus::Kind::Unauthorized:
        return fail(AppError::unauthorized("apple_music"));
      case AppleMusicStatus::Kind::Fatal:
        return fail(AppError::network(verdict.message));
      case AppleMusicStatus::Kind::RetryAfter:
        MV_WARN(kAppleMusicLogTarget, "apple_music transient failure — retrying", log::kv("attempt", attempt),
                log::kv("wait_secs", verdict.wait_secs), log::text("path", std::string(path)));
        // Blocks the calling thread. Three 503 replies wait 1, 2 and 4 seconds, 7 in all, before
        // the failure below.
        client.clock->sleep_for(std::chrono::seconds(verdict.wait_secs));
        break;
    }
  }
  return fail(AppError::network(fmt::format("apple_music: exhausted {} retries for {} {}", kAppleMusicAttempts,
                                            method, path)));
}

}  // namespace detail

}  // namespace marvolt::http
