/*
 * Downloads one image body, with a second attempt on another host when the first failure may pass.
 * media_get makes a single request and sorts the outcome into bytes or an error marked retryable
 * or not. fetch_media reads that mark: only a retryable failure on a host that fallback_base knows
 * leads to a second media_get with a rewritten URL. The client comes from the caller, and nothing
 * is kept between calls.
 */
#include "http/media_fetch.hpp"

#include <fmt/format.h>

#include "build_config.hpp"
#include "http/test_hooks.hpp"
#include "log/log.hpp"

namespace marvolt::http {

namespace {

constexpr std::chrono::milliseconds kMediaTimeout{30'000};
constexpr size_t kMaxMediaRedirectUrls = 5;  // the requested URL and four redirects

// The requested URL counts as visited, so with four entries the fourth redirect is still followed,
// and with five the next one is refused. The target's host is ignored, unlike in redirect_rule.
RedirectDecision any_host_redirect(const std::vector<std::string>& visited, const std::string&) {
  return visited.size() >= kMaxMediaRedirectUrls ? RedirectDecision::TooMany : RedirectDecision::Follow;
}

// The fallback base for a media host; none for any other host.
std::optional<std::string> fallback_base(const std::string& host) {
  if (host == build::MEDIA_HOST_PRODUCTION || host == build::MEDIA_HOST_STAGING) return build::MEDIA_FALLBACK_BASE_URL;
  return std::nullopt;
}

}  // namespace

Result<Client> build_media_client() {
  auto settings = program_client_settings(build::MEDIA_CA_FILE, kMediaTimeout);
  if (!settings)
    return fail(AppError::network(fmt::format("Failed to build media fetch client: {}", settings.error().message())));
  settings->redirect = any_host_redirect;
  settings->body_limit = kMediaBodyLimit;
  // Images come from https hosts only, test runs included.
  settings->allow_loopback_http = false;
  return Client(std::move(*settings));
}

std::expected<std::string, MediaFetchError> media_get(const Client& client, std::string_view url,
                                                      std::optional<std::string_view> forwarded_host) {
  Request request;
  request.url = std::string(url);
  if (forwarded_host) request.headers.push_back({"x-forwarded-host", std::string(*forwarded_host)});
  auto sent = client.send(std::move(request));
  // A send without a reply is retryable whatever its cause.
  if (!sent) return std::unexpected(MediaFetchError{fmt::format("fetch {}: {}", url, sent.error().text), true});
  const uint16_t status = sent->status;
  // A 503 or 429 is marked retryable, a 404 is not. A redirect reply that ends up here fails too,
  // without a retry.
  if (status < 200 || status > 299)
    return std::unexpected(MediaFetchError{fmt::format("fetch {}: HTTP {}", url, status_text(status)),
                                           status == 429 || (status >= 500 && status <= 599)});
  // Too large is a property of the file, not of the moment: another host serves the same bytes.
  if (sent->over_body_limit)
    return std::unexpected(
        MediaFetchError{fmt::format("fetch {}: body larger than {} bytes", url, kMediaBodyLimit), false});
  // Comes after the size test, because this branch would mark an oversized file retryable.
  if (sent->body_error)
    return std::unexpected(MediaFetchError{fmt::format("body read {}: {}", url, sent->body_error->text), true});
  return std::move(sent->body);
}

Result<std::string> fetch_media(const Client& client, std::string_view url) {
  auto first = media_get(client, url, std::nullopt);
  if (first) return std::move(*first);
  if (!first.error().retryable) return fail(AppError::network(std::move(first.error().message)));
  const auto parts = parse_url(url);
  const auto base = parts && !parts->host.empty() ? fallback_base(parts->host) : std::nullopt;
  if (!base) return fail(AppError::network(std::move(first.error().message)));

  // Trailing slashes are dropped so that joining the path doubles none: a base ending in "/img/"
  // and the path "/a.jpg" give "/img/a.jpg".
  std::string fallback = *base;
  while (!fallback.empty() && fallback.back() == '/') fallback.pop_back();
  fallback += parts->path;
  if (parts->query) fallback += "?" + *parts->query;
  MV_WARN("media::fetch", "primary media host failed; retrying through the fallback provider",
          log::kv("url", std::string(url)), log::kv("error", first.error().message), log::kv("fallback", fallback));

  // The rewritten URL no longer names the original host, so it travels in the header. This answer
  // is final: its retryable mark is not read.
  auto second = media_get(client, fallback, parts->host);
  if (second) return std::move(*second);
  return fail(
      AppError::network(fmt::format("{}; fallback {}: {}", first.error().message, fallback, second.error().message)));
}

}  // namespace marvolt::http
