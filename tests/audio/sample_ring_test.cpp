#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio/sample_ring.hpp"

namespace marvolt::audio {
namespace {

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
