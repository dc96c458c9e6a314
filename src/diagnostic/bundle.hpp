// The diagnostic bundle: a zip of facts about this installation (versions, sign-in state, free
// space, row counts, the last server requests, reachability, the log files) under a short
// random identifier, built for the upload that follows (diagnostic/upload.hpp).
//
// Nothing secret leaves in it: the log files were redacted as they were written, and the
// caller's texts and the JSON facts are redacted here. The archive is the user's alone (0600 in
// the private temporary directory), so logs and e-mail never sit in a shared folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/secret_string.hpp"
#include "db/pool.hpp"

namespace marvolt::diagnostic {

inline constexpr std::string_view kBundleIdAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// "BUNDLE-" and six characters of the alphabet, each uniform, from the system's strong
// random source.
std::string generate_bundle_id();

// What the caller asks to send with the bundle.
struct SendDiagnosticBundleArgs {
  std::string os;
  std::string os_version;
  std::string locale;
  std::optional<std::string> email;
  std::optional<std::string> last_error_variant;
  std::optional<std::string> last_error_message;
  std::optional<std::string> note;
  std::optional<bool> triggered_automatically;
};

struct BundleFacts {
  std::string bundle_id;
  std::string app_version;
  std::string os;
  std::string os_version;
  std::string locale;
  std::string env;
  std::filesystem::path log_dir;
  std::string app_state_json;
  std::string db_stats_json;
  std::string http_recent_json;
  std::string network_json;
  std::filesystem::path temp_dir;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> last_error_variant;
  std::optional<std::string> last_error_message;
  std::optional<std::string> note;
  bool triggered_automatically = false;
};

// Where a bundle is built and how long its reachability probe may take. The program's places
// come from `process_bundle_places`; tests give their own.
struct BundlePlaces {
  std::optional<std::filesystem::path> data_dir;  // none: not recorded yet
  std::filesystem::path temp_dir;
  std::chrono::milliseconds probe_timeout{5000};
};

// The recorded data directory and the user's private temporary directory (Io when it cannot
// be made).
Result<BundlePlaces> process_bundle_places();

// The whole file in one buffer, never through a link; Io "{path}: {reason}" otherwise.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// "bundle-{id}.zip".
std::string bundle_file_name(std::string_view bundle_id);

// Whole megabytes available to the user on the volume of the path; none when it cannot be
// read.
std::optional<uint64_t> disk_free_mb(const std::filesystem::path& path);

// {"tables":{name: rows, …}}: every table of the database but SQLite's own, names in byte
// order; a table whose count fails is left out, and no connection or listing gives no tables.
std::string db_stats_json(db::DbPool& pool);

// True when GET {production origin}/health answers 2xx within the time-out.
bool probe_online(std::chrono::milliseconds timeout);

// Renews the stored session token when it has lapsed; the sign-in code provides it.
using TokenRenewal = std::function<void(db::DbPool&)>;

// The facts of a new bundle with that identifier, and the session token the upload is to
// present (renewed first, when a renewal is given; none when nobody is signed in). Io
// "app_data_dir not initialised" when the places have no data directory.
struct CollectedBundle {
  BundleFacts facts;
  std::optional<SecretString> token;
};
Result<CollectedBundle> collect_bundle(const SendDiagnosticBundleArgs& args, db::DbPool& pool,
                                       const BundlePlaces& places, std::string bundle_id,
                                       const TokenRenewal& renew_token = {});

// Writes the archive "bundle-{id}.zip" into the facts' temp_dir, created exclusively, never
// through a link, mode 0600. Its entries, in order: meta.json (pretty), app-state.json,
// db-stats.json, http-recent.json, network.json, then logs/{name} for each regular file of
// the log directory named "marvolt.log…" (UTF-8 names only). Every entry is deflated, dated
// 1980-01-01 00:00, with no attributes. Io error when the archive cannot be written or a log
// file cannot be read; a partly written file is left for the start-up sweep.
Result<std::filesystem::path> write_bundle_zip(const BundleFacts& facts);

}  // namespace marvolt::diagnostic

MV_RECORD_CAMEL(marvolt::diagnostic::SendDiagnosticBundleArgs, os, os_version, locale, email, last_error_variant,
                last_error_message, note, triggered_automatically);
