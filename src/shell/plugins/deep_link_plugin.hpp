// Deep links in the application's URL scheme: those of the start's command line, and those a
// later start hands over, which reach the page as the event kDeepLinkEvent.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::shell::plugins {

class PluginRouter;

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The arguments that are links of the scheme ("marvolt:…"), in order.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args, std::string_view scheme);

class DeepLinks {
 public:
  void set_current(std::vector<std::string> links);
  std::vector<std::string> current() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

// The desktop entry that makes the desktop hand links of the scheme to this executable:
// <data home>/applications/<identifier>.desktop, written when missing or different. Returns
// whether the file changed (the handler is then registered with xdg-mime).
std::string desktop_entry_text(std::string_view product, const std::filesystem::path& exe, std::string_view scheme);
bool install_desktop_entry(const std::filesystem::path& applications_dir, std::string_view identifier,
                           std::string_view product, const std::filesystem::path& exe, std::string_view scheme);

void register_deep_link_plugin(PluginRouter& router, std::shared_ptr<DeepLinks> links);

}  // namespace marvolt::shell::plugins
