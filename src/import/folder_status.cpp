#include "import/folder_status.hpp"

#include "db/queries/configuracion_local.hpp"
#include "db/queries/folder_import.hpp"
#include "import/folder_fingerprint.hpp"
#include "import/scan_walk.hpp"
#include "platform/path_probe.hpp"

namespace marvolt::import {

FolderProbe probe_folder(const std::string& path, std::chrono::milliseconds wait) {
  switch (platform::ask_path(path, wait)) {
    case platform::PathAnswer::Directory: return FolderProbe::Directory;
    case platform::PathAnswer::NotAnswering: return FolderProbe::NotAnswering;
    case platform::PathAnswer::NotDirectory:
    case platform::PathAnswer::Missing: break;
  }
  return FolderProbe::NotDirectory;
}

Result<MusicFolderStatus> read_music_folder_status(db::DbPool& pool) {
  MusicFolderStatus s;
  {
    db::PooledConnection conn = MV_TRY(pool.get());
    s.path = MV_TRY(db::get_config_value(*conn, kMusicFolderKey));
  }
  // No connection is held while the folder is asked: a folder that does not answer would
  // otherwise keep it from every other command for as long as the wait lasts.
  if (s.path) {
    const FolderProbe probe = probe_folder(*s.path);
    s.is_accessible = probe == FolderProbe::Directory;
    if (probe == FolderProbe::NotAnswering) s.not_answering = true;
  }
  db::PooledConnection conn = MV_TRY(pool.get());
  s.audio_file_count = MV_TRY(db::count_local_audio_files(*conn));
  return s;
}

}  // namespace marvolt::import
