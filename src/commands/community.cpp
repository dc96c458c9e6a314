#include "commands/community.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "session/authed_requests.hpp"
#include "session/ignored_reply.hpp"
#include "session/oauth_sign_in.hpp"
#include "community/single_flight.hpp"
#include "dispatch/command_table.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"

namespace marvolt::commands {

using namespace community;

namespace {

constexpr const char* kEmptyBody = "{}";
constexpr std::array<std::string_view, 5> kShareTypes = {"sesion", "coleccion", "elenco", "danza", "cancion"};
constexpr size_t kMaxMessageCodePoints = 280;

size_t code_points(std::string_view text) {
  size_t n = 0;
  for (const char ch : text)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

Result<void> require_shared_content_id(const std::string& id) {
  if (id.empty()) return fail(AppError::validation("Shared content ID is required"));
  return {};
}

// A rejection or a withdrawal: the share's id, and a reply whose content is not used.
Result<void> post_share_decision(shell::AppHandle& app, db::DbPool& pool, std::string_view path,
                                 const std::string& shared_content_id) {
  MV_TRYV(require_shared_content_id(shared_content_id));
  MV_TRY(session::authed_post<session::AnyObjectReply>(app, pool, path, SharedContentRef{shared_content_id}));
  return {};
}

SingleFlight<Result<SharedContent>>& shared_imports() {
  static SingleFlight<Result<SharedContent>> flights;
  return flights;
}

SingleFlight<Result<std::string>>& public_imports() {
  static SingleFlight<Result<std::string>> flights;
  return flights;
}

// A second click while the first import is on its way: it waits for that one's answer.
void log_joined_import(std::string_view kind, std::string_view id) {
  MV_INFO("marvolt_lib::commands::feed", "import already in flight; sharing its answer",
          log::text("kind", std::string(kind)), log::text("id", std::string(id)));
}

}  // namespace

std::string id_path(std::string_view prefix, std::string_view id, std::string_view suffix) {
  return fmt::format("{}{}{}", prefix, session::percent_encode_component(id), suffix);
}

Result<void> validate_share(const ShareContentRequest& request) {
  if (std::find(kShareTypes.begin(), kShareTypes.end(), request.tipo) == kShareTypes.end())
    return fail(AppError::validation(fmt::format("Invalid content type. Must be one of: [\"{}\"]",
                                                 fmt::join(kShareTypes, "\", \""))));
  if (request.referencia_id.empty()) return fail(AppError::validation("Content ID is required"));
  if (request.receptor_ids.empty()) return fail(AppError::validation("At least one recipient is required"));
  if (request.mensaje && code_points(*request.mensaje) > kMaxMessageCodePoints)
    return fail(AppError::validation("Message must be 280 characters or less"));
  return {};
}

// ---- feed and news ------------------------------------------------------------------------

Result<FeedResponse> list_feed(shell::AppHandle& app, db::DbPool& pool, ListFeedRequest request) {
  return session::authed_query<FeedResponse>(app, pool, "/api/feed/list", request);
}

Result<std::vector<NewsItem>> list_news(shell::AppHandle& app, db::DbPool& pool) {
  return session::authed_post_bytes<std::vector<NewsItem>>(app, pool, "/api/feed/news", kEmptyBody, http::BodyKind::Query);
}

// ---- sharing ------------------------------------------------------------------------------

// The session's signature, issuer and audience are checked here; an expired token is the
// request's to refresh, as for every other command.
Result<ShareContentResponse> share_content(shell::AppHandle& app, db::DbPool& pool, ShareContentRequest request) {
  const security::JwtClaims claims = MV_TRY(security::require_session());
  if (claims.sub.empty()) return fail(AppError::unauthorized("Invalid session"));
  MV_TRYV(validate_share(request));
  return session::authed_post<ShareContentResponse>(app, pool, "/api/sharing/send", request);
}

Result<std::vector<SharedContent>> list_received_content(shell::AppHandle& app, db::DbPool& pool) {
  return session::authed_post_bytes<std::vector<SharedContent>>(app, pool, "/api/sharing/received", kEmptyBody, http::BodyKind::Query);
}

Result<std::vector<SharedContent>> list_sent_content(shell::AppHandle& app, db::DbPool& pool) {
  return session::authed_post_bytes<std::vector<SharedContent>>(app, pool, "/api/sharing/sent", kEmptyBody, http::BodyKind::Query);
}

Result<SharedContent> import_shared_content(shell::AppHandle& app, db::DbPool& pool, ImportSharedRequest request) {
  MV_TRYV(require_shared_content_id(request.shared_content_id));
  return shared_imports().run(
      request.shared_content_id,
      [&] { return session::authed_post<SharedContent>(app, pool, "/api/sharing/import", request); },
      [&] { log_joined_import("shared", request.shared_content_id); });
}

Result<PublicSessionDetail> get_shared_session_preview(shell::AppHandle& app, db::DbPool& pool,
                                                       std::string shared_content_id) {
  return session::authed_get<PublicSessionDetail>(app, pool, id_path("/api/sharing/", shared_content_id, "/preview"));
}

Result<PublicColeccionDetail> get_shared_coleccion_preview(shell::AppHandle& app, db::DbPool& pool,
                                                           std::string shared_content_id) {
  return session::authed_get<PublicColeccionDetail>(app, pool, id_path("/api/sharing/", shared_content_id, "/preview"));
}

Result<void> reject_shared_content(shell::AppHandle& app, db::DbPool& pool, std::string shared_content_id) {
  return post_share_decision(app, pool, "/api/sharing/reject", shared_content_id);
}

Result<void> withdraw_shared_content(shell::AppHandle& app, db::DbPool& pool, std::string shared_content_id) {
  return post_share_decision(app, pool, "/api/sharing/withdraw", shared_content_id);
}

Result<std::vector<RecentContact>> get_recent_share_contacts(shell::AppHandle& app, db::DbPool& pool) {
  return session::authed_post_bytes<std::vector<RecentContact>>(app, pool, "/api/sharing/recent-contacts", kEmptyBody, http::BodyKind::Query);
}

// ---- public content -----------------------------------------------------------------------

Result<PublicSessionDetail> get_public_session(shell::AppHandle& app, db::DbPool& pool, std::string id) {
  return session::authed_get<PublicSessionDetail>(app, pool, id_path("/api/feed/public-session/", id));
}

Result<PublicColeccionDetail> get_public_coleccion(shell::AppHandle& app, db::DbPool& pool, std::string id) {
  return session::authed_get<PublicColeccionDetail>(app, pool, id_path("/api/feed/public-coleccion/", id));
}

Result<PublicElencoDetail> get_public_elenco(shell::AppHandle& app, db::DbPool& pool, std::string id) {
  return session::authed_get<PublicElencoDetail>(app, pool, id_path("/api/feed/public-elenco/", id));
}

Result<SearchPublicSessionsResult> user_public_sessions(shell::AppHandle& app, db::DbPool& pool,
                                                        UserPublicContentRequest request) {
  return session::authed_query<SearchPublicSessionsResult>(app, pool, "/api/feed/user-public-sessions", request);
}

Result<SearchPublicSessionsResult> user_public_colecciones(shell::AppHandle& app, db::DbPool& pool,
                                                           UserPublicContentRequest request) {
  return session::authed_query<SearchPublicSessionsResult>(app, pool, "/api/feed/user-public-colecciones", request);
}

Result<SearchPublicElencosResult> user_public_elencos(shell::AppHandle& app, db::DbPool& pool,
                                                      UserPublicContentRequest request) {
  return session::authed_query<SearchPublicElencosResult>(app, pool, "/api/feed/user-public-elencos", request);
}

Result<SearchPublicSessionsResult> search_public_sessions(shell::AppHandle& app, db::DbPool& pool,
                                                          SearchPublicSessionsRequest request) {
  return session::authed_query<SearchPublicSessionsResult>(app, pool, "/api/feed/search-sessions", request);
}

Result<SearchPublicElencosResult> search_public_elencos(shell::AppHandle& app, db::DbPool& pool,
                                                        SearchPublicElencosRequest request) {
  return session::authed_query<SearchPublicElencosResult>(app, pool, "/api/feed/search-elencos", request);
}

Result<std::vector<PublicContentItem>> list_public_content(shell::AppHandle& app, db::DbPool& pool,
                                                           std::string user_id) {
  return session::authed_query<std::vector<PublicContentItem>>(app, pool, "/api/feed/public-content",
                                                           PublicContentRequest{std::move(user_id)});
}

Result<std::string> import_public(shell::AppHandle& app, db::DbPool& pool, std::string content_id,
                                  std::string content_type) {
  const std::string key = fmt::format("{}:{}", content_type, content_id);
  return public_imports().run(
      key,
      [&]() -> Result<std::string> {
        const ImportPublicReply reply = MV_TRY(session::authed_post<ImportPublicReply>(
            app, pool, "/api/feed/import-public", ImportPublicRequest{content_id, content_type}));
        return reply.id;
      },
      [&] { log_joined_import(content_type, content_id); });
}

Result<std::string> import_public_session(shell::AppHandle& app, db::DbPool& pool, std::string public_id) {
  return import_public(app, pool, std::move(public_id), "sesion");
}

Result<std::string> import_public_coleccion(shell::AppHandle& app, db::DbPool& pool, std::string public_id) {
  return import_public(app, pool, std::move(public_id), "coleccion");
}

Result<std::string> import_public_elenco(shell::AppHandle& app, db::DbPool& pool, std::string public_id) {
  return import_public(app, pool, std::move(public_id), "elenco");
}

// ---- the network --------------------------------------------------------------------------

Result<RedStats> red_stats(shell::AppHandle& app, db::DbPool& pool) {
  return session::authed_get<RedStats>(app, pool, "/api/red/stats");
}

Result<SuggestedPeopleResponse> red_suggested(shell::AppHandle& app, db::DbPool& pool,
                                              SuggestedPeopleRequest request) {
  return session::authed_query<SuggestedPeopleResponse>(app, pool, "/api/red/suggested", request);
}

void register_community(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::feed")
      .async("list_feed", list_feed, {"request"})
      .async("list_news", list_news)
      .async("get_public_session", get_public_session, {"id"})
      .async("get_public_coleccion", get_public_coleccion, {"id"})
      .async("get_public_elenco", get_public_elenco, {"id"})
      .async("user_public_sessions", user_public_sessions, {"request"})
      .async("user_public_colecciones", user_public_colecciones, {"request"})
      .async("user_public_elencos", user_public_elencos, {"request"})
      .async("search_public_sessions", search_public_sessions, {"request"})
      .async("search_public_elencos", search_public_elencos, {"request"})
      .async("list_public_content", list_public_content, {"userId"})
      .async("import_public_session", import_public_session, {"publicId"})
      .async("import_public_coleccion", import_public_coleccion, {"publicId"})
      .async("import_public_elenco", import_public_elenco, {"publicId"});
  t.family("marvolt_lib::commands::compartir")
      .async("share_content", share_content, {"request"})
      .async("list_received_content", list_received_content)
      .async("list_sent_content", list_sent_content)
      .async("import_shared_content", import_shared_content, {"request"})
      .async("get_shared_session_preview", get_shared_session_preview, {"sharedContentId"})
      .async("get_shared_coleccion_preview", get_shared_coleccion_preview, {"sharedContentId"})
      .async("reject_shared_content", reject_shared_content, {"sharedContentId"})
      .async("withdraw_shared_content", withdraw_shared_content, {"sharedContentId"})
      .async("get_recent_share_contacts", get_recent_share_contacts);
  t.family("marvolt_lib::commands::red")
      .async("red_stats", red_stats)
      .async("red_suggested", red_suggested, {"request"});
}

}  // namespace marvolt::commands
