// The Music app's exported library: the one-pass scanner against the XML parser's tree.
#include "fuzz/fuzz_support.hpp"

#include "platform/music_app_library.hpp"
#include "platform/plist_scanner.hpp"

namespace platform = marvolt::platform;

namespace {

bool same_track(const platform::LibraryTrackRecord& a, const platform::LibraryTrackRecord& b) {
  return a.track_id == b.track_id && a.persistent_id == b.persistent_id && a.name == b.name && a.artist == b.artist &&
         a.album == b.album && a.duration_secs == b.duration_secs && a.size_bytes == b.size_bytes &&
         a.location == b.location && a.cloud_status == b.cloud_status;
}

bool same_playlist(const platform::LibraryPlaylistRecord& a, const platform::LibraryPlaylistRecord& b) {
  return a.persistent_id == b.persistent_id && a.name == b.name && a.folder == b.folder && a.smart == b.smart &&
         a.parent_persistent_id == b.parent_persistent_id && a.items == b.items;
}

void check_same(const platform::MusicAppLibrary& scanned, const platform::MusicAppLibrary& tree) {
  MV_FUZZ_CHECK(scanned.tracks.size() == tree.tracks.size(), "{} tracks scanned, {} in the tree",
                scanned.tracks.size(), tree.tracks.size());
  MV_FUZZ_CHECK(scanned.playlists.size() == tree.playlists.size(), "{} playlists scanned, {} in the tree",
                scanned.playlists.size(), tree.playlists.size());
  for (size_t i = 0; i < tree.tracks.size(); ++i) {
    MV_FUZZ_CHECK(same_track(scanned.tracks[i], tree.tracks[i]), "track {} differs", i);
  }
  for (size_t i = 0; i < tree.playlists.size(); ++i) {
    MV_FUZZ_CHECK(same_playlist(scanned.playlists[i], tree.playlists[i]), "playlist {} differs", i);
  }
}

}  // namespace

void marvolt_fuzz_one(std::string_view bytes) {
  std::string for_tree(bytes);
  auto tree = platform::parse_music_app_library_tree(for_tree);
  if (auto scanned = platform::scan_music_app_library(bytes)) {
    MV_FUZZ_CHECK(tree.has_value(), "the scanner read a library the tree refuses: {}", tree.error().message());
    check_same(*scanned, *tree);
  }
  std::string for_parse(bytes);
  auto parsed = platform::parse_music_app_library(for_parse);
  MV_FUZZ_CHECK(parsed.has_value() == tree.has_value(), "the reader and the tree disagree on acceptance");
  if (parsed) {
    check_same(*parsed, *tree);
    auto playlists = platform::music_app_list_playlists(*parsed);
    if (playlists) {
      for (const auto& p : *playlists) (void)platform::music_app_playlist_tracks(*parsed, p.persistent_id);
    }
  }

  // The scanner over a descriptor, a small window at a time, reads what it reads in memory.
  marvolt::fuzz::MemoryFile file(bytes);
  platform::PlistScanner scanner(file.fd(), 64);
  platform::PlistElement element{};
  std::string scratch;
  if (scanner.open_document(element)) {
    int budget = 10000;
    while (budget-- > 0 && scanner.next_child(element)) {
      if (element == platform::PlistElement::Dict || element == platform::PlistElement::Array) {
        scanner.skip_element();
      } else {
        (void)scanner.element_text(scratch);
      }
    }
    (void)scanner.finish();
  }
}

void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
  const std::string library =
      head +
      "<dict>\n\t<key>Major Version</key><integer>1</integer>\n\t<key>Tracks</key>\n\t<dict>\n"
      "\t\t<key>101</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>101</integer>\n"
      "\t\t\t<key>Name</key><string>Danza de la &amp; vida</string>\n"
      "\t\t\t<key>Artist</key><string>Orquesta &#x00F1;</string>\n"
      "\t\t\t<key>Album</key><string>Vivencia</string>\n"
      "\t\t\t<key>Total Time</key><integer>245000</integer>\n"
      "\t\t\t<key>Size</key><integer>4096000</integer>\n"
      "\t\t\t<key>Persistent ID</key><string>0123456789ABCDEF</string>\n"
      "\t\t\t<key>Track Type</key><string>File</string>\n"
      "\t\t\t<key>Location</key><string>file:///home/u/Music/a%20b.m4a</string>\n"
      "\t\t\t<key>Apple Music</key><true/>\n"
      "\t\t</dict>\n\t</dict>\n\t<key>Playlists</key>\n\t<array>\n"
      "\t\t<dict>\n\t\t\t<key>Name</key><string>Clases</string>\n"
      "\t\t\t<key>Playlist Persistent ID</key><string>AAAAAAAAAAAAAAAA</string>\n"
      "\t\t\t<key>Folder</key><true/>\n\t\t</dict>\n"
      "\t\t<dict>\n\t\t\t<key>Name</key><string>Lunes</string>\n"
      "\t\t\t<key>Playlist Persistent ID</key><string>BBBBBBBBBBBBBBBB</string>\n"
      "\t\t\t<key>Parent Persistent ID</key><string>AAAAAAAAAAAAAAAA</string>\n"
      "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n\t\t\t\t<dict><key>Track ID</key><integer>101</integer></dict>\n"
      "\t\t\t</array>\n\t\t</dict>\n\t</array>\n</dict>\n</plist>\n";
  out.add("library.xml", library);
  out.add("empty.xml", head + "<dict/>\n</plist>\n");
  out.add("cdata.xml", head + "<dict><key>Tracks</key><dict><![CDATA[x]]></dict></dict></plist>");
}
