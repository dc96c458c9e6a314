// The media index: the central catalogue's artist photos and album covers with the file each
// is kept under in a folder. One description serves every reader (the server's answer, the
// export's argument, "media-index.json" read back) and one writer every answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::admin {

inline constexpr const char* kMediaIndexFile = "media-index.json";

struct MediaIndexArtista {
  std::string code;
  std::string file;
  std::string nombre;
  std::string source;
  std::optional<std::string> musicbrainz_id;
  std::optional<std::string> url;
};

struct MediaIndexPortada {
  std::string id;
  std::optional<std::string> album;
  std::optional<std::string> artista;
  std::optional<std::string> artista_code;
  std::string file;
  std::string source;
  std::optional<std::string> url;
};

struct MediaIndex {
  std::vector<MediaIndexArtista> artistas;
  std::vector<MediaIndexPortada> portadas;
  std::optional<std::string> exported_at;
};

// Compact JSON: keys in declaration order, absent "musicbrainz_id" and "url" left out, the
// other absent values null, non-ASCII text as it is.
std::string media_index_to_json(const MediaIndex& index);
// The same, pretty-printed with two spaces per level and no final line break.
std::string media_index_to_pretty_json(const MediaIndex& index);

// The index held by a whole text: one JSON value and nothing after it but white space. The
// error describes the fault and ends with " at line {} column {}".
Result<MediaIndex> read_media_index(std::string_view text);

// The extension to store a file under: the last "." and what follows, when that is shorter than
// 7 bytes and ASCII letters and digits; ".jpg" otherwise.
std::string media_file_extension(std::string_view file);

// An album title as a file-name part: ASCII letters lower-cased, digits kept, every other
// character a single "-", none at the ends; "no-album" when nothing is left.
std::string album_slug(const std::optional<std::string>& album);

}  // namespace marvolt::admin

MV_RECORD(marvolt::admin::MediaIndexArtista, code, file, nombre, source, (musicbrainz_id, kDefault, kOmitNull),
          (url, kDefault, kOmitNull));

MV_RECORD(marvolt::admin::MediaIndexPortada, id, album, artista, artista_code, file, source, (url, kDefault, kOmitNull));

MV_RECORD(marvolt::admin::MediaIndex, artistas, portadas, exported_at);
