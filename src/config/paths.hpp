// Where the application keeps its files, recorded once by the set-up hook.
#pragma once

#include <filesystem>

#include "core/set_once.hpp"

namespace marvolt::config {

// The application data directory, for the environment setting and the server address.
inline SetOnce<std::filesystem::path> APP_ROOT_DIR;
// The same directory, for the user switch and the diagnostic bundles.
inline SetOnce<std::filesystem::path> APP_DATA_DIR;

}  // namespace marvolt::config
