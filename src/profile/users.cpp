/*
 * Checks arguments locally where a rule exists, then passes them to the session layer's authed
 * query or post calls. A failed check returns a validation error before any request is made. Reads
 * and profile or privacy edits return the typed reply, while follow, block and report go through
 * one helper that keeps just success or failure. The photo upload depends on the photo check for
 * the extension it sends. No state is kept here: the app handle and the pool are passed through to
 * the session calls.
 */
#include "profile/users.hpp"

#include <fmt/format.h>

#include "session/authed_requests.hpp"
#include "session/ignored_reply.hpp"
#include "core/image_kind.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"

namespace marvolt::profile {

namespace {

using session::authed_post;
using session::authed_query;

// Refuses the empty string and nothing else, so an ID made of blanks passes. Callers run it before
// moving the ID into a request body, since a moved-from string could no longer be checked.
Result<void> require_user_id(std::string_view id) {
  if (id.empty()) return fail(AppError::validation("User ID is required"));
  return {};
}

template <class B>
Result<void> social_post(shell::AppHandle& app, db::DbPool& pool, std::string_view path, const B& body) {
  // A failed request returns its error from here; a successful reply is dropped, so callers learn
  // no more than that the post succeeded.
  MV_TRY(authed_post<session::AnyObjectReply>(app, pool, path, body));
  return {};
}

}  // namespace

Result<std::string> check_profile_photo(std::string_view data_base64, std::string_view extension) {
  const auto bytes = base64_decode_strict(data_base64);
  if (!bytes) return fail(AppError::validation(fmt::format("Invalid base64: {}", bytes.error())));
  // The limit applies to the decoded picture, not to its text: base64 spends four characters on
  // three bytes, so a photo of exactly 5 MiB, which passes, arrives as 6,990,508 characters.
  if (bytes->size() > MAX_PHOTO_BYTES)
    return fail(AppError::validation("Photo file is too large (max 5MB)"));
  // "jpeg" is matched before lower-casing: "JPEG" stays "jpeg" and is refused.
  std::string normalised = extension == "jpeg" ? std::string("jpg") : to_lower_unicode(extension);
  // Runs before the contents are looked at, so "gif" gets the format message whatever the bytes
  // are, while "PNG" has become "png" and goes on.
  if (normalised != "jpg" && normalised != "png" && normalised != "webp")
    return fail(AppError::validation("Invalid photo format. Use JPG, PNG, or WebP."));
  const std::string_view actual = MV_TRY(detect_image_extension(*bytes));
  // Compares the normalised form but reports the caller's spelling: "jpeg" over bytes detected as
  // "png" compares "jpg" with "png", and the message names 'jpeg'.
  if (normalised != actual)
    return fail(AppError::validation(
        fmt::format("Photo extension '{}' does not match file contents (actual: {})", extension, actual)));
  return normalised;
}

Result<UserProfile> get_my_profile(shell::AppHandle& app, db::DbPool& pool) {
  return authed_query<UserProfile>(app, pool, "/api/users/me/profile", json::object());
}

Result<UserProfile> get_user_profile(shell::AppHandle& app, db::DbPool& pool, std::string user_id) {
  MV_TRYV(require_user_id(user_id));
  return authed_query<UserProfile>(app, pool, "/api/users/profile", UserIdRequest{std::move(user_id)});
}

Result<UserProfile> update_profile(shell::AppHandle& app, db::DbPool& pool, UpdateProfileRequest request) {
  // The name is the one field checked here; the rest of the request is sent as given.
  if (is_blank(request.nombre)) return fail(AppError::validation("Name is required"));
  return authed_post<UserProfile>(app, pool, "/api/users/me/update", request);
}

Result<UserProfile> upload_profile_photo(shell::AppHandle& app, db::DbPool& pool, std::string data_base64,
                                         std::string extension) {
  // The check borrows the text through a view, so it has to finish before the text is moved into
  // the request below.
  std::string normalised = MV_TRY(check_profile_photo(data_base64, extension));
  // The caller's own text travels; the decoded bytes served the checks only.
  return authed_post<UserProfile>(app, pool, "/api/users/me/photo",
                                  PhotoUploadRequest{std::move(data_base64), std::move(normalised)});
}

Result<UserProfile> remove_profile_photo(shell::AppHandle& app, db::DbPool& pool) {
  return authed_post<UserProfile>(app, pool, "/api/users/me/photo/remove", json::object());
}

Result<SearchFacilitatorsResult> search_facilitators(shell::AppHandle& app, db::DbPool& pool,
                                                     SearchFacilitatorsRequest request) {
  return authed_query<SearchFacilitatorsResult>(app, pool, "/api/users/search", request);
}

Result<std::vector<FollowerEntry>> get_followers(shell::AppHandle& app, db::DbPool& pool, std::string user_id) {
  MV_TRYV(require_user_id(user_id));
  return authed_query<std::vector<FollowerEntry>>(app, pool, "/api/users/followers", UserIdRequest{std::move(user_id)});
}

Result<std::vector<FollowerEntry>> get_following(shell::AppHandle& app, db::DbPool& pool, std::string user_id) {
  MV_TRYV(require_user_id(user_id));
  return authed_query<std::vector<FollowerEntry>>(app, pool, "/api/users/following", UserIdRequest{std::move(user_id)});
}

Result<void> follow_user(shell::AppHandle& app, db::DbPool& pool, std::string user_id) {
  MV_TRYV(require_user_id(user_id));
  return social_post(app, pool, "/api/users/follow", FollowRequest{std::move(user_id)});
}

Result<void> unfollow_user(shell::AppHandle& app, db::DbPool& pool, std::string user_id) {
  MV_TRYV(require_user_id(user_id));
  return social_post(app, pool, "/api/users/unfollow", FollowRequest{std::move(user_id)});
}

Result<void> block_user(shell::AppHandle& app, db::DbPool& pool, std::string user_id) {
  MV_TRYV(require_user_id(user_id));
  return social_post(app, pool, "/api/users/block", BlockRequest{std::move(user_id)});
}

Result<void> unblock_user(shell::AppHandle& app, db::DbPool& pool, std::string user_id) {
  MV_TRYV(require_user_id(user_id));
  return social_post(app, pool, "/api/users/unblock", BlockRequest{std::move(user_id)});
}

Result<void> report_user(shell::AppHandle& app, db::DbPool& pool, ReportUserRequest request) {
  // The ID is checked before the motive, so a request wrong in both gets the ID error.
  MV_TRYV(require_user_id(request.reported_user_id));
  // The match is exact and case-sensitive: "spam" passes, "Spam" is refused.
  if (request.motivo != "spam" && request.motivo != "inapropiado" && request.motivo != "suplantacion")
    return fail(AppError::validation(R"(Invalid motive. Must be one of: ["spam", "inapropiado", "suplantacion"])"));
  return social_post(app, pool, "/api/users/report", request);
}

Result<PrivacySettings> get_privacy_settings(shell::AppHandle& app, db::DbPool& pool) {
  return authed_query<PrivacySettings>(app, pool, "/api/users/me/privacy", json::object());
}

Result<PrivacySettings> update_privacy_settings(shell::AppHandle& app, db::DbPool& pool, PrivacySettings request) {
  return authed_post<PrivacySettings>(app, pool, "/api/users/me/privacy/update", request);
}

}  // namespace marvolt::profile
