// The Music app import driven in this process through its real commands, on a real database,
// a library file written by the test and the product server played by a fake on loopback. The
// job's clock is a fake one that only moves when the job sleeps, so pacing costs no time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "commands/music_library.hpp"
#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "music_library/job.hpp"
#include "music_library/library_file_source.hpp"
#include "music_library/state.hpp"
#include "runtime/clock.hpp"
#include "streaming/music_app_source.hpp"
#include "support/audio_files.hpp"
#include "support/fake_external_services.hpp"
#include "support/fake_server.hpp"
#include "support/music_library_builder.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing {

class MusicLibraryJobFixture {
 public:
  template <class App = RecordingApp>
  explicit MusicLibraryJobFixture(std::shared_ptr<App> a = std::make_shared<App>()) : app(std::move(a)) {
    app->state().manage(db.shared_pool());
    app->state().manage(state);
    runtime::set_clock(clock);
    auto c = db.conn();
    (void)db::set_config_value(*c, streaming::MUSIC_APP_LIBRARY_PATH_KEY, library_file().string(), kT0Text);
  }

  ~MusicLibraryJobFixture() { runtime::set_clock(nullptr); }
  MusicLibraryJobFixture(const MusicLibraryJobFixture&) = delete;
  MusicLibraryJobFixture& operator=(const MusicLibraryJobFixture&) = delete;

  std::filesystem::path library_file() const { return files.path() / "Library.xml"; }
  void write_library(const MusicLibraryBuilder& b) const { b.write(library_file()); }

  // A short WAV the pool can fingerprint; distinct seeds make distinct songs.
  std::string wav(const std::string& name, uint32_t seed) const {
    const auto p = files.path() / "media" / name;
    std::filesystem::create_directories(p.parent_path());
    write_wav(p, tones(3, 22050, 1, seed), 22050, 1);
    return p.string();
  }

  // Lists the library, as the front end does before planning.
  void list_library() { ASSERT_TRUE(commands::music_library_tree(db.pool(), *state)); }

  // Starts the job and waits for its end; the result.
  music_library::MusicLibraryImportResult import(const music_library::MusicLibrarySelection& selection,
                                                 const music_library::MusicImportDecisions& decisions = {}) {
    const size_t finished = app->payloads(music_library::kFinishedEvent).size();
    auto id = commands::music_library_import_start(*app, db.pool(), *state, selection, decisions, labels);
    EXPECT_TRUE(id) << (id ? "" : id.error().display());
    if (!id) return {};
    job_id = *id;
    // The job's finished event is the last it does with the app, which this fixture owns; its
    // running flag drops a little before.
    EXPECT_TRUE(eventually([&] { return app->payloads(music_library::kFinishedEvent).size() > finished; },
                           std::chrono::seconds(60)));
    return state->status().result.value_or(music_library::MusicLibraryImportResult{});
  }

  static constexpr const char* kT0Text = "2024-01-01T00:00:00.000Z";

  TestDb db;
  SignedInUser me{db};
  FakeServer server;
  ScopedClientHooks hooks{server};
  TempDir files;
  ScopedEnv cache_home{"XDG_CACHE_HOME", (files.path() / "cache").string()};
  std::shared_ptr<RecordingApp> app;
  std::shared_ptr<music_library::MusicLibraryState> state =
      std::make_shared<music_library::MusicLibraryState>(music_library::library_file_source(db.shared_pool()));
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  music_library::MusicImportLabels labels{"Falta {title} ({artist}): {reason}", "solo en la nube", "protegida",
                                          "no está en Apple Music", "falló"};
  std::string job_id;
};

}  // namespace marvolt::testing
