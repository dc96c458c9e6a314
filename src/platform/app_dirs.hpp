// Where the user's application data lives on this desktop.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace marvolt::platform {

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>; fails when neither the
// variable nor a home folder is known.
Result<std::filesystem::path> resolve_app_data_dir();

}  // namespace marvolt::platform
