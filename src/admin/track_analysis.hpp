// What a track analysis knows of one local audio file: its own data, fingerprint and tags, and
// what AcoustID and MusicBrainz said of it. The analysis answers a list of these; the song-set
// generation takes such a list back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.hpp"

namespace marvolt::admin {

struct MbTrackArtist {
  std::string name;
  std::string id;
};

struct AdminTrackAnalysis {
  std::string file_path;
  std::string file_format;
  uint64_t file_size_bytes = 0;
  std::optional<std::string> fingerprint;
  std::optional<double> duration_seconds;
  std::optional<std::string> tag_title;
  std::optional<std::string> tag_artist;
  std::optional<std::string> tag_album;
  std::optional<uint32_t> tag_year;
  bool has_cover_art = false;
  bool acoustid_matched = false;
  std::optional<std::string> musicbrainz_recording_id;
  std::optional<std::string> isrc;
  std::optional<std::string> mb_title;
  std::optional<std::string> mb_artist;
  std::optional<std::string> mb_artist_id;
  std::vector<MbTrackArtist> mb_artists;
  std::vector<MbTrackArtist> mb_composers;
  std::optional<std::string> mb_album;
  std::optional<std::string> mb_year;
  bool mb_has_cover = false;
  std::optional<std::string> error;
};

// A value rounded to `decimals` places, halves away from zero; none when not finite.
std::optional<double> round_to(double value, int decimals);

}  // namespace marvolt::admin

MV_RECORD(marvolt::admin::MbTrackArtist, name, id);

template <>
struct marvolt::codec::Record<marvolt::admin::AdminTrackAnalysis> {
  using T = marvolt::admin::AdminTrackAnalysis;
  static constexpr std::string_view name = "AdminTrackAnalysis";
  static constexpr auto fields = std::tuple{
      field("file_path", &T::file_path),
      field("file_format", &T::file_format),
      field("file_size_bytes", &T::file_size_bytes),
      field("fingerprint", &T::fingerprint),
      field("duration_seconds", &T::duration_seconds),
      field("tag_title", &T::tag_title),
      field("tag_artist", &T::tag_artist),
      field("tag_album", &T::tag_album),
      field("tag_year", &T::tag_year),
      field("has_cover_art", &T::has_cover_art),
      field("acoustid_matched", &T::acoustid_matched),
      field("musicbrainz_recording_id", &T::musicbrainz_recording_id),
      field("isrc", &T::isrc),
      field("mb_title", &T::mb_title),
      field("mb_artist", &T::mb_artist),
      field("mb_artist_id", &T::mb_artist_id),
      field("mb_artists", &T::mb_artists, kDefault),
      field("mb_composers", &T::mb_composers, kDefault),
      field("mb_album", &T::mb_album),
      field("mb_year", &T::mb_year),
      field("mb_has_cover", &T::mb_has_cover),
      field("error", &T::error)};
};
