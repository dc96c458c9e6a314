/*
 * Collects the facts, writes the archive and posts it until the server confirms it or an error is
 * final. Each post is reduced to an Attempt, and the loop in upload_diagnostic_bundle decides from
 * its kind whether to finish, retry or fail. Facts and token are collected once; a retry changes
 * at most the bundle id and the archive written for it. The archive is removed after delivery or
 * an id collision and stays on disk when the upload fails.
 */
#include "diagnostic/upload.hpp"

#include <thread>

#include <fmt/format.h>

#include "build_config.hpp"
#include "config/environment.hpp"
#include "core/json_tree.hpp"
#include "http/client.hpp"
#include "http/multipart.hpp"
#include "http/test_hooks.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::diagnostic {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "diagnostic::upload";

struct Attempt {
  enum class Kind { Delivered, Mismatch, Rejected, ServerFailure };
  Kind kind;
  uint16_t status = 0;
  std::string body;
};

// A 2xx status alone does not count as delivery: the body must arrive whole, parse, decode and
// carry the very id that was sent. Each failure along the way gives false, which the caller turns
// into Mismatch.
bool names_bundle(const http::Response& reply, std::string_view id) {
  if (reply.body_error) return false;
  auto doc = parse_json(reply.body);
  if (!doc) return false;
  auto decoded = codec::read<BundleIdReply>(*doc);
  return decoded && decoded->bundle_id == id;
}

Result<Attempt> attempt_upload(const std::string& url, const std::optional<SecretString>& token,
                               const std::string& id, const fs::path& archive, std::chrono::milliseconds timeout) {
  // Read anew for each attempt, because after a collision the path names a different archive.
  const std::string bytes = MV_TRY(read_whole_file(archive));
  auto settings = http::program_client_settings(build::API_CA_FILE, timeout);
  if (!settings) return fail(AppError::network(fmt::format("Failed to build HTTP client: {}", settings.error().message())));
  settings->timeout = timeout;
  settings->redirect = http::redirect_rule;
  const http::Client client(std::move(*settings));

  http::Request request;
  request.method = "POST";
  request.url = url;
  if (token) http::with_bearer(request, token->view());
  http::with_form(request, http::multipart_form({
                               http::FormPart{"bundleId", id, "", ""},
                               http::FormPart{"bundle", bytes, id + ".zip", "application/zip"},
                           }));
  auto reply = client.send(std::move(request));
  // No reply at all is an error rather than an Attempt, so it ends the upload at once without a
  // retry.
  if (!reply) return fail(AppError::network(reply.error().text));
  const uint16_t status = reply->status;
  if (status >= 200 && status <= 299)
    return Attempt{names_bundle(*reply, id) ? Attempt::Kind::Delivered : Attempt::Kind::Mismatch, status, {}};
  if (status >= 400 && status <= 499)
    return Attempt{Attempt::Kind::Rejected, status, http::quoted_body_text(*reply, "")};
  // Whatever is neither 2xx nor 4xx lands here, so a 3xx that reaches this point is retried like a
  // 500.
  return Attempt{Attempt::Kind::ServerFailure, status, {}};
}

// The error_code overload keeps a failed removal from throwing, so it cannot turn a delivered
// bundle into an error.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

Result<UploadOptions> process_upload_options() {
  UploadOptions options;
  options.places = MV_TRY(process_bundle_places());
  options.pause = [](std::chrono::seconds d) {
    runtime::BlockingScope waiting;
    std::this_thread::sleep_for(d);
  };
  return options;
}

Result<std::string> upload_diagnostic_bundle(const SendDiagnosticBundleArgs& args, db::DbPool& pool,
                                             const UploadOptions& options, std::string first_id) {
  CollectedBundle bundle =
      MV_TRY(collect_bundle(args, pool, options.places, std::move(first_id), options.renew_token));
  fs::path archive = MV_TRY(write_bundle_zip(bundle.facts));

  // The path depends on the same token that makes attempt_upload add the bearer header, so path
  // and header agree on every attempt.
  const std::string url = config::api_base_url() + (bundle.token ? kUploadPath : kAnonymousUploadPath);
  // Each kind of retry is allowed once, and the two are counted apart, so there are at most three
  // attempts: 409, then 500, then 200 still delivers. A second 409 ends as a validation error and
  // a second 500 as a network error.
  bool conflict_retried = false;
  bool server_failure_retried = false;
  for (;;) {
    // Refers to the id inside the facts, not to a copy. The collision branch therefore logs it
    // before overwriting it, and the next pass sees the new one.
    const std::string& id = bundle.facts.bundle_id;
    const Attempt a = MV_TRY(attempt_upload(url, bundle.token, id, archive, options.attempt_timeout));
    switch (a.kind) {
      case Attempt::Kind::Delivered:
        remove_quietly(archive);
        MV_INFO(kLogTarget, "diagnostic bundle delivered", log::text("bundle_id", id));
        return id;
      case Attempt::Kind::Mismatch:
        return fail(AppError::sync(fmt::format("server returned a bundleId that did not match {}", id)));
      case Attempt::Kind::Rejected:
        if (a.status == 409 && !conflict_retried) {
          MV_WARN(kLogTarget, "409 collision, retrying with fresh bundle id", log::text("bundle_id", id));
          remove_quietly(archive);
          bundle.facts.bundle_id = generate_bundle_id();
          // The id is part of the archive's name, so a fresh id needs a new archive and not just a
          // new form field.
          archive = MV_TRY(write_bundle_zip(bundle.facts));
          conflict_retried = true;
          continue;
        }
        return fail(AppError::validation(fmt::format("diagnostic upload rejected with {}: {}", a.status, a.body)));
      case Attempt::Kind::ServerFailure:
        if (!server_failure_retried) {
          MV_WARN(kLogTarget, "5xx on diagnostic upload, retrying after 30s", log::text("bundle_id", id),
                  log::kv("status", a.status));
          // The pause is optional; when it is empty the retry follows immediately.
          if (options.pause) options.pause(kServerFailurePause);
          server_failure_retried = true;
          continue;
        }
        return fail(AppError::network(fmt::format("diagnostic upload failed with server error {}", a.status)));
    }
  }
}

Result<std::string> send_diagnostic_bundle_internal(const SendDiagnosticBundleArgs& args, db::DbPool& pool,
                                                    const UploadOptions& options) {
  // Generated before the span opens so that the span can carry it. After a collision the span
  // still shows this first id, while the returned id is the one the server confirmed.
  std::string first_id = generate_bundle_id();
  log::SpanGuard span(log::Level::Info, kDiagnosticCommandsTarget, "send_diagnostic_bundle_internal",
                      {log::text("bundle_id", first_id)});
  return upload_diagnostic_bundle(args, pool, options, std::move(first_id));
}

}  // namespace marvolt::diagnostic
