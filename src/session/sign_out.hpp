// Ending the session on this device (sign-out) and the client side of an account deletion.
// Both push the outbox first, so no local change is lost.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::session {

// Keeps the local rows, "last_user_id" and the device id; removes every sign-in and
// administrator token and the server-state cache.
Result<void> logout(db::DbPool& pool);

struct DeleteAccountResponse {
  std::string scheduled_deletion;
  uint32_t grace_period_days = 0;
};

// A refusal of an account request as the short code the account screens key on.
AppError map_account_error_code(AppError error);

// "ELIMINAR" typed, the outbox pushed, the server's acceptance, then every token, the cache and
// every user's rows go. Once the server has accepted, the local clean-up runs to its end even
// when a keychain deletion fails; that failure is then the answer.
Result<DeleteAccountResponse> perform_account_deletion(shell::AppHandle& app, db::DbPool& pool,
                                                       const std::string& confirmation);

}  // namespace marvolt::session

MV_RECORD(marvolt::session::DeleteAccountResponse, scheduled_deletion, grace_period_days);
