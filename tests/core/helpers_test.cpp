#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "core/digest.hpp"
#include "core/fs_util.hpp"
#include "core/server_clock.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "support/temp_dir.hpp"

namespace marvolt {
namespace {

TEST(UtcIsoTest, CivilCalendarAndTruncatedMilliseconds) {
  struct Case {
    int64_t secs;
    uint32_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000Z"},
      {1709283907, 42999000, "2024-03-01T09:05:07.042Z"},  // truncated, never rounded up
      {1709251199, 999999999, "2024-02-29T23:59:59.999Z"},
      {1709251200, 0, "2024-03-01T00:00:00.000Z"},
      {4107456000, 0, "2100-02-28T00:00:00.000Z"},
      {4107542400, 0, "2100-03-01T00:00:00.000Z"},  // 2100 is not a leap year
      {951782400, 0, "2000-02-29T00:00:00.000Z"},   // 2000 is
      {253402300799, 999000000, "9999-12-31T23:59:59.999Z"},
      {-5, 0, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_iso(c.secs, c.nanos), c.text) << c.secs;
  const std::string now = utc_now_iso();
  EXPECT_EQ(now.size(), 24u);
  EXPECT_EQ(now.back(), 'Z');
}

// Found by the text helpers' fuzz target: an instant outside the clock's 64-bit nanoseconds
// overflowed while it was read (undefined behaviour, and a date far from the one written).
TEST(IsoInstantTest, InstantsOutsideTheClocksRangeAreNoInstants) {
  const auto at = [](const char* text) { return parse_iso_instant(text); };
  EXPECT_FALSE(at("0026-12-19T15:33:44.123456789Z"));
  EXPECT_FALSE(at("1000-01-01T00:00:00Z"));
  EXPECT_FALSE(at("9999-12-31T23:59:59Z"));
  EXPECT_FALSE(at("2263-01-01T00:00:00+01:00"));
  ASSERT_TRUE(at("1700-01-01T00:00:00Z"));
  EXPECT_EQ(at("1700-01-01T00:00:00Z")->time_since_epoch(), std::chrono::seconds(-8520336000));
  ASSERT_TRUE(at("2262-01-01T00:00:00.5Z"));
  EXPECT_EQ(at("2262-01-01T00:00:00.5Z")->time_since_epoch() % std::chrono::seconds(1), std::chrono::milliseconds(500));
  EXPECT_EQ(at("2026-12-19T15:33:44.123Z")->time_since_epoch(),
            std::chrono::seconds(1797694424) + std::chrono::milliseconds(123));
}

// What a reading of the server's clock lets the device conclude: the correction in force while
// the reading allows it, the device's own clock when the reading allows that, else the middle of
// what it allows, within half the round trip and half the grain.
TEST(ServerClockTest, AReadingCorrectsOnlyWhatItCanTell) {
  using namespace std::chrono;
  using server_clock::Clock;
  const Clock::time_point t0 = Clock::time_point(seconds(1'772'000'000));  // when the request left
  struct Case {
    const char* name;
    milliseconds device_ahead;  // how far the device's clock reads ahead of the server's
    milliseconds grain;
    milliseconds in_force;
    milliseconds round_trip;
    milliseconds low, high;  // the offsets the answer may lie in
  };
  const Case cases[] = {
      {"a correct clock, by a Date", 0ms, 1000ms, 0ms, 20ms, 0ms, 0ms},
      {"0.4 s ahead: no Date tells", 400ms, 1000ms, 0ms, 20ms, 0ms, 0ms},
      {"three hours ahead, by a Date", hours(3), 1000ms, 0ms, 20ms, -hours(3) - 520ms, -hours(3) + 520ms},
      {"five years behind, by a stamp", -hours(24 * 365 * 5), 1ms, 0ms, 20ms, hours(24 * 365 * 5) - 20ms,
       hours(24 * 365 * 5) + 20ms},
      {"the correction in force, which the reading allows", hours(3), 1000ms, -hours(3) + 300ms, 20ms,
       -hours(3) + 300ms, -hours(3) + 300ms},
      {"a correction in force that the reading rules out", hours(3), 1000ms, -hours(3) - 300ms, 20ms,
       -hours(3) - 20ms, -hours(3) + 1000ms},
      {"a clock set right since", 0ms, 1000ms, -hours(3), 20ms, 0ms, 0ms},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The server answered halfway through the round trip; its reading is cut to its grain.
    const Clock::time_point server_then = t0 + k.round_trip / 2 - k.device_ahead;
    const auto cut = server_then - (server_then.time_since_epoch() % k.grain);
    const server_clock::Reading reading{cut, k.grain, t0, t0 + k.round_trip};
    const milliseconds next = server_clock::offset_after(server_clock::allowed_by(reading), k.in_force);
    EXPECT_GE(next, k.low);
    EXPECT_LE(next, k.high);
  }
}

TEST(ServerClockTest, DateHeadersAndStamps) {
  using namespace std::chrono;
  EXPECT_EQ(server_clock::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"),
            server_clock::Clock::time_point(seconds(784111777)));
  for (const char* bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 UTC",
                          "Sun, 31 Feb 1994 08:49:37 GMT", "Xyz, 06 Nov 1994 08:49:37 GMT", ""})
    EXPECT_FALSE(server_clock::parse_http_date(bad)) << bad;
}

// Once it has measured, the date clock reads the server's time, carried on the boot clock: the
// device's own clock set forward or back moves no stamp, within this start or the next of this
// boot; after a reboot the kept correction is the same offset from the device's clock. A date a
// test fixes is neither corrected nor measured against; a text that tells no time changes nothing.
TEST(ServerClockTest, TheDateClockKeepsTheServersTimeFromItsFirstReading) {
  using namespace std::chrono;
  using server_clock::Clock;
  const auto near = [](Clock::time_point a, Clock::time_point b) { return a - b < 2s && b - a < 2s; };
  const auto system = [] { return system_clock::now(); };
  server_clock::reset();
  set_device_clock_skew(hours(3));
  EXPECT_TRUE(near(clock_now(), system() + hours(3)));
  EXPECT_FALSE(server_clock::take_http_date("no date", device_clock_now(), device_clock_now()));
  EXPECT_FALSE(server_clock::offset());
  const auto sent = device_clock_now();
  const std::string stamp = utc_now_iso().replace(0, 4, "0000");  // a stamp that is no instant of the clock
  EXPECT_FALSE(server_clock::take_stamp(stamp, sent, device_clock_now()));
  const auto now = system();
  const auto ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  ASSERT_TRUE(server_clock::take_stamp(format_utc_iso(ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)),
                                       sent, device_clock_now()));
  EXPECT_TRUE(near(clock_now(), system()));
  ASSERT_TRUE(server_clock::offset());
  EXPECT_TRUE(*server_clock::offset() < -hours(3) + 2s && *server_clock::offset() > -hours(3) - 2s);
  set_device_clock_skew(-minutes(5));  // put back, and then some
  EXPECT_TRUE(near(clock_now(), system()));
  EXPECT_TRUE(near(device_clock_now(), system() - minutes(5)));

  // Kept, and the clock put back once more before the next start.
  const std::string kept = server_clock::record().value();
  server_clock::reset();
  set_device_clock_skew(-minutes(10));
  EXPECT_TRUE(near(clock_now(), system() - minutes(10)));
  ASSERT_TRUE(server_clock::restore(kept));
  EXPECT_TRUE(near(clock_now(), system()));
  json other_boot = json::parse(kept);
  other_boot["boot_id"] = "another boot";
  ASSERT_TRUE(server_clock::restore(other_boot.dump()));
  EXPECT_TRUE(near(clock_now(), system() - minutes(5)));  // the 5 minutes it was off when kept
  for (const char* bad : {"", "{}", R"({"boot_anchor_ms":1,"boot_id":"x","offset_ms":"1"})", "[1]"})
    EXPECT_FALSE(server_clock::restore(bad)) << bad;

  set_fixed_clock(parse_iso_instant("2025-03-10T10:00:00.000Z"));
  EXPECT_EQ(utc_now_iso(), "2025-03-10T10:00:00.000Z");
  EXPECT_FALSE(server_clock::take_stamp("2026-03-10T10:00:00.000Z", device_clock_now(), device_clock_now()));
  set_fixed_clock(std::nullopt);
  set_device_clock_skew(0ms);
  server_clock::reset();
}

TEST(ReadFileTest, RegularFilesPipesFoldersAndMissingFiles) {
  testing::TempDir dir;
  std::string bytes(200'000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  ASSERT_TRUE(write_file_atomically(dir / "data.bin", bytes));
  EXPECT_EQ(read_file(dir / "data.bin").value(), bytes);
  ASSERT_TRUE(write_file_atomically(dir / "empty", ""));
  EXPECT_EQ(read_file(dir / "empty").value(), "");
  // A file whose size the system does not give is read to its end all the same.
  const auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Pid:"), std::string::npos);
  EXPECT_EQ(read_file(dir.path()).value(), "");
  const auto missing = read_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(NormalizeNameTest, Examples) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"Lanterns, The", "the lanterns"},
      {" \t\n\u3000 ", ""},
      {"Doe, John, Jr.", "john, jr. doe"},  // only the first comma swaps
      {"Hölla", "holla"},
      {"Zoë", "zoe"},
      {"Ægir", "agir"},
      {"Ÿves", "yves"},
      {"Łukasz", "łukasz"},
      {"Straße", "straße"},
      {"Tamber,", "tamber"},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},  // a capital sigma ending a word becomes final sigma
      {"Jose\u0301", "jose\u0301"},  // a combining accent stays after its letter
      {"  Caetano   Veloso ", "caetano veloso"},
      {"×÷Þ", "×÷þ"},
      {"a\u200bb", "a\u200bb"},  // zero-width space is not white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_name(in), out) << in;
}

TEST(Utf8Test, OnlyWellFormedSequencesAreValid) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, bool> cases[] = {
      {""sv, true},
      {"plain"sv, true},
      {"a\0b"sv, true},
      {"Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"sv, true},  // é € and a four-byte note
      {"\xF4\x8F\xBF\xBF"sv, true},                             // U+10FFFF
      {"\x80"sv, false},                                           // a lone continuation byte
      {"\xC3"sv, false},                                           // cut short
      {"\xE2\x82"sv, false},
      {"\xC0\xAF"sv, false},                                      // overlong '/'
      {"\xE0\x80\xAF"sv, false},
      {"\xED\xA0\x80"sv, false},                                  // a surrogate
      {"\xF4\x90\x80\x80"sv, false},                              // past U+10FFFF
      {"\xFF"sv, false},
      {"ok\xC3("sv, false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
}

// Each ill-formed sequence gives one U+FFFD: a lead byte with the continuations it did get, or
// a byte that can start nothing; the byte that broke a sequence is read again on its own.
TEST(Utf8Test, LossyTextReplacesEachIllFormedSequenceOnce) {
  using namespace std::string_view_literals;
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string_view, std::string> cases[] = {
      {""sv, ""},
      {"Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xEF\xBF\xBD"sv, "Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 " + r},
      {"a\0b"sv, std::string("a\0b", 3)},
      {"\x80"sv, r},
      {"\xFF\xFE"sv, r + r},
      {"\xE2\x82"sv, r},                       // cut short at the end
      {"\xE2\x82("sv, r + "("},                 // cut short by another character
      {"\xF0\x9F\x8E\xC3\xA9"sv, r + "\xC3\xA9"},  // cut short by a sequence of its own
      {"\xC0\xAF"sv, r + r},                    // overlong: neither byte starts anything
      {"\xE0\x80\xAF"sv, r + r + r},
      {"\xED\xA0\x80"sv, r + r + r},            // a surrogate
      {"\xF4\x90\x80\x80"sv, r + r + r + r},    // past U+10FFFF
      {"/m\xFAsica/a.mp3"sv, "/m" + r + "sica/a.mp3"},
  };
  for (const auto& [text, lossy] : cases) {
    EXPECT_EQ(to_valid_utf8(text), lossy) << ::testing::PrintToString(text);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(text)));
  }
}

TEST(Sha256HexTest, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string("\0\x01", 2)).size(), 64u);
}

// The database key's derivation: the published vectors, and OpenSSL's own derivation for every
// shape that takes another path (a passphrase longer than a hash block, an empty salt, a key
// longer than one digest).
TEST(Pbkdf2Test, KnownVectorsAndOpenSslsKeysForEveryShape) {
  const auto derive = [](std::string_view passphrase, std::string_view salt, int iterations, size_t size) {
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(pbkdf2_hmac_sha512(passphrase, reinterpret_cast<const uint8_t*>(salt.data()), salt.size(),
                                   iterations, out.data(), out.size()));
    return hex_lower(out.data(), out.size());
  };
  EXPECT_EQ(derive("password", "salt", 1, 64),
            "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
            "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce");
  EXPECT_EQ(derive("password", "salt", 2, 64),
            "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
            "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e");
  for (size_t passphrase_size : {0u, 64u, 128u, 129u, 300u})
    for (std::string_view salt : {std::string_view(), std::string_view("0123456789abcdef")})
      for (int iterations : {1, 3, 1000})
        for (size_t size : {1u, 32u, 65u, 200u}) {
          const std::string passphrase(passphrase_size, 'k');
          std::vector<uint8_t> want(size);
          ASSERT_EQ(PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                                      reinterpret_cast<const uint8_t*>(salt.data()), static_cast<int>(salt.size()),
                                      iterations, EVP_sha512(), static_cast<int>(size), want.data()),
                    1);
          EXPECT_EQ(derive(passphrase, salt, iterations, size), hex_lower(want.data(), want.size()))
              << passphrase_size << " " << salt.size() << " " << iterations << " " << size;
        }
}

void expect_uuid_v4(const std::string& id) {
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-') << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
}

TEST(UuidTest, VersionFourLowercaseHyphenated) {
  const std::string id = new_uuid_v4();
  expect_uuid_v4(id);
  EXPECT_NE(new_uuid_v4(), id);
}

// Across many draws of its pool, each of them growing, a source gives well-formed and distinct
// UUIDs whose random digits take every value.
TEST(UuidTest, ASourceGivesTheSameFormOverManyDraws) {
  UuidSource source;
  std::set<std::string> seen;
  std::set<char> digits;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = source.next();
    expect_uuid_v4(id);
    EXPECT_TRUE(seen.insert(id).second) << id;
    digits.insert(id[0]);
  }
  EXPECT_EQ(digits.size(), 16u);
  EXPECT_FALSE(seen.contains(new_uuid_v4()));
}

TEST(Base64Test, RoundTripsAndRejectsBadInput) {
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(base64_decode("aGVsbG8=").value(), "hello");
  EXPECT_EQ(base64url_decode("eyJhIjoxfQ").value(), "{\"a\":1}");
  EXPECT_FALSE(base64_decode("a$==").has_value());
}

// The lenient decoders: every length of bytes back from its text in either alphabet, with or
// without its padding; a symbol of the other alphabet or none at any place, or a lone last
// symbol, refuses the text; bits past the data are ignored.
TEST(Base64Test, LenientDecodingOfEveryLengthAndEveryBadPlace) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    const std::string text = base64_encode(bytes);
    std::string url = text;
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::string unpadded = url;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(base64_decode(text), bytes) << text;
    EXPECT_EQ(base64url_decode(url), bytes) << url;
    EXPECT_EQ(base64url_decode(unpadded), bytes) << unpadded;
    if (text.find_first_of("+/") != std::string::npos) {
      EXPECT_FALSE(base64url_decode(text)) << text;
    }
    if (url.find_first_of("-_") != std::string::npos) {
      EXPECT_FALSE(base64_decode(url)) << url;
    }
    for (size_t at = 0; at < unpadded.size(); ++at)
      for (char bad : {'$', '=', '\n', '\x80'}) {
        std::string broken = unpadded;
        broken[at] = bad;
        if (bad == '=' && at + 1 == broken.size()) continue;  // trailing padding is stripped
        EXPECT_FALSE(base64url_decode(broken)) << broken;
      }
    bytes.push_back(static_cast<char>(i * 37 + 200));
  }
  EXPECT_FALSE(base64url_decode("QUJDR"));
  EXPECT_EQ(base64url_decode("QR").value(), "A");
  EXPECT_EQ(base64url_decode("QUJ").value(), "AB");
  EXPECT_EQ(base64_decode("QUJD====").value(), "ABC");
}

// Only the one canonical spelling of each byte string is accepted.
TEST(Base64Test, StrictDecodingAcceptsOnlyCanonicalPadding) {
  for (const auto& [text, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"aA==", "h"}, {"aGk=", "hi"}, {"aGVsbG8=", "hello"}, {"+/8=", "\xfb\xff"}}) {
    auto r = base64_decode_strict(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, bytes) << text;
  }
  for (const char* text : {"aGVsbG8", "aA=", "aA", "aA===", "a===", "aG=k", "=aGk", "aB==", "aGl=", "aGVs bG8=",
                           "-_8=", "aGVsbG8=\n"})
    EXPECT_FALSE(base64_decode_strict(text)) << text;
  EXPECT_EQ(base64_decode_strict("aG$k").error(), "Invalid symbol 36, offset 2.");
}

}  // namespace
}  // namespace marvolt
