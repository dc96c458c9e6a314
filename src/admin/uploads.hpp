// The forms of the administrator's image uploads. The file part is always "file" under the
// name "upload", typed by the media type the front end gives; that type must be a proper media
// type, so no text of the caller's reaches a part header but as a checked type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "http/multipart.hpp"

namespace marvolt::admin {

// type "/" subtype, each an RFC 2045 token, then any number of "; attribute=value" parameters
// whose values are tokens or quoted strings; no control character anywhere.
bool is_media_type(std::string_view text);

// Each builds a new form with a fresh boundary from a copy of the bytes. Network
// "invalid mimetype '{}': builder error" for a media type `is_media_type` refuses.
Result<http::FormBody> image_upload_form(const std::vector<uint8_t>& bytes, std::string_view mimetype);
// "artista_code" (as given), "file", then "album" when there is one (an empty one too).
Result<http::FormBody> portada_upload_form(const std::vector<uint8_t>& bytes, std::string_view mimetype,
                                           std::string_view artista_code, const std::optional<std::string>& album);

}  // namespace marvolt::admin
