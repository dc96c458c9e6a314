#include "platform/music_app_library.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/fs_util.hpp"
#include "core/text.hpp"
#include "platform/plist_scanner.hpp"

namespace marvolt::platform {

namespace {

AppError library_error(std::string_view cause) { return AppError::audio(fmt::format("music_app_script: {}", cause)); }

// trim_unicode, without its look-up when both ends are printable ASCII, which is never blank.
std::string_view trim_text(std::string_view s) {
  const auto printable = [](char c) { return c > ' ' && c < '\x7f'; };
  if (!s.empty() && printable(s.front()) && printable(s.back())) return s;
  return trim_unicode(s);
}

std::optional<int64_t> parse_int(std::string_view s) {
  // Plain digits, as nearly every number of the file is, need neither the trim nor the parse.
  if (!s.empty() && s.size() <= 18) {
    int64_t value = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) value = value * 10 + (s[i] - '0');
    if (i == s.size()) return value;
  }
  s = trim_text(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return out;
}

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
  url = trim_text(url);
  if (!starts_with_ascii_ci(url, "file://")) return std::nullopt;
  url.remove_prefix(7);
  const size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = url.substr(0, slash);
  if (!host.empty() && !(host.size() == 9 && starts_with_ascii_ci(host, "localhost"))) return std::nullopt;
  url.remove_prefix(slash);
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size();) {
    const size_t run = std::min(url.find('%', i), url.size());
    const std::string_view plain = url.substr(i, run - i);
    if (plain.find('\0') != std::string_view::npos) return std::nullopt;
    out.append(plain);
    i = run;
    if (i == url.size()) break;
    if (i + 2 >= url.size()) return std::nullopt;
    const int hi = hex_value(url[i + 1]), lo = hex_value(url[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 3;
  }
  const std::string_view trimmed = trim_text(out);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

using PlistEl = PlistElement;

// The value element just opened, `type`, read whole: its text when it is a <string>.
std::optional<std::string_view> scan_string(PlistScanner& s, PlistEl type, std::string& scratch) {
  if (type != PlistEl::String) {
    s.skip_element();
    return std::nullopt;
  }
  return s.element_text(scratch);
}

// The same for an <integer>, as a number when its text is one.
std::optional<int64_t> scan_integer(PlistScanner& s, PlistEl type) {
  if (type != PlistEl::Integer) {
    s.skip_element();
    return std::nullopt;
  }
  std::string scratch;
  return parse_int(s.element_text(scratch));
}

// The same for a value whose element alone counts: whether it is `wanted` (<true/>, <false/>).
bool scan_is(PlistScanner& s, PlistEl type, PlistEl wanted) {
  s.skip_element();
  return type == wanted;
}

// Walks the key/value pairs of the <dict> just opened, to its end tag: for each <key> that is
// followed by an element, `classify(key)` while the key's text is at hand, then
// `visit(what, type)` with what it gave and the value element, which `visit` reads whole.
// Other elements before a <key> are passed over, and an element after a <key> is its value
// whatever it is.
template <class Classify, class Visit>
void scan_entries(PlistScanner& s, Classify&& classify, Visit&& visit) {
  std::string scratch;
  PlistEl element = PlistEl::Other;
  while (s.next_child(element)) {
    if (element != PlistEl::Key) {
      s.skip_element();
      continue;
    }
    const auto what = classify(s.element_text(scratch));
    if (!s.next_child(element)) return;
    visit(what, element);
  }
}

// Whether an entry's key is `text`; a plain comparison of bytes, as the keys are many.
template <size_t N>
bool key_is(std::string_view key, const char (&text)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), text, N - 1) == 0;
}

// The keys a reader looks for, by their place in a list of key texts; 0 for any other key.
template <size_t Count>
size_t key_index(std::string_view key, const std::array<std::string_view, Count>& keys) {
  for (size_t i = 0; i < Count; ++i)
    if (key.size() == keys[i].size() && std::memcmp(key.data(), keys[i].data(), key.size()) == 0) return i + 1;
  return 0;
}

struct TrackKey {
  enum : size_t {
    Other, TrackId, PersistentId, Name, Artist, Album, TotalTime, Size, Location, AppleMusic, Purchased, Matched
  };
};
// In the order of TrackKey, after Other.
constexpr std::array<std::string_view, 11> kTrackKeys = {"Track ID",    "Persistent ID", "Name",   "Artist",
                                                         "Album",       "Total Time",    "Size",   "Location",
                                                         "Apple Music", "Purchased",     "Matched"};

// Reads the "Tracks" entry just opened into `t`; false when it is no track.
bool scan_track(PlistScanner& s, PlistEl type, std::optional<int64_t> outer_id, LibraryTrackRecord& t) {
  if (type != PlistEl::Dict) {
    s.skip_element();
    return false;
  }
  std::optional<int64_t> id;
  bool apple_music = false, purchased = false, matched = false;
  std::string scratch;
  scan_entries(
      s, [](std::string_view key) { return key_index(key, kTrackKeys); },
      [&](size_t key, PlistEl v) {
        switch (key) {
          case TrackKey::TrackId:
            id = scan_integer(s, v);
            break;
          case TrackKey::PersistentId:
            t.persistent_id.assign(trim_text(scan_string(s, v, scratch).value_or("")));
            break;
          case TrackKey::Name:
            t.name.assign(scan_string(s, v, scratch).value_or(""));
            break;
          case TrackKey::Artist:
            t.artist = non_empty(scan_string(s, v, scratch));
            break;
          case TrackKey::Album:
            t.album = non_empty(scan_string(s, v, scratch));
            break;
          case TrackKey::TotalTime:
            if (const auto ms = scan_integer(s, v)) t.duration_secs = static_cast<double>(*ms) / 1000.0;
            break;
          case TrackKey::Size:
            if (const auto n = scan_integer(s, v); n && *n >= 0) t.size_bytes = static_cast<uint64_t>(*n);
            break;
          case TrackKey::Location:
            if (const auto url = scan_string(s, v, scratch)) t.location = file_url_path(*url);
            break;
          case TrackKey::AppleMusic:
            apple_music = scan_is(s, v, PlistEl::True);
            break;
          case TrackKey::Purchased:
            purchased = scan_is(s, v, PlistEl::True);
            break;
          case TrackKey::Matched:
            matched = scan_is(s, v, PlistEl::True);
            break;
          default:
            s.skip_element();
        }
      });
  if (!id) id = outer_id;
  if (!id || t.persistent_id.empty()) return false;
  t.track_id = *id;
  if (apple_music) t.cloud_status = "subscription";
  else if (purchased) t.cloud_status = "purchased";
  else if (matched) t.cloud_status = "matched";
  return true;
}

struct PlaylistKey {
  enum : size_t {
    Other, Master, DistinguishedKind, Visible, Name, PersistentId, ParentPersistentId, Folder, SmartInfo, Items
  };
};
// In the order of PlaylistKey, after Other.
constexpr std::array<std::string_view, 9> kPlaylistKeys = {
    "Master", "Distinguished Kind", "Visible",       "Name", "Playlist Persistent ID", "Parent Persistent ID",
    "Folder", "Smart Info",         "Playlist Items"};

std::optional<LibraryPlaylistRecord> scan_playlist(PlistScanner& s, PlistEl type) {
  if (type != PlistEl::Dict) {
    s.skip_element();
    return std::nullopt;
  }
  LibraryPlaylistRecord p;
  bool hidden = false;
  std::string scratch;
  const auto track_id_key = [](std::string_view key) { return key_is(key, "Track ID"); };
  scan_entries(
      s, [](std::string_view key) { return key_index(key, kPlaylistKeys); },
      [&](size_t key, PlistEl v) {
        switch (key) {
          case PlaylistKey::Master:
            hidden = scan_is(s, v, PlistEl::True) || hidden;
            break;
          case PlaylistKey::DistinguishedKind:
            s.skip_element();
            hidden = true;
            break;
          case PlaylistKey::Visible:
            hidden = scan_is(s, v, PlistEl::False) || hidden;
            break;
          case PlaylistKey::Name:
            p.name.assign(scan_string(s, v, scratch).value_or(""));
            break;
          case PlaylistKey::PersistentId:
            p.persistent_id.assign(scan_string(s, v, scratch).value_or(""));
            break;
          case PlaylistKey::ParentPersistentId:
            p.parent_persistent_id = non_empty(scan_string(s, v, scratch));
            break;
          case PlaylistKey::Folder:
            p.folder = scan_is(s, v, PlistEl::True);
            break;
          case PlaylistKey::SmartInfo:
            s.skip_element();
            p.smart = true;
            break;
          case PlaylistKey::Items:
            if (v != PlistEl::Array) {
              s.skip_element();
              break;
            }
            for (PlistEl item = PlistEl::Other; s.next_child(item);) {
              if (item != PlistEl::Dict) {
                s.skip_element();
                continue;
              }
              scan_entries(s, track_id_key, [&](bool track_id, PlistEl iv) {
                if (!track_id) s.skip_element();
                else if (const auto id = scan_integer(s, iv)) p.items.push_back(*id);
              });
            }
            break;
          default:
            s.skip_element();
        }
      });
  if (hidden || p.persistent_id.empty()) return std::nullopt;
  return p;
}

// The records of a document the scanner takes whole, from its <plist>'s first element, which
// must be a <dict> holding a "Tracks" <dict> and a "Playlists" <array> (the first of each
// counts). False when the scanner refuses the document or it holds no library.
bool scan_library(PlistScanner& s, MusicAppLibrary& lib) {
  PlistEl element = PlistEl::Other;
  if (!s.open_document(element) || element != PlistEl::Plist) return false;
  if (!s.next_child(element) || element != PlistEl::Dict) return false;
  bool has_tracks = false, has_playlists = false;
  enum class RootKey { Other, Tracks, Playlists };
  const auto root_key = [](std::string_view key) {
    return key_is(key, "Tracks") ? RootKey::Tracks : key_is(key, "Playlists") ? RootKey::Playlists : RootKey::Other;
  };
  scan_entries(s, root_key, [&](RootKey key, PlistEl v) {
    if (key == RootKey::Tracks && v == PlistEl::Dict && !has_tracks) {
      has_tracks = true;
      // An entry's key is its Track ID when the entry names none.
      scan_entries(s, parse_int, [&](std::optional<int64_t> outer_id, PlistEl type) {
        // Read in its place; a track that is none, or whose Track ID came before, is dropped.
        LibraryTrackRecord& t = lib.tracks.emplace_back();
        if (!scan_track(s, type, outer_id, t) || !lib.track_at.try_emplace(t.track_id, lib.tracks.size() - 1).second)
          lib.tracks.pop_back();
      });
    } else if (key == RootKey::Playlists && v == PlistEl::Array && !has_playlists) {
      has_playlists = true;
      PlistEl type = PlistEl::Other;
      while (s.next_child(type)) {
        auto p = scan_playlist(s, type);
        if (!p || lib.playlist_at.contains(p->persistent_id)) continue;
        lib.playlist_at.emplace(p->persistent_id, lib.playlists.size());
        lib.playlists.push_back(std::move(*p));
      }
    } else {
      s.skip_element();
    }
  });
  // The rest of the <plist>, then nothing but blanks to the end.
  while (s.next_child(element)) s.skip_element();
  return s.finish() && has_tracks && has_playlists;
}

// Text as the scanner reads it back unchanged: "&" and "<" escaped, every "\r" (which it would
// make "\n") and a text of blanks only (which it would drop) as references.
void append_plain_text(std::string& out, std::string_view text) {
  const bool blank = text.find_first_not_of(" \t\n\r") == std::string_view::npos;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '\r' || blank) out += fmt::format("&#{};", static_cast<int>(c));
    else out.push_back(c);
  }
}

bool is_element(const pugi::xml_node& n) { return n.type() == pugi::node_element; }

pugi::xml_node element_after(pugi::xml_node n) {
  do n = n.next_sibling();
  while (n && !is_element(n));
  return n;
}

// The parts of a parsed document the library reader looks at, written again in the form the
// scanner takes: each element under the <plist> (one whose name the scanner would refuse as
// "x", which is no name the reader looks for) with the first of its text children, which is
// the only text the reader takes from it. Walked without recursion, however deep the file.
std::string plain_plist_text(const pugi::xml_node& plist) {
  std::string out;
  auto open = [&](const pugi::xml_node& e) {
    out += '<';
    out += is_plain_plist_name(e.name()) ? e.name() : "x";
    out += '>';
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
        append_plain_text(out, c.value());
        break;
      }
  };
  auto close = [&](const pugi::xml_node& e) {
    out += "</";
    out += is_plain_plist_name(e.name()) ? e.name() : "x";
    out += '>';
  };
  pugi::xml_node n = plist;
  for (;;) {
    open(n);
    pugi::xml_node child = n.first_child();
    if (child && !is_element(child)) child = element_after(child);
    if (child) {
      n = child;
      continue;
    }
    for (;;) {
      close(n);
      if (n == plist) return out;
      if (const pugi::xml_node next = element_after(n)) {
        n = next;
        break;
      }
      n = n.parent();
    }
  }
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

size_t MusicAppLibrary::track_count(const LibraryPlaylistRecord& p) const {
  return static_cast<size_t>(
      std::count_if(p.items.begin(), p.items.end(), [this](int64_t id) { return track(id) != nullptr; }));
}

const LibraryPlaylistRecord* MusicAppLibrary::playlist(std::string_view persistent_id) const {
  const auto it = playlist_at.find(std::string(persistent_id));
  return it == playlist_at.end() ? nullptr : &playlists[it->second];
}

std::optional<MusicAppLibrary> scan_music_app_library(std::string_view bytes) {
  PlistScanner scanner(bytes);
  MusicAppLibrary lib;
  if (!scan_library(scanner, lib)) return std::nullopt;
  return lib;
}

Result<MusicAppLibrary> parse_music_app_library(std::string& bytes) {
  if (auto lib = scan_music_app_library(bytes)) return std::move(*lib);
  return parse_music_app_library_tree(bytes);
}

Result<MusicAppLibrary> parse_music_app_library_tree(std::string& bytes) {
  std::string plain;
  {
    pugi::xml_document doc;
    // The default options leave the DOCTYPE unread and expand only the five XML escapes.
    const pugi::xml_parse_result parsed = doc.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default);
    if (!parsed)
      return fail(library_error(fmt::format("not a property list: {} at byte {}", parsed.description(), parsed.offset)));
    const pugi::xml_node plist = doc.child("plist");
    if (!plist) return fail(library_error("not a Music library file"));
    plain = plain_plist_text(plist);
  }
  auto lib = scan_music_app_library(plain);
  if (!lib) return fail(library_error("not a Music library file"));
  return std::move(*lib);
}

namespace {

// The records of the file, read in one pass through the scanner's window; a file the scanner
// does not take (or cannot read) is read whole and parsed through the tree, which also gives
// the errors.
Result<MusicAppLibrary> read_music_app_library_file(const std::filesystem::path& path) {
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    PlistScanner scanner(fd);
    MusicAppLibrary lib;
    const bool scanned = scan_library(scanner, lib);
    ::close(fd);
    if (scanned) return lib;
  }
  auto bytes = read_file(path);
  if (!bytes) return fail(library_error(fmt::format("cannot read {}: {}", path.string(), bytes.error().message())));
  return parse_music_app_library_tree(*bytes);
}

}  // namespace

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
  auto parsed = MV_TRY(read_music_app_library_file(path));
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
    const size_t count = std::min<size_t>(library.track_count(p), std::numeric_limits<uint32_t>::max());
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
