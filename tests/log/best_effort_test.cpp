/*
 * Runs log_if_failed on succeeded and failed results, with and without a value, and checks both
 * what it returns and what reaches the captured log. The capture is not cleared here, so the
 * events are told apart by their message texts.
 */
#include <gtest/gtest.h>

#include "log/best_effort.hpp"
#include "support/log_capture.hpp"

namespace marvolt::log {
namespace {

using testing::LogCapture;

TEST(LogIfFailedTest, WarnsWithTheErrorOnlyWhenTheResultFailed) {
  constexpr const char* kTarget = "marvolt_lib::tests::best_effort";
  const Result<int> failed = fail(AppError::database("disk I/O error"));
  const Result<void> failed_void = fail(AppError::io("gone"));

  EXPECT_TRUE(log_if_failed(kTarget, "best-effort step ok", Result<int>(3)));
  EXPECT_TRUE(log_if_failed(kTarget, "best-effort step ok", Result<void>()));
  EXPECT_FALSE(log_if_failed(kTarget, "best-effort step failed", failed));
  EXPECT_FALSE(log_if_failed(kTarget, "best-effort void step failed", failed_void));

  EXPECT_TRUE(LogCapture::instance().find("best-effort step ok").empty());
  const auto warned = LogCapture::instance().find("best-effort step failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, Level::Warn);
  EXPECT_EQ(warned[0].target, kTarget);
  // Compares the whole object, so a field besides "error" would fail. The text is the error's
  // display form, with the prefix of its kind before the message.
  EXPECT_EQ(warned[0].fields, (json{{"error", "Database error: disk I/O error"}}));
  const auto warned_void = LogCapture::instance().find("best-effort void step failed");
  ASSERT_EQ(warned_void.size(), 1u);
  EXPECT_EQ(warned_void[0].fields, (json{{"error", "IO error: gone"}}));
}

}  // namespace
}  // namespace marvolt::log
