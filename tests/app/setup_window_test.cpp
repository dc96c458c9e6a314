/*
 * Runs setup_app with a handle that merely swallows events, and expects an error back instead of a
 * start without a main window.
 */
#include <gtest/gtest.h>

#include "app/setup.hpp"

namespace marvolt::app {
namespace {

class WindowlessApp : public shell::AppHandle {
 public:
  void emit(std::string_view, const json&) override {}
};

TEST(SetupWindowTest, StopsWhenTheWindowHostHasNoMainWindow) {
  auto r = setup_app(SetupContext{std::make_shared<WindowlessApp>(), {}, std::make_shared<std::atomic<uint64_t>>(0), true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "main window must exist");
}

}  // namespace
}  // namespace marvolt::app
