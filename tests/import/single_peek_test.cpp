// The metadata preview of an audio file: tag texts, duration and the 200-pixel cover.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "core/digest.hpp"
#include "import/single_peek.hpp"
#include "support/fake_external_audio.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_images.hpp"

namespace marvolt::import {
namespace {

namespace fs = std::filesystem;

// Width and height from a JPEG's start-of-frame segment.
std::pair<int, int> jpeg_size(const std::string& jpeg) {
  // Starts at 2 to pass the two-byte start-of-image marker, then hops from segment to segment. The
  // bound keeps the furthest read, jpeg[i + 8], inside the string; an empty or very short string
  // never enters the loop.
  for (size_t i = 2; i + 9 < jpeg.size();) {
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    const size_t length = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
    // C0 to C2 are the baseline, extended and progressive frame headers. After marker and length
    // comes one precision byte, then the height before the width, so the pair is filled from bytes
    // 7 and 8 first: height 00 64 and width 00 C8 give {200, 100}.
    if (marker >= 0xC0 && marker <= 0xC2)
      return {(static_cast<unsigned char>(jpeg[i + 7]) << 8) | static_cast<unsigned char>(jpeg[i + 8]),
              (static_cast<unsigned char>(jpeg[i + 5]) << 8) | static_cast<unsigned char>(jpeg[i + 6])};
    // The length counts its own two bytes but not the marker's two, hence the extra 2: length
    // bytes 00 10 move i on by 18.
    i += 2 + length;
  }
  return {0, 0};
}

// A missing cover, another media type and undecodable base64 all end as {0, 0}, which no case
// expects, so one comparison of sizes covers them.
std::pair<int, int> preview_size(const PeekMetadata& m) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (!m.cover_data_url || !m.cover_data_url->starts_with(prefix)) return {0, 0};
  return jpeg_size(base64_decode(m.cover_data_url->substr(prefix.size())).value_or(""));
}

TEST(SingleImportPeek, TagsDurationAndACoverFittedTo200Pixels) {
  testing::TempDir dir;
  struct Case {
    std::vector<uint8_t> picture;
    std::pair<int, int> size;
  };
  // The longer side becomes 200 and the ratio is kept: 1000x500 shrinks to 200x100, while 40x40 is
  // enlarged to 200x200. PNG input has to come out as JPEG too, since preview_size accepts no
  // other prefix.
  const std::vector<Case> cases = {{testing::png_bytes(1000, 500), {200, 100}},
                                   {testing::jpeg_bytes(40, 40), {200, 200}},
                                   {testing::png_bytes(200, 200), {200, 200}}};
  int n = 0;
  for (const Case& c : cases) {
    const fs::path file = dir.path() / fmt::format("t{}.wav", n++);
    testing::write_tagged_wav(file, 3, 1, {.title = "Título", .artist = "Artista", .album = "Álbum", .picture = c.picture});
    const auto m = peek_local_audio_metadata(file.string());
    // Stops here on failure, because the checks below dereference m.
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->title, "Título");
    EXPECT_EQ(m->artist, "Artista");
    EXPECT_EQ(m->album, "Álbum");
    ASSERT_TRUE(m->duration_secs);
    EXPECT_NEAR(*m->duration_secs, 3.0, 0.01);
    EXPECT_EQ(preview_size(*m), c.size);
  }
  const auto m = peek_local_audio_metadata((dir.path() / "t0.wav").string()).value();
  // The comparison fixes the order as well as the names. The keys are not alphabetical, so the
  // order in which they were written has to survive in the JSON object.
  const json written = codec::write(m);
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "artist", "album", "durationSecs", "coverDataUrl"}));
}

TEST(SingleImportPeek, TheTextsOfTheTagEitherKindOfWavFileCarries) {
  testing::TempDir dir;
  // The same texts go through both tag formats, with characters outside ASCII, so an encoding
  // mistake in either one shows up.
  for (const bool riff_info : {false, true}) {
    SCOPED_TRACE(riff_info ? "RIFF INFO" : "ID3v2");
    const fs::path file = dir.path() / (riff_info ? "info.wav" : "id3.wav");
    testing::write_tagged_wav(file, 2, 4,
                              {.title = "水の踊り", .artist = "Ana", .album = "Álbum", .riff_info = riff_info});
    const auto m = peek_local_audio_metadata(file.string());
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->title, "水の踊り");
    EXPECT_EQ(m->artist, "Ana");
    EXPECT_EQ(m->album, "Álbum");
  }
}

TEST(SingleImportPeek, NoTagsABrokenPictureAndUnreadableFiles) {
  testing::TempDir dir;
  const fs::path bare = dir.path() / "bare.wav";
  testing::write_tagged_wav(bare, 2, 2);
  const auto plain = peek_local_audio_metadata(bare.string()).value();
  // A file without tags is a success with empty fields, and the duration is still there because it
  // does not depend on them.
  EXPECT_FALSE(plain.title || plain.artist || plain.album || plain.cover_data_url);
  EXPECT_TRUE(plain.duration_secs);

  // Cleared first, so that the single warning counted below belongs to the broken picture.
  testing::LogCapture::instance().clear();
  const fs::path broken = dir.path() / "broken.wav";
  const std::string junk = "not a picture at all";
  testing::write_tagged_wav(broken, 2, 3, {.title = "T", .picture = std::vector<uint8_t>(junk.begin(), junk.end())});
  const auto m = peek_local_audio_metadata(broken.string()).value();
  EXPECT_EQ(m.title, "T");
  EXPECT_FALSE(m.cover_data_url);
  const auto warns = testing::LogCapture::instance().find("embedded cover failed to decode/resize; skipping preview");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].target, "audio::metadata::peek");
  EXPECT_TRUE(warns[0].fields["error"].get<std::string>().starts_with("Cannot decode cover image: "));

  const fs::path text = dir.path() / "song.mp3";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(text) << "plain text, whatever the extension says";
  const auto unreadable = peek_local_audio_metadata(text.string());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Audio);
  EXPECT_TRUE(unreadable.error().message().starts_with("Cannot read metadata from " + text.string() + ": "));
  // A path with no file behind it, the empty one included, is a validation error; the Audio kind
  // is for a file that exists but cannot be parsed.
  EXPECT_EQ(peek_local_audio_metadata((dir.path() / "gone.wav").string()).error(),
            AppError::validation("File not found: " + (dir.path() / "gone.wav").string()));
  EXPECT_EQ(peek_local_audio_metadata("").error(), AppError::validation("File not found: "));
}

}  // namespace
}  // namespace marvolt::import
