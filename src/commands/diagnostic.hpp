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

// Renews a lapsed session token before a bundle reads it; a failure is left for the upload
// to meet.
void renew_session_token(db::DbPool& pool);

// The program's upload options with the session token renewal.
Result<diagnostic::UploadOptions> diagnostic_upload_options();

Result<diagnostic::BundleIdReply> send_diagnostic_bundle(db::DbPool& pool, diagnostic::SendDiagnosticBundleArgs args);

// ERROR "client-reported error" under the target "client" with the fields `variant` and
// `message`.
Result<void> report_client_error(std::string variant, std::string message);

void register_diagnostic(dispatch::CommandTable& t);

}  // namespace marvolt::commands
