// Album covers and artist photos as images: the remote addresses still to be downloaded, the
// stored bytes, and what the media scheme serves. Nothing here is queued for sync: the bytes
// are a local copy of what the address points to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

enum class MediaKind { Cover, Artist };

struct MediaWorkItem {
  std::string id;
  std::string url;
};

struct StoredMedia {
  std::optional<Blob> bytes;
  std::optional<std::string> url;
};

struct AvailableMedia {
  std::vector<std::string> covers;
  std::vector<std::string> artists;
};

// Live rows with an address and no stored bytes yet.
Result<std::vector<MediaWorkItem>> list_media_to_download(Connection& c, MediaKind kind);
Result<void> store_media_bytes(Connection& c, MediaKind kind, std::string_view id, const Blob& bytes);

// The live row's bytes and address; Database "Query returned no rows" when there is none.
Result<StoredMedia> read_stored_media(Connection& c, MediaKind kind, std::string_view id);

Result<AvailableMedia> list_available_media_ids(Connection& c);

// The cover's address and bytes, deleted covers included; NotFound "Portada not found: {id}".
Result<std::optional<std::string>> read_portada_url(Connection& c, std::string_view id);
Result<std::optional<Blob>> read_portada_imagen(Connection& c, std::string_view id);

}  // namespace marvolt::db

// The address and the bytes come from the cover's or the artist's own columns.
MV_ROW(marvolt::db::MediaWorkItem, id, url);
MV_ROW(marvolt::db::StoredMedia, bytes, url);
MV_RECORD(marvolt::db::AvailableMedia, covers, artists);
