// The profile photo's checks: their order, their texts, and the picture signatures.
#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "profile/users.hpp"

namespace marvolt::profile {
namespace {

TEST(ProfilePhotoTest, ChecksRunInOrderWithTheirTexts) {
  const std::string jpeg = "\xFF\xD8\xFF";
  const std::string png = "\x89PNG";
  const std::string webp = std::string("RIFF") + "\x01\x02\x03\x04" + "WEBP";
  const std::string max = jpeg + std::string(5'242'880 - 3, '\x00');
  struct Case {
    const char* name;
    std::string data_base64;
    std::string extension;
    std::string result;  // the normalised extension, or the refusal's text
  };
  const std::vector<Case> cases = {
      {"jpeg signature alone", base64_encode(jpeg), "jpg", "jpg"},
      {"jpeg becomes jpg", base64_encode(jpeg), "jpeg", "jpg"},
      {"JPG lower-cased", base64_encode(jpeg), "JPG", "jpg"},
      {"JPEG refused", base64_encode(jpeg), "JPEG", "Invalid photo format. Use JPG, PNG, or WebP."},
      {"Jpeg refused", base64_encode(jpeg), "Jpeg", "Invalid photo format. Use JPG, PNG, or WebP."},
      {"gif refused", base64_encode(jpeg), "gif", "Invalid photo format. Use JPG, PNG, or WebP."},
      {"png signature alone", base64_encode(png), "png", "png"},
      {"webp twelve bytes", base64_encode(webp), "WEBP", "webp"},
      {"webp cut to eleven", base64_encode(webp.substr(0, 11)), "webp", "Unknown image format"},
      {"empty data", "", "png", "Unknown image format"},
      {"mismatch keeps the text as given", base64_encode(jpeg), "PNG",
       "Photo extension 'PNG' does not match file contents (actual: jpg)"},
      {"format before signature", base64_encode("xyz"), "gif", "Invalid photo format. Use JPG, PNG, or WebP."},
      {"exactly 5 MiB passes", base64_encode(max), "jpg", "jpg"},
      {"one byte more", base64_encode(max + "x"), "gif", "Photo file is too large (max 5MB)"},
      {"unpadded", "/9j", "jpg", "Invalid base64: "},
      {"line break", "/9j/\n/9j/", "jpg", "Invalid base64: "},
      {"data URL", "data:image/jpeg;base64,/9j/", "jpg", "Invalid base64: "},
      {"stray bits", "/9j/AB==", "jpg", "Invalid base64: "},
  };
  for (const Case& c : cases) {
    const auto r = check_profile_photo(c.data_base64, c.extension);
    if (r) {
      EXPECT_EQ(*r, c.result) << c.name;
    } else {
      EXPECT_EQ(r.error().kind(), AppError::Kind::Validation) << c.name;
      EXPECT_TRUE(r.error().message().starts_with(c.result)) << c.name << ": " << r.error().message();
      EXPECT_TRUE(c.result.ends_with(": ") || r.error().message() == c.result) << c.name << ": " << r.error().message();
    }
  }
}

}  // namespace
}  // namespace marvolt::profile
