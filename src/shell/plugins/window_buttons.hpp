// Placement of the window's close, minimise and zoom buttons at an inset from the top-left
// corner: a macOS affordance. Linux window managers draw their own buttons, so it does
// nothing here and never fails.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace marvolt::shell::plugins {

inline Result<void> place_window_buttons(std::string_view /*window_label*/, double /*x*/, double /*y*/) {
  return {};
}

}  // namespace marvolt::shell::plugins
