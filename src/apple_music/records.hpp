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

// Keys are the service's own: the members' names in camelCase.
MV_RECORD(marvolt::apple_music::Artwork, url);
MV_RECORD_CAMEL(marvolt::apple_music::SongAttributes, name, artist_name, album_name, duration_in_millis, isrc, artwork);
MV_RECORD(marvolt::apple_music::SongResource, id, attributes);
MV_RECORD(marvolt::apple_music::LibrarySongCatalogRel, (data, kDefault));
MV_RECORD(marvolt::apple_music::LibrarySongRelationships, catalog);
MV_RECORD_CAMEL(marvolt::apple_music::LibrarySongAttributes, name, artist_name, album_name, duration_in_millis, artwork);
MV_RECORD(marvolt::apple_music::LibrarySongResource, attributes, relationships);
MV_RECORD(marvolt::apple_music::LibraryTracksPage, (data, kDefault), next);
MV_RECORD(marvolt::apple_music::TracksPage, (data, kDefault), next);
MV_RECORD_CAMEL(marvolt::apple_music::PlaylistAttributes, name, curator_name, artwork);
MV_RECORD(marvolt::apple_music::PlaylistResource, id, attributes);
MV_RECORD(marvolt::apple_music::PlaylistEnvelope, data);
MV_RECORD(marvolt::apple_music::ChildArtwork, url);
MV_RECORD(marvolt::apple_music::ChildAttributes, name, artwork);
MV_RECORD(marvolt::apple_music::ChildResource, id, type, attributes);
MV_RECORD(marvolt::apple_music::ChildrenPage, (data, kDefault), next);
MV_RECORD_CAMEL(marvolt::apple_music::LibraryPlaylistAttributes, name, artwork, track_count);
MV_RECORD(marvolt::apple_music::LibraryPlaylistResource, id, attributes);
MV_RECORD(marvolt::apple_music::LibraryPlaylistsPage, (data, kDefault), next);
