#include "audio/mp3_gapless.hpp"

#include <array>
#include <cstring>

#include <unistd.h>

namespace marvolt::audio {

namespace {

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

std::optional<uint64_t> mp3_gapless_frames(int fd) {
  // An ID3v2 tag comes first: 10 bytes of header, its size in 7-bit bytes, maybe a footer.
  uint8_t id3[10];
  off_t at = 0;
  if (::pread(fd, id3, sizeof id3, 0) != static_cast<ssize_t>(sizeof id3)) return std::nullopt;
  if (std::memcmp(id3, "ID3", 3) == 0) {
    for (int i = 6; i < 10; ++i)
      if (id3[i] & 0x80) return std::nullopt;
    at = 10 + ((off_t{id3[6]} << 21) | (off_t{id3[7]} << 14) | (off_t{id3[8]} << 7) | off_t{id3[9]});
    if (id3[5] & 0x10) at += 10;
  }
  // The first frame: 4 bytes of header, the side information, then "Xing" or "Info".
  std::array<uint8_t, 4 + 32 + 8 + 4 + 4 + 100 + 4 + 24> f{};
  if (::pread(fd, f.data(), f.size(), at) != static_cast<ssize_t>(f.size())) return std::nullopt;
  if (f[0] != 0xFF || (f[1] & 0xE0) != 0xE0 || ((f[1] >> 1) & 3) != 1) return std::nullopt;  // Layer III only
  const int version = (f[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  if (version == 1) return std::nullopt;
  const bool mono = ((f[3] >> 6) & 3) == 3;
  const size_t side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const uint64_t samples_per_frame = version == 3 ? 1152 : 576;
  size_t p = 4 + side;
  if (std::memcmp(&f[p], "Xing", 4) != 0 && std::memcmp(&f[p], "Info", 4) != 0) return std::nullopt;
  const uint32_t flags = be32(&f[p + 4]);
  p += 8;
  if (!(flags & 1)) return std::nullopt;
  const uint64_t frames = be32(&f[p]);
  p += 4;
  if (flags & 2) p += 4;    // byte count
  if (flags & 4) p += 100;  // seek table
  if (flags & 8) p += 4;    // quality
  // The LAME extension: 9 bytes of encoder name, 12 of settings, then delay and padding in
  // 12 bits each.
  if (p + 24 > f.size()) return std::nullopt;
  const char* names[] = {"LAME", "Lavf", "Lavc"};
  bool lame = false;
  for (const char* n : names) lame = lame || std::memcmp(&f[p], n, 4) == 0;
  if (!lame) return std::nullopt;
  const uint32_t pads = (uint32_t{f[p + 21]} << 16) | (uint32_t{f[p + 22]} << 8) | uint32_t{f[p + 23]};
  const uint64_t delay = pads >> 12, padding = pads & 0xFFF;
  const uint64_t total = frames * samples_per_frame;
  if (total <= delay + padding) return std::nullopt;
  return total - delay - padding;
}

}  // namespace marvolt::audio
