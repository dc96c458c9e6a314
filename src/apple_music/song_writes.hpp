// Streaming tracks as local songs: creating a song that exists only on a streaming service
// (under the id the server gave it), and adding a streaming track to a personal song set,
// reusing a matching song where there is one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::apple_music {

struct StreamingTrackInput {
  std::string title;
  std::vector<std::string> artist_names;
  std::optional<std::string> album;
  std::optional<double> duration_secs;
  std::optional<std::string> isrc;
  std::optional<std::string> uri_spotify;
  std::optional<std::string> uri_apple_music;
  std::optional<std::string> cover_url;
};

struct AddedTrack {
  std::string cancion_id;
  bool created = false;
};

// "apple:track:{id}" for a catalogue id that is not blank; none otherwise, since a link
// without an id is no link.
std::optional<std::string> apple_track_uri(const std::optional<std::string>& catalog_id);

// The set's kind when it is live; none when it is missing or cannot be read.
std::optional<std::string> get_elenco_tipo(db::Connection& c, std::string_view elenco_id);

// Records a change of the set's link to the song in the outbox.
Result<void> enqueue_elenco_cancion_change(db::Connection& c, std::string_view elenco_id, std::string_view cancion_id,
                                           bool removed);

// The set when the user may pour songs into it: live (NotFound "Elenco not found: {}"
// otherwise), personal (Validation "Streaming tracks can only be added to personal elencos",
// also for a catalogue set, which has no owner), theirs (NotFound as if missing), and not
// received from someone else (the read-only text of editable sets).
Result<void> require_own_personal_elenco(db::Connection& c, std::string_view elenco_id, std::string_view user_id);

// One transaction under the write lock (a savepoint of the caller's when one is open): the song
// with its principal artists (found by name key or created), its cover, and, when a set is given,
// the link (queued for a personal set). A live song that already has the id (another import of
// the same track created it since the caller looked) is not created again: it gets what
// fill_and_link_song gives it, and `created` is false. Validation when the input has no
// streaming address or the id is blank.
Result<AddedTrack> create_or_link_song(db::Connection& c, StreamingTrackInput input,
                                       const std::optional<std::string>& elenco_id, std::string_view id);

// The same, answering the song's id only.
Result<std::string> create_streaming_only_cancion(db::Connection& c, StreamingTrackInput input,
                                                  const std::optional<std::string>& elenco_id, std::string_view id);

// A matching song (by exact ISRC, else title and first artist) gets the missing links and
// cover and is linked to the set; otherwise the song is created with `new_id` (or linked, when
// it is there by now). The lookup and the writes are one transaction under the write lock.
Result<AddedTrack> add_streaming_track_to_elenco(db::Connection& c, std::string_view elenco_id,
                                                 StreamingTrackInput input, std::string_view new_id);

// For a song already here: fills its missing streaming links and cover from the input, and
// links it to the set (the new link queued).
Result<void> fill_and_link_song(db::Connection& c, std::string_view elenco_id, const StreamingTrackInput& input,
                                std::string_view cancion_id);

}  // namespace marvolt::apple_music

MV_RECORD_CAMEL(marvolt::apple_music::StreamingTrackInput, title, artist_names, album, duration_secs, isrc, uri_spotify,
                uri_apple_music, cover_url);
