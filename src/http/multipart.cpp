/*
 * Builds a multipart/form-data body in memory and puts it on a request. multipart_form settles the
 * boundary before writing anything, since the same text must separate the parts, close the body
 * and appear in the Content-Type value. with_form then moves that value and the bytes into the
 * request together.
 */
#include "http/multipart.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"

namespace marvolt::http {

namespace {

std::string random_boundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "------------------------marvolt";
  // Each byte becomes two hex digits, high half first: 0xa7 gives "a7", so 12 bytes add 24 digits.
  for (uint8_t b : random_bytes(12)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The name a"b comes out as "a%22b" within its quotes; a raw quote or line break would end the
// parameter or the header line early.
std::string quoted_param(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

bool occurs_in(const std::vector<FormPart>& parts, std::string_view boundary) {
  for (const auto& p : parts)
    if (p.content.find(boundary) != std::string_view::npos) return true;
  return false;
}

}  // namespace

FormBody multipart_form(const std::vector<FormPart>& parts) {
  std::string boundary = random_boundary();
  while (occurs_in(parts, boundary)) boundary = random_boundary();

  size_t size = 0;
  // Only an estimate for reserve, with 160 bytes for a part's fixed text. Escapes or a long
  // content type may exceed it, and the string then simply grows.
  for (const auto& p : parts) size += p.content.size() + p.name.size() + p.file_name.size() + 160;
  std::string body;
  body.reserve(size + boundary.size() * (parts.size() + 1));
  for (const auto& p : parts) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=";
    body += quoted_param(p.name);
    // Either field alone makes this a file part; an absent file name is then written as "".
    if (!p.file_name.empty() || !p.content_type.empty()) {
      body += "; filename=";
      body += quoted_param(p.file_name);
      body += "\r\nContent-Type: ";
      body += p.content_type.empty() ? "application/octet-stream" : p.content_type;
    }
    body += "\r\n\r\n";
    body += p.content;
    body += "\r\n";
  }
  body += "--";
  body += boundary;
  body += "--\r\n";
  return FormBody{fmt::format("multipart/form-data; boundary={}", boundary), std::move(body)};
}

void with_form(Request& request, FormBody form) {
  request.headers.push_back(Header{"Content-Type", std::move(form.content_type)});
  request.body = std::move(form.bytes);
}

}  // namespace marvolt::http
