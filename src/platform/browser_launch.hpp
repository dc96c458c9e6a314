// Opening an address in the user's default browser through the desktop's opener (xdg-open),
// started directly, never through a shell. The address never goes on a command line, which
// every local user can read (/proc/<pid>/cmdline): the opener is given a page of the user's
// own (0600, in the private temporary folder) that sends the browser on to it.
#pragma once

#include <chrono>
#include <string>

#include "core/error.hpp"
#include "platform/private_temp.hpp"

namespace marvolt::platform {

inline constexpr std::chrono::seconds BROWSER_OPENER_WAIT{10};

// The page handed to the opener; removed when this goes, so it is kept until the browser has
// surely read it (the end of the sign-in that opened it).
class BrowserPage {
 public:
  explicit BrowserPage(PrivateFile file) : file_(std::move(file)) {}
  BrowserPage(BrowserPage&&) noexcept = default;
  BrowserPage& operator=(BrowserPage&&) noexcept = default;
  ~BrowserPage() { file_.remove(); }
  const std::filesystem::path& path() const { return file_.path(); }

 private:
  PrivateFile file_;
};

// The page that sends a browser on to `url`.
std::string forwarding_page(const std::string& url);

// Waits at most `wait` for the opener: an opener still running then (some desktops keep it
// with the browser) counts as opened and is left to run. The error (Io) is why it failed: the
// page could not be written, the opener could not be started, or it ended with a failure
// status.
Result<BrowserPage> open_in_browser(const std::string& url, std::chrono::milliseconds wait = BROWSER_OPENER_WAIT);

}  // namespace marvolt::platform
