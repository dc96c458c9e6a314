/*
 * Ties the diagnostic commands to the upload code and the log. The bundle command takes the
 * process's upload options, adds the session token renewal as a callback and answers the
 * identifier that the upload returns. The error command writes to the log and needs no database.
 */
#include "commands/diagnostic.hpp"

#include "session/tokens.hpp"
#include "dispatch/command_table.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"

namespace marvolt::commands {

// A failed renewal leaves the stored token for the server to judge.
void renew_session_token(db::DbPool& pool) {
  // The outcome ends in the log and the function returns void, so a caller cannot tell a failed
  // renewal from a good one.
  log::log_if_failed(diagnostic::kDiagnosticCommandsTarget, "session token renewal before the bundle upload failed",
                     session::ensure_fresh_token(pool));
}

Result<diagnostic::UploadOptions> diagnostic_upload_options() {
  diagnostic::UploadOptions options = MV_TRY(diagnostic::process_upload_options());
  // Stored as a callback and not run here; the upload code calls it with the pool.
  options.renew_token = renew_session_token;
  return options;
}

Result<diagnostic::BundleIdReply> send_diagnostic_bundle(db::DbPool& pool, diagnostic::SendDiagnosticBundleArgs args) {
  const diagnostic::UploadOptions options = MV_TRY(diagnostic_upload_options());
  return diagnostic::BundleIdReply{MV_TRY(diagnostic::send_diagnostic_bundle_internal(args, pool, options))};
}

Result<void> report_client_error(std::string variant, std::string message) {
  MV_ERROR("client", "client-reported error", log::text("variant", std::move(variant)),
           log::text("message", std::move(message)));
  return {};
}

void register_diagnostic(dispatch::CommandTable& t) {
  t.family(diagnostic::kDiagnosticCommandsTarget)
      .async("send_diagnostic_bundle", send_diagnostic_bundle, {"args"}, dispatch::SpanLevel::None)
      .sync("report_client_error", report_client_error, {"variant", "message"}, dispatch::SpanLevel::None);
}

}  // namespace marvolt::commands
