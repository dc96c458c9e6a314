// The typed server requests that network commands send with the user's session: the stored
// access token as bearer, and one token refresh and resend after a 401 (security/auth_retry).
//
// They block their thread until the reply is in, so they run inside asynchronous commands; no
// pooled connection may be held across them.
#pragma once

#include <string>
#include <string_view>

#include "session/tokens.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "http/client.hpp"
#include "security/auth_retry.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::session {

// The keychain's token, `refresh_session_tokens` on the pool and `clear_session`.
security::AuthOps session_auth_ops(db::DbPool& pool);

// A POST of ready JSON bytes; the same bytes are sent again on the retry.
template <class T>
Result<T> authed_post_bytes(shell::AppHandle& app, db::DbPool& pool, std::string_view path, const std::string& bytes,
                            http::BodyKind kind = http::BodyKind::Plain) {
  return security::with_auth_retry<T>(app, session_auth_ops(pool), [&](std::string_view token) {
    return http::post_json<T>(path, token, bytes, kind);
  });
}

// A POST of the record, serialised once.
template <class T, class B>
Result<T> authed_post(shell::AppHandle& app, db::DbPool& pool, std::string_view path, const B& body,
                      http::BodyKind kind = http::BodyKind::Plain) {
  const std::string bytes = MV_TRY(post_body_bytes(codec::write(body)));
  return authed_post_bytes<T>(app, pool, path, bytes, kind);
}

// A POST that only reads (a list, a profile, the devices): sent again once on a fresh connection
// when a kept one closes before the reply, which a POST that changes something never is.
template <class T, class B>
Result<T> authed_query(shell::AppHandle& app, db::DbPool& pool, std::string_view path, const B& body) {
  return authed_post<T>(app, pool, path, body, http::BodyKind::Query);
}

template <class T>
Result<T> authed_get(shell::AppHandle& app, db::DbPool& pool, std::string_view path) {
  return security::with_auth_retry<T>(app, session_auth_ops(pool),
                                      [&](std::string_view token) { return http::get_json<T>(path, token); });
}

// For callers that repeat their own work after a 401 (the sync cycle, the session restore):
// refreshes unless the stored token is no longer the one the refused request was sent with
// (true when it refreshed, false when someone else already had); `sent_with` is empty when the
// request carried none. A refused refresh clears the session and announces it.
Result<bool> refresh_after_unauthorized(db::DbPool& pool, shell::AppHandle& app, std::string_view sent_with);

}  // namespace marvolt::session
