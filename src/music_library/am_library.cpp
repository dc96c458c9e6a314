/*
 * Links an import job to the user's Apple Music library. connect_apple_music goes through token,
 * client and library walk in that order and returns a link holding what was reached before a
 * failure. match_session works from that link: the folder path picks candidate playlists from the
 * index, each candidate's tracks are fetched and aligned, and the one with the most aligned tracks
 * wins. The cover functions do not use the link.
 */
#include "music_library/am_library.hpp"

#include <fmt/format.h>

#include "apple_music/covers_cache.hpp"
#include "apple_music/playlist_reads.hpp"
#include "apple_music/user_token.hpp"
#include "external/external_client.hpp"
#include "log/log.hpp"

namespace marvolt::music_library {

namespace fs = std::filesystem;

bool apple_music_connected_on(db::Connection& conn) { return apple_music::read_apple_music_user_token(conn).has_value(); }

namespace {

struct FolderToVisit {
  std::string id;
  NamePath path;
};

// A folder the service does not have: told by the status itself, not by a "404" that a folder
// id or a retry text might hold.
bool is_missing_folder(const AppError& e) {
  // The whole message is compared, so it must stay in step with the client's wording for a failed
  // status; otherwise a missing folder would end the walk.
  return e.kind() == AppError::Kind::Network && e.message() == fmt::format("apple_music HTTP {}", http::status_text(404));
}

// The link holds its client as a pointer to void; the cast relies on connect_apple_music storing
// an AppleMusicClient there. Callers check for null first.
const http::AppleMusicClient& client_of(const AppleMusicLink& link) {
  return *static_cast<const http::AppleMusicClient*>(link.client.get());
}

}  // namespace

Result<std::vector<AppleLibraryPlaylist>> walk_apple_music_library(const http::AppleMusicClient& client) {
  std::vector<AppleLibraryPlaylist> out;
  std::vector<FolderToVisit> stack{{kAppleFoldersRoot, {}}};
  while (!stack.empty()) {
    FolderToVisit folder = std::move(stack.back());
    stack.pop_back();
    // Subfolders are gathered over all pages, then pushed in reverse because the stack gives back
    // the last one first.
    std::vector<FolderToVisit> noted;
    std::optional<std::string> path = apple_music::library_folder_children_path(folder.id, kAppleFolderPage);
    while (path) {
      auto page = http::apple_music_get<apple_music::ChildrenPage>(client, *path);
      if (!page) {
        // Only this folder's paging stops: playlists and subfolders from its earlier pages are
        // kept.
        if (is_missing_folder(page.error())) break;
        return fail(page.error());
      }
      for (const apple_music::ChildResource& child : page->data) {
        std::string name;
        if (child.attributes && child.attributes->name) name = *child.attributes->name;
        if (child.type == "library-playlists") {
          AppleLibraryPlaylist p{child.id, folder.path, std::nullopt};
          p.path.push_back(std::move(name));
          if (child.attributes && child.attributes->artwork && child.attributes->artwork->url)
            p.artwork_url = http::apple_artwork_url(*child.attributes->artwork->url);
          out.push_back(std::move(p));
        } else if (child.type == "library-playlist-folders" && folder.path.size() < kAppleFolderDepth) {
          // The root's path is empty, so a folder under an 11-name path gets 12 names and is still
          // visited. Its own subfolders are skipped, but its playlists are taken, with 13 names.
          FolderToVisit f{child.id, folder.path};
          f.path.push_back(std::move(name));
          noted.push_back(std::move(f));
        }
      }
      path = page->next;
    }
    // The first noted folder is visited first.
    for (auto it = noted.rbegin(); it != noted.rend(); ++it) stack.push_back(std::move(*it));
  }
  return out;
}

AppleMusicLink connect_apple_music(shell::AppHandle& app, db::DbPool& pool) {
  AppleMusicLink link;
  auto token = apple_music::load_apple_music_user_token(pool);
  if (!token) return link;
  link.connected = true;
  auto client = http::build_apple_music_client(app, pool, token->view());
  if (!client) return link;
  auto shared = std::make_shared<const http::AppleMusicClient>(std::move(*client));
  auto walked = walk_apple_music_library(*shared);
  if (!walked) {
    MV_WARN(kImportLogTarget, "Apple Music library walk failed", log::text("error", walked.error().display()));
    return link;
  }
  AppleLibraryIndex index;
  std::vector<std::pair<std::string, NamePath>> pairs;
  pairs.reserve(walked->size());
  for (AppleLibraryPlaylist& p : *walked) {
    // Id and path are copied here because the next line moves the playlist away.
    pairs.emplace_back(p.id, p.path);
    index.by_id.insert_or_assign(p.id, std::move(p));
  }
  index.groups = group_values_by_key(pairs);
  link.index = std::move(index);
  // Set only together with the index; match_session needs both.
  link.client = std::move(shared);
  return link;
}

std::optional<SessionAppleMatch> match_session(const AppleMusicLink& link, const NamePath& path,
                                               const std::vector<AlignTrack>& tracks) {
  if (!link.index || !link.client) return std::nullopt;
  std::optional<SessionAppleMatch> best;
  size_t best_count = 0;
  for (const std::string& id : lookup_folder_group(path, link.index->groups)) {
    auto playlist = apple_music::fetch_library_playlist_tracks(client_of(link), id);
    // A candidate that cannot be read is passed over, so one failure does not spoil the others.
    if (!playlist) continue;
    std::vector<AlignTrack> theirs;
    theirs.reserve(playlist->tracks.size());
    for (const AppleMatchedTrack& t : playlist->tracks) theirs.push_back({t.title, t.duration_ms / 1000.0});
    const auto aligned = align_tracks(tracks, theirs);
    SessionAppleMatch match{playlist->cover_url, {}};
    // aligned[k] is an index into `theirs`, which has the same order as playlist->tracks. With
    // aligned = {2, none, 0}, position 0 gets their track 2, position 1 gets no entry and position
    // 2 gets their track 0.
    for (size_t k = 0; k < aligned.size(); ++k)
      if (aligned[k]) match.tracks.emplace(k, playlist->tracks[*aligned[k]]);
    // The first readable candidate is taken even with no aligned track; later ones must beat it
    // strictly. Counts of 3, 5 and 5 pick the second.
    if (!best || match.tracks.size() > best_count) {
      best_count = match.tracks.size();
      best = std::move(match);
    }
  }
  return best;
}

Result<fs::path> import_covers_dir() { return apple_music::covers_cache_dir(); }

bool download_cover(const std::string& artwork_url, const fs::path& dir, std::string_view sesion_id) {
  auto client = external::build_external_api_client();
  if (!client) return false;
  http::Request request;
  request.url = http::resize_artwork_url(artwork_url);
  auto reply = client->send(std::move(request));
  // A body error rejects the reply even when its status is 2xx, so no cover file is written from
  // it.
  if (!reply || reply->status < 200 || reply->status > 299 || reply->body_error) return false;
  return apple_music::write_cover_file(dir, sesion_id, reply->body).has_value();
}

Result<void> queue_import_cover(db::Connection& conn, std::string_view sesion_id, const fs::path& file) {
  return apple_music::queue_session_cover(conn, sesion_id, file);
}

}  // namespace marvolt::music_library
