// The upload of a diagnostic bundle: the archive goes to the product server as a multipart
// form and the server confirms its identifier. A conflict on the identifier is retried once
// under a new one, a server failure once after a pause; at most three attempts in all.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "diagnostic/bundle.hpp"

namespace marvolt::diagnostic {

inline constexpr const char* kUploadPath = "/api/telemetry/diagnostic-bundle";
inline constexpr const char* kAnonymousUploadPath = "/api/telemetry/diagnostic-bundle-anon";
inline constexpr std::chrono::seconds kServerFailurePause{30};

// {"bundleId": …}: the server's confirmation, and the command's answer. Other keys are
// ignored; a key given twice is refused.
struct BundleIdReply {
  std::string bundle_id;
};

struct UploadOptions {
  BundlePlaces places;
  std::chrono::milliseconds attempt_timeout{120'000};
  // Waits before the retry after a server failure; the thread sleeps unless tests say otherwise.
  std::function<void(std::chrono::seconds)> pause;
  TokenRenewal renew_token;
};

// The program's options: its places, 120 s per attempt, a real pause; no token renewal (the
// sign-in code adds its own).
Result<UploadOptions> process_upload_options();

// Builds a bundle under a fresh identifier, uploads it and answers the identifier the server
// confirmed. The archive is deleted once delivered and left for the start-up sweep otherwise.
// `first_id` is the identifier to start with (the caller's span records it).
Result<std::string> upload_diagnostic_bundle(const SendDiagnosticBundleArgs& args, db::DbPool& pool,
                                             const UploadOptions& options, std::string first_id);

inline constexpr const char* kDiagnosticCommandsTarget = "marvolt_lib::commands::diagnostic";

// The upload inside the span "send_diagnostic_bundle_internal" (timed like a command), whose
// field `bundle_id` holds the first identifier tried; the answer differs after a conflict.
// Shared by the command and the automatic sender.
Result<std::string> send_diagnostic_bundle_internal(const SendDiagnosticBundleArgs& args, db::DbPool& pool,
                                                    const UploadOptions& options);

}  // namespace marvolt::diagnostic

MV_RECORD_CAMEL(marvolt::diagnostic::BundleIdReply, bundle_id);
