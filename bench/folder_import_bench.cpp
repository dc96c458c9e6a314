// Music-folder import benchmarks (the fingerprint one needs `ffmpeg`'s LAME encoder through
// libavcodec and `fpcalc` from libchromaprint-tools):
//   fingerprint   fingerprint_music_files over 300 three-minute MP3 files until
//                 "fingerprint-complete"  vs  fpcalc on the same files, as many at once as the
//                 pool has workers
//   walk          run_scan_phase over 10,000 entries  vs  a bare readdir/stat loop
// Their goals are in goals.tsv. Both report the floor's time as "sql_ms" (the paired helper's name for it) and the ratio.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench_store.hpp"
#include "db/queries/configuracion_local.hpp"
#include "import/folder_fingerprint.hpp"
#include "import/folder_workers.hpp"
#include "import/scan_walk.hpp"
#include "paired.hpp"
#include "platform/process.hpp"
#include "shell/app_handle.hpp"
#include "support/audio_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace marvolt;

constexpr int kFiles = 300;
constexpr int kDistinct = 10;

// 300 paths over ten distinct recordings (hard links), so the set stays small on disk while
// every path is fingerprinted on its own.
const fs::path& fingerprint_folder() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "marvolt-bench" / "folder-import";
    if (fs::exists(d / ("f" + std::to_string(kFiles - 1) + ".mp3"))) return d;
    fs::create_directories(d);
    for (int i = 0; i < kDistinct; ++i)
      if (!testing::write_mp3(d / ("src" + std::to_string(i) + ".mp3.src"),
                              testing::tones(180, 44100, 2, static_cast<uint32_t>(i + 1)), 44100, 2))
        std::fprintf(stderr, "libavcodec has no LAME encoder: the fingerprint benchmark has no files\n");
    for (int i = 0; i < kFiles; ++i) {
      std::error_code ec;
      fs::create_hard_link(d / ("src" + std::to_string(i % kDistinct) + ".mp3.src"),
                           d / ("f" + std::to_string(i) + ".mp3"), ec);
    }
    return d;
  }();
  return dir;
}

class CompletionApp : public shell::AppHandle {
 public:
  void emit(std::string_view event, const shell::json&) override {
    if (event != "fingerprint-complete") return;
    std::lock_guard lock(mutex_);
    done_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    done_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

void BM_FolderFingerprintVsFpcalc(benchmark::State& state) {
  const fs::path& folder = fingerprint_folder();
  bench::BenchStore store("");
  {
    auto c = store.pool->get().value();
    db::set_config_value(*c, import::kMusicFolderKey, folder.string(), "now").value();
  }
  auto app = std::make_shared<CompletionApp>();
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) files.push_back((folder / ("f" + std::to_string(i) + ".mp3")).string());
  const size_t workers = import::folder_worker_count();
  bench::paired(
      state,
      [&] {
        if (bench::failed(state, import::start_fingerprint_phase(store.pool, app))) return;
        app->wait();
        auto c = store.pool->get().value();
        c->exec("DELETE FROM archivo_no_asociado; DELETE FROM archivo_audio_local").value();
      },
      [&] {
        std::atomic<size_t> next{0};
        std::atomic<bool> tool_failed{false};
        std::vector<std::thread> running;
        for (size_t w = 0; w < workers; ++w)
          running.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < files.size();) {
              auto r = platform::run_child("/usr/bin/fpcalc", {"-raw", files[i]}, std::chrono::minutes(2));
              if (!r || r->exit_code != 0) tool_failed = true;
            }
          });
        for (auto& t : running) t.join();
        if (tool_failed && !state.error_occurred()) state.SkipWithError("cannot run /usr/bin/fpcalc");
      });
  state.counters["workers"] = static_cast<double>(workers);
}
BENCHMARK(BM_FolderFingerprintVsFpcalc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// 100 folders of 100 entries: one in five an audio name, the rest text files.
const fs::path& walk_folder() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "marvolt-bench" / "walk-10000";
    if (fs::exists(d / "d99" / "e99.txt")) return d;
    for (int i = 0; i < 100; ++i) {
      const fs::path sub = d / ("d" + std::to_string(i));
      fs::create_directories(sub);
      for (int j = 0; j < 100; ++j) std::ofstream(sub / ("e" + std::to_string(j) + (j % 5 == 0 ? ".mp3" : ".txt")));
    }
    return d;
  }();
  return dir;
}

// The floor: list every directory and stat every entry, nothing else.
size_t bare_walk(const std::string& dir) {
  size_t files = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) files += bare_walk(path);
    else if (S_ISREG(st.st_mode)) ++files;
  }
  ::closedir(d);
  return files;
}

void BM_WalkVsBareReaddir(benchmark::State& state) {
  const std::string root = walk_folder().string();
  bench::paired(
      state, [&] { benchmark::DoNotOptimize(import::run_scan_phase(root)); },
      [&] { benchmark::DoNotOptimize(bare_walk(root)); });
}
BENCHMARK(BM_WalkVsBareReaddir)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
