/*
 * Supplies what calls to the outside services share: base addresses, a configured HTTP client and
 * percent encoding. Test addresses sit in one array guarded by a mutex and take the place of the
 * public ones service by service.
 */
#include "external/external_client.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "build_config.hpp"
#include "http/test_hooks.hpp"

namespace marvolt::external {

namespace {

constexpr const char* kProductWebAddress = "https://marvolt.app";
constexpr std::chrono::milliseconds kRequestTimeout{30'000};
constexpr size_t kMaxVisitedUrls = 6;  // the requested URL and five redirects
constexpr uint64_t kBodyLimit = 32ull * 1024 * 1024;

// Indexed by the numeric value of Service, so the order here must match the enum's.
constexpr std::array<const char*, 4> kPublicBaseUrls{
    "https://musicbrainz.org/ws/2",
    "https://coverartarchive.org",
    "https://api.spotify.com/v1",
    "https://api.music.apple.com/v1",
};

std::mutex mutex;
std::array<std::optional<std::string>, 4> test_urls;

bool any_test_url() {
  std::lock_guard lock(mutex);
  for (const auto& u : test_urls)
    if (u) return true;
  return false;
}

http::RedirectDecision any_host_redirect(const std::vector<std::string>& visited, const std::string&) {
  return visited.size() >= kMaxVisitedUrls ? http::RedirectDecision::TooMany : http::RedirectDecision::Follow;
}

}  // namespace

std::string service_base_url(Service service) {
  const auto i = static_cast<size_t>(service);
  {
    std::lock_guard lock(mutex);
    // The string is copied while the lock is held, as another thread may replace it right
    // afterwards.
    if (test_urls[i]) return *test_urls[i];
  }
  return kPublicBaseUrls[i];
}

// Passing no URL brings the public address back. Trailing slashes are dropped because paths are
// appended with a leading one, which would otherwise double.
Result<void> set_test_service_url(Service service, std::optional<std::string> url) {
  if (url) {
    const auto parts = http::parse_url(*url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || !http::is_loopback_host(parts->host) ||
        parts->query)
      return fail(AppError::validation(fmt::format("test service URL must be a loopback address: {}", *url)));
    while (!url->empty() && url->back() == '/') url->pop_back();
  }
  std::lock_guard lock(mutex);
  test_urls[static_cast<size_t>(service)] = std::move(url);
  return {};
}

// Permission for plain HTTP is settled when the client is built, so a test address set later does
// not change an existing client.
Result<http::Client> build_external_api_client() {
  auto settings = http::program_client_settings(build::MEDIA_CA_FILE, kRequestTimeout);
  if (!settings)
    return fail(AppError::network(fmt::format("Failed to build external API client: {}", settings.error().message())));
  settings->user_agent = fmt::format("Marvolt/{} ({})", build::VERSION, kProductWebAddress);
  settings->redirect = any_host_redirect;
  // Covers and metadata are far below this; a larger body is refused rather than buffered.
  settings->body_limit = kBodyLimit;
  // Plain http only to the tests' own loopback servers.
  settings->allow_loopback_http = settings->allow_loopback_http || any_test_url();
  return http::Client(std::move(*settings));
}

// A slash is encoded too, so this suits a single path segment or value, not a whole URL. Encoding
// goes byte by byte: "a/é" in UTF-8 becomes "a%2F%C3%A9".
std::string percent_encode(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace marvolt::external
