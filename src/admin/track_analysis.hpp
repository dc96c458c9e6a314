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

MV_RECORD(marvolt::admin::AdminTrackAnalysis, file_path, file_format, file_size_bytes, fingerprint, duration_seconds,
          tag_title, tag_artist, tag_album, tag_year, has_cover_art, acoustid_matched, musicbrainz_recording_id, isrc,
          mb_title, mb_artist, mb_artist_id, (mb_artists, kDefault), (mb_composers, kDefault), mb_album, mb_year,
          mb_has_cover, error);
