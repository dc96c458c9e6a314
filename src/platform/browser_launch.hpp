// Opening an address in the user's default browser through the desktop's opener (xdg-open),
// started directly with the address as its one argument, never through a shell.
#pragma once

#include <chrono>
#include <string>

#include "core/error.hpp"

namespace marvolt::platform {

inline constexpr std::chrono::seconds BROWSER_OPENER_WAIT{10};

// Waits at most `wait` for the opener: an opener still running then (some desktops keep it
// with the browser) counts as opened and is left to run. The error (Io) is why it failed: it
// could not be started, or it ended with a failure status.
Result<void> open_in_browser(const std::string& url, std::chrono::milliseconds wait = BROWSER_OPENER_WAIT);

}  // namespace marvolt::platform
