#include "support/zip_reader.hpp"

#include <cstring>
#include <stdexcept>

#include <zip.h>

namespace marvolt::testing {

namespace {

uint16_t u16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) | (static_cast<uint8_t>(b.at(at + 1)) << 8));
}
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16); }

}  // namespace

std::vector<std::string> ZipArchive::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::string ZipArchive::content(const std::string& name) const {
  for (const auto& e : entries)
    if (e.name == name) return e.content;
  return {};
}

ZipArchive read_zip(const std::string& bytes) {
  // End of central directory: the last signature 0x06054b50.
  const size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos || eocd + 22 > bytes.size()) throw std::runtime_error("no end of central directory");
  ZipArchive out;
  out.has_comment = u16(bytes, eocd + 20) != 0;
  const uint16_t count = u16(bytes, eocd + 10);
  size_t at = u32(bytes, eocd + 16);
  for (uint16_t i = 0; i < count; ++i) {
    if (u32(bytes, at) != 0x02014b50) throw std::runtime_error("bad central directory entry");
    ZipEntry e;
    e.method = u16(bytes, at + 10);
    e.dos_time = u16(bytes, at + 12);
    e.dos_date = u16(bytes, at + 14);
    const uint16_t name_len = u16(bytes, at + 28);
    const uint16_t extra_len = u16(bytes, at + 30);
    const uint16_t comment_len = u16(bytes, at + 32);
    e.external_attributes = u32(bytes, at + 38);
    e.name = bytes.substr(at + 46, name_len);
    out.entries.push_back(std::move(e));
    at += 46 + name_len + extra_len + comment_len;
  }

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (za == nullptr) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (src) zip_source_free(src);
    throw std::runtime_error("libzip cannot open the archive: " + text);
  }
  zip_error_fini(&error);
  for (auto& e : out.entries) {
    zip_file_t* f = zip_fopen(za, e.name.c_str(), 0);
    if (f == nullptr) throw std::runtime_error("cannot open entry " + e.name);
    char buf[1 << 16];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) e.content.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
    if (n < 0) throw std::runtime_error("cannot read entry " + e.name);
  }
  zip_close(za);
  return out;
}

}  // namespace marvolt::testing
