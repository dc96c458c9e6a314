/*
 * Finds an embedded file by exact path, inflates it in one zlib call and names its MIME type from
 * the path's ending.
 */
#include "shell/window/assets.hpp"

#include <zlib.h>

namespace marvolt::shell::assets {

std::string mime_type_of(std::string_view path) {
  struct Ext {
    std::string_view ext, mime;
  };
  // Each ending starts with its dot, so "/a.json" cannot match ".js" and the order of the table
  // does not matter.
  static constexpr Ext kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".webp", "image/webp"},    {".ico", "image/x-icon"},      {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},       {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  for (const auto& t : kTypes)
    if (path.ends_with(t.ext)) return std::string(t.mime);
  return "application/octet-stream";
}

std::optional<Asset> load(std::string_view path) {
  // The rewritten path is also what the MIME type is read from, so "/" gives text/html.
  if (path.empty() || path == "/") path = "/index.html";
  for (size_t i = 0; i < kAssetCount; ++i) {
    const EmbeddedAsset& a = kAssets[i];
    if (a.data == nullptr || path != a.path) continue;
    std::string out(a.size, '\0');
    uLongf out_size = a.size;
    // Data longer than the recorded size makes uncompress fail, and shorter data shows in
    // out_size.
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &out_size, a.data, a.compressed_size) != Z_OK ||
        out_size != a.size)
      return std::nullopt;
    return Asset{std::move(out), mime_type_of(path)};
  }
  return std::nullopt;
}

}  // namespace marvolt::shell::assets
