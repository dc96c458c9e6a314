// The community commands: the feed and the news, public sessions, collections and song sets
// (listing, search, detail and copying into the user's account), sharing between facilitators
// and the network's figures. Each is one request to the product server with the user's session;
// the decoded reply goes back to the front end as it is. Nothing is stored locally: copies the
// server makes arrive with the next pull.
#pragma once

#include <string>
#include <vector>

#include "commands/root_elenco_share.hpp"
#include "community/records.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// The server path of one resource: the id percent-encoded as a single segment between the two
// parts, so that no id can point the bearer token at another path.
std::string id_path(std::string_view prefix, std::string_view id, std::string_view suffix = "");

// The checks of a share, in order; the first failure is returned.
Result<void> validate_share(const community::ShareContentRequest& request);

// Feed and news.
Result<community::FeedResponse> list_feed(shell::AppHandle& app, db::DbPool& pool, community::ListFeedRequest request);
Result<std::vector<community::NewsItem>> list_news(shell::AppHandle& app, db::DbPool& pool);

// Sharing between facilitators.
Result<ShareContentResponse> share_content(shell::AppHandle& app, db::DbPool& pool,
                                           community::ShareContentRequest request);
Result<std::vector<community::SharedContent>> list_received_content(shell::AppHandle& app, db::DbPool& pool);
Result<std::vector<community::SharedContent>> list_sent_content(shell::AppHandle& app, db::DbPool& pool);
// One request per share in flight: a second call for the same share shares the first's answer.
Result<community::SharedContent> import_shared_content(shell::AppHandle& app, db::DbPool& pool,
                                                       community::ImportSharedRequest request);
Result<community::PublicSessionDetail> get_shared_session_preview(shell::AppHandle& app, db::DbPool& pool,
                                                                  std::string shared_content_id);
Result<community::PublicColeccionDetail> get_shared_coleccion_preview(shell::AppHandle& app, db::DbPool& pool,
                                                                      std::string shared_content_id);
Result<void> reject_shared_content(shell::AppHandle& app, db::DbPool& pool, std::string shared_content_id);
Result<void> withdraw_shared_content(shell::AppHandle& app, db::DbPool& pool, std::string shared_content_id);
Result<std::vector<community::RecentContact>> get_recent_share_contacts(shell::AppHandle& app, db::DbPool& pool);

// Public content.
Result<community::PublicSessionDetail> get_public_session(shell::AppHandle& app, db::DbPool& pool, std::string id);
Result<community::PublicColeccionDetail> get_public_coleccion(shell::AppHandle& app, db::DbPool& pool,
                                                              std::string id);
Result<community::PublicElencoDetail> get_public_elenco(shell::AppHandle& app, db::DbPool& pool, std::string id);
Result<community::SearchPublicSessionsResult> user_public_sessions(shell::AppHandle& app, db::DbPool& pool,
                                                                   community::UserPublicContentRequest request);
Result<community::SearchPublicSessionsResult> user_public_colecciones(shell::AppHandle& app, db::DbPool& pool,
                                                                      community::UserPublicContentRequest request);
Result<community::SearchPublicElencosResult> user_public_elencos(shell::AppHandle& app, db::DbPool& pool,
                                                                 community::UserPublicContentRequest request);
Result<community::SearchPublicSessionsResult> search_public_sessions(shell::AppHandle& app, db::DbPool& pool,
                                                                     community::SearchPublicSessionsRequest request);
Result<community::SearchPublicElencosResult> search_public_elencos(shell::AppHandle& app, db::DbPool& pool,
                                                                   community::SearchPublicElencosRequest request);
Result<std::vector<community::PublicContentItem>> list_public_content(shell::AppHandle& app, db::DbPool& pool,
                                                                      std::string user_id);
// The server copies the item into the user's account and answers the copy's id. One request
// per (kind, id) in flight: a double click shares the first call's answer.
Result<std::string> import_public(shell::AppHandle& app, db::DbPool& pool, std::string content_id,
                                  std::string content_type);
Result<std::string> import_public_session(shell::AppHandle& app, db::DbPool& pool, std::string public_id);
Result<std::string> import_public_coleccion(shell::AppHandle& app, db::DbPool& pool, std::string public_id);
Result<std::string> import_public_elenco(shell::AppHandle& app, db::DbPool& pool, std::string public_id);

// The network.
Result<community::RedStats> red_stats(shell::AppHandle& app, db::DbPool& pool);
Result<community::SuggestedPeopleResponse> red_suggested(shell::AppHandle& app, db::DbPool& pool,
                                                         community::SuggestedPeopleRequest request);

void register_community(dispatch::CommandTable& t);

}  // namespace marvolt::commands
