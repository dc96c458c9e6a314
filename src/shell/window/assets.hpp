// The front end (dist/), compressed into the program at build time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::shell::assets {

struct EmbeddedAsset {
  const char* path;  // "/index.html"
  const unsigned char* data;
  size_t compressed_size;
  size_t size;
};

// Filled by the generated table.
extern const EmbeddedAsset kAssets[];
extern const size_t kAssetCount;

struct Asset {
  std::string bytes;
  std::string mime;
};

// The asset of a URL path ("/" means "/index.html"), inflated; nullopt when there is none.
std::optional<Asset> load(std::string_view path);

std::string mime_type_of(std::string_view path);

}  // namespace marvolt::shell::assets
