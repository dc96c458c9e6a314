// The music folder's state as the import screens show it: the stored path, whether it is an
// accessible directory, and how many local file rows the database knows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::import {

struct MusicFolderStatus {
  std::optional<std::string> path;
  bool is_accessible = false;
  uint32_t audio_file_count = 0;
};

Result<MusicFolderStatus> read_music_folder_status(db::Connection& c);

}  // namespace marvolt::import

MV_RECORD(marvolt::import::MusicFolderStatus, path, is_accessible, audio_file_count);
