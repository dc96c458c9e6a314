#include "import/folder_status.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "db/queries/configuracion_local.hpp"
#include "db/queries/folder_import.hpp"
#include "import/folder_fingerprint.hpp"
#include "import/scan_walk.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::import {

namespace {

struct PendingProbe {
  std::optional<bool> is_directory;  // set when the query came back
  std::condition_variable answered;
};

struct FolderProbes {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<PendingProbe>> pending;  // by path, while unanswered
};

// Never destroyed: a query that hangs may come back while the process ends.
FolderProbes& folder_probes() {
  static auto* probes = new FolderProbes;
  return *probes;
}

}  // namespace

FolderProbe probe_folder(const std::string& path, std::chrono::milliseconds wait) {
  FolderProbes& probes = folder_probes();
  std::unique_lock lock(probes.mutex);
  std::shared_ptr<PendingProbe>& slot = probes.pending[path];
  if (!slot) {
    slot = std::make_shared<PendingProbe>();
    try {
      std::thread([path, probe = slot] {
        const bool directory = is_accessible_directory(path);
        FolderProbes& all = folder_probes();
        std::lock_guard done(all.mutex);
        probe->is_directory = directory;
        if (auto it = all.pending.find(path); it != all.pending.end() && it->second == probe) all.pending.erase(it);
        probe->answered.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the query is made here.
      probes.pending.erase(path);
      lock.unlock();
      return is_accessible_directory(path) ? FolderProbe::Directory : FolderProbe::NotDirectory;
    }
  }
  const std::shared_ptr<PendingProbe> probe = slot;
  {
    runtime::BlockingScope waiting;
    probe->answered.wait_for(lock, wait, [&] { return probe->is_directory.has_value(); });
  }
  if (!probe->is_directory) return FolderProbe::NotAnswering;
  return *probe->is_directory ? FolderProbe::Directory : FolderProbe::NotDirectory;
}

Result<MusicFolderStatus> read_music_folder_status(db::Connection& c) {
  MusicFolderStatus s;
  s.path = MV_TRY(db::get_config_value(c, kMusicFolderKey));
  if (s.path) {
    const FolderProbe probe = probe_folder(*s.path);
    s.is_accessible = probe == FolderProbe::Directory;
    if (probe == FolderProbe::NotAnswering) s.not_answering = true;
  }
  s.audio_file_count = MV_TRY(db::count_local_audio_files(c));
  return s;
}

}  // namespace marvolt::import
