// The fingerprint's pieces from canned system files, and the whole digest.
#include "platform/device_fingerprint.hpp"

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::platform {
namespace {

TEST(DeviceFingerprintTest, PiecesAndFallbacks) {
  // The two trailing blanks are part of the piece, so trimming them would change the digest built
  // from it.
  EXPECT_EQ(cpu_brand_piece("processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7  \nprocessor\t: 1\nmodel name\t: Other\n"),
            "Intel(R) Core(TM) i7  ") << "the first processor's brand, untrimmed";
  // A value of nothing but blanks counts as missing, although a value with text keeps its blanks.
  EXPECT_EQ(cpu_brand_piece("processor\t: 0\nmodel name\t:    \n"), "unknown-cpu");
  EXPECT_EQ(cpu_brand_piece("processor\t: 0\n"), "unknown-cpu");
  EXPECT_EQ(cpu_brand_piece(std::nullopt), "unknown-cpu");

  // The size is divided by 1073741824 and truncated: 8589934592 gives 8, one byte less than a
  // gibibyte gives 0, and 1610612736 (one and a half) gives 1.
  EXPECT_EQ(ram_piece(8589934592ull), "ram-8gb");
  EXPECT_EQ(ram_piece(1073741823ull), "ram-0gb");
  EXPECT_EQ(ram_piece(1610612736ull), "ram-1gb");

  EXPECT_EQ(platform_uuid_piece("0123456789abcdef0123456789abcdef\n"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(platform_uuid_piece("\n"), "unknown-os-uuid");
  EXPECT_EQ(platform_uuid_piece(std::nullopt), "unknown-os-uuid");

  EXPECT_EQ(disk_uuid_piece("ABCD-1234"), "ABCD-1234");
  EXPECT_EQ(disk_uuid_piece(std::nullopt), "unknown-disk");

  EXPECT_EQ(host_piece("studio"), "host-studio");
  EXPECT_EQ(host_piece("   "), "host-unknown-host");
  // These bytes are not valid UTF-8, and such a name falls back as a blank one does.
  EXPECT_EQ(host_piece(std::string("\xff\xfe")), "host-unknown-host");
  EXPECT_EQ(host_piece(std::nullopt), "host-unknown-host");
}

TEST(DeviceFingerprintTest, EveryFactMissingGivesTheDigestOfTheFallbacks) {
  // Pieces are joined with "|" in a fixed order, so a new order or separator changes the
  // fingerprint of every machine. Missing memory counts as 0 and has no "unknown" text.
  const std::string fp = fingerprint_of(FingerprintFacts{});
  EXPECT_EQ(fp, sha256_hex("unknown-cpu|ram-0gb|unknown-os-uuid|unknown-disk|host-unknown-host"));
  const std::string here = compute_device_fingerprint();
  EXPECT_EQ(here.size(), 64u);
  EXPECT_EQ(here.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(here, compute_device_fingerprint()) << "stable on one machine";
}

TEST(DeviceFingerprintTest, DiskUuidIsTheLinkToTheRootDevice) {
  testing::TempDir dir;
  // An empty directory and a missing one give the same answer, without an exception.
  EXPECT_EQ(disk_uuid_of_device(dir.path(), 1234), std::nullopt) << "no link leads to the device";
  EXPECT_EQ(disk_uuid_of_device(dir.path() / "missing", 1234), std::nullopt);
}

}  // namespace
}  // namespace marvolt::platform
