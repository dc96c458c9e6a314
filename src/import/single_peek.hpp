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

template <>
struct marvolt::codec::Record<marvolt::import::PeekMetadata> {
  using T = marvolt::import::PeekMetadata;
  static constexpr std::string_view name = "PeekMetadata";
  static constexpr auto fields =
      std::tuple{field("title", &T::title), field("artist", &T::artist), field("album", &T::album),
                 field("durationSecs", &T::duration_secs), field("coverDataUrl", &T::cover_data_url)};
};
