// Addresses from outside: the URL parser against libcurl's, the loopback test, the media
// scheme's requests, the deep links of a command line and the desktop entry made for them.
#include "fuzz/fuzz_support.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"
#include "http/transport.hpp"
#include "media_protocol/media_protocol.hpp"
#include "shell/link_policy.hpp"
#include "shell/plugins/deep_link_plugin.hpp"

namespace http = marvolt::http;

namespace {

void check_url(std::string_view url) {
  // libcurl reads up to a NUL; so does nothing else of ours that is handed a URL.
  if (url.find('\0') != std::string_view::npos) return;
  auto ours = http::parse_url(url);
  auto theirs = http::parse_url_with_curl(url);
  MV_FUZZ_CHECK(ours.has_value() == theirs.has_value(), "{} is read by {} alone", url, ours ? "us" : "libcurl");
  if (!ours) return;
  MV_FUZZ_CHECK(ours->scheme == theirs->scheme, "scheme {} against {}", ours->scheme, theirs->scheme);
  MV_FUZZ_CHECK(ours->host == theirs->host, "host {} against {}", ours->host, theirs->host);
  MV_FUZZ_CHECK(ours->port == theirs->port, "port {} against {}", ours->port, theirs->port);
  MV_FUZZ_CHECK(ours->path == theirs->path, "path {} against {}", ours->path, theirs->path);
  MV_FUZZ_CHECK(ours->query == theirs->query, "query of {}", url);
  if (http::is_loopback_host(ours->host)) {
    MV_FUZZ_CHECK(ours->host == "localhost" || ours->host == "[::1]" || ours->host == "::1" ||
                      ours->host.starts_with("127."),
                  "{} taken for loopback", ours->host);
  }
}

void check_media_request(std::string_view uri) {
  marvolt::media_protocol::MediaRequest request{std::string(uri), "GET", std::string(uri), {}};
  int status = 0;
  marvolt::media_protocol::MediaResponder responder(
      [&](marvolt::media_protocol::MediaResponse response) { status = response.status; });
  // Without a database every request is answered, and never with an image.
  marvolt::media_protocol::handle_media_request(nullptr, std::move(request), std::move(responder));
  MV_FUZZ_CHECK(status == 404, "answered {}", status);
}

void check_links(std::string_view bytes) {
  std::vector<std::string> args;
  size_t from = 0;
  while (from <= bytes.size()) {
    const size_t nul = std::min(bytes.find('\0', from), bytes.size());
    args.emplace_back(bytes.substr(from, nul - from));
    from = nul + 1;
  }
  for (const auto& link : marvolt::shell::plugins::deep_links_in(args, "marvolt")) {
    // A scheme is read in any letter case.
    MV_FUZZ_CHECK(marvolt::ascii_lower(std::string_view(link).substr(0, 8)) == "marvolt:", "{} taken for a link of the scheme",
                  link);
  }
  (void)marvolt::shell::classify_link(true, bytes);

  // Whatever the program's path holds, the desktop entry keeps its lines.
  const std::string plain = marvolt::shell::plugins::desktop_entry_text("Marvolt", "/opt/marvolt/marvolt", "marvolt");
  const std::string entry = marvolt::shell::plugins::desktop_entry_text("Marvolt", std::string(args.front()), "marvolt");
  MV_FUZZ_CHECK(std::count(entry.begin(), entry.end(), '\n') == std::count(plain.begin(), plain.end(), '\n'),
                "a path made the desktop entry {}", entry);
}

}  // namespace

void marvolt_fuzz_one(std::string_view bytes) {
  check_url(bytes);
  check_media_request(bytes);
  check_links(bytes);
}

void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out) {
  out.add("api", "https://api.marvolt.app/api/sync/pull?since=2026-01-01T00%3A00%3A00Z");
  out.add("loopback", "http://127.0.0.1:8443/api/auth/login");
  out.add("ipv6", "https://[::1]:9000/x?y#z");
  out.add("userinfo", "https://user:pa%40ss@Media.Marvolt.App:443/a/../b/./c");
  out.add("cover", "marvolt-media://localhost/cover/5f0c3a52-7f0e-4d9e-9d6a-0c1b2d3e4f50");
  out.add("artist", "marvolt-media:/artist/42?size=2#x");
  const std::string nul(1, '\0');
  out.add("args", "/usr/bin/marvolt" + nul + "--headless" + nul + "marvolt://sesion/abc" + nul + "MARVOLT:x");
  out.add("spotify", "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
}
