#include "platform/music_app_library.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/fs_util.hpp"
#include "core/text.hpp"

namespace marvolt::platform {

namespace {

AppError library_error(std::string_view cause) { return AppError::audio(fmt::format("music_app_script: {}", cause)); }

bool is_element(const pugi::xml_node& n) { return n.type() == pugi::node_element; }

pugi::xml_node next_element(pugi::xml_node n) {
  do n = n.next_sibling();
  while (n && !is_element(n));
  return n;
}

std::string_view name_of(const pugi::xml_node& n) { return n.name(); }

// Walks the key/value pairs of a <dict>: `visit(key, value)` for each <key> that has a value.
template <class F>
void for_each_entry(const pugi::xml_node& dict, F&& visit) {
  for (pugi::xml_node k = dict.first_child(); k; k = k.next_sibling()) {
    if (!is_element(k) || name_of(k) != "key") continue;
    const pugi::xml_node v = next_element(k);
    if (!v) return;
    visit(std::string_view(k.child_value()), v);
    k = v;
  }
}

// How many key/value pairs a <dict> holds, and how many elements a node holds.
size_t count_entries(const pugi::xml_node& dict) {
  size_t n = 0;
  for_each_entry(dict, [&](std::string_view, const pugi::xml_node&) { ++n; });
  return n;
}
size_t count_elements(const pugi::xml_node& node) {
  size_t n = 0;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) n += is_element(c) ? 1 : 0;
  return n;
}

std::optional<std::string_view> as_string(const pugi::xml_node& v) {
  if (name_of(v) != "string") return std::nullopt;
  return std::string_view(v.child_value());
}

std::optional<int64_t> parse_int(std::string_view s) {
  s = trim_unicode(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return out;
}

std::optional<int64_t> as_integer(const pugi::xml_node& v) {
  if (name_of(v) != "integer") return std::nullopt;
  return parse_int(v.child_value());
}

bool is_true(const pugi::xml_node& v) { return name_of(v) == "true"; }

std::optional<std::string> non_empty(std::optional<std::string_view> s) {
  if (!s || s->empty()) return std::nullopt;
  return std::string(*s);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// "file://localhost/a%20b.mp3" or "file:///a%20b.mp3" as the path "/a b.mp3"; anything else
// (another scheme or host, a broken escape, a NUL) is no local file.
std::optional<std::string> file_url_path(std::string_view url) {
  url = trim_unicode(url);
  if (!starts_with_ascii_ci(url, "file://")) return std::nullopt;
  url.remove_prefix(7);
  const size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = url.substr(0, slash);
  if (!host.empty() && !(host.size() == 9 && starts_with_ascii_ci(host, "localhost"))) return std::nullopt;
  url.remove_prefix(slash);
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (c == '%') {
      if (i + 2 >= url.size()) return std::nullopt;
      const int hi = hex_value(url[i + 1]), lo = hex_value(url[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  const std::string_view trimmed = trim_unicode(out);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

std::optional<LibraryTrackRecord> read_track(const pugi::xml_node& dict, std::string_view outer_key) {
  if (name_of(dict) != "dict") return std::nullopt;
  LibraryTrackRecord t;
  std::optional<int64_t> id;
  bool apple_music = false, purchased = false, matched = false;
  for_each_entry(dict, [&](std::string_view key, const pugi::xml_node& v) {
    if (key == "Track ID") id = as_integer(v);
    else if (key == "Persistent ID") t.persistent_id = std::string(trim_unicode(as_string(v).value_or("")));
    else if (key == "Name") t.name = std::string(as_string(v).value_or(""));
    else if (key == "Artist") t.artist = non_empty(as_string(v));
    else if (key == "Album") t.album = non_empty(as_string(v));
    else if (key == "Total Time") {
      if (const auto ms = as_integer(v)) t.duration_secs = static_cast<double>(*ms) / 1000.0;
    } else if (key == "Size") {
      if (const auto n = as_integer(v); n && *n >= 0) t.size_bytes = static_cast<uint64_t>(*n);
    } else if (key == "Location") {
      if (const auto url = as_string(v)) t.location = file_url_path(*url);
    } else if (key == "Apple Music") apple_music = is_true(v);
    else if (key == "Purchased") purchased = is_true(v);
    else if (key == "Matched") matched = is_true(v);
  });
  if (!id) id = parse_int(outer_key);
  if (!id || t.persistent_id.empty()) return std::nullopt;
  t.track_id = *id;
  if (apple_music) t.cloud_status = "subscription";
  else if (purchased) t.cloud_status = "purchased";
  else if (matched) t.cloud_status = "matched";
  return t;
}

std::optional<LibraryPlaylistRecord> read_playlist(const pugi::xml_node& dict) {
  if (name_of(dict) != "dict") return std::nullopt;
  LibraryPlaylistRecord p;
  bool hidden = false;
  for_each_entry(dict, [&](std::string_view key, const pugi::xml_node& v) {
    if (key == "Master") hidden = hidden || is_true(v);
    else if (key == "Distinguished Kind") hidden = true;
    else if (key == "Visible") hidden = hidden || name_of(v) == "false";
    else if (key == "Name") p.name = std::string(as_string(v).value_or(""));
    else if (key == "Playlist Persistent ID") p.persistent_id = std::string(as_string(v).value_or(""));
    else if (key == "Parent Persistent ID") p.parent_persistent_id = non_empty(as_string(v));
    else if (key == "Folder") p.folder = is_true(v);
    else if (key == "Smart Info") p.smart = true;
    else if (key == "Playlist Items" && name_of(v) == "array") {
      for (pugi::xml_node item = v.first_child(); item; item = item.next_sibling()) {
        if (!is_element(item) || name_of(item) != "dict") continue;
        for_each_entry(item, [&](std::string_view k, const pugi::xml_node& iv) {
          if (k == "Track ID")
            if (const auto id = as_integer(iv)) p.items.push_back(*id);
        });
      }
    }
  });
  if (hidden || p.persistent_id.empty()) return std::nullopt;
  return p;
}

MusicAppTrack playlist_track(const LibraryTrackRecord& t) {
  return MusicAppTrack{
      .persistent_id = t.persistent_id,
      .title = t.name,
      .artist = t.artist,
      .album = t.album,
      .duration_sec = t.duration_secs,
      .isrc = std::nullopt,
      .location = t.location && is_protected_location(*t.location) ? std::nullopt : t.location,
      .cloud_status = t.cloud_status,
  };
}

struct CachedLibrary {
  std::filesystem::path path;
  uintmax_t size = 0;
  std::filesystem::file_time_type mtime{};
  std::shared_ptr<const MusicAppLibrary> library;
};

std::mutex g_cache_mutex;
CachedLibrary g_cache;

}  // namespace

const LibraryTrackRecord* MusicAppLibrary::track(int64_t track_id) const {
  const auto it = track_at.find(track_id);
  return it == track_at.end() ? nullptr : &tracks[it->second];
}

const LibraryPlaylistRecord* MusicAppLibrary::playlist(std::string_view persistent_id) const {
  const auto it = playlist_at.find(std::string(persistent_id));
  return it == playlist_at.end() ? nullptr : &playlists[it->second];
}

Result<MusicAppLibrary> parse_music_app_library(std::string& bytes) {
  pugi::xml_document doc;
  // The default options leave the DOCTYPE unread and expand only the five XML escapes.
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default);
  if (!parsed) return fail(library_error(fmt::format("not a property list: {} at byte {}", parsed.description(), parsed.offset)));
  const pugi::xml_node root = doc.child("plist").find_child([](const pugi::xml_node& n) { return is_element(n); });
  if (!root || name_of(root) != "dict") return fail(library_error("not a Music library file"));

  MusicAppLibrary lib;
  bool has_tracks = false, has_playlists = false;
  for_each_entry(root, [&](std::string_view key, const pugi::xml_node& v) {
    if (key == "Tracks" && name_of(v) == "dict" && !has_tracks) {
      has_tracks = true;
      // One place per entry from the start: a large library's records are moved once.
      const size_t entries = count_entries(v);
      lib.tracks.reserve(entries);
      lib.track_at.reserve(entries);
      for_each_entry(v, [&](std::string_view outer, const pugi::xml_node& dict) {
        auto t = read_track(dict, outer);
        if (!t || !lib.track_at.try_emplace(t->track_id, lib.tracks.size()).second) return;
        lib.tracks.push_back(std::move(*t));
      });
    } else if (key == "Playlists" && name_of(v) == "array" && !has_playlists) {
      has_playlists = true;
      const size_t elements = count_elements(v);
      lib.playlists.reserve(elements);
      lib.playlist_at.reserve(elements);
      for (pugi::xml_node dict = v.first_child(); dict; dict = dict.next_sibling()) {
        if (!is_element(dict)) continue;
        auto p = read_playlist(dict);
        if (!p || lib.playlist_at.contains(p->persistent_id)) continue;
        lib.playlist_at.emplace(p->persistent_id, lib.playlists.size());
        lib.playlists.push_back(std::move(*p));
      }
    }
  });
  if (!has_tracks || !has_playlists) return fail(library_error("not a Music library file"));
  return lib;
}

Result<std::shared_ptr<const MusicAppLibrary>> load_music_app_library(const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(library_error(fmt::format("cannot read {}: {}", path.string(), ec.message())));
  const auto mtime = std::filesystem::last_write_time(path, ec);
  if (ec) return fail(library_error(fmt::format("cannot read {}: {}", path.string(), ec.message())));
  {
    std::lock_guard lock(g_cache_mutex);
    if (g_cache.library && g_cache.path == path && g_cache.size == size && g_cache.mtime == mtime) return g_cache.library;
  }
  auto bytes = read_file(path);
  if (!bytes) return fail(library_error(fmt::format("cannot read {}: {}", path.string(), bytes.error().message())));
  auto parsed = MV_TRY(parse_music_app_library(*bytes));
  auto library = std::make_shared<const MusicAppLibrary>(std::move(parsed));
  std::lock_guard lock(g_cache_mutex);
  g_cache = CachedLibrary{path, size, mtime, library};
  return library;
}

bool is_protected_location(std::string_view location) {
  static constexpr std::string_view kProtected = ".m4p";
  if (location.size() < kProtected.size()) return false;
  const std::string_view tail = location.substr(location.size() - kProtected.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kProtected[i]) return false;
  }
  return true;
}

Result<void> validate_persistent_id(std::string_view id) {
  const bool ok = id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) { return hex_value(c) >= 0; });
  if (!ok)
    return fail(AppError::validation(
        fmt::format("Invalid Music.app persistent ID: expected 16 hex chars, got {}", debug_quote(id))));
  return {};
}

Result<std::vector<MusicAppPlaylist>> music_app_list_playlists(const MusicAppLibrary& library) {
  std::vector<MusicAppPlaylist> out;
  out.reserve(library.playlists.size());
  for (const auto& p : library.playlists) {
    std::optional<std::string> parent_name;
    if (p.parent_persistent_id)
      if (const auto* parent = library.playlist(*p.parent_persistent_id)) {
        const std::string_view trimmed = trim_unicode(parent->name);
        if (!trimmed.empty()) parent_name = std::string(trimmed);
      }
    const size_t count = std::min<size_t>(p.items.size(), std::numeric_limits<uint32_t>::max());
    out.push_back(MusicAppPlaylist{p.persistent_id, p.name, p.smart, static_cast<uint32_t>(count), std::move(parent_name)});
  }
  return out;
}

Result<std::vector<MusicAppTrack>> music_app_playlist_tracks(const MusicAppLibrary& library, std::string_view playlist_id) {
  MV_TRYV(validate_persistent_id(playlist_id));
  const auto* p = library.playlist(playlist_id);
  if (!p) return fail(library_error(fmt::format("no playlist has the persistent ID {}", playlist_id)));
  std::vector<MusicAppTrack> out;
  out.reserve(p->items.size());
  for (const int64_t id : p->items)
    if (const auto* t = library.track(id)) out.push_back(playlist_track(*t));
  return out;
}

Result<std::vector<MusicAppPlaylist>> MusicAppLibraryFile::list_playlists() {
  const auto library = MV_TRY(load_music_app_library(path_));
  return music_app_list_playlists(*library);
}

Result<std::vector<MusicAppTrack>> MusicAppLibraryFile::playlist_tracks(std::string_view playlist_id) {
  MV_TRYV(validate_persistent_id(playlist_id));
  const auto library = MV_TRY(load_music_app_library(path_));
  return music_app_playlist_tracks(*library, playlist_id);
}

}  // namespace marvolt::platform
