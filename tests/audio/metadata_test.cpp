#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>

#include <jpeglib.h>
#include <png.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include "audio/metadata.hpp"
#include "support/audio_files.hpp"
#include "db/migrations.hpp"
#include "support/test_db.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::audio {
namespace {

using testing::TempDir;

std::vector<uint8_t> png(int w, int h, bool alpha = false) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

std::pair<int, int> jpeg_size(const std::vector<uint8_t>& data) {
  jpeg_decompress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  std::pair<int, int> dims{static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
  EXPECT_EQ(info.num_components, 3);
  jpeg_destroy_decompress(&info);
  return dims;
}

TEST(MetadataTest, ReadsTagsAndTheEmbeddedCoverOfAFile) {
  TempDir dir;
  const auto path = (dir / "song.wav").string();
  testing::write_wav(path, testing::sine(0.5, 44100, 2), 44100, 2);
  const auto cover = png(40, 20);
  {
    TagLib::RIFF::WAV::File f(path.c_str());
    ASSERT_TRUE(f.isValid());
    auto* tag = f.ID3v2Tag();
    tag->setTitle(TagLib::String("Canción del Río", TagLib::String::UTF8));
    tag->setArtist(TagLib::String("Ana  Belén ", TagLib::String::UTF8));
    tag->setAlbum("Vivencias");
    tag->setTrack(7);
    tag->setYear(2019);
    auto* pic = new TagLib::ID3v2::AttachedPictureFrame();
    pic->setMimeType("image/png");
    pic->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(cover.data()), static_cast<unsigned>(cover.size())));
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
  EXPECT_EQ(jpeg_size(*jpeg), (std::pair{500, 250}));

  const auto bare = (dir / "bare.wav").string();
  testing::write_wav(bare, testing::sine(0.2, 44100, 1), 44100, 1);
  auto none = read_tags(bare);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->title || none->artist || none->album || none->picture || none->track || none->year);

  std::ofstream(dir / "notes.txt") << "hello";
  EXPECT_TRUE(read_tags((dir / "notes.txt").string()).error().message().starts_with("Cannot read tags from "));
}

TEST(MetadataTest, CoversFitIntoFiveHundredSquare) {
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
    EXPECT_EQ(jpeg_size(*again), k.expected);
  }
  const std::string text = "not an image";
  EXPECT_TRUE(resize_cover(std::vector<uint8_t>(text.begin(), text.end()))
                  .error()
                  .message()
                  .starts_with("Cannot decode cover image: "));
  auto broken = png(50, 50);
  broken.resize(broken.size() / 2);
  EXPECT_FALSE(resize_cover(broken));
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
  auto nulls = find_or_create_portada_album(*c, std::nullopt, std::nullopt, std::vector<uint8_t>{9}, "id3", now).value();
  EXPECT_EQ(find_or_create_portada_album(*c, std::nullopt, std::nullopt, std::nullopt, "id3", now).value(), nulls);
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM portada_album").value(), 2);
  EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT fuente FROM portada_album WHERE id = ?1", *first).value(), "placeholder");
  EXPECT_EQ(find_or_create_portada_album(*c, std::string("Otro"), std::nullopt, std::nullopt, "bogus", now).error().kind(),
            AppError::Kind::Database);
}

TEST(MetadataTest, SlugsAndArtistCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ñandú  Café--Trío", "nandu-cafe-trio"},
      {"\xEF\xAC\x81n de \xC2\xB2", "fin-de-2"},  // ligature fi, superscript two
      {"  ¡Hola, Mundo!  ", "hola-mundo"},
      {"Чайковский", ""},
      {"!!!", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(slugify_ascii(in), out) << in;
  EXPECT_TRUE(std::regex_match(generate_artista_code("Ñandú Café"), std::regex("nandu-cafe-[0-9a-f]{4}")));
  EXPECT_TRUE(std::regex_match(generate_artista_code("Чайковский"), std::regex("artista-[0-9a-f]{4}")));
}

}  // namespace
}  // namespace marvolt::audio
