// The set-up hook: turns the bare process into the running back end, once, on the main thread,
// before the first command is dispatched. An error stops start-up.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/secret_string.hpp"
#include "db/pool.hpp"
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
Result<void> setup_app(SetupContext ctx);

// What the host does once its loop has ended, before the process exits: closes the pool, so
// that the database file holds every committed change without its write-ahead log.
void shutdown_app(shell::AppHandle& app);

// What a stop signal does first, from any thread: interrupts the requests on the network
// (http::interrupt_transfers) and the work on the database (db/interrupt.hpp), so that a command
// at either gives up at once, answering "interrupted", and leaves nothing half written.
// shutdown_app still closes the pool afterwards, checkpointing what was committed.
void interrupt_app(shell::AppHandle& app);

// Creates the directory (and its missing parents) as the user's alone (0700), or drops the
// group and other bits of an existing one.
std::error_code make_private_dir(const std::filesystem::path& dir);
// Drops the group and other bits of the regular files directly inside the directory.
void make_files_private(const std::filesystem::path& dir);

// Opens the application's pool; a key that does not open the file is named as such:
// "the database could not be opened with its key: wrong key or damaged file (<path>: …)", and
// a damaged file as "the database file is damaged and could not be opened (<path>: …)". Both
// are told at once and leave the file as it is. An empty file (which opens as a new store) is
// warned about, naming it.
Result<std::shared_ptr<db::DbPool>> open_app_database(const std::filesystem::path& db_path, SecretString passphrase,
                                                      db::PoolOptions options = {});

// Opens the application's pool under the data directory's stored key (security's
// get_or_create_db_key), trying each stored key that may be the database's; a new database is
// opened as open_app_database does.
Result<std::shared_ptr<db::DbPool>> open_app_database_with_stored_key(const std::filesystem::path& db_path,
                                                                      const db::PoolOptions& options = {});

// Deletes files named "marvolt.log…" last modified more than 7 days ago; returns how many.
Result<uint64_t> sweep_old_logs(const std::filesystem::path& log_dir);

// The start-up repairs for the user of the stored session, each logging its outcome and none
// stopping start-up: the one-time cleanup of other users' public content, the replay of the
// user's orphan dumps once that cleanup is done, then the repairs of song reconciliation.
void run_signed_in_repairs(db::DbPool& pool, const std::filesystem::path& data_dir, const std::string& user_id);

// Deletes "bundle-BUNDLE-….zip" files of the directory last modified more than 24 hours ago.
// Every failure is ignored.
void delete_stale_bundles(const std::filesystem::path& temp_dir);

}  // namespace marvolt::app
