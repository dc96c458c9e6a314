/*
 * Checks a caller's media type against a small hand-written grammar, then builds the multipart
 * forms. The take_ helpers share one cursor, `at`, and move it past what they accept;
 * is_media_type chains them and stops at the first failure. Both form builders run that check
 * before they make a part, since the type is copied into the file part.
 */
#include "admin/uploads.hpp"

#include <fmt/format.h>

namespace marvolt::admin {

namespace {

bool token_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c <= 32 || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(ch) == std::string_view::npos;
}

// Advances over one token; false when there is none.
bool take_token(std::string_view text, size_t& at) {
  const size_t from = at;
  while (at < text.size() && token_char(text[at])) ++at;
  return at > from;
}

bool take_quoted(std::string_view text, size_t& at) {
  if (at >= text.size() || text[at] != '"') return false;
  for (++at; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 32 || c == 127) return false;
    if (c == '"') {
      ++at;
      return true;
    }
    // Steps onto the escaped character, so an escaped quote does not close the string: in "a\"b"
    // only the last quote does. A backslash that ends the text is refused.
    if (c == '\\' && ++at >= text.size()) return false;
    if (c == '\\' && (static_cast<unsigned char>(text[at]) < 32 || text[at] == 127)) return false;
  }
  return false;
}

void skip_spaces(std::string_view text, size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
}

// A view, not a copy: `bytes` must outlive the part made from it.
std::string_view bytes_view(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Result<void> check_media_type(std::string_view mimetype) {
  if (!is_media_type(mimetype))
    return fail(AppError::network(fmt::format("invalid mimetype '{}': builder error", mimetype)));
  return {};
}

http::FormPart file_part(const std::vector<uint8_t>& bytes, std::string_view mimetype) {
  return http::FormPart{"file", bytes_view(bytes), "upload", std::string(mimetype)};
}

}  // namespace

bool is_media_type(std::string_view text) {
  size_t at = 0;
  if (!take_token(text, at) || at >= text.size() || text[at++] != '/' || !take_token(text, at)) return false;
  while (true) {
    skip_spaces(text, at);
    if (at == text.size()) return true;
    // "image/png;" gets past this line but fails below, as a parameter must follow each semicolon.
    if (text[at++] != ';') return false;
    skip_spaces(text, at);
    if (!take_token(text, at) || at >= text.size() || text[at++] != '=') return false;
    // A failed take_token leaves `at` where it was, so take_quoted starts at the same character.
    // An empty value passes only when quoted.
    if (!take_token(text, at) && !take_quoted(text, at)) return false;
  }
}

Result<http::FormBody> image_upload_form(const std::vector<uint8_t>& bytes, std::string_view mimetype) {
  MV_TRYV(check_media_type(mimetype));
  return http::multipart_form({file_part(bytes, mimetype)});
}

Result<http::FormBody> portada_upload_form(const std::vector<uint8_t>& bytes, std::string_view mimetype,
                                           std::string_view artista_code, const std::optional<std::string>& album) {
  MV_TRYV(check_media_type(mimetype));
  std::vector<http::FormPart> parts{http::FormPart{"artista_code", artista_code, {}, {}}, file_part(bytes, mimetype)};
  if (album) parts.push_back(http::FormPart{"album", *album, {}, {}});
  return http::multipart_form(parts);
}

}  // namespace marvolt::admin
