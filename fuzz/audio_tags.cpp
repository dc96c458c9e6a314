// Audio files from the music folder: their tags (TagLib, chosen by the file's ending) and the
// gapless length an MP3 encoder states.
#include "fuzz/fuzz_support.hpp"

#include <array>

#include "audio/mp3_gapless.hpp"
#include "audio/tags.hpp"

namespace {

constexpr std::array<std::string_view, 8> kEndings = {".mp3", ".flac", ".m4a", ".ogg", ".wav", ".aiff", ".opus", ".ape"};

// The file the tag reader opens: a private folder of this run, the ending chosen by the first byte.
std::string file_path(uint8_t selector) {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "mv-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return (folder / (std::string("input") + std::string(kEndings[selector % kEndings.size()]))).string();
}

}  // namespace

void marvolt_fuzz_one(std::string_view bytes) {
  marvolt::fuzz::MemoryFile memory(bytes);
  (void)marvolt::audio::mp3_gapless_frames(memory.fd());
  if (bytes.empty()) return;

  const std::string path = file_path(static_cast<uint8_t>(bytes.front()));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data() + 1, static_cast<std::streamsize>(bytes.size() - 1));
  }
  if (auto tags = marvolt::audio::read_tags(path); tags && tags->picture) {
    MV_FUZZ_CHECK(tags->picture->size() < bytes.size(), "a picture larger than its file");
  }
}

namespace {

// An ID3v2.3 tag with a title, an artist and a small picture, as taggers write them.
std::string id3_tag() {
  auto frame = [](std::string_view id, std::string body) {
    std::string f(id);
    const uint32_t n = static_cast<uint32_t>(body.size());
    f += static_cast<char>(n >> 24);
    f += static_cast<char>(n >> 16);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
    f += std::string(2, '\0');
    return f + body;
  };
  std::string frames = frame("TIT2", std::string("\x03", 1) + "Danza del agua") +
                       frame("TPE1", std::string("\x03", 1) + "Orquesta Ñ") +
                       frame("TRCK", std::string("\x00", 1) + "3/12") +
                       frame("APIC", std::string("\x00image/jpeg\x00\x03\x00\xff\xd8\xff\xe0", 19));
  std::string tag = "ID3";
  tag += std::string("\x03\x00\x00", 3);
  const uint32_t n = static_cast<uint32_t>(frames.size());
  for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((n >> shift) & 0x7f);
  return tag + frames;
}

// An MPEG-1 Layer III frame at 128 kbit/s and 44.1 kHz holding an Info header with a frame
// count and a LAME extension (delay 576, padding 1152).
std::string info_frame() {
  std::string frame(417, '\0');
  frame[0] = '\xff';
  frame[1] = '\xfb';
  frame[2] = '\x90';
  frame[3] = '\x64';
  const size_t at = 4 + 32;  // after the side information of a stereo frame
  frame.replace(at, 4, "Info");
  frame[at + 7] = 0x0f;                                                  // frames, bytes, TOC, quality
  frame.replace(at + 8, 4, std::string("\x00\x00\x10\x00", 4));          // 4096 frames
  frame.replace(at + 120, 9, "LAME3.100");
  frame.replace(at + 141, 3, std::string("\x24\x04\x80", 3));            // 576 and 1152
  return frame;
}

std::string wav_header() {
  std::string w = "RIFF";
  w += std::string("\x24\x00\x00\x00", 4);
  w += "WAVEfmt ";
  w += std::string("\x10\x00\x00\x00\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00", 20);
  w += "data";
  w += std::string(4, '\0');
  return w;
}

}  // namespace

void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out) {
  out.add("tagged.mp3", std::string(1, '\0') + id3_tag() + info_frame() + info_frame());
  out.add("info.mp3", std::string(1, '\0') + info_frame());
  out.add("plain.wav", std::string(1, '\4') + wav_header());
  out.add("id3.wav", std::string(1, '\4') + wav_header() + "id3 " + std::string("\x40\x00\x00\x00", 4) + id3_tag());
  out.add("flac", std::string(1, '\1') + "fLaC" + std::string("\x80\x00\x00\x22", 4) + std::string(34, '\x01'));
}
