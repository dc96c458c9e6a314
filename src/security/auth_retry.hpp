// Recovering from a request refused because the access token has expired: the token pair is
// refreshed once and the request repeated once. Many requests may be refused at the same moment;
// under the process-wide retry lock each decides whether the token it was refused with is still
// the stored one, and those that must refresh share the one refresh at work (the refresh runs
// one at a time and hands its outcome to every caller waiting on it), so only one reaches the
// server. When the refresh itself is refused the session is over: the stored tokens are deleted
// and the front end hears "session-expired-irrecoverable", unless another session (another
// user's sign-in) has been stored meanwhile, which is not the one refused and stays. A refresh
// that could not reach the server, or was answered with something that is no pair, keeps the
// session and its error is the caller's answer: the network failed, the session did not.
//
// The retry lock is held only for that decision, never across a server request; waiting for it
// is declared to the runtime all the same.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/event_emitter.hpp"
#include "core/secret_string.hpp"

namespace marvolt::security {

inline constexpr const char* SESSION_EXPIRED_EVENT = "session-expired-irrecoverable";

// What the wrapper relies on, passed in so that it stays independent of where tokens live.
struct AuthOps {
  // The stored access token, or none.
  std::function<Result<std::optional<SecretString>>()> read_token;
  // A refresh of the token pair; Unauthorized means the session cannot be renewed.
  std::function<Result<void>()> refresh;
  // After the refresh was refused: deletes the stored session while it is still the one
  // refused. True when no session is left.
  std::function<Result<bool>()> end_refused;
  // After a request sent with `sent_with` was refused again: deletes the stored session while
  // that is still its access token. True when no session is left.
  std::function<Result<bool>(std::string_view sent_with)> end_rejected;
};

// Tells the front end the session is over (no payload); a failure to emit is ignored.
void emit_session_expired(EventEmitter& app);

// Takes a process-wide mutex; a wait for it is declared to the runtime.
std::unique_lock<std::mutex> lock_declared(std::mutex& m);

// Network, NetworkOffline or NetworkTimeout: the transport failed, or the reply was not one.
bool is_network_failure(const AppError& error);

// The retry lock, shared by the wrapper and the sync cycle's own refresh.
std::unique_lock<std::mutex> lock_retry();

namespace detail {
// After the first Unauthorized: decides under the retry lock whether to refresh, and gives the
// token to send the request again with, or the error to answer (the first error, the network
// failure of the refresh, or a failure to read the keychain, the refresh's own included). A refused session is cleared and
// announced here, unless another has been stored since.
Result<SecretString> token_for_retry(EventEmitter& app, const AuthOps& ops, const SecretString& first_token,
                                     AppError first_error);
// Announces the end of the session unless `ended` says another session has been stored since
// the refusal; a failure to delete is logged, and the end announced all the same.
void announce_end(EventEmitter& app, Result<bool> ended);
}  // namespace detail

// Runs the request with the stored token; after an Unauthorized answer refreshes once (or takes
// the tokens another caller has just refreshed) and runs it once more. One call sends the
// request at most twice and causes at most one refresh.
template <class T, class Request>
Result<T> with_auth_retry(EventEmitter& app, const AuthOps& ops, Request&& request) {
  auto first_token = MV_TRY(ops.read_token());
  if (!first_token) {
    emit_session_expired(app);
    return fail(AppError::unauthorized("No access token available"));
  }
  Result<T> first = request(first_token->view());
  if (first || first.error().kind() != AppError::Kind::Unauthorized) return first;
  const SecretString token = MV_TRY(detail::token_for_retry(app, ops, *first_token, std::move(first).error()));
  Result<T> second = request(token.view());
  if (!second && second.error().kind() == AppError::Kind::Unauthorized)
    detail::announce_end(app, ops.end_rejected(token.view()));
  return second;
}

}  // namespace marvolt::security
