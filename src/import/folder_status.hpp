// The music folder's state as the import screens show it: the stored path, whether it is an
// accessible directory, and how many local file rows the database knows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "platform/path_probe.hpp"

namespace marvolt::import {

struct MusicFolderStatus {
  std::optional<std::string> path;
  bool is_accessible = false;
  uint32_t audio_file_count = 0;
  // True when the folder's file system has not answered within FOLDER_ANSWER_WAIT (a sleeping
  // network share, a stopped FUSE daemon); `is_accessible` is then false. Left out otherwise.
  std::optional<bool> not_answering;
};

// How long a status waits for the folder's file system to answer a metadata query.
inline constexpr std::chrono::milliseconds FOLDER_ANSWER_WAIT = platform::FILE_SYSTEM_ANSWER_WAIT;

enum class FolderProbe { Directory, NotDirectory, NotAnswering };

// Asks for the path's metadata (links followed) on a thread of its own and waits for the answer
// up to `wait` (platform::ask_path): probes of the same path while a query is out share it and
// its time, so a file system that hangs holds one thread and each caller at most `wait`.
FolderProbe probe_folder(const std::string& path, std::chrono::milliseconds wait = FOLDER_ANSWER_WAIT);

// Reads the setting, gives the connection back, asks the folder, then counts the file rows on
// a connection taken again.
Result<MusicFolderStatus> read_music_folder_status(db::DbPool& pool);

}  // namespace marvolt::import

MV_RECORD(marvolt::import::MusicFolderStatus, path, is_accessible, audio_file_count,
          (not_answering, kDefault, kOmitNull));
