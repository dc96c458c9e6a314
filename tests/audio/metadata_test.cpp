/*
 * Builds real media inputs on the spot and checks what the tag reader, the cover resizer, the
 * album cover table and the artist slugs make of them. Audio cases write a file into a temporary
 * directory, tag it through TagLib or while encoding, close it, and then call read_tags on the
 * path. Image cases pass PNG or JPEG bytes to resize_cover and decode the result with
 * look_at_jpeg, so the output is judged by an independent decode. The album cover case runs one
 * sequence against one database, so its final row count depends on the calls before it. Tests
 * share helpers but no state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>

#include <jpeglib.h>
#include <png.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <zlib.h>

#include "audio/artist_code.hpp"
#include "audio/cover.hpp"
#include "audio/tags.hpp"
#include "db/queries/portadas_album.hpp"
#include "support/audio_files.hpp"
#include "db/migrations.hpp"
#include "support/test_db.hpp"
#include "support/temp_dir.hpp"
#include "support/test_images.hpp"
#include "support/scoped_locale.hpp"

namespace marvolt::audio {
namespace {

using testing::TempDir;

std::vector<uint8_t> png(int w, int h, bool alpha = false) { return testing::png_bytes(w, h, alpha); }

// What the tests look at in a JPEG: its size, its components and the RGB value of its middle.
struct JpegLook {
  std::pair<int, int> size;
  // The count stored in the file, not that of the decoded pixels: a grey JPEG would show 1 here
  // even though middle_rgb has three values.
  int components = 0;
  std::vector<int> middle_rgb;
};

// Decodes just far enough to reach the middle row and then gives up the rest of the image. The
// input must be a readable JPEG, because libjpeg's standard error handler ends the process on a
// fatal error instead of returning.
JpegLook look_at_jpeg(const std::vector<uint8_t>& data) {
  jpeg_decompress_struct info;
  jpeg_error_mgr err;
  // The error handler has to be in place before jpeg_create_decompress, which may already report
  // through it.
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  JpegLook look{{static_cast<int>(info.image_width), static_cast<int>(info.image_height)}, info.num_components, {}};
  // Belongs between the two calls around it: jpeg_read_header picks a default output space that
  // would overwrite an earlier choice, and jpeg_start_decompress fixes the choice. The row
  // buffer's three bytes per pixel rely on it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  std::vector<uint8_t> row(static_cast<size_t>(info.output_width) * 3);
  // output_scanline counts the rows already read, so the loop ends with row index height / 2 in
  // the buffer. For a height of 250 it reads 126 rows and keeps index 125; a height of 1 still
  // reads its single row.
  while (info.output_scanline <= info.output_height / 2) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&info, &r, 1);
  }
  // The division comes first so that the offset falls on a pixel's red byte: a width of 250 gives
  // 125 * 3 = 375, and green and blue follow at 376 and 377.
  const size_t x = info.output_width / 2 * 3;
  look.middle_rgb = {row[x], row[x + 1], row[x + 2]};
  // Rows are normally still unread here, and jpeg_finish_decompress treats that as an error;
  // aborting is the way to stop early.
  jpeg_abort_decompress(&info);
  jpeg_destroy_decompress(&info);
  return look;
}

// Also checks that the file stores three components, so each size check doubles as a check that
// grey, CMYK or transparent sources became colour JPEGs. The expectation is not fatal, so the size
// is returned either way.
std::pair<int, int> jpeg_size(const std::vector<uint8_t>& data) {
  const JpegLook look = look_at_jpeg(data);
  EXPECT_EQ(look.components, 3);
  return look.size;
}

// The text and number items of read tags against those expected (the picture aside).
void expect_tag_items(const AudioTags& tags, const AudioTags& expected) {
  // The items are optionals, so one left out of the expected value must be absent from the tags as
  // well; a stray value fails just as a wrong one does.
  EXPECT_EQ(tags.title, expected.title);
  EXPECT_EQ(tags.artist, expected.artist);
  EXPECT_EQ(tags.album, expected.album);
  EXPECT_EQ(tags.track, expected.track);
  EXPECT_EQ(tags.year, expected.year);
}

TEST(MetadataTest, ReadsTagsAndTheEmbeddedCoverOfAFile) {
  TempDir dir;
  const auto path = (dir / "song.wav").string();
  testing::write_wav(path, testing::sine(0.5, 44100, 2), 44100, 2);
  const auto cover = png(40, 20);
  {
    // The inner scope destroys the TagLib file, and so closes it, before read_tags opens the same
    // path.
    TagLib::RIFF::WAV::File f(path.c_str());
    ASSERT_TRUE(f.isValid());
    auto* tag = f.ID3v2Tag();
    tag->setTitle(TagLib::String("Canción del Río", TagLib::String::UTF8));
    // The double space and the trailing space are there on purpose: read_tags must return the text
    // as stored, without trimming or collapsing. UTF8 is named because TagLib takes a char string
    // as Latin-1 by default.
    tag->setArtist(TagLib::String("Ana  Belén ", TagLib::String::UTF8));
    tag->setAlbum("Vivencias");
    tag->setTrack(7);
    tag->setYear(2019);
    auto* pic = new TagLib::ID3v2::AttachedPictureFrame();
    pic->setMimeType("image/png");
    pic->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(cover.data()), static_cast<unsigned>(cover.size())));
    // The tag takes ownership of the frame, which is why it is created with new and not deleted
    // here.
    tag->addFrame(pic);
    ASSERT_TRUE(f.save());
  }
  auto tags = read_tags(path);
  ASSERT_TRUE(tags) << tags.error().display();
  EXPECT_EQ(tags->title, "Canción del Río");
  EXPECT_EQ(tags->artist, "Ana  Belén ");
  EXPECT_EQ(tags->album, "Vivencias");
  EXPECT_EQ(tags->track, 7u);
  EXPECT_EQ(tags->year, 2019u);
  ASSERT_TRUE(tags->picture);
  EXPECT_EQ(*tags->picture, cover);
  // The embedded picture is what covers are made from.
  auto jpeg = resize_cover(*tags->picture);
  ASSERT_TRUE(jpeg) << jpeg.error().display();
  // The 40 x 20 picture is enlarged by 12.5, so small covers are scaled up to the 500 limit too.
  EXPECT_EQ(jpeg_size(*jpeg), (std::pair{500, 250}));

  const auto bare = (dir / "bare.wav").string();
  testing::write_wav(bare, testing::sine(0.2, 44100, 1), 44100, 1);
  // A readable file without tags is a success with all items unset, not an error.
  auto none = read_tags(bare);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->title || none->artist || none->album || none->picture || none->track || none->year);

  // The temporary stream closes at the end of this statement, so the text is on disk before
  // read_tags looks at it.
  std::ofstream(dir / "notes.txt") << "hello";
  EXPECT_TRUE(read_tags((dir / "notes.txt").string()).error().message().starts_with("Cannot read tags from "));
}

// WAV files whose tags ffmpeg wrote carry a RIFF INFO chunk and no ID3v2 tag.
TEST(MetadataTest, AWavFileWithoutAnId3TagIsReadFromItsInfoChunk) {
  using testing::RiffInfoField;
  struct Case {
    const char* name;
    std::vector<RiffInfoField> info;
    std::optional<std::string> id3_title;  // also written as an ID3v2 tag
    AudioTags expected;
  };
  // A track given as "3/12" yields no track at all, not 3, while " 1998-05" yields the year 1998
  // and the two-digit "98" yields none. The last case expects no artist although the INFO chunk
  // names Eva: once an ID3v2 tag has given the title, missing items are not filled in from INFO.
  const std::vector<Case> cases = {
      {"as ffmpeg writes it",
       {{"INAM", "Canción del Río"}, {"IART", "Ana  Belén "}, {"IPRD", "Vivencias"}, {"IPRT", "7"},
        {"ICRD", "2019"}, {"ISFT", "Lavf59.27.100"}},
       std::nullopt,
       {.title = "Canción del Río", .artist = "Ana  Belén ", .album = "Vivencias", .track = 7u, .year = 2019u}},
      {"the number rules", {{"INAM", "水の踊り"}, {"ITRK", "3/12"}, {"ICRD", " 1998-05"}}, std::nullopt,
       {.title = "水の踊り", .year = 1998u}},
      {"the other track id, a short year", {{"ITRK", "4"}, {"ICRD", "98"}}, std::nullopt, {.track = 4u}},
      {"an ID3v2 tag comes first", {{"INAM", "Del INFO"}, {"IART", "Eva"}}, "Del ID3", {.title = "Del ID3"}},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = (dir / ("info" + std::to_string(n++) + ".wav")).string();
    testing::write_wav(path, testing::sine(0.2, 44100, 1), 44100, 1, testing::WavFormat::S16, c.info);
    if (c.id3_title) {
      TagLib::RIFF::WAV::File f(path.c_str());
      // The plain conversion reads the string as Latin-1, which is enough while these titles stay
      // ASCII.
      f.ID3v2Tag()->setTitle(*c.id3_title);
      ASSERT_TRUE(f.save());
      // Reopens the file to prove that saving the ID3v2 tag kept the INFO chunk. Without that, the
      // precedence case would pass with nothing to choose between.
      ASSERT_TRUE(TagLib::RIFF::WAV::File(path.c_str()).hasInfoTag()) << "both tags are in the file";
    }
    auto tags = read_tags(path);
    ASSERT_TRUE(tags) << tags.error().display();
    expect_tag_items(*tags, c.expected);
    EXPECT_FALSE(tags->picture);
  }
}

// The items are read under each format's own keys, first value of each: an ID3v2 recording
// date, and a Vorbis comment's YEAR, which wins over its DATE even when it gives no year.
TEST(MetadataTest, TagItemsAreReadUnderTheFormatsOwnKeys) {
  struct Case {
    const char* name;
    // The extension selects the branch below: .mp3 gets ID3v2 text frames, anything else is
    // written as FLAC with Vorbis fields.
    const char* file;
    std::vector<std::pair<const char*, const char*>> items;  // ID3v2 frame ids, or Vorbis field names
    AudioTags expected;
  };
  // "+5" counts as track 5, but "3/12" gives no track. In the short year case YEAR "98" is not a
  // usable year and still hides DATE "2001", so nothing is expected.
  const std::vector<Case> cases = {
      {"an ID3v2 date after a space", "date.mp3", {{"TDRC", " 1998-05"}, {"TRCK", "3/12"}}, {.year = 1998u}},
      {"an ID3v2 plain year", "plain.mp3", {{"TDRC", "2004"}, {"TRCK", "+5"}}, {.track = 5u, .year = 2004u}},
      {"a short Vorbis year beside a date", "short.flac", {{"YEAR", "98"}, {"DATE", "2001"}}, {}},
      {"a Vorbis date alone", "date.flac", {{"DATE", "2001-02-03"}}, {.year = 2001u}},
      {"the first of two Vorbis artists", "two.flac", {{"ARTIST", "Ana"}, {"ARTIST", "Eva"}, {"YEAR", " 1987"}},
       {.artist = "Ana", .year = 1987u}},
  };
  TempDir dir;
  const auto samples = testing::sine(0.3, 44100, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = (dir / c.file).string();
    if (path.ends_with(".mp3")) {
      // The skip leaves the whole test, not just this case. As the MP3 cases come first, the FLAC
      // ones do not run either when the encoder is absent.
      if (!testing::write_mp3(path, samples, 44100, 1)) GTEST_SKIP() << "this libavcodec has no MP3 encoder";
      TagLib::MPEG::File f(path.c_str());
      ASSERT_TRUE(f.isValid());
      for (const auto& [id, text] : c.items) {
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
        frame->setText(TagLib::String(text, TagLib::String::UTF8));
        // Passing true creates the tag if the file has none, so the pointer can be used directly;
        // the tag then owns the frame.
        f.ID3v2Tag(true)->addFrame(frame);
      }
      ASSERT_TRUE(f.save());
    } else {
      ASSERT_TRUE(testing::write_encoded(path, samples, 44100, 1, {"flac", "flac"}));
      TagLib::FLAC::File f(path.c_str());
      ASSERT_TRUE(f.isValid());
      // The false passed to addField means append. The default replaces earlier values, which
      // would leave Eva as the sole ARTIST and defeat the case about the first of two.
      for (const auto& [field, text] : c.items)
        f.xiphComment(true)->addField(field, TagLib::String(text, TagLib::String::UTF8), false);
      ASSERT_TRUE(f.save());
    }
    auto tags = read_tags(path);
    ASSERT_TRUE(tags) << tags.error().display();
    expect_tag_items(*tags, c.expected);
  }
}

TEST(MetadataTest, CoversFitIntoFiveHundredSquare) {
  // The longer side becomes 500 and the other follows in proportion: 1000 x 600 halves to 500 x
  // 300, and 300 x 300 grows. At 1 x 2000 the width would come to 0.25, so it is held at one
  // pixel.
  struct Case {
    std::vector<uint8_t> image;
    std::pair<int, int> expected;
  } cases[] = {
      {png(1000, 600), {500, 300}},
      {png(300, 300, true), {500, 500}},
      {png(1, 2000), {1, 500}},
      {png(500, 500), {500, 500}},
  };
  for (const auto& k : cases) {
    auto out = resize_cover(k.image);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(jpeg_size(*out), k.expected);
    // Its own output is a JPEG it reads again.
    auto again = resize_cover(*out);
    ASSERT_TRUE(again);
    // The longer side is already 500, so a second pass must leave the size alone.
    EXPECT_EQ(jpeg_size(*again), k.expected);
  }
  const std::string text = "not an image";
  EXPECT_TRUE(resize_cover(std::vector<uint8_t>(text.begin(), text.end()))
                  .error()
                  .message()
                  .starts_with("Cannot decode cover image: "));
  // Half a PNG must be an error, not a cover made from the part that could still be decoded.
  auto broken = png(50, 50);
  broken.resize(broken.size() / 2);
  EXPECT_FALSE(resize_cover(broken));
}

// A JPEG of one colour, in the colour space given (CMYK stored inverted, as Adobe writes it).
std::vector<uint8_t> jpeg(int w, int h, J_COLOR_SPACE space, std::vector<uint8_t> pixel) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the memory itself and may move it as it
  // grows; pointer and size are final after jpeg_finish_compress.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = static_cast<int>(pixel.size());
  info.in_color_space = space;
  // Has to follow in_color_space, since the defaults, including the colour space stored in the
  // file, are derived from it.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row;
  for (int x = 0; x < w; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
  while (info.next_scanline < info.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  // jpeg_destroy_compress does not release the output buffer, so it is freed here, after the copy
  // into out.
  std::free(buffer);
  return out;
}

TEST(MetadataTest, CoversInEveryColourSpaceComeOutAsRgb) {
  // A transparent picture whose hidden colour is black.
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = 20;
  img.height = 20;
  img.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE works from the width, height and format set above. All bytes are zero, so a
  // resizer that merely dropped the alpha channel would give 0, 0, 0 where 255, 255, 255 is
  // expected.
  std::vector<uint8_t> clear(PNG_IMAGE_SIZE(img), 0);
  png_alloc_size_t size = 0;
  // With no memory given, this call just reports the size needed; the second call does the
  // writing.
  png_image_write_to_memory(&img, nullptr, &size, 0, clear.data(), 0, nullptr);
  std::vector<uint8_t> transparent(size);
  png_image_write_to_memory(&img, transparent.data(), &size, 0, clear.data(), 0, nullptr);
  // The second call sets size to the bytes actually written, so the vector is cut to that.
  transparent.resize(size);

  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    std::pair<int, int> expected_size;
    std::vector<int> expected_rgb;
  } cases[] = {
      {"CMYK red", jpeg(64, 32, JCS_CMYK, {255, 0, 0, 255}), {500, 250}, {230, 35, 40}},
      {"grey", jpeg(40, 40, JCS_GRAYSCALE, {128}), {500, 500}, {128, 128, 128}},
      {"RGB blue", jpeg(50, 100, JCS_RGB, {0, 0, 255}), {250, 500}, {0, 0, 254}},
      {"transparent over white", transparent, {500, 500}, {255, 255, 255}},
  };
  for (const auto& k : cases) {
    auto out = resize_cover(k.image);
    ASSERT_TRUE(out) << k.name << ": " << out.error().display();
    EXPECT_EQ(jpeg_size(*out), k.expected_size) << k.name;
    const auto rgb = look_at_jpeg(*out).middle_rgb;
    // The tolerance absorbs JPEG rounding but still tells conversions apart: pure 255, 0, 0 for
    // the CMYK case would miss the expected red of 230 by 25 and fail.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], k.expected_rgb[c], 16) << k.name << " channel " << c;
  }
}

TEST(MetadataTest, ACoverHeaderStatingAHugeSizeIsRefusedBeforeDecoding) {
  // A valid 2 x 2 PNG whose header then claims 60000 x 60000 pixels (CRC made right).
  auto image = png(2, 2);
  // PNG stores integers with the high byte first: 60000 is 0xEA60, so the four bytes become 00 00
  // EA 60.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  // After the 8-byte signature and the 4-byte chunk length, the header chunk's type is at 12, its
  // width at 16, its height at 20 and its CRC at 29.
  put(16, 60000);
  put(20, 60000);
  // The CRC covers the 4 type bytes and the 13 data bytes, hence 17 from offset 12. It must come
  // after both size changes, or the file would be refused for a bad checksum instead of its size.
  put(29, static_cast<uint32_t>(crc32(0, image.data() + 12, 17)));
  auto out = resize_cover(image);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "Cannot decode cover image: the image is too large (60000 x 60000)");
}

TEST(MetadataTest, AlbumCoverRowsAreFoundAgainOrMadeOnce) {
  testing::TestDb db;
  auto c = db.conn();
  const std::string artist(db::kUnknownArtistId);
  const std::string now = "2024-05-01T10:00:00.000Z";
  auto first = find_or_create_portada_album(*c, std::string("Vivencias"), artist, std::nullopt, "placeholder", now);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->size(), 36u);
  // The placeholder stays, even when a picture is offered later.
  auto again = find_or_create_portada_album(*c, std::string("Vivencias"), artist, std::vector<uint8_t>{1, 2},
                                            "id3", now);
  EXPECT_EQ(again.value(), *first);
  // NULL matches NULL: a second song of the artist without album finds the first one's cover.
  ASSERT_TRUE(db::execute(*c, "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) "
                              "VALUES ('a-eva', 'Eva', 'eva', 'id3', 'x', 'x')"));
  const std::optional<std::string> eva = "a-eva";
  auto by_artist = find_or_create_portada_album(*c, std::nullopt, eva, std::vector<uint8_t>{7}, "id3", now).value();
  // The picture differs from the stored one, yet the row is found by artist alone and its id comes
  // back.
  EXPECT_EQ(find_or_create_portada_album(*c, std::nullopt, eva, std::vector<uint8_t>{6}, "id3", now).value(), by_artist);
  // A picture with neither album nor artist (the unknown artist counts as none) is its own
  // song's, every time; a placeholder without either is shared, and is never one of those.
  auto own = find_or_create_portada_album(*c, std::nullopt, std::nullopt, std::vector<uint8_t>{9}, "id3", now).value();
  auto other = find_or_create_portada_album(*c, std::nullopt, std::nullopt, std::vector<uint8_t>{8}, "id3", now).value();
  EXPECT_NE(own, other);
  auto unknown = find_or_create_portada_album(*c, std::nullopt, artist, std::vector<uint8_t>{5}, "musicbrainz", now);
  auto unknown_too = find_or_create_portada_album(*c, std::nullopt, artist, std::vector<uint8_t>{4}, "musicbrainz", now);
  ASSERT_TRUE(unknown && unknown_too);
  EXPECT_NE(*unknown, *unknown_too);
  auto placeholder =
      find_or_create_portada_album(*c, std::nullopt, std::nullopt, std::nullopt, "placeholder", now).value();
  EXPECT_NE(placeholder, own);
  EXPECT_NE(placeholder, other);
  EXPECT_EQ(find_or_create_portada_album(*c, std::nullopt, std::nullopt, std::nullopt, "placeholder", now).value(),
            placeholder);
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM portada_album WHERE id = ?1 AND imagen = X'09'", own)
                .value(),
            1);
  // The seven are Vivencias, Eva's cover, own, other, the two under the unknown artist, and the
  // shared placeholder. A lookup that wrongly inserted would raise the count.
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM portada_album").value(), 7);
  // The id3 picture offered for Vivencias earlier has not changed the row's source either.
  EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT fuente FROM portada_album WHERE id = ?1", *first).value(), "placeholder");
  // An unaccepted source name surfaces as a database error, not as a new row.
  EXPECT_EQ(find_or_create_portada_album(*c, std::string("Otro"), std::nullopt, std::nullopt, "bogus", now).error().kind(),
            AppError::Kind::Database);
}

TEST(MetadataTest, SlugsAndArtistCodes) {
  // Runs of spaces and hyphens shrink to one hyphen, none remain at the ends, and text with no
  // ASCII equivalent gives an empty slug.
  const std::pair<const char*, const char*> cases[] = {
      {"Ñandú  Café--Trío", "nandu-cafe-trio"},
      {"\xEF\xAC\x81n de \xC2\xB2", "fin-de-2"},  // ligature fi, superscript two
      {"  ¡Hola, Mundo!  ", "hola-mundo"},
      {"Чайковский", ""},
      {"!!!", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(slugify_ascii(in), out) << in;
  EXPECT_TRUE(std::regex_match(generate_artista_code("Ñandú Café"), std::regex("nandu-cafe-[0-9a-f]{4}")));
  // With an empty slug the code falls back to "artista", so it never begins with a bare hyphen.
  // The pattern fixes just the form of the suffix, four lower-case hex digits.
  EXPECT_TRUE(std::regex_match(generate_artista_code("Чайковский"), std::regex("artista-[0-9a-f]{4}")));
}

// The window takes its locale from the environment; codes stay ASCII under any of them (under
// Turkish rules "I" has no one-byte lower case, so a C library mapping would drop it).
TEST(MetadataTest, SlugsAreTheSameInEveryLocale) {
  for (const char* name : testing::kDataLocales) {
    testing::ScopedLocale locale(name);
    // Skipping ends the test here, so locales later in the list are not tried.
    if (!locale.ok()) GTEST_SKIP() << name << " is not installed (scripts/setup generates it)";
    EXPECT_EQ(slugify_ascii("IVAN LINS"), "ivan-lins") << name;
    EXPECT_EQ(slugify_ascii("ISTANBUL IN"), "istanbul-in") << name;
    EXPECT_TRUE(std::regex_match(generate_artista_code("IVAN LINS"), std::regex("ivan-lins-[0-9a-f]{4}"))) << name;
  }
}

}  // namespace
}  // namespace marvolt::audio
