#include "security/auth_retry.hpp"

#include "log/best_effort.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::security {

namespace {

constexpr const char* kAuthRetryLogTarget = "marvolt_lib::security::auth_retry";

// Guards nothing but the decision whether to refresh.
std::mutex g_retry_mutex;

}  // namespace

void emit_session_expired(EventEmitter& app) { app.emit(SESSION_EXPIRED_EVENT, nullptr); }

std::unique_lock<std::mutex> lock_declared(std::mutex& m) {
  std::unique_lock lock(m, std::try_to_lock);
  if (!lock.owns_lock()) {
    const runtime::BlockingScope waiting;
    lock.lock();
  }
  return lock;
}

std::unique_lock<std::mutex> lock_retry() { return lock_declared(g_retry_mutex); }

bool is_network_failure(const AppError& error) {
  const AppError::Kind k = error.kind();
  return k == AppError::Kind::Network || k == AppError::Kind::NetworkOffline || k == AppError::Kind::NetworkTimeout;
}

namespace detail {

void announce_end(EventEmitter& app, Result<bool> ended) {
  // A deletion that failed does not keep the session: it is over all the same.
  if (log::log_if_failed(kAuthRetryLogTarget, "session clear after a refusal failed", ended) && !*ended) return;
  emit_session_expired(app);
}

Result<SecretString> token_for_retry(EventEmitter& app, const AuthOps& ops, const SecretString& first_token,
                                     AppError first_error) {
  bool refresh = false;
  {
    const auto lock = lock_retry();
    auto current = MV_TRY(ops.read_token());
    // A different token means another caller refreshed meanwhile: no second refresh.
    refresh = !current || *current == first_token;
  }
  if (refresh) {
    auto refreshed = ops.refresh();
    if (!refreshed) {
      // A refusal ends the session it was asked for (every caller that shared the refresh ends
      // its own call so), not one stored since; any other failure keeps it.
      if (refreshed.error().kind() == AppError::Kind::Unauthorized) announce_end(app, ops.end_refused());
      // A keychain that could not be read says nothing of the session either: it is the answer,
      // not the refusal the refresh was meant to mend.
      if (is_network_failure(refreshed.error()) || refreshed.error().kind() == AppError::Kind::Keychain)
        return fail(std::move(refreshed).error());
      return fail(std::move(first_error));
    }
  }
  auto token = MV_TRY(ops.read_token());
  if (!token) {
    announce_end(app, ops.end_rejected(first_token.view()));
    return fail(std::move(first_error));
  }
  return std::move(*token);
}

}  // namespace detail

}  // namespace marvolt::security
