// The desktop's proxy as libcurl finds it in the environment (https_proxy, HTTPS_PROXY,
// all_proxy, ALL_PROXY; http_proxy for plain http), and the hosts that bypass it.
//
// libcurl itself routes each transfer; what is here tells which list of exempt hosts it is given
// and, when a connection fails, whether it was the proxy that did not answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/transport.hpp"

namespace marvolt::http {

// The hosts no request goes to through a proxy: the environment's no_proxy (or NO_PROXY), kept
// as the user wrote it, and the loopback names and addresses after it. "*" (every host) stays
// alone, since libcurl reads it as a wildcard only then.
std::string no_proxy_list();

// True when the host is exempt under the list, by libcurl's rules: "*" alone exempts every host;
// entries are separated by commas or blanks; a name matches itself and the names under it (a
// leading dot is dropped, a trailing dot of the host ignored, letters compared without case); an
// address matches itself, or a range written address/bits.
bool exempt_from_proxy(std::string_view host, std::string_view no_proxy);

// The proxy a request to the URL goes through, as the environment names it (credentials
// included), or none: no proxy is set for its scheme, or the host is exempt.
std::optional<std::string> proxy_for(const UrlParts& url, std::string_view no_proxy);

// The proxy's host, without its scheme, credentials or port, for a message.
std::string proxy_host(std::string_view proxy);

}  // namespace marvolt::http
