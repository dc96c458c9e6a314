// What the window does with a link the page follows.
#pragma once

#include <string_view>

namespace marvolt::shell {

enum class LinkAction { Navigate, OpenExternally, Ignore };

// A link opened in a new window ("_blank") to http, https, mailto or tel goes to the system
// opener; other new windows are refused; every other link navigates inside the view.
inline LinkAction classify_link(bool new_window, std::string_view uri) {
  if (!new_window) return LinkAction::Navigate;
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
    if (uri.starts_with(scheme)) return LinkAction::OpenExternally;
  return LinkAction::Ignore;
}

}  // namespace marvolt::shell
