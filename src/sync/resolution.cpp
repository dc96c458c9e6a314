/*
 * Asks the server which canonical song each pending provisional one stands for and applies the
 * answer locally. The pending rows are read once, then handled one at a time: a request is built
 * from the row, sent, and its answer either promotes the row or merges it into another song. A
 * failed request is counted on the row and the loop goes on, while a failed local merge ends the
 * run. The attempt count decides whether a song is asked about in this run or only moved along.
 */
#include "sync/resolution.hpp"

#include <fmt/format.h>

#include "http/client.hpp"
#include "log/log.hpp"
#include "sync/reconcile.hpp"

namespace marvolt::sync {

namespace {

constexpr const char* kResolutionLogTarget = "sync::reconcile";

void warn(std::string_view message, std::string_view id, const AppError& e) {
  log::emit(log::Level::Warn, kResolutionLogTarget, message, {log::kv("provisional_id", std::string(id)), log::kv("error", e.display())});
}

void record_reconcile_failure(db::DbPool& pool, const PendingSongRow& row, const std::string& text,
                              ReconcileOutcome& outcome) {
  auto conn = pool.get();
  if (!conn) return warn("Could not acquire connection to record reconcile failure", row.id, conn.error());
  if (auto r = db::record_reconciliation_failure(**conn, row.id, text); !r)
    return warn("Could not persist reconcile failure bookkeeping", row.id, r.error());
  // Read back after the write, because the count in `row` dates from the start of the run.
  auto attempts = db::reconciliation_attempts(**conn, row.id);
  if (!attempts) return warn("Could not read back reconcile attempt count", row.id, attempts.error());
  // Equality, not "at least": the escalation is reported on reaching the limit and not again at
  // each later failure.
  if (*attempts == STUCK_AFTER_ATTEMPTS) {
    log::emit(log::Level::Error, kResolutionLogTarget, "Cancion reconciliation stuck — escalating",
              {log::kv("provisional_id", row.id), log::kv("attempts", *attempts)});
    outcome.stuck.emplace_back(row.id, row.titulo);
  }
}

// The canonical id, or a network error holding the failure text of the request.
Result<std::string> ask_resolver(const http::Client& client, std::string_view token, const std::string& url,
                                 const json& body) {
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = body.dump();
  http::with_bearer(req, token);
  const auto start = std::chrono::steady_clock::now();
  auto reply = client.send(std::move(req));
  // Recorded before the reply is examined, so failed sends are recorded too.
  http::record_send("POST", RESOLVE_PATH, start, reply);
  if (!reply) return fail(AppError::network(fmt::format("http send: {}", reply.error().text)));
  // Only 200 to 299 counts as an answer. Transport, status and parse failures all become network
  // errors, told apart by the start of their text.
  if (reply->status < 200 || reply->status > 299) return fail(AppError::network(fmt::format("http {}", http::status_text(reply->status))));
  auto decoded = http::decode_json_body<ResolveResponse>(*reply, "response");
  if (!decoded) return fail(AppError::network(fmt::format("parse: {}", decoded.error().display())));
  return std::move(decoded->cancionId);
}

}  // namespace

json resolve_request(const PendingSongRow& r) {
  json body = json::object();
  // Apple Music is tested first: a song with both URIs is sent as "apple_music_search", though
  // both URIs still go in the body below.
  body["source"] = r.uri_apple_music ? "apple_music_search" : r.uri_spotify ? "spotify_search" : "local_file";
  // Absent values are left out of the body instead of being sent as null; the title and the
  // managed-file flag are always there.
  if (r.client_provisional_id) body["clientProvisionalId"] = *r.client_provisional_id;
  body["title"] = r.titulo;
  if (r.artist) body["artist"] = *r.artist;
  if (r.duracion_segundos) body["durationSec"] = *r.duracion_segundos;
  if (r.isrc) body["isrc"] = *r.isrc;
  if (r.musicbrainz_recording_id) body["mbid"] = *r.musicbrainz_recording_id;
  if (r.fingerprint_chromaprint) body["fingerprint"] = *r.fingerprint_chromaprint;
  if (r.uri_spotify) body["spotifyUri"] = *r.uri_spotify;
  if (r.uri_apple_music) body["appleMusicUrl"] = *r.uri_apple_music;
  json membership = json::object();
  if (r.path_relative) membership["pathRelative"] = *r.path_relative;
  if (r.file_size_bytes) membership["fileSizeBytes"] = *r.file_size_bytes;
  membership["fileManagedByApp"] = r.file_managed_by_app;
  body["membership"] = std::move(membership);
  return body;
}

// Below the limit a song is asked about in every run. Past it only multiples of 20 are due: 41 to
// 59 wait and 60 is tried again.
bool resolve_due(int64_t attempts) { return attempts < STUCK_AFTER_ATTEMPTS || attempts % 20 == 0; }

Result<void> reconcile_local(db::Connection& conn, std::string_view provisional_id, std::string_view canonical_id) {
  log::SpanGuard span(log::Level::Debug, "marvolt_lib::commands::reconciliation", "reconcile_local",
                      {log::kv("provisional_id", std::string(provisional_id)), log::kv("canonical_id", std::string(canonical_id))});
  // The server kept the provisional id, so the row is promoted in place. A merge of a song into
  // itself would end by deleting the very row to be kept.
  if (provisional_id == canonical_id) {
    return db::promote_provisional_cancion(conn, provisional_id);
  }
  return reconcile_orphan_cancion(conn, provisional_id, canonical_id, false);
}

Result<ReconcileOutcome> resolve_provisional_canciones(db::DbPool& pool, const http::Client& client,
                                                       std::string_view access_token, std::string_view base_url) {
  // The lambda limits the connection's life to this query, so it is back in the pool before the
  // slow network requests begin.
  const std::vector<PendingSongRow> rows = MV_TRY([&]() -> Result<std::vector<PendingSongRow>> {
    auto conn = MV_TRY(pool.get());
    return db::query_pending_songs(*conn);
  }());
  ReconcileOutcome outcome;
  if (rows.empty()) return outcome;

  // All trailing slashes are removed before the path is appended, so "host//" is treated like
  // "host".
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + RESOLVE_PATH;
  for (const PendingSongRow& row : rows) {
    // A song that is not due still has its counter advanced. Otherwise a count such as 41 would
    // stay there and never reach 60. A failure to advance is only logged.
    if (!resolve_due(row.reconciliation_attempts)) {
      auto conn = pool.get();
      if (!conn) {
        warn("Could not acquire connection to advance reconcile backoff", row.id, conn.error());
      } else if (auto r = db::advance_reconciliation_backoff(**conn, row.id); !r) {
        warn("Could not advance reconcile backoff counter", row.id, r.error());
      }
      continue;
    }
    auto canonical = ask_resolver(client, access_token, url, resolve_request(row));
    if (!canonical) {
      record_reconcile_failure(pool, row, canonical.error().message(), outcome);
      continue;
    }
    // From here an error ends the run, unlike a failed request. Merges finished for earlier songs
    // stay, since each one committed its own transaction.
    auto conn = MV_TRY(pool.get());
    MV_TRYV(reconcile_local(*conn, row.id, *canonical));
    ++outcome.reconciled;
  }
  return outcome;
}

}  // namespace marvolt::sync
