// The text helpers every outside name and value goes through: UTF-8 checks and repairs, name
// keys, white space, quoting, base64 and hex, dates and instants.
#include "fuzz/fuzz_support.hpp"

#include "catalog_sync/envelope.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace {

void check_utf8(std::string_view s) {
  const std::string valid = marvolt::to_valid_utf8(s);
  MV_FUZZ_CHECK(marvolt::is_valid_utf8(valid), "to_valid_utf8 gave invalid text");
  if (marvolt::is_valid_utf8(s)) MV_FUZZ_CHECK(valid == s, "valid text was changed");

  const std::string key = marvolt::normalize_name(valid);
  MV_FUZZ_CHECK(marvolt::is_valid_utf8(key), "a name key that is not UTF-8");
  MV_FUZZ_CHECK(key.find("  ") == std::string::npos && marvolt::trim_unicode(key) == key, "a key with loose white space");
  MV_FUZZ_CHECK(marvolt::is_valid_utf8(marvolt::to_lower_unicode(valid)), "lower case that is not UTF-8");

  const std::string_view trimmed = marvolt::trim_unicode(valid);
  MV_FUZZ_CHECK(trimmed.empty() || (trimmed.data() >= valid.data() && trimmed.data() + trimmed.size() <= valid.data() + valid.size()),
                "trim_unicode left the text");
  MV_FUZZ_CHECK(marvolt::is_blank(valid) == trimmed.empty(), "blank and trimmed disagree");
  for (std::string_view word : marvolt::split_unicode_whitespace(valid)) {
    MV_FUZZ_CHECK(!word.empty() && marvolt::trim_unicode(word) == word, "a word with white space at its edge");
  }

  // A quote is cut at a character boundary: it never makes valid text invalid.
  const std::string quoted = marvolt::bounded_quote(s, 32);
  if (marvolt::is_valid_utf8(s)) MV_FUZZ_CHECK(marvolt::is_valid_utf8(quoted), "a quote cut inside a character");
  MV_FUZZ_CHECK(quoted.size() <= 32 * 4 + 64, "a quote of {} bytes", quoted.size());
}

void check_codings(std::string_view s) {
  const std::string encoded = marvolt::base64_encode(s);
  MV_FUZZ_CHECK(encoded.size() == marvolt::base64_length(s.size()), "base64 of the wrong length");
  auto back = marvolt::base64_decode_strict(encoded);
  MV_FUZZ_CHECK(back.has_value() && *back == s, "base64 does not read back");
  (void)marvolt::base64_decode(s);
  (void)marvolt::base64_decode_strict(s);
  (void)marvolt::base64url_decode(s);

  const std::string hex = marvolt::hex_lower(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  auto bytes = marvolt::catalog_sync::decode_hex(hex);
  MV_FUZZ_CHECK(bytes.has_value() && std::string(bytes->begin(), bytes->end()) == s, "hex does not read back");
  (void)marvolt::catalog_sync::decode_hex(s);
}

void check_times(std::string_view s) {
  if (auto date = marvolt::parse_civil_date(s)) {
    const int64_t days = marvolt::days_from_civil(date->year, date->month, date->day);
    const auto again = marvolt::civil_from_days(days);
    MV_FUZZ_CHECK(again.year == date->year && again.month == date->month && again.day == date->day,
                  "the date {} does not come back from its day number", s);
  }
  if (auto instant = marvolt::parse_iso_instant(s)) {
    const auto since = instant->time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    const std::string text = marvolt::format_utc_iso(seconds.count(), static_cast<uint32_t>(nanos.count()));
    // Instants are written to the millisecond.
    auto again = marvolt::parse_iso_instant(text);
    MV_FUZZ_CHECK(again.has_value() && *again == std::chrono::floor<std::chrono::milliseconds>(*instant),
                  "{} is written {}, which reads back otherwise", s, text);
  }
}

}  // namespace

void marvolt_fuzz_one(std::string_view bytes) {
  check_utf8(bytes);
  check_codings(bytes);
  check_times(bytes);
}

void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out) {
  out.add("names", "  Ñandú\u00a0ÉL  Danza\u3000de la vida\t");
  out.add("combining", "e\u0301 \u0130stanbul \u00df \ufb01");
  out.add("broken", std::string("ok\xc3\x28\xe2\x82 \xf0\x9f\x98\x80\xed\xa0\x80", 15));
  out.add("date", "2024-02-29");
  out.add("instant", "2026-12-19T15:33:44.123456789Z");
  out.add("offset", "2026-12-19T15:33:44+02:30");
  out.add("base64", marvolt::base64_encode("Marvolt"));
}
