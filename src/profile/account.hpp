// The signed-in user's account on the product server: its data, the e-mail and password
// changes, and the deletion of the account. Nothing is kept on the device.
#pragma once

#include <string>

#include "session/sign_out.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "profile/records.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::profile {

Result<AccountInfo> get_account_info(shell::AppHandle& app, db::DbPool& pool);
Result<AccountInfo> update_account(shell::AppHandle& app, db::DbPool& pool, UpdateAccountRequest request);
// Local checks first ("Current password is required", "Invalid email address"); the server's
// refusals arrive as the short account codes.
Result<void> change_email(shell::AppHandle& app, db::DbPool& pool, ChangeEmailRequest request);
// The new password must have at least 8 bytes.
Result<void> change_password(shell::AppHandle& app, db::DbPool& pool, ChangePasswordRequest request);
Result<session::DeleteAccountResponse> delete_account(shell::AppHandle& app, db::DbPool& pool,
                                                             std::string confirmation);

}  // namespace marvolt::profile
