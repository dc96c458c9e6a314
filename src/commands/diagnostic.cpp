#include "commands/diagnostic.hpp"

#include "dispatch/command_table.hpp"
#include "log/log.hpp"

namespace marvolt::commands {

Result<std::string> send_diagnostic_bundle_internal(const diagnostic::SendDiagnosticBundleArgs& args,
                                                    db::DbPool& pool, const diagnostic::UploadOptions& options) {
  std::string first_id = diagnostic::generate_bundle_id();
  log::SpanGuard span(log::Level::Info, kDiagnosticTarget, "send_diagnostic_bundle_internal",
                      {log::text("bundle_id", first_id)});
  return diagnostic::upload_diagnostic_bundle(args, pool, options, std::move(first_id));
}

Result<diagnostic::BundleIdReply> send_diagnostic_bundle(db::DbPool& pool, diagnostic::SendDiagnosticBundleArgs args) {
  const diagnostic::UploadOptions options = MV_TRY(diagnostic::process_upload_options());
  return diagnostic::BundleIdReply{MV_TRY(send_diagnostic_bundle_internal(args, pool, options))};
}

Result<void> report_client_error(std::string variant, std::string message) {
  MV_ERROR("client", "client-reported error", log::text("variant", std::move(variant)),
           log::text("message", std::move(message)));
  return {};
}

void register_diagnostic(dispatch::CommandTable& t) {
  t.family(kDiagnosticTarget)
      .async("send_diagnostic_bundle", send_diagnostic_bundle, {"args"}, dispatch::SpanLevel::None)
      .sync("report_client_error", report_client_error, {"variant", "message"}, dispatch::SpanLevel::None);
}

}  // namespace marvolt::commands
