// The diagnostic commands: `send_diagnostic_bundle` builds and uploads a bundle and answers its
// identifier; `report_client_error` writes an error the front end met into the log, where it
// counts toward the automatic sender like any ERROR event.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "diagnostic/upload.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

inline constexpr const char* kDiagnosticTarget = "marvolt_lib::commands::diagnostic";

// The upload inside the span "send_diagnostic_bundle_internal", whose field `bundle_id` holds
// the first identifier tried (the answer differs after a conflict). Shared by the command and
// the automatic sender.
Result<std::string> send_diagnostic_bundle_internal(const diagnostic::SendDiagnosticBundleArgs& args,
                                                    db::DbPool& pool, const diagnostic::UploadOptions& options);

Result<diagnostic::BundleIdReply> send_diagnostic_bundle(db::DbPool& pool, diagnostic::SendDiagnosticBundleArgs args);

// ERROR "client-reported error" under the target "client" with the fields `variant` and
// `message`.
Result<void> report_client_error(std::string variant, std::string message);

void register_diagnostic(dispatch::CommandTable& t);

}  // namespace marvolt::commands
