// Public profiles, the profile photo, the facilitator search and follower lists, following,
// blocking and reporting, and the privacy switches: each one request to the product server,
// with its local checks made before the keychain is read and before anything is sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "profile/records.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::profile {

// The photo's checks, in order: strict base64, at most 5 MiB decoded, the extension ("jpeg"
// becomes "jpg", anything else lower-cased) one of jpg, png, webp, a recognised picture, and the
// two agreeing. The normalised extension.
Result<std::string> check_profile_photo(std::string_view data_base64, std::string_view extension);

Result<UserProfile> get_my_profile(shell::AppHandle& app, db::DbPool& pool);
Result<UserProfile> get_user_profile(shell::AppHandle& app, db::DbPool& pool, std::string user_id);
Result<UserProfile> update_profile(shell::AppHandle& app, db::DbPool& pool, UpdateProfileRequest request);
Result<UserProfile> upload_profile_photo(shell::AppHandle& app, db::DbPool& pool, std::string data_base64,
                                         std::string extension);
Result<UserProfile> remove_profile_photo(shell::AppHandle& app, db::DbPool& pool);

Result<SearchFacilitatorsResult> search_facilitators(shell::AppHandle& app, db::DbPool& pool,
                                                     SearchFacilitatorsRequest request);
Result<std::vector<FollowerEntry>> get_followers(shell::AppHandle& app, db::DbPool& pool, std::string user_id);
Result<std::vector<FollowerEntry>> get_following(shell::AppHandle& app, db::DbPool& pool, std::string user_id);

Result<void> follow_user(shell::AppHandle& app, db::DbPool& pool, std::string user_id);
Result<void> unfollow_user(shell::AppHandle& app, db::DbPool& pool, std::string user_id);
Result<void> block_user(shell::AppHandle& app, db::DbPool& pool, std::string user_id);
Result<void> unblock_user(shell::AppHandle& app, db::DbPool& pool, std::string user_id);
Result<void> report_user(shell::AppHandle& app, db::DbPool& pool, ReportUserRequest request);

Result<PrivacySettings> get_privacy_settings(shell::AppHandle& app, db::DbPool& pool);
Result<PrivacySettings> update_privacy_settings(shell::AppHandle& app, db::DbPool& pool, PrivacySettings request);

}  // namespace marvolt::profile
