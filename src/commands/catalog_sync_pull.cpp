/*
 * Fetches the current catalogue over HTTP, verifies it and applies it to the local database as a
 * background task. spawn_catalog_pull claims g_in_flight and hands catalog_pull_task to the
 * runtime; the task calls pull_catalog, emits the applied event when something was installed, and
 * starts the media prefetch. Inside the pull the order matters: the installed version is read to
 * build the request, the token is refreshed before it is fetched, and the payload is parsed only
 * after its envelope has been verified.
 */
#include "commands/catalog_sync_pull.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "catalog_sync/apply.hpp"
#include "catalog_sync/payload_reader.hpp"
#include "session/tokens.hpp"
#include "commands/media.hpp"
#include "config/environment.hpp"
#include "core/json_tree.hpp"
#include "http/client.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "security/keychain.hpp"

namespace marvolt::catalog_sync {

namespace {

constexpr const char* kPullLog = "sync::catalog_pull";
constexpr const char* kPullLibLog = "marvolt_lib::sync::catalog_pull";

// True from the moment spawn_catalog_pull claims the slot until the task's guard is destroyed, so
// it also covers the time a task waits to start.
std::atomic<bool> g_in_flight{false};

// Clears the single-flight flag however the task ends.
struct InFlight {
  ~InFlight() { g_in_flight.store(false); }
};

std::string environment_name(config::Environment e) {
  // Any environment other than Staging maps to "production". The name goes into the request tag
  // and into the verification, so both work with the same value.
  return e == config::Environment::Staging ? "staging" : "production";
}

Result<CatalogResponse> read_response(const http::Response& reply) {
  // A body that failed to arrive is reported before parsing. All three failures become network
  // errors with the same prefix, and the text after it tells the stage.
  if (reply.body_error) return fail(AppError::network(fmt::format("invalid catalog response: {}", reply.body_error->text)));
  auto tree = parse_json(reply.body);
  if (!tree) return fail(AppError::network(fmt::format("invalid catalog response: {}", tree.error())));
  auto response = codec::read<CatalogResponse>(*tree);
  if (!response) return fail(AppError::network(fmt::format("invalid catalog response: {}", response.error())));
  return std::move(*response);
}

// Reads and applies the verified document; every failure is a WARN line and leaves the store
// as it was.
bool apply_verified(db::DbPool& pool, const CatalogResponse& response, const CatalogEnvelope& envelope) {
  // Runs after verification, and parses the payload text carried inside the response rather than
  // the outer JSON already read.
  auto payload = parse_catalog_payload(response.payload_json);
  if (!payload) {
    MV_WARN(kPullLibLog, "catalog payload parse failed — local SQLite unchanged", log::kv("version", response.version),
            log::text("error", payload.error().display()));
    return false;
  }
  auto conn = pool.get();
  if (!log::log_if_failed(kPullLibLog, "catalog apply skipped — could not acquire DB connection", conn)) return false;
  // The version handed to the transaction comes from the verified envelope; response.version
  // appears only in the log lines here.
  auto stats = apply_catalog_transaction(**conn, *payload, envelope.publication_version);
  if (!stats) {
    MV_WARN(kPullLibLog, "catalog apply failed — local SQLite unchanged", log::kv("version", response.version),
            log::text("error", stats.error().display()));
    return false;
  }
  MV_INFO(kPullLibLog, "catalog apply succeeded", log::kv("version", response.version),
          log::kv("environment", response.environment), log::kv("artistas", stats->artistas),
          log::kv("danzas", stats->danzas), log::kv("canciones", stats->canciones),
          log::kv("asociaciones", stats->asociaciones), log::kv("bundles", stats->bundles));
  return true;
}

}  // namespace

Result<std::optional<VerifiedPull>> pull_catalog(const std::filesystem::path& data_dir, db::DbPool& pool) {
  const std::string environment = environment_name(config::current_environment(data_dir));
  const http::Client client = MV_TRY(http::build_api_client());
  const std::string url = config::api_base_url() + kCatalogPath;

  // Stays 0 if no connection or version can be had, and then no tag is sent and the request is
  // unconditional. The connection goes out of scope with this if, before the token refresh uses
  // the pool.
  int32_t installed = 0;
  if (auto conn = pool.get())
    if (auto v = read_catalog_publication_version(**conn)) installed = *v;
  std::optional<std::string> tag;
  // With version 7 in production the tag is "catalog-production-v7", the quotes included because
  // an HTTP entity tag requires them.
  if (installed >= 1) tag = fmt::format("\"catalog-{}-v{}\"", environment, installed);
  MV_INFO(kPullLog, "pulling catalog", log::kv("url", url), log::kv("installed_version", installed));

  // Must come before the token is read, or the request could carry one that has already expired.
  MV_TRYV(session::ensure_fresh_token(pool));
  std::optional<SecretString> token = MV_TRY(security::get_access_token());
  if (!token) {
    MV_INFO(kPullLog, "signed out — catalog pull deferred until sign-in");
    return std::optional<VerifiedPull>{};
  }

  http::Request request;
  request.method = "GET";
  request.url = url;
  http::with_bearer(request, token->view());
  // The request now holds the header, so the local copy of the secret is wiped before the network
  // call instead of lingering through it.
  token->clear();
  if (tag) request.headers.push_back({"if-none-match", *tag});
  const auto start = std::chrono::steady_clock::now();
  auto sent = client.send(std::move(request));
  // Recorded before the check below so that failed sends are counted as well.
  http::record_send("GET", kCatalogPath, start, sent);
  if (!sent) return fail(AppError::network(fmt::format("catalog pull failed: {}", sent.error().text)));

  const uint16_t status = sent->status;
  // This status and the two after it return an empty success rather than an error, so the task
  // still goes on to the media prefetch.
  if (status == 304) {
    MV_INFO(kPullLog, "catalog up-to-date — server returned 304", log::kv("installed_version", installed));
    return std::optional<VerifiedPull>{};
  }
  if (status == 401) {
    MV_INFO(kPullLog, "catalog pull: session not accepted — deferred");
    return std::optional<VerifiedPull>{};
  }
  if (status == 404) {
    MV_INFO(kPullLibLog, "catalog pull: 404 — no catalog published for this environment yet");
    return std::optional<VerifiedPull>{};
  }
  if (status < 200 || status > 299)
    return fail(AppError::network(fmt::format("catalog pull returned {}", http::status_text(status))));

  CatalogResponse response = MV_TRY(read_response(*sent));
  sent->body.clear();
  const CatalogEnvelope envelope = MV_TRY(verify_catalog_response(response, environment));
  // A false result does not fail the pull; it travels in VerifiedPull so that the task can
  // withhold the event.
  const bool applied = apply_verified(pool, response, envelope);
  MV_INFO(kPullLibLog, "catalog pull succeeded — signature verified", log::kv("version", response.version),
          log::kv("environment", response.environment));
  return std::optional<VerifiedPull>(VerifiedPull{std::move(response), envelope, applied});
}

void catalog_pull_task(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<db::DbPool> pool,
                       const std::filesystem::path& data_dir) {
  // Declared first so it is destroyed last, which keeps the slot taken until the prefetch has been
  // started.
  InFlight leave;
  auto pulled = pull_catalog(data_dir, *pool);
  if (!log::log_if_failed(kPullLog, "catalog pull failed (will retry at the next launch or sign-in)", pulled)) return;
  if (*pulled) {
    const auto& r = (*pulled)->response;
    MV_INFO(kPullLog, "catalog pull: signature verified", log::kv("version", r.version),
            log::kv("environment", r.environment));
    // The front end hears of a publication only once it is installed.
    if ((*pulled)->applied && app) app->emit(CATALOG_APPLIED_EVENT, shell::json{{"version", r.version}});
  }
  commands::spawn_media_prefetch(app, pool);
}

void spawn_catalog_pull(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<db::DbPool> pool,
                        std::filesystem::path data_dir) {
  // exchange sets the flag and returns its old value in one atomic step, so of two simultaneous
  // callers just one gets past here.
  if (g_in_flight.exchange(true)) return;
  if (!pool) {
    // No task will run to release the slot, so it is given back here; otherwise later pulls would
    // be turned away.
    g_in_flight.store(false);
    return;
  }
  // The closure owns its pointers and path, because the caller may have returned long before the
  // task runs.
  runtime::Runtime::global().spawn([app = std::move(app), pool = std::move(pool), dir = std::move(data_dir)] {
    catalog_pull_task(app, pool, dir);
  });
}

bool catalog_pull_running() { return g_in_flight.load(); }

}  // namespace marvolt::catalog_sync
