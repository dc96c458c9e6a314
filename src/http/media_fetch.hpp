// Downloads of cover and artist images from the URL stored with each row. A client of its
// own: no token, no entry in the recent-request log, the public web roots as trust. A failure
// on one of the product's media hosts that may be temporary is tried once more through the
// edge proxy, told which host was meant by "x-forwarded-host".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "http/transport.hpp"

namespace marvolt::http {

// No image the program shows is anywhere near this; a larger body is refused, not buffered.
inline constexpr uint64_t kMediaBodyLimit = 10ull * 1024 * 1024;

// HTTPS only, 30 s per request, up to four redirects to any host, bodies up to 10 MiB.
// Network "Failed to build media fetch client: {}" when the trust roots cannot be read.
Result<Client> build_media_client();

struct MediaFetchError {
  std::string message;
  bool retryable = false;  // may be temporary: worth the fallback
};

// One GET, with "x-forwarded-host" when a forwarded host is given.
std::expected<std::string, MediaFetchError> media_get(const Client& client, std::string_view url,
                                                      std::optional<std::string_view> forwarded_host);

// The body bytes as received; at most one retry through the fallback. Network with the
// failure's text otherwise.
Result<std::string> fetch_media(const Client& client, std::string_view url);

}  // namespace marvolt::http
