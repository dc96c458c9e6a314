/*
 * Checks how playback settings are read from JSON and how player state is written back. Each
 * reading test starts from one complete settings object, or from a bare array, and passes it
 * through codec::read, which yields either a config or an error text. The error texts are compared
 * whole, so a change of wording fails here.
 */
#include <gtest/gtest.h>

#include "audio/playback.hpp"

namespace marvolt::audio {
namespace {

json full_config() {
  return json::parse(R"({"trim_start_secs": 1, "trim_end_secs": null, "fade_in_secs": 0.5, "fade_out_secs": 2,
    "loop_active": true, "loop_count": 3, "loop_fades_between": false, "loop_demora_between_secs": 2,
    "measured_lufs": -18.5, "ducks": [{"center_secs": 10, "duration_secs": 4, "depth": 0.5}],
    "ducks_repeat_secs": 60})");
}

TEST(PlaybackConfigTest, ReadsObjectAndArrayForms) {
  auto c = codec::read<AudioPlaybackConfig>(full_config());
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->loop_count, 3u);
  EXPECT_EQ(c->measured_lufs, -18.5);
  ASSERT_EQ(c->ducks.size(), 1u);
  EXPECT_EQ(c->ducks[0].depth, 0.5);

  // These five keys may be absent: the read still succeeds, leaving loop_count unset and ducks
  // empty. An unknown key is ignored rather than refused.
  json minimal = full_config();
  for (auto key : {"trim_end_secs", "loop_count", "measured_lufs", "ducks", "ducks_repeat_secs"}) minimal.erase(key);
  minimal["not_a_field"] = "ignored";
  auto m = codec::read<AudioPlaybackConfig>(minimal);
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->loop_count);
  EXPECT_TRUE(m->ducks.empty());

  // The array form: the first nine elements are needed, the last two may be left off.
  auto nine = codec::read<AudioPlaybackConfig>(json::parse("[0, null, 0, 0, false, null, false, 0, null]"));
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_TRUE(nine->ducks.empty());
  // Position alone decides the field here, and each duck may be an array too: [1, 2, 0.5] is
  // centre, duration, depth.
  EXPECT_TRUE(codec::read<AudioPlaybackConfig>(json::parse("[0, 5, 0, 0, true, 2, false, 0, -14, [[1, 2, 0.5]], 30]")));
}

TEST(PlaybackConfigTest, RejectionTexts) {
  struct Case {
    const char* key;
    json value;
    std::string message;
  };
  // A number can fail in two ways: 2.5 has the wrong type for a u32, while -1 is an integer
  // outside its range.
  const Case cases[] = {
      {"loop_count", 2.5, "invalid type: floating point `2.5`, expected u32"},
      {"loop_count", -1, "invalid value: integer `-1`, expected u32"},
      {"loop_active", 1, "invalid type: integer `1`, expected a boolean"},
      {"fade_in_secs", nullptr, "invalid type: null, expected f64"},
      {"ducks", json::array({json::array({1, 2})}), "invalid length 2, expected struct DuckWindow with 3 elements"},
  };
  for (const auto& k : cases) {
    // A fresh copy for each case leaves just one bad field, so the error can come from nothing
    // else.
    json c = full_config();
    c[k.key] = k.value;
    auto r = codec::read<AudioPlaybackConfig>(c);
    ASSERT_FALSE(r) << k.key;
    EXPECT_EQ(r.error(), k.message);
  }
  json missing = full_config();
  missing.erase("fade_in_secs");
  missing.erase("loop_active");
  // With two required fields gone, the error names just fade_in_secs, which precedes loop_active
  // in the array form's order.
  EXPECT_EQ(codec::read<AudioPlaybackConfig>(missing).error(), "missing field `fade_in_secs`");
  // Too short an array is told the full count of 11, although nine elements are enough; one that
  // is too long gets a different text.
  EXPECT_EQ(codec::read<AudioPlaybackConfig>(json::parse("[0, null, 0]")).error(),
            "invalid length 3, expected struct AudioPlaybackConfig with 11 elements");
  EXPECT_EQ(codec::read<AudioPlaybackConfig>(json::parse("[0, null, 0, 0, false, null, false, 0, null, [], null, 1]")).error(),
            "invalid length 12, expected fewer elements in array");
  EXPECT_EQ(codec::read<AudioPlaybackConfig>(json("x")).error(),
            "invalid type: string \"x\", expected struct AudioPlaybackConfig");
}

TEST(PlaybackConfigTest, StateIsWrittenInOrderWithNonFiniteAsNull) {
  AudioState s;
  s.output_device = "Speakers";
  // JSON has no number for infinity, so the field must come out as null.
  s.instantaneous_lufs = -INFINITY;
  EXPECT_EQ(codec::write(s).dump(),
            R"({"is_playing":false,"position_secs":0.0,"duration_secs":0.0,"volume":1.0,"output_device":"Speakers",)"
            R"("current_loop":0,"instantaneous_lufs":null,"trim_start_secs":0.0})");
}

}  // namespace
}  // namespace marvolt::audio
