// The Apple Music web API's answers as the back end reads them, and the playlist with its
// tracks that every read gives. Unknown keys are ignored, a key given twice or a required key
// missing fails the whole answer, null in an optional place means absent, and a list itself may
// not be null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.hpp"

namespace marvolt::apple_music {

// ---- answers -------------------------------------------------------------------------------

struct Artwork {
  std::optional<std::string> url;  // a template with "{w}" and "{h}"
};

struct SongAttributes {
  std::optional<std::string> name;
  std::optional<std::string> artist_name;
  std::optional<std::string> album_name;
  std::optional<uint32_t> duration_in_millis;
  std::optional<std::string> isrc;
  std::optional<Artwork> artwork;
};

// A catalogue song.
struct SongResource {
  std::string id;
  std::optional<SongAttributes> attributes;
};

struct LibrarySongCatalogRel {
  std::vector<SongResource> data;
};
struct LibrarySongRelationships {
  std::optional<LibrarySongCatalogRel> catalog;
};
struct LibrarySongAttributes {
  std::optional<std::string> name;
  std::optional<std::string> artist_name;
  std::optional<std::string> album_name;
  std::optional<uint32_t> duration_in_millis;
  std::optional<Artwork> artwork;
};
// A song of the user's library; its own id is not read.
struct LibrarySongResource {
  std::optional<LibrarySongAttributes> attributes;
  std::optional<LibrarySongRelationships> relationships;
};
struct LibraryTracksPage {
  std::vector<LibrarySongResource> data;
  std::optional<std::string> next;
};

// One page of a catalogue playlist's tracks.
struct TracksPage {
  std::vector<SongResource> data;
  std::optional<std::string> next;
};

struct PlaylistAttributes {
  std::optional<std::string> name;
  std::optional<std::string> curator_name;
  std::optional<Artwork> artwork;
};
struct PlaylistResource {
  std::string id;
  std::optional<PlaylistAttributes> attributes;
};
struct PlaylistEnvelope {
  std::vector<PlaylistResource> data;  // required
};

// The entries of a library folder: "library-playlists" and "library-playlist-folders".
struct ChildArtwork {
  std::optional<std::string> url;
};
struct ChildAttributes {
  std::optional<std::string> name;
  std::optional<ChildArtwork> artwork;
};
struct ChildResource {
  std::string id;
  std::string type;
  std::optional<ChildAttributes> attributes;
};
struct ChildrenPage {
  std::vector<ChildResource> data;
  std::optional<std::string> next;
};

// The user's library playlists, one page.
struct LibraryPlaylistAttributes {
  std::optional<std::string> name;
  std::optional<Artwork> artwork;
  std::optional<uint32_t> track_count;
};
struct LibraryPlaylistResource {
  std::string id;
  std::optional<LibraryPlaylistAttributes> attributes;
};
struct LibraryPlaylistsPage {
  std::vector<LibraryPlaylistResource> data;
  std::optional<std::string> next;
};

// ---- what the reads give -------------------------------------------------------------------

struct AppleMusicTrack {
  std::string title;  // never blank
  std::optional<std::string> catalog_id;
  std::optional<std::string> artist;
  std::optional<std::string> isrc;
  std::optional<std::string> album;
  std::optional<std::string> artwork_url;  // already 400 x 400
  uint32_t duration_ms = 0;                // 0 when unknown
};

struct AppleMusicPlaylist {
  std::string id;
  std::string name;
  std::vector<AppleMusicTrack> tracks;
  std::optional<std::string> owner;      // the curator of a catalogue playlist
  std::optional<std::string> cover_url;  // already 400 x 400
};

// The names the imports know them by.
using AppleTrack = AppleMusicTrack;
using ApplePlaylistTracks = AppleMusicPlaylist;

}  // namespace marvolt::apple_music

// Keys are the service's own (camelCase).
#define MV_APPLE_RECORD_(T, ...)                                          \
  template <>                                                             \
  struct marvolt::codec::Record<marvolt::apple_music::T> {                \
    using R = marvolt::apple_music::T;                                    \
    static constexpr std::string_view name = #T;                          \
    static constexpr auto fields = std::tuple{__VA_ARGS__};               \
  }
#define MV_AF_(key, member) ::marvolt::codec::field(key, &R::member)
#define MV_AL_(key, member) ::marvolt::codec::field(key, &R::member, ::marvolt::codec::kDefault)

MV_APPLE_RECORD_(Artwork, MV_AF_("url", url));
MV_APPLE_RECORD_(SongAttributes, MV_AF_("name", name), MV_AF_("artistName", artist_name),
                 MV_AF_("albumName", album_name), MV_AF_("durationInMillis", duration_in_millis),
                 MV_AF_("isrc", isrc), MV_AF_("artwork", artwork));
MV_APPLE_RECORD_(SongResource, MV_AF_("id", id), MV_AF_("attributes", attributes));
MV_APPLE_RECORD_(LibrarySongCatalogRel, MV_AL_("data", data));
MV_APPLE_RECORD_(LibrarySongRelationships, MV_AF_("catalog", catalog));
MV_APPLE_RECORD_(LibrarySongAttributes, MV_AF_("name", name), MV_AF_("artistName", artist_name),
                 MV_AF_("albumName", album_name), MV_AF_("durationInMillis", duration_in_millis),
                 MV_AF_("artwork", artwork));
MV_APPLE_RECORD_(LibrarySongResource, MV_AF_("attributes", attributes), MV_AF_("relationships", relationships));
MV_APPLE_RECORD_(LibraryTracksPage, MV_AL_("data", data), MV_AF_("next", next));
MV_APPLE_RECORD_(TracksPage, MV_AL_("data", data), MV_AF_("next", next));
MV_APPLE_RECORD_(PlaylistAttributes, MV_AF_("name", name), MV_AF_("curatorName", curator_name),
                 MV_AF_("artwork", artwork));
MV_APPLE_RECORD_(PlaylistResource, MV_AF_("id", id), MV_AF_("attributes", attributes));
MV_APPLE_RECORD_(PlaylistEnvelope, MV_AF_("data", data));
MV_APPLE_RECORD_(ChildArtwork, MV_AF_("url", url));
MV_APPLE_RECORD_(ChildAttributes, MV_AF_("name", name), MV_AF_("artwork", artwork));
MV_APPLE_RECORD_(ChildResource, MV_AF_("id", id), MV_AF_("type", type), MV_AF_("attributes", attributes));
MV_APPLE_RECORD_(ChildrenPage, MV_AL_("data", data), MV_AF_("next", next));
MV_APPLE_RECORD_(LibraryPlaylistAttributes, MV_AF_("name", name), MV_AF_("artwork", artwork),
                 MV_AF_("trackCount", track_count));
MV_APPLE_RECORD_(LibraryPlaylistResource, MV_AF_("id", id), MV_AF_("attributes", attributes));
MV_APPLE_RECORD_(LibraryPlaylistsPage, MV_AL_("data", data), MV_AF_("next", next));

#undef MV_AF_
#undef MV_AL_
#undef MV_APPLE_RECORD_
