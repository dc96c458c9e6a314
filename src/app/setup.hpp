// The set-up hook: turns the bare process into the running back end, once, on the main thread,
// before the first command is dispatched. An error stops start-up.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "diagnostic/perf.hpp"
#include "log/pipeline.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::app {

struct SetupContext {
  std::shared_ptr<shell::AppHandle> app;
  std::weak_ptr<log::LogFileSlot> file_slot;
  diagnostic::ErrorCounter error_counter;
  bool has_window = false;
};

// The error's text is what the host prints after "Failed to setup app: ".
std::expected<void, std::string> setup_app(SetupContext ctx);

// Deletes files named "marvolt.log…" last modified more than 7 days ago; returns how many.
Result<uint64_t> sweep_old_logs(const std::filesystem::path& log_dir);

// Deletes "bundle-BUNDLE-….zip" files of the directory last modified more than 24 hours ago.
// Every failure is ignored.
void delete_stale_bundles(const std::filesystem::path& temp_dir);

}  // namespace marvolt::app
