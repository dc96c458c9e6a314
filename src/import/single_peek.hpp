// What an audio file says about itself before it is imported: its tag texts, its duration
// and its embedded cover as a small ready-to-show picture. Reads the file only.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::import {

struct PeekMetadata {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<double> duration_secs;     // none when not above zero
  std::optional<std::string> cover_data_url;  // "data:image/jpeg;base64,…", 200 px
};

// Validation "File not found: {}"; Audio "Cannot read metadata from {}: {}". A picture that
// cannot be decoded is only left out (with a WARN).
Result<PeekMetadata> peek_local_audio_metadata(std::string file_path);

}  // namespace marvolt::import

MV_RECORD_CAMEL(marvolt::import::PeekMetadata, title, artist, album, duration_secs, cover_data_url);
