#include "import/folder_status.hpp"

#include "db/queries/configuracion_local.hpp"
#include "db/queries/folder_import.hpp"
#include "import/folder_fingerprint.hpp"
#include "import/scan_walk.hpp"

namespace marvolt::import {

Result<MusicFolderStatus> read_music_folder_status(db::Connection& c) {
  MusicFolderStatus s;
  s.path = MV_TRY(db::get_config_value(c, kMusicFolderKey));
  s.is_accessible = s.path && is_accessible_directory(*s.path);
  s.audio_file_count = MV_TRY(db::count_local_audio_files(c));
  return s;
}

}  // namespace marvolt::import
