// The extended M3U playlist of a session: the local files of its songs in item order, each
// with its length, artists and title.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/queries/export_documents.hpp"

namespace marvolt::exports {

using M3uTrack = db::M3uTrack;

struct M3uPlaylist {
  std::string titulo;
  std::vector<M3uTrack> tracks;
};

// The live session's title and its playable tracks: live items with music whose song has at
// least one local file. NotFound "Session not found: {}" for no live session.
Result<M3uPlaylist> query_m3u_tracks(db::Connection& c, std::string_view sesion_id);

// "#EXTM3U", "#PLAYLIST:{title}", then "#EXTINF:{seconds},{artists} - {title}" and the path per
// track, every line ended by LF. A line break inside a title or artist name would be read as
// a track path by players, so CR and LF there become blanks.
std::string render_m3u(std::string_view titulo, const std::vector<M3uTrack>& tracks);

// Seconds truncated toward zero into a signed 64-bit value: NaN gives 0, values beyond the
// range the nearest limit.
int64_t m3u_seconds(double seconds);

}  // namespace marvolt::exports
