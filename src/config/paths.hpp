// Where the application keeps its files, recorded once by the set-up hook.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/set_once.hpp"

namespace marvolt::config {

// The application data directory, for the environment setting and the server address.
inline SetOnce<std::filesystem::path> APP_ROOT_DIR;
// The same directory, for the user switch and the diagnostic bundles.
inline SetOnce<std::filesystem::path> APP_DATA_DIR;

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>; fails when neither the
// variable nor a home folder is known.
Result<std::filesystem::path> resolve_app_data_dir();

}  // namespace marvolt::config
