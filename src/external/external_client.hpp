// Where the outside music services live, and the HTTP client that talks to them.
//
// The addresses are the services' public ones. A build with test hooks may point each
// service at a loopback server of the tests (MARVOLT_TEST_MUSICBRAINZ_URL and its siblings,
// read at the program's entry); no other address can be put in their place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "http/transport.hpp"

namespace marvolt::external {

enum class Service { MusicBrainz, CoverArtArchive, Spotify, AppleMusic };

// The base address without a trailing "/": MusicBrainz ends in "/ws/2", Spotify and Apple
// Music in "/v1".
std::string service_base_url(Service service);

// Points the service at a loopback origin of the tests (a path is allowed, no query);
// Validation otherwise. None restores the public address.
Result<void> set_test_service_url(Service service, std::optional<std::string> url);

// The client for the outside services: user agent "Marvolt/<version> (<web address>)", 30 s a
// request, at most 5 redirects to any host, the system's trust roots. Network "Failed to build
// external API client: {}" when the roots cannot be read.
Result<http::Client> build_external_api_client();

// Every byte but ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);

}  // namespace marvolt::external
