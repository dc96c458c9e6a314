#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio/sample_ring.hpp"

namespace marvolt::audio {
namespace {

TEST(SampleRingTest, InPlaceWritesNeedRoomInOnePiece) {
  SampleRing ring(8);
  const float five[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(ring.write(five, 5), 5u);
  float got[8];
  ASSERT_EQ(ring.read(got, 5), 5u);
  // Three samples are left before the end: four would wrap round it.
  EXPECT_EQ(ring.room(4), nullptr);
  float* room = ring.room(3);
  ASSERT_NE(room, nullptr);
  room[0] = 6, room[1] = 7, room[2] = 8;
  EXPECT_EQ(ring.size(), 0u);  // nothing is readable before the commit
  ring.commit(3);
  EXPECT_EQ(ring.free_space(), 5u);
  // At the start again: more than is free does not fit either.
  ASSERT_NE(ring.room(5), nullptr);
  EXPECT_EQ(ring.room(6), nullptr);
  ring.room(5)[0] = 9;
  ring.commit(1);
  ASSERT_EQ(ring.read(got, 8), 4u);
  EXPECT_EQ(std::vector<float>(got, got + 4), (std::vector<float>{6, 7, 8, 9}));
}

// Writes go to the ring's memory in three parts (up to a cache line, whole lines, the rest) and
// in two where they wrap round its end: every split comes back whole and in order.
TEST(SampleRingTest, WritesComeBackWholeWhereverTheyStartAndEnd) {
  std::vector<float> source(96);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i) + 0.5f;
  for (size_t offset = 0; offset < 40; ++offset) {
    for (size_t n = 0; n <= source.size(); ++n) {
      SampleRing ring(101);
      std::vector<float> got(101, -1.0f);
      ASSERT_EQ(ring.write(source.data(), offset), offset);
      ASSERT_EQ(ring.read(got.data(), offset), offset);
      ASSERT_EQ(ring.write(source.data(), n), n) << offset << " " << n;
      ASSERT_EQ(ring.read(got.data(), got.size()), n) << offset << " " << n;
      EXPECT_TRUE(std::equal(source.begin(), source.begin() + static_cast<long>(n), got.begin())) << offset << " " << n;
    }
  }
}

}  // namespace
}  // namespace marvolt::audio
