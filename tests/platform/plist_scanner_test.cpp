// The one-pass reader of the Music app's library file: it reads the plain XML the app writes
// to the very records the XML parser's tree gives, and leaves every other document to the tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "platform/music_app_library.hpp"
#include "platform/plist_scanner.hpp"
#include "support/music_library_builder.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {
namespace {

using platform::MusicAppLibrary;

// An absent value is a bare - and a present one is quoted, so a missing artist (-) and an empty
// one ('') give different text and cannot pass for each other.
std::string opt_text(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "-"; }

// Every field of every record, in order, so that two readings compare as text.
std::string records_text(const MusicAppLibrary& lib) {
  // The text is built from the records alone, with one line for each track and then one for each
  // playlist, so a failed comparison prints the record that differs. A new field of either record
  // has to be added to these formats by hand, or the tests stop noticing differences in it.
  std::string out;
  for (const auto& t : lib.tracks)
    out += fmt::format("T {} '{}' '{}' {} {} {} {} {} {}\n", t.track_id, t.persistent_id, t.name, opt_text(t.artist),
                       opt_text(t.album), t.duration_secs, t.size_bytes ? std::to_string(*t.size_bytes) : "-",
                       opt_text(t.location), opt_text(t.cloud_status));
  // The items stay in their stored order and repeats are written out, so a reading that sorted the
  // list or dropped a second 10 would give other text.
  for (const auto& p : lib.playlists) {
    out += fmt::format("P '{}' '{}' {} {} {} [", p.persistent_id, p.name, p.folder, p.smart,
                       opt_text(p.parent_persistent_id));
    for (const int64_t id : p.items) out += fmt::format(" {}", id);
    out += " ]\n";
  }
  // The lookup must return the address of the very element in the vector, not of an equal copy.
  // Two kept tracks with one id would add this line for at least one of them, since the index can
  // only point to one.
  for (const auto& t : lib.tracks)
    if (lib.track(t.track_id) != &t) out += "track index wrong\n";
  for (const auto& p : lib.playlists)
    if (lib.playlist(p.persistent_id) != &p) out += "playlist index wrong\n";
  return out;
}

// A failure becomes text too, so two readings can be compared whether they succeed or not, and the
// error's wording is part of the comparison. The window test below tells failures by the "error: "
// prefix, so the two must change together.
std::string reading_text(const Result<MusicAppLibrary>& r) {
  return r ? records_text(*r) : "error: " + r.error().display();
}

// A small library whose track and playlist carry `track_extra` and `playlist_extra` among
// their entries, with `prolog` before the <plist>.
std::string library_with(std::string_view track_extra, std::string_view playlist_extra = "",
                         std::string_view prolog =
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
                             "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n") {
  // The extras land after the Name entry, inside the one track's and the one playlist's <dict>.
  // They are arguments and not part of the format string, so braces in them are taken literally.
  // An empty prolog makes the document start at <plist> itself.
  return fmt::format(
      "{}<plist version=\"1.0\">\n<dict>\n\t<key>Tracks</key>\n\t<dict>\n"
      "\t\t<key>7</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>7</integer>\n"
      "\t\t\t<key>Persistent ID</key><string>00000000000000A7</string>\n"
      "\t\t\t<key>Name</key><string>Siete</string>\n{}\n\t\t</dict>\n"
      "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n\t\t<dict>\n"
      "\t\t\t<key>Playlist Persistent ID</key><string>ABABABABABABABAB</string>\n"
      "\t\t\t<key>Name</key><string>Lista</string>\n{}\n"
      "\t\t\t<key>Playlist Items</key><array><dict><key>Track ID</key><integer>7</integer></dict></array>\n"
      "\t\t</dict>\n\t</array>\n</dict>\n</plist>\n",
      prolog, track_extra, playlist_extra);
}

// One input for both the reading test and the window test, with the label that names it in a
// failure message.
struct Document {
  const char* label;
  std::string text;
  // False means only that the one-pass reader declines the document. The full reader may still
  // read it through the tree, as it does for the CDATA and Latin-1 cases.
  bool one_pass;  // whether the one-pass reader takes it
};

// Shared by two tests, so a document added here is checked against the tree and also through every
// window size. Set `one_pass` by what the scanner is meant to accept, not by whether the document
// can be read at all.
std::vector<Document> documents() {
  MusicLibraryBuilder fixture;
  // The fixture mixes ordinary records with awkward ones: track id 10 and playlist id
  // 5555555555555555 each come twice, "Mezcla" lists 10 twice and names 99, which no track has,
  // and one playlist is hidden. The expected treatment is not written here; it is whatever the
  // tree reader gives.
  fixture
      .track({.id = 10, .persistent_id = "00000000000000AA", .name = "Tema", .artist = "Ana", .album = "Uno",
              .total_time_ms = 240500, .size = 4096, .path = "/música/a b#1%.mp3"})
      .track({.id = 11, .persistent_id = "00000000000000BB", .name = "Nube", .total_time_ms = 1000, .apple_music = true})
      .track({.id = 12, .persistent_id = "00000000000000CC", .name = "Caja", .artist = "", .path = "/m/P.M4P",
              .purchased = true})
      .track({.id = 13, .persistent_id = "00000000000000DD", .name = "R & B <x>", .raw_location = "http://e/s.mp3",
              .matched = true})
      .track({.id = 10, .persistent_id = "00000000000000EE", .name = "Otro"})
      .playlist({.persistent_id = "F0F0F0F0F0F0F0F0", .name = " Clases ", .items = {10, 11}, .folder = true})
      .playlist({.persistent_id = "A1B2C3D4E5F60718", .name = "Mezcla", .items = {10, 99, 11, 12, 13, 10},
                 .parent = "F0F0F0F0F0F0F0F0"})
      .playlist({.persistent_id = "5555555555555555", .name = "Recientes", .items = {11}, .smart = true})
      .playlist({.persistent_id = "6666666666666666", .name = "Music", .distinguished_kind = 4})
      .playlist({.persistent_id = "7777777777777777", .name = "Oculta", .visible = false})
      .playlist({.persistent_id = "5555555555555555", .name = "Duplicada"});
  // Every \n gains a \r, also inside the artist, whose \r\n therefore turns into \r\r\n while the
  // lone \r stays as it is. By the line end rule in the decoding test below, the artist reads as
  // Línea, two line feeds, segunda, one line feed, tercera.
  std::string crlf;
  for (const char c : library_with("<key>Artist</key><string>Línea\r\nsegunda\rtercera</string>"))
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The search text ends in "Playlists", so it matches the top-level key and not "Playlist
  // Persistent ID". The empty second Tracks entry goes right before it, and the scanner has to
  // settle the repeated key the way the tree does.
  std::string twice = library_with("");
  twice.insert(twice.find("\t<key>Playlists"), "<key>Tracks</key><dict/>\n");
  // Some rows only make sense in pairs. &nbsp; is refused in Artist but accepted in Comments,
  // because only text taken as a value gets decoded. The NUL row gives its length, 37, since a
  // string built from the bare literal would end at the NUL after 26 characters; count it again if
  // that text changes.
  return {
      {"the builder's library", fixture.xml(), true},
      {"line ends", crlf, true},
      {"entities and references",
       library_with("<key>Artist</key><string>R &amp; B &lt;x&gt; &quot;q&quot; &apos;s&apos; &#38;&#x26;&#xE9;&#233;"
                    "&#x1F600;&#0000065;</string><key>Album</key><string>&#32;</string>"),
       true},
      {"blank text and text around blanks",
       library_with("<key>Artist</key><string> \t\n </string><key>Album</key><string>  a\n </string>"), true},
      {"text after a child element",
       library_with("<key>Artist</key><string>\n<b/>tras <i>no</i> esto</string><key><x/>Album</key><string/>"), true},
      {"attributes and empty tags",
       library_with("<key a=\"1\"   b='2' >Artist</key ><string\n>Ana</string><key>Album</key><string />"), true},
      {"a byte order mark", "\xEF\xBB\xBF" + library_with(""), true},
      {"no prolog", library_with("", "", ""), true},
      {"other value types and stray text",
       library_with("<key>Size</key><real>1.5</real>junk<key>Total Time</key><integer> +1200 </integer>"
                    "<key>Date Added</key><date>2020-01-01T00:00:00Z</date><key>Artwork</key><data>\n\tAQID\n</data>"
                    "<key>Location</key><string>file:///m/%41.mp3</string>"),
       true},
      {"a key without a value", library_with("", "<key>Folder</key>"), true},
      {"flags", library_with("<key>Apple Music</key><false/><key>Matched</key><true>x</true>",
                             "<key>Folder</key><true/><key>Smart Info</key><data>AA==</data>"),
       true},
      {"a second Tracks entry", twice, true},
      {"an unknown entity", library_with("<key>Artist</key><string>a&nbsp;b</string>"), false},
      {"an unknown entity in unread text", library_with("<key>Comments</key><string>a&nbsp;b</string>"), true},
      {"broken references",
       library_with("<key>Artist</key><string>&#X41; &#; &#65 &amp &#0; &#xD800; &#99999999;</string>"), false},
      {"a comment inside text", library_with("<key>Artist</key><string>a<!-- c -->b</string>"), false},
      {"a CDATA section", library_with("<key>Artist</key><string><![CDATA[x<y&z]]></string>"), false},
      {"a blank CDATA section", library_with("<key>Artist</key><string><![CDATA[  ]]>b</string>"), false},
      {"a processing instruction", library_with("", "", "<?xml version=\"1.0\"?><?style x?>"), false},
      {"an upper-case declaration", library_with("", "", "<?XML version=\"1.0\"?>"), false},
      {"a Latin-1 document",
       library_with("<key>Artist</key><string>Jos\xE9</string>", "",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
       false},
      {"an internal DTD subset",
       library_with("<key>Artist</key><string>&x;</string>", "",
                    "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"),
       false},
      {"a name outside ASCII", library_with("<key>Artist</key><cadena>a</cadena><key>Album</key><dïct>b</dïct>"), false},
      {"a comment after the document", library_with("") + "<!-- fin -->\n", false},
      {"a second document element", library_with("") + "<plist/>", false},
      {"a NUL byte", library_with(std::string("<key>Artist</key><string>a\0b</string>", 37)), false},
      {"truncated", library_with("").substr(0, 300), false},
      {"mismatched tags", library_with("<key>Artist</key><string>a</strong>"), false},
      {"no playlists", "<plist><dict><key>Tracks</key><dict/></dict></plist>", false},
      {"not a property list", "{\"Tracks\": {}}", false},
      {"empty", "", false},
  };
}

TEST(PlatformPlistScanner, ReadsWhatTheTreeReadsAndLeavesTheRestToIt) {
  for (const Document& d : documents()) {
    // Each tree-based reading gets a copy of its own, so whatever it does to its argument, the
    // next reading starts from the same bytes.
    std::string tree_bytes = d.text;
    const std::string tree = reading_text(platform::parse_music_app_library_tree(tree_bytes));
    const auto scanned = platform::scan_music_app_library(d.text);
    // Checked in both directions: a scanner that began to decline ordinary documents would
    // otherwise go unnoticed, because the full reader would still give the right records through
    // the tree.
    EXPECT_EQ(scanned.has_value(), d.one_pass) << d.label;
    if (scanned) {
      EXPECT_EQ(records_text(*scanned), tree) << d.label;
    }
    std::string bytes = d.text;
    // This runs for the declined documents as well, so it covers the handover to the tree, and for
    // unreadable ones it requires the same error text.
    EXPECT_EQ(reading_text(platform::parse_music_app_library(bytes)), tree) << d.label;
  }
}

TEST(PlatformPlistScanner, TextIsReadAsTheTreeGivesIt) {
  // Spot checks of what the comparison above relies on, read through the tree itself.
  std::string bytes = library_with(
      "<key>Artist</key><string>R &amp; B&#x1F600;\r\nx</string><key>Album</key><string>&#32;</string>");
  // The expected values below are literals, because a comparison of two readers cannot notice a
  // mistake that both make.
  const auto lib = platform::parse_music_app_library(bytes);
  ASSERT_TRUE(lib) << lib.error().display();
  EXPECT_EQ(lib->tracks.at(0).artist, "R & B\xF0\x9F\x98\x80\nx");
  // A space written as a reference survives as the whole value.
  EXPECT_EQ(lib->tracks.at(0).album, " ");
  // The scanner declines CDATA, so this goes through the tree. The value is the section's two
  // blanks alone; the "b" after it is not joined on.
  std::string cdata = library_with("<key>Artist</key><string><![CDATA[  ]]>b</string>");
  EXPECT_EQ(platform::parse_music_app_library(cdata)->tracks.at(0).artist, "  ");
  std::string latin1 = library_with("<key>Artist</key><string>Jos\xE9</string>", "",
                                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  // The single byte E9 comes out as the two UTF-8 bytes C3 A9, so records hold UTF-8 whatever the
  // document's encoding was.
  EXPECT_EQ(platform::parse_music_app_library(latin1)->tracks.at(0).artist, "Jos\xC3\xA9");
}

// The elements the scanner walks through, and the text of those a reader takes as values.
void walk_plist_children(platform::PlistScanner& s, std::string& out) {
  using E = platform::PlistElement;
  E e = E::Other;
  std::string text;
  // Each child is used up in exactly one way before the next is asked for: walked into, skipped,
  // or read as text. A new branch has to keep to that.
  while (s.next_child(e)) {
    out += std::to_string(static_cast<int>(e));
    if (e == E::Dict || e == E::Array || e == E::Plist) {
      out += '{';
      walk_plist_children(s, out);
      out += '}';
    } else if (e == E::Other) {
      // Only the number of an unknown element is recorded, not what it contains, and its nesting
      // adds no recursion here.
      s.skip_element();
    } else {
      // The text is copied into the output at once, because `text` is scratch space that the next
      // element uses again.
      out += "\"" + std::string(s.element_text(text)) + "\"";
    }
  }
}

// The walk of a whole document, or "refused" when the scanner does not take it.
std::string walked(platform::PlistScanner& s) {
  platform::PlistElement root = platform::PlistElement::Other;
  if (!s.open_document(root)) return "refused";
  std::string out = std::to_string(static_cast<int>(root)) + "{";
  walk_plist_children(s, out);
  // The walk returns nothing, so finish() is what tells a document read to its end from one given
  // up midway. The partial text is then dropped, and every refusal compares as the same word.
  return s.finish() ? out + "}" : "refused";
}

TEST(PlatformPlistScanner, ReadsAFileThroughItsWindowAsTheSameDocumentInMemory) {
  TempDir dir;
  std::vector<Document> docs = documents();
  // Names grow from 1 to 300 characters, so records fall at ever different offsets from the
  // window's edges. The names alone come to 45,150 bytes, more than eleven of the largest windows.
  MusicLibraryBuilder big;
  for (int64_t t = 1; t <= 300; ++t)
    big.track({.id = t, .persistent_id = fmt::format("{:016X}", t), .name = std::string(static_cast<size_t>(t), 'n'),
               .artist = "A &amp; B", .path = fmt::format("/música/{}.mp3", t)});
  big.playlist({.persistent_id = "ABABABABABABABAB", .name = "Todo", .items = {1, 2, 3}});
  docs.push_back({"a large library", big.xml(), true});
  for (size_t n = 0; n < docs.size(); ++n) {
    const Document& d = docs[n];
    // A file of its own each: the reader keeps the records of a path while its size and time stay.
    const auto file = dir.path() / fmt::format("doc-{}.xml", n);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << d.text;
    platform::PlistScanner in_memory(d.text);
    const std::string expected = walked(in_memory);
    // The small sizes cut tags, references and multi-byte characters at every possible place, and
    // a window of 1 is shorter than any tag. The file is opened anew for each size, so each
    // reading begins at offset zero.
    for (const size_t window : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{61}, size_t{4096}}) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      platform::PlistScanner from_file(fd, window);
      EXPECT_EQ(walked(from_file), expected) << d.label << " through a window of " << window;
      ::close(fd);
    }
    // The library reader takes the file as it takes its bytes.
    std::string bytes = d.text;
    const std::string from_bytes = reading_text(platform::parse_music_app_library(bytes));
    const auto loaded = platform::load_music_app_library(file);
    // For a document that cannot be read, the file reader only has to fail as well; its error text
    // is not compared.
    if (from_bytes.starts_with("error: ")) {
      EXPECT_FALSE(loaded) << d.label;
    } else {
      ASSERT_TRUE(loaded) << d.label << ": " << loaded.error().display();
      EXPECT_EQ(records_text(**loaded), from_bytes) << d.label;
    }
  }
}

TEST(PlatformPlistScanner, DecodesTheFiveEntitiesAndCharacterReferencesOnly) {
  struct Case {
    std::string raw;
    std::optional<std::string> decoded;
  };
  // The edges are here: U+10FFFF is the last code point taken and &#x110000; is one too far. Seven
  // digits pass in the document table above, while eight are refused even for 65. A raw \r turns
  // into \n, but one written as &#13; stays, and \n\r counts as two line ends.
  const Case cases[] = {
      {"a&amp;b&lt;&gt;&quot;&apos;", "a&b<>\"'"},
      {"&#65;&#x41;&#x00e9;&#1114111;", "AA\xC3\xA9\xF4\x8F\xBF\xBF"},
      {"a\r\nb\rc\n\r", "a\nb\nc\n\n"},
      {"&#13;", "\r"},
      {"&nbsp;", std::nullopt},
      {"&amp", std::nullopt},
      {"&#;", std::nullopt},
      {"&#x;", std::nullopt},
      {"&#X41;", std::nullopt},
      {"&#65", std::nullopt},
      {"&#0;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"&#00000065;", std::nullopt},
      {"a & b", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string out;
    const bool ok = platform::decode_plist_text(c.raw, out);
    // An empty optional means the text must be refused. What `out` then holds is left open, so
    // callers should not use it.
    EXPECT_EQ(ok, c.decoded.has_value()) << c.raw;
    if (ok) {
      EXPECT_EQ(out, *c.decoded) << c.raw;
    }
  }
}

TEST(PlatformPlistScanner, SkipsDeepElementsWithoutRecursion) {
  std::string deep = "<plist><dict><key>Deep</key>";
  // The elements sit under a key the reader does not use, so they are skipped. A skip that called
  // itself once per level would need 200,000 stack frames here.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  deep += "<key>Tracks</key><dict/><key>Playlists</key><array/></dict></plist>";
  const auto lib = platform::scan_music_app_library(deep);
  ASSERT_TRUE(lib);
  EXPECT_TRUE(lib->tracks.empty());
  std::string bytes = deep;
  // The tree reader gets the same depth and must also come through it with the same empty library.
  EXPECT_EQ(reading_text(platform::parse_music_app_library_tree(bytes)), records_text(*lib));
}

}  // namespace
}  // namespace marvolt::testing
