// OAuth sign-in through the product server: Sign in with Apple (the server runs Apple's flow,
// we open its page and poll), Google sign-in (a loopback redirect whose code the server
// exchanges), and the two follow-ups, linking an identity to an existing account and
// completing a registration.
//
// A token pair from the server is handled as the password sign-in handles it: the token is
// checked and the user switch runs before the pair is stored, so the new user's tokens never
// rest over the previous user's data.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "session/oauth_outcome.hpp"
#include "session/session_status.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::session {

struct OAuthTiming {
  std::chrono::milliseconds apple_poll_interval{2000};
  int apple_max_polls = 150;
  std::chrono::milliseconds google_wait{std::chrono::minutes(5)};
};
// Replaces the waits for the rest of the process (tests); none restores these.
void set_oauth_timing(std::optional<OAuthTiming> timing);

// RFC 3986 unreserved bytes kept, every other byte as "%XX" in upper-case hex.
std::string percent_encode_component(std::string_view text);
// The authorization page of Google for the redirect and the flow's state.
std::string google_authorization_url(const std::string& redirect_uri, const std::string& state);

struct OAuthLinkRequest {
  std::string email;
  std::string password;
  std::string oauth_token;
  std::string provider;
};

struct OAuthCompleteRegistrationRequest {
  std::string oauth_token;
  std::string role;
  std::string phone;
  std::string school;
};

Result<OAuthResult> start_oauth_apple(db::DbPool& pool);
Result<OAuthResult> start_oauth_google(db::DbPool& pool);
Result<SessionStatus> oauth_link_account(shell::AppHandle& app, db::DbPool& pool, OAuthLinkRequest request);
Result<SessionStatus> oauth_complete_registration(shell::AppHandle& app, db::DbPool& pool,
                                                  OAuthCompleteRegistrationRequest request);

}  // namespace marvolt::session

MV_RECORD(marvolt::session::OAuthLinkRequest, email, password, oauth_token, provider);
MV_RECORD(marvolt::session::OAuthCompleteRegistrationRequest, oauth_token, role, phone, school);
