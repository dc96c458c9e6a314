/*
 * Decides from the environment which proxy, if any, a URL goes through. no_proxy_list builds the
 * list of exempt hosts; proxy_for takes such a list, picks the proxy variable for the URL's scheme
 * and drops it when exempt_from_proxy finds the host listed. Address hosts are compared by bits
 * and names by whole labels. The variables are read anew on each call.
 */
#include "http/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/text.hpp"

namespace marvolt::http {

namespace {

constexpr std::string_view kLoopback = "localhost,127.0.0.0/8,::1";

// An empty variable counts as unset, so an empty https_proxy still lets HTTPS_PROXY apply.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Whether the first `bits` bits of the two addresses (of `size` bytes each) agree.
bool same_prefix(const unsigned char* a, const unsigned char* b, size_t size, unsigned bits) {
  for (size_t i = 0; i < size && bits > 0; ++i, bits = bits > 8 ? bits - 8 : 0) {
    const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// An entry address[/bits] against an address host of the family.
bool address_matches(int family, const unsigned char* host, std::string_view entry) {
  std::string text(unbracketed(entry.substr(0, entry.find('/'))));
  unsigned bits = 0;
  // Without a slash bits stays 0, which below means the whole address.
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos) bits = std::atoi(std::string(entry.substr(slash + 1)).c_str());
  std::array<unsigned char, 16> address{};
  // A host name, or an address of the other family, does not parse here and so never matches.
  if (::inet_pton(family, text.c_str(), address.data()) != 1) return false;
  const size_t size = family == AF_INET ? 4 : 16;
  if (bits == 0 || bits > size * 8) bits = static_cast<unsigned>(size * 8);
  return same_prefix(host, address.data(), size, bits);
}

}  // namespace

std::string no_proxy_list() {
  std::optional<std::string> user = env("no_proxy");
  if (!user) user = env("NO_PROXY");
  if (!user) return std::string(kLoopback);
  // A lone "*" must stay alone: exempt_from_proxy compares the whole list with it, and with the
  // loopback entries appended it would no longer exempt every host.
  if (*user == "*") return *user;
  return *user + "," + std::string(kLoopback);
}

bool exempt_from_proxy(std::string_view host, std::string_view no_proxy) {
  if (no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  const std::string bare(unbracketed(host));
  std::array<unsigned char, 16> address{};
  int family = 0;
  if (::inet_pton(AF_INET, bare.c_str(), address.data()) == 1)
    family = AF_INET;
  else if (::inet_pton(AF_INET6, bare.c_str(), address.data()) == 1)
    family = AF_INET6;
  std::string_view name = bare;
  // A name may end in the root dot; without it "example.com." still matches the entry
  // "example.com".
  if (!family && name.ends_with('.')) name.remove_suffix(1);

  size_t i = 0;
  while (i < no_proxy.size()) {
    while (i < no_proxy.size() && (no_proxy[i] == ',' || no_proxy[i] == ' ' || no_proxy[i] == '\t')) ++i;
    const size_t start = i;
    while (i < no_proxy.size() && no_proxy[i] != ',' && no_proxy[i] != ' ' && no_proxy[i] != '\t') ++i;
    std::string_view entry = no_proxy.substr(start, i - start);
    // Separators at the end of the list leave an empty last entry.
    if (entry.empty()) continue;
    if (family) {
      if (address_matches(family, address.data(), entry)) return true;
      continue;
    }
    // ".example.com" and "example.com" mean the same: the domain itself and the names under it.
    if (entry.front() == '.') entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (entry.size() == name.size() ? iequal(entry, name)
                                    : entry.size() < name.size() && name[name.size() - entry.size() - 1] == '.' &&
                                          iequal(entry, name.substr(name.size() - entry.size())))
      return true;
  }
  return false;
}

std::optional<std::string> proxy_for(const UrlParts& url, std::string_view no_proxy) {
  std::optional<std::string> proxy;
  if (url.scheme == "https") {
    proxy = env("https_proxy");
    if (!proxy) proxy = env("HTTPS_PROXY");
  } else if (url.scheme == "http") {
    proxy = env("http_proxy");  // never HTTP_PROXY, which a CGI request can set
  }
  // Reached when the scheme's own variables are unset, and for any other scheme. The exemption
  // test below covers these values too.
  if (!proxy) proxy = env("all_proxy");
  if (!proxy) proxy = env("ALL_PROXY");
  if (!proxy || exempt_from_proxy(url.host, no_proxy)) return std::nullopt;
  return proxy;
}

std::string proxy_host(std::string_view proxy) {
  // A proxy may be given without a scheme, so one is added for parsing: "proxy.lan:3128" is read
  // as an http URL and gives "proxy.lan".
  const std::string url = proxy.find("://") == std::string_view::npos ? "http://" + std::string(proxy) : std::string(proxy);
  if (auto parts = parse_url(url); parts && !parts->host.empty()) return parts->host;
  return "(unreadable address)";
}

}  // namespace marvolt::http
