/*
 * Checks that the path exists, then reads the file in two passes: TagLib proves the audio readable
 * and gives the duration, and `read_tags` supplies the texts and the picture. A failure in either
 * pass ends the call with an error. The embedded picture comes last and is optional, shrunk to a
 * JPEG and packed into a data URL.
 */
#include "import/single_peek.hpp"

#include <filesystem>
#include <string_view>

#include <fmt/format.h>
#include <taglib/fileref.h>

#include "audio/cover.hpp"
#include "audio/tags.hpp"
#include "core/digest.hpp"
#include "log/log.hpp"

namespace marvolt::import {

namespace {

constexpr int kPreviewSide = 200;
constexpr int kPreviewQuality = 70;

}  // namespace

Result<PeekMetadata> peek_local_audio_metadata(std::string file_path) {
  std::error_code ec;
  const auto status = std::filesystem::status(file_path, ec);
  if (file_path.empty() || ec || !std::filesystem::exists(status))
    return fail(AppError::validation(fmt::format("File not found: {}", file_path)));
  // Opened only after the path check, so a missing file leaves no span, while the cover warning
  // below is logged inside it.
  log::SpanGuard span(log::Level::Info, "marvolt_lib::audio::metadata", "peek_metadata", {log::kv("path", file_path)});

  PeekMetadata out;
  {
    // The inner scope closes TagLib's handle before `read_tags` opens the same path.
    TagLib::FileRef ref(file_path.c_str(), true, TagLib::AudioProperties::Accurate);
    // A file without a sample rate held no stream the reader could probe.
    const TagLib::AudioProperties* props = ref.isNull() ? nullptr : ref.audioProperties();
    if (!props || props->sampleRate() <= 0 || !ref.file()->isValid())
      return fail(AppError::audio(
          fmt::format("Cannot read metadata from {}: {}", file_path, "unsupported or unreadable file")));
    // Dividing by a double keeps the fraction: 183500 ms becomes 183.5 s.
    if (props->lengthInMilliseconds() > 0) out.duration_secs = props->lengthInMilliseconds() / 1000.0;
  }
  auto tags = audio::read_tags(file_path);
  if (!tags) return fail(AppError::audio(fmt::format("Cannot read metadata from {}: {}", file_path, tags.error().message())));
  out.title = tags->title;
  out.artist = tags->artist;
  out.album = tags->album;
  if (tags->picture) {
    auto small = audio::fit_cover_jpeg(*tags->picture, kPreviewSide, kPreviewQuality);
    if (small)
      out.cover_data_url = "data:image/jpeg;base64," +
                           base64_encode(std::string_view(reinterpret_cast<const char*>(small->data()), small->size()));
    else
      MV_WARN("audio::metadata::peek", "embedded cover failed to decode/resize; skipping preview",
              log::text("error", small.error().message()));
  }
  return out;
}

}  // namespace marvolt::import
