// Music app library files ("Library.xml" property lists) the tests write themselves: tracks
// with their file URLs and cloud flags, playlists, folders and the app's hidden lists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::testing {

// Assembles a property list as text in memory. A test fills in track and playlist structs and
// chains them into the builder; xml() then writes the tracks and after them the playlists, in the
// order they were added, through small static writers that append to one shared string. An unset
// optional or a false flag leaves its key out of the file. Ids and parents go out as given, with
// no check that they are unique or refer to anything, so the test must keep them consistent.
struct LibraryTrack {
  int64_t id = 0;
  std::string persistent_id;
  std::string name;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<int64_t> total_time_ms;
  std::optional<uint64_t> size;
  // Feeds the same Location key as raw_location, so a track should set at most one of the two;
  // with neither, the track has no Location at all.
  std::optional<std::string> path;          // written as a percent-encoded file://localhost URL
  std::optional<std::string> raw_location;  // written as given
  bool apple_music = false;
  bool purchased = false;
  bool matched = false;
};

struct LibraryPlaylist {
  std::string persistent_id;
  std::string name;
  // Track ids in playing order; when empty, the Playlist Items key is left out rather than written
  // as an empty array.
  std::vector<int64_t> items;
  bool folder = false;
  bool smart = false;
  std::optional<std::string> parent;  // the folder's persistent id
  bool master = false;
  std::optional<int> distinguished_kind;
  // Three states: unset leaves the key out, while true and false are both written. The other flags
  // can't express an explicit false.
  std::optional<bool> visible;
};

// The file URL the Music app writes for a path: unreserved bytes and "/" kept, the rest %XX.
inline std::string library_file_url(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://localhost";
  // The bytes must be unsigned: as a negative char, a UTF-8 byte above 0x7F would give a negative
  // index into kHex.
  for (const unsigned char c : path) {
    // Explicit ASCII ranges keep the result independent of the locale, which isalnum would not.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first, then low: "é" is the bytes C3 A9, and 0xC3 gives kHex[12] and kHex[3], so
      // the whole letter becomes "%C3%A9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Escapes for element content only: quotes stay as they are, so the result doesn't fit inside an
// attribute. "R&B <live>" becomes "R&amp;B &lt;live&gt;". Going character by character means that
// an ampersand it has just written is not escaped again.
inline std::string xml_escaped(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

class MusicLibraryBuilder {
 public:
  // Returns the builder itself so that calls can be chained; the order of the calls is the order
  // in the file and in the master list.
  MusicLibraryBuilder& track(LibraryTrack t) {
    tracks_.push_back(std::move(t));
    return *this;
  }
  MusicLibraryBuilder& playlist(LibraryPlaylist p) {
    playlists_.push_back(std::move(p));
    return *this;
  }

  // The whole file, with the app's own "Library" master list first.
  std::string xml() const {
    std::string out;
    // A size estimate that only saves reallocations: 1000 tracks reserve 420256 bytes, and longer
    // text still grows the string.
    out.reserve(256 + tracks_.size() * 420);
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Major Version</key><integer>1</integer>\n"
        "\t<key>Application Version</key><string>1.4.5.7</string>\n"
        "\t<key>Music Folder</key><string>file:///Users/x/Music/Music/Media/</string>\n"
        "\t<key>Tracks</key>\n\t<dict>\n";
    for (const auto& t : tracks_) {
      // The id is written twice, as the key of the track's dict and as its Track ID inside; both
      // come from t.id, so they can't disagree.
      out += "\t\t<key>" + std::to_string(t.id) + "</key>\n\t\t<dict>\n";
      integer(out, "Track ID", t.id);
      text(out, "Name", t.name);
      if (t.artist) text(out, "Artist", *t.artist);
      if (t.album) text(out, "Album", *t.album);
      if (t.size) integer(out, "Size", static_cast<int64_t>(*t.size));
      if (t.total_time_ms) integer(out, "Total Time", *t.total_time_ms);
      text(out, "Persistent ID", t.persistent_id);
      if (t.apple_music) flag(out, "Apple Music");
      if (t.purchased) flag(out, "Purchased");
      if (t.matched) flag(out, "Matched");
      if (t.path) text(out, "Location", library_file_url(*t.path));
      if (t.raw_location) text(out, "Location", *t.raw_location);
      out += "\t\t</dict>\n";
    }
    out += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    // Built anew on each call from the current tracks, so the master list names every track added
    // so far, including those in no other playlist.
    write_playlist(out, LibraryPlaylist{.persistent_id = "0000000000000001", .name = "Library",
                                        .items = all_ids(), .master = true, .visible = false});
    for (const auto& p : playlists_) write_playlist(out, p);
    out += "\t</array>\n</dict>\n</plist>\n";
    return out;
  }

  // Replaces whatever the file held. The stream closes on return, so a reader that opens the file
  // afterwards sees it whole.
  void write(const std::filesystem::path& file) const {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << xml();
  }

 private:
  static void integer(std::string& out, std::string_view key, int64_t v) {
    out += "\t\t\t<key>" + std::string(key) + "</key><integer>" + std::to_string(v) + "</integer>\n";
  }
  // Values are escaped here, so callers pass plain text; the key is written raw and must need no
  // escaping.
  static void text(std::string& out, std::string_view key, std::string_view v) {
    out += "\t\t\t<key>" + std::string(key) + "</key><string>" + xml_escaped(v) + "</string>\n";
  }
  static void flag(std::string& out, std::string_view key) {
    out += "\t\t\t<key>" + std::string(key) + "</key><true/>\n";
  }

  std::vector<int64_t> all_ids() const {
    std::vector<int64_t> ids;
    for (const auto& t : tracks_) ids.push_back(t.id);
    return ids;
  }

  static void write_playlist(std::string& out, const LibraryPlaylist& p) {
    out += "\t\t<dict>\n";
    text(out, "Name", p.name);
    if (p.master) flag(out, "Master");
    if (p.distinguished_kind) integer(out, "Distinguished Kind", *p.distinguished_kind);
    text(out, "Playlist Persistent ID", p.persistent_id);
    if (p.parent) text(out, "Parent Persistent ID", *p.parent);
    // Written by hand because flag() can only write true.
    if (p.visible) out += std::string("\t\t\t<key>Visible</key>") + (*p.visible ? "<true/>" : "<false/>") + "\n";
    if (p.folder) flag(out, "Folder");
    if (p.smart) out += "\t\t\t<key>Smart Info</key>\n\t\t\t<data>\n\t\t\tAQEAAwAAAAIAAAAZ\n\t\t\t</data>\n";
    if (!p.items.empty()) {
      out += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
      for (const int64_t id : p.items)
        out += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" + std::to_string(id) +
               "</integer>\n\t\t\t\t</dict>\n";
      out += "\t\t\t</array>\n";
    }
    out += "\t\t</dict>\n";
  }

  std::vector<LibraryTrack> tracks_;
  std::vector<LibraryPlaylist> playlists_;
};

}  // namespace marvolt::testing
