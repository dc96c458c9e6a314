#include "http/transport.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unicode/ucnv.h>

#include "core/secret_string.hpp"
#include "core/text.hpp"
#include "http/proxy.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A header value may hold visible characters, spaces, tabs and bytes above 0x7f; a control
// character (a line break above all) would let the value end the header early.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

bool valid_header_name(std::string_view n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != ':';
  });
}

// The most a reply's declared length reserves before its bytes arrive.
constexpr uint64_t kMaxBodyReserve = 64ull << 20;
// The least room a bounded body grows by.
constexpr uint64_t kMinBodyStep = 16ull << 10;

// The room a bounded body grows into when `needed` bytes no longer fit: the length the reply
// declared when that holds them, else the smallest of the bound, the bound halved, halved again
// and so on that does. The steps double and land on the bound, so the step onto it copies at
// most half of it: the body and the copy it grows from never hold more than 1.5 times the
// bound.
uint64_t grown_capacity(uint64_t needed, uint64_t limit, std::optional<uint64_t> declared) {
  if (declared && *declared >= needed && *declared <= limit) return *declared;
  uint64_t step = limit;
  while (step / 2 >= needed && step / 2 >= kMinBodyStep) step /= 2;
  return step;
}

// Set by a stop signal, never cleared: the process is ending.
std::atomic<bool> g_transfers_interrupted{false};

bool transfers_interrupted() { return g_transfers_interrupted.load(std::memory_order_relaxed); }

}  // namespace

// What the callbacks collect during one hop (outside the unnamed namespace: a pool's handles
// hold one).
struct HopState {
  CURL* curl = nullptr;  // the handle of the transfer
  std::optional<uint64_t> body_limit;
  bool expects_body = true;  // false for HEAD: its declared length has no bytes behind it
  bool may_resend = false;   // libcurl may send the request again on a fresh connection
  int attempts = 0;
  bool resend_refused = false;
  bool http2 = false;  // the connection of the latest attempt speaks HTTP/2
  uint16_t status = 0;
  bool head_done = false;
  bool over_limit = false;
  std::vector<Header> headers;
  std::optional<uint64_t> content_length;
  std::string body;
  std::chrono::steady_clock::time_point head_at{};
};

namespace {

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new head (an interim 1xx reply may come first): start over.
    hop->headers.clear();
    hop->content_length.reset();
    hop->head_done = false;
    const size_t sp = line.find(' ');
    hop->status = 0;
    if (sp != std::string_view::npos)
      for (size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
        hop->status = static_cast<uint16_t>(hop->status * 10 + (line[i] - '0'));
    return n;
  }
  if (trim_ows(line).empty()) {
    if (hop->status >= 200) {
      hop->head_done = true;
      hop->head_at = std::chrono::steady_clock::now();
      // A body declared larger than the limit is refused before any of it is read.
      if (hop->body_limit && hop->content_length && *hop->content_length > *hop->body_limit) {
        hop->over_limit = true;
        return 0;
      }
      // Room for the declared body up front, so a large one is not copied as it grows; a
      // declared length beyond kMaxBodyReserve only reserves that much, and the body grows to
      // its declared length once its bytes pass that.
      if (hop->expects_body && hop->content_length && hop->status != 204 && hop->status != 304)
        hop->body.reserve(static_cast<size_t>(std::min<uint64_t>(*hop->content_length, kMaxBodyReserve)));
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = trim_ows(line.substr(0, colon));
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (iequals(name, "content-length")) {
    uint64_t v = 0;
    bool ok = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (ok) hop->content_length = v;
  }
  if (hop->headers.empty()) hop->headers.reserve(12);  // a reply's usual few, without regrowing
  hop->headers.push_back(Header{std::string(name), std::string(value)});
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<HopState*>(user);
  const size_t n = size * count;
  if (hop->body_limit) {
    const uint64_t needed = hop->body.size() + n;
    if (needed > *hop->body_limit) {
      hop->over_limit = true;
      std::string().swap(hop->body);  // what was read of it is of no use
      return 0;                       // ends the transfer
    }
    if (needed > hop->body.capacity()) {
      // Into a new string, which takes exactly the room asked for: the library's reserve on a
      // string that has room rounds a request of less than twice that room up to twice.
      std::string grown;
      try {
        grown.reserve(static_cast<size_t>(grown_capacity(needed, *hop->body_limit, hop->content_length)));
      } catch (const std::bad_alloc&) {
        return 0;
      }
      grown.append(hop->body);
      hop->body.swap(grown);
    }
  }
  hop->body.append(data, n);
  return n;
}

// Called as the transfer goes, at least about once a second while it waits: a non-zero answer
// ends it.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return transfers_interrupted() ? 1 : 0; }

// Whether the connection the transfer is about to send on agreed on HTTP/2 in its TLS handshake
// (libcurl offers it to every HTTPS server).
bool speaks_http2(CURL* curl) {
  curl_tlssessioninfo* tls = nullptr;
  if (curl == nullptr || curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
      tls->backend != CURLSSLBACKEND_OPENSSL || tls->internals == nullptr)
    return false;
  const unsigned char* protocol = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(static_cast<const SSL*>(tls->internals), &protocol, &length);
  return length == 2 && protocol[0] == 'h' && protocol[1] == '2';
}

// Called before each attempt at sending the request on a connection. A second attempt is
// libcurl's own resend after a kept connection closed before any reply byte.
int on_prereq(void* user, char*, char*, int, int) {
  auto* hop = static_cast<HopState*>(user);
  hop->http2 = speaks_http2(hop->curl);
  if (++hop->attempts > 1 && !hop->may_resend) {
    hop->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Whether an HTTP/2 transfer on a connection it did not make itself failed before any of the
// reply's head arrived, as it does when the server ends that kept connection or refuses the
// stream: a GOAWAY ("Error in the HTTP2 framing layer"), a reset stream, a stream closed
// without a reply ("Transferred a partial file"), the connection gone under it. A head too
// large to read (an empty reply) is not one: the server answered.
bool refused_on_kept_connection(CURL* curl, CURLcode rc, const HopState& hop) {
  const bool refusal = rc == CURLE_HTTP2 || rc == CURLE_HTTP2_STREAM || rc == CURLE_PARTIAL_FILE ||
                       rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR;
  if (!refusal || !hop.http2 || hop.status != 0 || hop.head_done) return false;
  long connects = -1;
  return curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects == 0;
}

TransportError curl_error(CURLcode code, const char* detail) {
  const std::string_view said = detail && *detail ? std::string_view(detail) : std::string_view(curl_easy_strerror(code));
  std::string text;
  switch (code) {
    // What the check of the server's certificate refused, as OpenSSL put it ("certificate has
    // expired", "no alternative certificate subject name matches target host name '::1'").
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: text = fmt::format("the server's certificate was not accepted: {}", said); break;
    case CURLE_SSL_CONNECT_ERROR: text = fmt::format("the TLS handshake with the server failed: {}", said); break;
    default:
      text = curl_easy_strerror(code);
      if (detail && *detail) text += fmt::format(": {}", std::string_view(detail));
  }
  return TransportError{static_cast<int>(code), std::move(text)};
}

TransportError own_error(CURLcode code, std::string text) { return TransportError{static_cast<int>(code), std::move(text)}; }

TransportError interrupted_error() { return own_error(CURLE_ABORTED_BY_CALLBACK, "interrupted"); }

// "https://host:443", which the bearer and a credential body stay within across redirects.
std::string origin_of(const UrlParts& url) { return url.scheme + "://" + url.host + ":" + url.port; }

// Gives the TLS context the client's store (without one, an empty store: nothing is trusted).
CURLcode use_anchors(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (user) {
    SSL_CTX_set1_cert_store(ctx, static_cast<X509_STORE*>(user));
  } else {
    X509_STORE* empty = X509_STORE_new();
    if (!empty) return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_cert_store(ctx, empty);
  }
  return CURLE_OK;
}

// The method and body of the next hop, as browsers and most clients treat each redirect.
void adapt_for_redirect(Request& request, uint16_t status) {
  const bool to_get = ((status == 301 || status == 302) && request.method == "POST") ||
                      (status == 303 && request.method != "HEAD");
  if (!to_get) return;
  request.method = "GET";
  request.body.clear();
  std::erase_if(request.headers, [](const Header& h) {
    return iequals(h.name, "content-type") || iequals(h.name, "content-length");
  });
}

}  // namespace

void with_bearer(Request& request, std::string_view token) { request.bearer = SecretString(token); }

void interrupt_transfers() { g_transfers_interrupted.store(true, std::memory_order_relaxed); }

std::string_view Response::header(std::string_view name) const {
  for (const Header& h : headers)
    if (iequals(h.name, name)) return h.value;
  return {};
}

std::string_view reason_phrase(uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string status_text(uint16_t status) { return fmt::format("{} {}", status, reason_phrase(status)); }

namespace {

// The bytes (the body, or the start of it) as text in the character set the reply's content
// type names.
std::string text_in_charset(const Response& response, std::string_view bytes) {
  // The charset parameter of the content type, if any.
  std::string charset;
  const std::string type = ascii_lower(response.header("content-type"));
  if (const size_t at = type.find("charset="); at != std::string::npos) {
    std::string_view v = std::string_view(type).substr(at + 8);
    v = v.substr(0, v.find(';'));
    v = trim_ows(v);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    charset = std::string(v);
  }
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return to_valid_utf8(bytes);

  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || conv == nullptr) return to_valid_utf8(bytes);  // an unknown label reads as UTF-8
  UConverter* utf8 = ucnv_open("UTF-8", &status);
  std::string out;
  if (U_SUCCESS(status)) {
    out.resize(bytes.size() * 4 + 4);
    char* target = out.data();
    const char* source = bytes.data();
    ucnv_convertEx(utf8, conv, &target, out.data() + out.size(), &source, source + bytes.size(), nullptr,
                   nullptr, nullptr, nullptr, true, true, &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(target - out.data()) : 0);
    if (U_FAILURE(status)) out = to_valid_utf8(bytes);
  } else {
    out = to_valid_utf8(bytes);
  }
  if (utf8) ucnv_close(utf8);
  ucnv_close(conv);
  return out;
}

}  // namespace

std::string body_text(const Response& response) { return text_in_charset(response, response.body); }

std::string quoted_body_text(const Response& response, std::string_view unreadable) {
  if (response.body_error) return std::string(unreadable);
  // Only the start is read as text: a few bytes past the limit, so that the character the quote
  // ends on is whole.
  const std::string_view start = std::string_view(response.body).substr(0, REPLY_QUOTE_LIMIT + 4);
  return bounded_quote(text_in_charset(response, start), REPLY_QUOTE_LIMIT, response.body.size());
}

namespace {

// What each byte may be in the plain URLs read below.
enum : uint8_t { kHostChar = 1, kPathChar = 2, kHexDigit = 4 };

constexpr std::array<uint8_t, 256> kUrlChars = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.') t[c] |= kHostChar;
    if (alnum || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos)
      t[c] |= kPathChar;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) t[c] |= kHexDigit;
  }
  return t;
}();

bool url_char(char c, uint8_t kind) { return (kUrlChars[static_cast<unsigned char>(c)] & kind) != 0; }

// Four decimal numbers of 0 to 255, each of one to three digits.
bool dotted_quad(std::string_view host, bool leading_zeros) {
  int parts = 0;
  for (size_t i = 0; i <= host.size(); ++parts) {
    const size_t dot = std::min(host.find('.', i), host.size());
    const std::string_view n = host.substr(i, dot - i);
    if (n.empty() || n.size() > 3 || (!leading_zeros && n.size() > 1 && n[0] == '0')) return false;
    int v = 0;
    for (char c : n) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    i = dot + 1;
  }
  return parts == 4;
}

// The URLs the program sends to are of one plain form: http or https, a host name of letters,
// digits, dots and hyphens (or a dotted quad), an optional port, a path and an optional query
// of plain characters. They are read here, without the libcurl parser's allocation for every
// part. Anything else (user info, IPv6, escapes in the path, dot segments, a fragment, numeric
// hosts libcurl rewrites, an empty query) is left to libcurl's parser (nullopt), so that the
// parts are always the ones libcurl sends to.
std::optional<UrlParts> plain_url(std::string_view url) {
  if (url.size() > 4096) return std::nullopt;
  UrlParts parts;
  if (url.size() > 8 && iequals(url.substr(0, 8), "https://")) {
    parts.scheme = "https";
  } else if (url.size() > 7 && iequals(url.substr(0, 7), "http://")) {
    parts.scheme = "http";
  } else {
    return std::nullopt;
  }
  size_t i = parts.scheme.size() + 3;

  // The host, and the port after it.
  const size_t host_at = i;
  while (i < url.size() && url_char(url[i], kHostChar)) ++i;
  const std::string_view host = url.substr(host_at, i - host_at);
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
    return std::nullopt;
  // libcurl rewrites a host that starts with a digit into the dotted quad it reads it as.
  if (host.front() >= '0' && host.front() <= '9' && !dotted_quad(host, false)) return std::nullopt;
  if (i < url.size() && url[i] == ':') {
    const size_t port_at = ++i;
    unsigned port = 0;
    while (i < url.size() && url[i] >= '0' && url[i] <= '9' && i - port_at < 5) port = port * 10 + (url[i++] - '0');
    if (i == port_at || url[port_at] == '0' || port > 65535) return std::nullopt;
    parts.port = url.substr(port_at, i - port_at);
  } else {
    parts.port = parts.scheme == "https" ? "443" : "80";
  }
  if (i == url.size()) {
    parts.path = "/";
  } else if (url[i] != '/') {
    return std::nullopt;
  }

  // The path, without dot segments, which libcurl would take out.
  const size_t path_at = i;
  for (; i < url.size() && url[i] != '?'; ++i) {
    if (!url_char(url[i], kPathChar)) return std::nullopt;
    if (url[i] == '/' && i + 1 < url.size() && url[i + 1] == '.') {
      const size_t after = (i + 2 < url.size() && url[i + 2] == '.') ? i + 3 : i + 2;
      if (after == url.size() || url[after] == '/' || url[after] == '?') return std::nullopt;
    }
  }
  if (path_at < url.size()) parts.path = url.substr(path_at, i - path_at);

  if (i < url.size()) {  // at the '?'
    const size_t query_at = ++i;
    for (; i < url.size(); ++i) {
      if (url[i] == '%') {
        if (i + 2 >= url.size() || !url_char(url[i + 1], kHexDigit) || !url_char(url[i + 2], kHexDigit))
          return std::nullopt;
      } else if (!url_char(url[i], kPathChar) && url[i] != '?') {
        return std::nullopt;
      }
    }
    if (i == query_at) return std::nullopt;
    parts.query = std::string(url.substr(query_at));
  }
  parts.host.resize(host.size());
  std::transform(host.begin(), host.end(), parts.host.begin(), [](char c) { return ascii_lower(c); });
  return parts;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  if (auto plain = plain_url(url)) return plain;
  return parse_url_with_curl(url);
}

std::optional<UrlParts> parse_url_with_curl(std::string_view url) {
  global_init();
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  const std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
      char* p = nullptr;
      if (curl_url_get(u, which, &p, 0) != CURLUE_OK || p == nullptr) return std::nullopt;
      std::string s(p);
      curl_free(p);
      return s;
    };
    UrlParts parts;
    parts.scheme = ascii_lower(part(CURLUPART_SCHEME).value_or(""));
    parts.host = ascii_lower(part(CURLUPART_HOST).value_or(""));
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
      parts.port = port;
      curl_free(port);
    }
    parts.path = part(CURLUPART_PATH).value_or("/");
    parts.query = part(CURLUPART_QUERY);
    out = std::move(parts);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.x.y.z in the dotted-quad form.
  return host.starts_with("127.") && dotted_quad(host, true);
}

TrustAnchors::~TrustAnchors() { X509_STORE_free(store); }

Result<std::shared_ptr<const TrustAnchors>> trust_anchors(const std::vector<std::string>& files) {
  static std::mutex mutex;
  static auto* cache = new std::map<std::vector<std::string>, std::shared_ptr<const TrustAnchors>>();
  std::lock_guard lock(mutex);
  if (auto it = cache->find(files); it != cache->end()) return it->second;

  auto anchors = std::make_shared<TrustAnchors>();
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(AppError::io(fmt::format("cannot read CA file {}: {}", path, std::strerror(errno))));
    std::ostringstream buf;
    buf << in.rdbuf();
    anchors->pem += buf.str();
    if (!anchors->pem.empty() && anchors->pem.back() != '\n') anchors->pem += '\n';
  }
  anchors->store = X509_STORE_new();
  if (!anchors->store) return fail(AppError::io("out of memory"));
  BIO* bio = BIO_new_mem_buf(anchors->pem.data(), static_cast<int>(anchors->pem.size()));
  STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
  for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 && X509_STORE_add_cert(anchors->store, info->x509) == 1) ++anchors->certificates;
  }
  if (infos) sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (bio) BIO_free(bio);
  ERR_clear_error();
  if (anchors->certificates == 0)
    return fail(AppError::io(fmt::format("no certificate in {}", fmt::join(files, ", "))));
  // Every listed certificate is an anchor, intermediates included.
  X509_STORE_set_flags(anchors->store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  cache->emplace(files, anchors);
  return anchors;
}

// ---- the client ------------------------------------------------------------------------------

// An easy handle and what its transfers write to. The options every transfer of its pool shares
// are set once, when it is made; the callbacks' data and the error text live here too, so that no
// option a transfer leaves set points into memory that ends with the transfer.
struct PoolHandle {
  CURL* curl = nullptr;
  std::string origin;  // "scheme://host" it last spoke to
  // When its last transfer ended, on the process clock: the connection it kept has been idle
  // since then.
  std::optional<runtime::Clock::time_point> done_at;
  // libcurl counts its own resends (a request sent again on a fresh connection after a kept one
  // died) over the handle's whole life, not per transfer, and fails the sixth with "Connection
  // died, tried 5 times before giving up": a handle kept for hours would fail a read for one
  // dead connection. Set when a transfer was sent again or failed; the handle is then reset
  // (which clears the count and keeps its connections) before it serves another.
  bool renew = false;
  HopState hop;
  char detail[CURL_ERROR_SIZE] = {0};
  const char* protocols = nullptr;  // as last set
  // One transfer's header lines, each ending in a zero, and the list libcurl reads them through.
  // Room for all of them is made before the first is written, so the buffer never moves while
  // it holds the bearer; it is wiped when the transfer ends.
  std::string lines;
  std::vector<curl_slist> list;

  PoolHandle() = default;
  PoolHandle(const PoolHandle&) = delete;
  PoolHandle& operator=(const PoolHandle&) = delete;
  ~PoolHandle() {
    if (curl) curl_easy_cleanup(curl);
    wipe(lines);
  }

  bool spoke_to(std::string_view scheme, std::string_view host) const {
    const std::string_view o = origin;
    return o.size() == scheme.size() + 3 + host.size() && o.starts_with(scheme) &&
           o.substr(scheme.size(), 3) == "://" && o.ends_with(host);
  }
};

// The easy handles, with the connections each keeps, and the TLS sessions and name lookups that
// every client trusting the same anchors shares between requests. Clients are often built per
// request (each command builds its own), so what they keep lives here rather than with them.
// Anchors are the key because libcurl does not compare the certificate store a connection was
// verified with when it offers a connection again; everything else that matters for reuse (host,
// port, scheme, proxy, CONNECT_TO route) it does compare.
//
// Each handle keeps its own connections, used by one transfer at a time; handles are taken back
// for the host they last spoke to, so a request usually finds its connection open. libcurl's
// shared connection cache is not used: it is not safe between threads sending at once.
class ConnectionPool {
 public:
  explicit ConnectionPool(std::shared_ptr<const TrustAnchors> trust) : trust_(std::move(trust)) {
    global_init();
    idle_.reserve(kMaxIdleHandles);
    share_ = curl_share_init();
    if (!share_) return;  // handles then keep their own sessions and lookups
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
      static_cast<ConnectionPool*>(user)->locks_[data].lock();
    });
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
      static_cast<ConnectionPool*>(user)->locks_[data].unlock();
    });
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool() {
    // Every handle is back by now (each transfer holds the pool), and none may outlive the share.
    idle_.clear();
    if (share_) curl_share_cleanup(share_);
  }

  // A handle for the origin, one that last spoke to it when there is one; null when libcurl
  // could not make one. Its options are the pool's, with none of a transfer's set.
  //
  // For a request that may not be sent twice (`once`), only a connection used within
  // KEPT_CONNECTION_TRUST is taken: a handle that last spoke to the origin longer ago is
  // closed, connections and all, and another host's handle, which may keep an older connection
  // to the origin, is left for others; a new handle connects afresh.
  PoolHandle* take(std::string_view scheme, std::string_view host, bool once, runtime::Clock::time_point now) {
    std::unique_ptr<PoolHandle> h;
    std::unique_ptr<PoolHandle> stale;  // closed outside the lock
    {
      std::lock_guard lock(idle_mutex_);
      if (!idle_.empty()) {
        auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                               [&](const std::unique_ptr<PoolHandle>& p) { return p->spoke_to(scheme, host); });
        if (!once) {
          // Another host's handle still saves its set-up.
          auto at = it == idle_.rend() ? idle_.end() - 1 : std::prev(it.base());
          h = std::move(*at);
          idle_.erase(at);
        } else if (it != idle_.rend()) {
          auto at = std::prev(it.base());
          const bool trusted = (*at)->done_at && now - *(*at)->done_at <= KEPT_CONNECTION_TRUST;
          (trusted ? h : stale) = std::move(*at);
          idle_.erase(at);
        }
      }
    }
    stale.reset();
    if (!h) h = make_handle();
    if (!h) return nullptr;
    h->origin.assign(scheme).append("://").append(host);
    return h.release();
  }

  // Keeps the handle for a next transfer (a few dozen at most: the one given back longest ago is
  // freed, so that handles of hosts no longer spoken to, which a request that may not be sent
  // twice never takes, do not crowd out the latest). What the transfer set that points into it
  // (its header lines, body, CONNECT_TO route and custom method) is cleared at once, and its
  // header lines are wiped.
  void give_back(PoolHandle* raw) {
    std::unique_ptr<PoolHandle> h(raw);
    std::unique_ptr<PoolHandle> oldest;  // freed outside the lock
    CURL* c = h->curl;
    if (h->renew) {
      curl_easy_reset(c);
      configure(*h);
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
      curl_easy_setopt(c, CURLOPT_CONNECT_TO, static_cast<curl_slist*>(nullptr));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
      curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    }
    wipe(h->lines);
    h->hop = HopState{};
    std::lock_guard lock(idle_mutex_);
    if (idle_.size() >= kMaxIdleHandles) {
      oldest = std::move(idle_.front());
      idle_.erase(idle_.begin());
    }
    idle_.push_back(std::move(h));
  }

  // The pool of the anchors; a handful of the latest ones are kept even while no client uses
  // them, so that clients built one after another share their connections.
  static std::shared_ptr<ConnectionPool> of(const std::shared_ptr<const TrustAnchors>& trust) {
    static std::mutex mutex;
    static auto* recent = new std::vector<std::shared_ptr<ConnectionPool>>();  // the latest used last
    std::lock_guard lock(mutex);
    const auto it = std::find_if(recent->begin(), recent->end(),
                                 [&](const std::shared_ptr<ConnectionPool>& p) { return p->trust_ == trust; });
    std::shared_ptr<ConnectionPool> pool;
    if (it != recent->end()) {
      pool = *it;
      recent->erase(it);
    } else {
      pool = std::make_shared<ConnectionPool>(trust);
      if (recent->size() >= kKeptPools) recent->erase(recent->begin());
    }
    recent->push_back(pool);
    return pool;
  }

 private:
  // Room for the 16 and more requests the commands send at once, each handle with its connection.
  static constexpr size_t kMaxIdleHandles = 32;
  static constexpr size_t kKeptPools = 4;

  // A new handle with the options every transfer of the pool shares.
  std::unique_ptr<PoolHandle> make_handle() const {
    auto h = std::make_unique<PoolHandle>();
    h->curl = curl_easy_init();
    if (!h->curl) return nullptr;
    configure(*h);
    return h;
  }

  // Sets those options on a new or reset handle.
  void configure(PoolHandle& ph) const {
    CURL* c = ph.curl;
    ph.protocols = nullptr;
    ph.renew = false;
    if (share_) curl_easy_setopt(c, CURLOPT_SHARE, share_);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, ph.detail);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy's own answer to CONNECT is not the server's head: it never reaches on_header,
    // and a refusal is read from CURLINFO_HTTP_CONNECTCODE.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // Trust: the pool's anchors and nothing else (no CA file or folder, no compiled-in default).
    // The parsed store is handed to each TLS context instead of the PEM text, which OpenSSL
    // would otherwise parse again on every handshake.
    curl_easy_setopt(c, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, use_anchors);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, trust_ ? trust_->store : nullptr);

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ph.hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ph.hop);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &ph.hop);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  }

  std::shared_ptr<const TrustAnchors> trust_;  // held, so that no other store takes its address
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex idle_mutex_;
  std::vector<std::unique_ptr<PoolHandle>> idle_;  // the latest given back last
};

// A handle of the pool for one transfer, given back when it ends.
class PooledHandle {
 public:
  PooledHandle(ConnectionPool& pool, const UrlParts& url, bool once, runtime::Clock::time_point now)
      : pool_(pool), h_(pool.take(url.scheme, url.host, once, now)) {}
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  ~PooledHandle() {
    if (h_) pool_.give_back(h_);
  }
  PoolHandle* get() const { return h_; }

 private:
  ConnectionPool& pool_;
  PoolHandle* h_;
};

struct Client::State {
  ClientSettings settings;
  std::shared_ptr<ConnectionPool> pool;
  std::string user_agent_line;          // "User-Agent: …", empty when the client sends none
  curl_slist* connect_to = nullptr;     // the settings' entries, made once
  std::string no_proxy = no_proxy_list();  // the environment's, as the client is built

  explicit State(ClientSettings s) : settings(std::move(s)), pool(ConnectionPool::of(settings.trust)) {
    if (!settings.user_agent.empty()) user_agent_line = "User-Agent: " + settings.user_agent;
    for (const auto& entry : settings.connect_to)
      if (curl_slist* next = curl_slist_append(connect_to, entry.c_str())) connect_to = next;
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { curl_slist_free_all(connect_to); }

  std::expected<Response, TransportError> send(Request request) const;

 private:
  // One hop: the request as it stands, without following anything.
  std::expected<Response, TransportError> perform(const Request& request, const UrlParts& url,
                                                  std::chrono::milliseconds remaining, std::string& redirect_to) const;
  // What failed a hop before the reply's head was in, said as what happened: the proxy's
  // refusal or silence, a head too large to read, or libcurl's own words.
  TransportError failure_before_head(CURL* h, CURLcode rc, const char* detail, const UrlParts& url,
                                     const HopState& hop) const;
  // The hop's header lines into the handle's buffer and list; false when out of memory.
  bool header_lines(PoolHandle& h, const Request& request) const;
};

Client::Client(ClientSettings settings) : state_(std::make_shared<State>(std::move(settings))) {}
Client::~Client() = default;

const ClientSettings& Client::settings() const { return state_->settings; }

std::expected<Response, TransportError> Client::send(Request request) const {
  if (runtime::on_main_thread())
    return std::unexpected(own_error(CURLE_FAILED_INIT, "server requests are never sent from the main thread"));
  runtime::BlockingScope waiting;
  return state_->send(std::move(request));
}

std::expected<Response, TransportError> Client::State::send(Request request) const {
  for (const Header& h : request.headers)
    if (!valid_header_name(h.name) || !valid_header_value(h.value))
      return std::unexpected(own_error(CURLE_BAD_FUNCTION_ARGUMENT, fmt::format("invalid header value for {}", h.name)));
  if (!valid_header_value(request.bearer.view()))
    return std::unexpected(own_error(CURLE_BAD_FUNCTION_ARGUMENT, "invalid header value for Authorization"));

  const auto deadline = std::chrono::steady_clock::now() + settings.timeout;
  std::vector<std::string> visited;  // made at the first redirect
  for (;;) {
    if (transfers_interrupted()) return std::unexpected(interrupted_error());
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0)
      return std::unexpected(own_error(CURLE_OPERATION_TIMEDOUT, "Timeout was reached: the request ran out of time"));
    auto url = parse_url(request.url);
    if (!url) return std::unexpected(own_error(CURLE_URL_MALFORMAT, fmt::format("invalid URL: {}", request.url)));

    std::string next;
    auto reply = perform(request, *url, remaining, next);
    if (!reply || next.empty() || reply->body_error) return reply;
    if (visited.empty()) visited.push_back(request.url);
    switch (settings.redirect ? settings.redirect(visited, next) : RedirectDecision::Stop) {
      case RedirectDecision::Stop: return reply;
      case RedirectDecision::TooMany:
        return std::unexpected(own_error(CURLE_TOO_MANY_REDIRECTS,
                                         fmt::format("error following redirect for url ({}): too many redirects", next)));
      case RedirectDecision::Follow: break;
    }
    const auto target = parse_url(next);
    const bool same_origin = target && origin_of(*target) == origin_of(*url);
    if (!same_origin && request.credential_body)
      return std::unexpected(own_error(
          CURLE_ABORTED_BY_CALLBACK, fmt::format("redirect ({}) to {} not followed: the request carries credentials",
                                                 status_text(reply->status), target ? origin_of(*target) : next)));
    // The token was given for the origin it was sent to, not for another one.
    if (!same_origin) request.bearer.clear();
    adapt_for_redirect(request, reply->status);
    request.url = next;
    visited.push_back(std::move(next));
  }
}

TransportError Client::State::failure_before_head(CURL* h, CURLcode rc, const char* detail, const UrlParts& url,
                                                 const HopState& hop) const {
  long connect_code = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (connect_code != 0 && (connect_code < 200 || connect_code > 299)) {
    const auto status = static_cast<uint16_t>(connect_code);
    TransportError e = own_error(rc, fmt::format("the proxy refused the connection to {}:{} ({}){}", url.host, url.port,
                                                 status_text(status),
                                                 status == 407 ? "; it asks for a user name and password" : ""));
    e.proxy = true;
    return e;
  }
  if (rc == CURLE_COULDNT_CONNECT)
    if (const auto proxy = proxy_for(url, no_proxy)) {
      TransportError e = own_error(rc, fmt::format("the proxy {} did not answer ({})", proxy_host(*proxy),
                                                   *detail ? std::string_view(detail) : curl_easy_strerror(rc)));
      e.proxy = true;
      return e;
    }
  // libcurl refuses a header line past CURL_MAX_HTTP_HEADER as if memory had run out. Over
  // HTTP/2 a field that large is refused sooner, by the header decoder (nghttp2 takes 64 KiB a
  // field as it arrives compressed), which ends the connection before any of the head reaches
  // us: libcurl then reports an empty reply (a stream the server drops is reset instead, and
  // says so).
  if ((rc == CURLE_OUT_OF_MEMORY && hop.status != 0) || (rc == CURLE_GOT_NOTHING && hop.http2))
    return own_error(rc, fmt::format("the reply's header is too large to read (over {} KiB in one line)",
                                     CURL_MAX_HTTP_HEADER / 1024));
  return curl_error(rc, detail);
}

bool Client::State::header_lines(PoolHandle& h, const Request& request) const {
  constexpr std::string_view kBearer = "Authorization: Bearer ";
  constexpr std::string_view kExpect = "Expect:";  // no 100-continue round trip before a body
  // The request's own User-Agent replaces the client's, as libcurl's option would let it.
  const bool own_agent = std::any_of(request.headers.begin(), request.headers.end(),
                                     [](const Header& hd) { return iequals(hd.name, "user-agent"); });
  const bool agent = !own_agent && !user_agent_line.empty();
  size_t size = kExpect.size() + 1;
  size_t count = 1;
  if (agent) size += user_agent_line.size() + 1, ++count;
  if (!request.bearer.empty()) size += kBearer.size() + request.bearer.size() + 1, ++count;
  for (const Header& hd : request.headers) size += hd.name.size() + 2 + hd.value.size() + 1, ++count;
  try {
    if (size > h.lines.capacity()) {
      wipe(h.lines);
      std::string().swap(h.lines);
      h.lines.reserve(size);
    }
    h.list.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::string& out = h.lines;
  auto line = [&](std::initializer_list<std::string_view> pieces) {
    for (std::string_view p : pieces) out.append(p);
    out.push_back('\0');
  };
  // The bearer goes first, ahead of the request's own headers, in the order the peers expect.
  if (agent) line({user_agent_line});
  if (!request.bearer.empty()) line({kBearer, request.bearer.view()});
  for (const Header& hd : request.headers) line({hd.name, ": ", hd.value});
  line({kExpect});
  char* at = out.data();
  for (size_t i = 0; i < count; ++i) {
    h.list[i].data = at;
    h.list[i].next = i + 1 < count ? &h.list[i + 1] : nullptr;
    at += std::strlen(at) + 1;
  }
  return true;
}

std::expected<Response, TransportError> Client::State::perform(const Request& request, const UrlParts& url,
                                                               std::chrono::milliseconds remaining,
                                                               std::string& redirect_to) const {
  const bool may_resend = settings.resend_on_lost_connection || request.only_reads || request.method == "GET" ||
                          request.method == "HEAD";
  const auto clock = runtime::current_clock();
  const PooledHandle easy(*pool, url, !may_resend, clock->now());
  if (!easy.get()) return std::unexpected(own_error(CURLE_FAILED_INIT, "could not start a transfer"));
  PoolHandle& ph = *easy.get();
  CURL* h = ph.curl;
  HopState& hop = ph.hop;
  const auto start_attempt = [&] {
    ph.detail[0] = '\0';
    hop = HopState{};
    hop.curl = h;
    hop.body_limit = request.body_limit ? request.body_limit : settings.body_limit;
    hop.expects_body = request.method != "HEAD";
    hop.may_resend = may_resend;
  };
  start_attempt();

  // Plain http only to a loopback host, and only where the client allows it (the tests' server).
  const bool plain_http = settings.allow_loopback_http && url.scheme == "http" && is_loopback_host(url.host);
  const char* protocols = plain_http ? "http" : "https";
  if (ph.protocols != protocols) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    ph.protocols = protocols;
  }
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);

  if (!header_lines(ph, request)) return std::unexpected(own_error(CURLE_OUT_OF_MEMORY, "out of memory"));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, ph.list.data());

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  const auto started = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(h);
  bool resent = false;
  // Over HTTP/2 a server that ends a kept connection (a GOAWAY once it has served its number of
  // requests or the connection sat idle, a stream it refuses) fails the request that was just
  // sent on it with a framing error, and libcurl, unlike over HTTP/1.1, does not send it again.
  // No byte of the reply came, so a request that may be sent twice goes once more, on a new
  // connection; any other keeps its rule and fails.
  if (may_resend && refused_on_kept_connection(h, rc, hop) && !transfers_interrupted()) {
    const auto left = remaining - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started);
    if (left.count() > 0) {
      start_attempt();
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);  // cleared when the handle is renewed below
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
      rc = curl_easy_perform(h);
      resent = true;
    }
  }
  ph.done_at = clock->now();
  ph.renew = resent || hop.attempts > 1 || rc != CURLE_OK;
  const char* detail = ph.detail;

  if (rc != CURLE_OK && transfers_interrupted()) return std::unexpected(interrupted_error());
  if (hop.resend_refused)
    return std::unexpected(own_error(CURLE_ABORTED_BY_CALLBACK,
                                     "the connection closed before the reply; the request was not sent again, "
                                     "since the server may have carried it out"));
  if (rc != CURLE_OK && !hop.head_done) return std::unexpected(failure_before_head(h, rc, detail, url, hop));

  Response out;
  out.status = hop.status;
  out.headers = std::move(hop.headers);
  out.content_length = hop.content_length;
  out.body = std::move(hop.body);
  out.head_at = hop.head_at;
  out.over_body_limit = hop.over_limit;
  if (rc != CURLE_OK) {
    if (hop.over_limit)
      out.body_error = own_error(rc, fmt::format("body larger than {} bytes", *hop.body_limit));
    else if (rc == CURLE_OPERATION_TIMEDOUT)
      out.body_error = own_error(rc, fmt::format("the reply did not arrive whole in time ({})", curl_error(rc, detail).text));
    else
      out.body_error = curl_error(rc, detail);
    return out;
  }
  const bool redirect = out.status == 301 || out.status == 302 || out.status == 303 || out.status == 307 ||
                        out.status == 308;
  if (redirect) {
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) redirect_to = location;
  }
  return out;
}

}  // namespace marvolt::http
