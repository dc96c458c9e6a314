/*
 * Puts the account, notification and user commands into the command table, most of them bound
 * straight to the functions in profile::. Wrappers stand in between where a command needs
 * something first: its own log span with chosen fields, or a check that the given id is the
 * signed-in user's. The visibility commands run their queries through read_for_user and
 * write_for_user, which hand the lambda a connection and the user's id.
 */
#include "commands/profile.hpp"

#include "commands/grupos_write.hpp"
#include "dispatch/command_table.hpp"
#include "log/log.hpp"
#include "profile/account.hpp"
#include "profile/notifications.hpp"
#include "profile/users.hpp"
#include "profile/visibility.hpp"

namespace marvolt::commands {

namespace {

// Used both for the spans opened by hand and for the table families below, so a wrapped command
// logs under the same name as its family.
constexpr const char* kConfig = "marvolt_lib::commands::config";
constexpr const char* kUsuarios = "marvolt_lib::commands::usuarios";

// The e-mail and password changes carry a password and an address: their spans record nothing.
Result<void> change_email(shell::AppHandle& app, db::DbPool& pool, profile::ChangeEmailRequest request) {
  // The guard must be a named local: it then lives until the return and spans the whole call,
  // while an unnamed temporary would end on this very line.
  const log::SpanGuard span(log::Level::Info, kConfig, "change_email");
  return profile::change_email(app, pool, std::move(request));
}

Result<void> change_password(shell::AppHandle& app, db::DbPool& pool, profile::ChangePasswordRequest request) {
  const log::SpanGuard span(log::Level::Info, kConfig, "change_password");
  return profile::change_password(app, pool, std::move(request));
}

// A photo is megabytes of base64 and the user's own picture: the span keeps its length only.
Result<profile::UserProfile> upload_profile_photo(shell::AppHandle& app, db::DbPool& pool, std::string data_base64,
                                                  std::string extension) {
  // The length is taken here, before data_base64 is moved away below. It counts base64 characters,
  // four for every three bytes, so a picture of 3,000,000 bytes is logged as 4,000,000. The
  // extension is recorded too.
  const log::SpanGuard span(log::Level::Info, kUsuarios, "upload_profile_photo",
                            {log::kv("data_base64_len", data_base64.size()), log::kv("extension", extension)});
  return profile::upload_profile_photo(app, pool, std::move(data_base64), std::move(extension));
}

}  // namespace

Result<std::vector<profile::VisibilityItem>> get_visibility_items(db::DbPool& pool) {
  return read_for_user(pool, [](db::Connection& c, const std::string& me) {
    return profile::list_own_visibility_items(c, me);
  });
}

Result<void> set_content_visibility(db::DbPool& pool, profile::SetVisibilityRequest request) {
  // The lambda borrows request, which lives until this function returns; the change has to run
  // within this call and cannot be put off.
  return write_for_user(
      pool, [&](db::Connection& c, const std::string& me) { return profile::apply_visibility(c, me, request); });
}

// The flag is the signed-in user's alone; an empty id is refused as before.
Result<bool> get_publicacion_avisada(db::DbPool& pool, std::string usuario_id) {
  // An empty id skips this check and goes on to profile::get_publicacion_avisada, whose answer is
  // returned as it is. For any other id only the outcome of the check counts, and the user it
  // yields is dropped.
  if (!usuario_id.empty()) MV_TRY(require_acting_user(usuario_id));
  return profile::get_publicacion_avisada(pool, std::move(usuario_id));
}

Result<void> mark_publicacion_avisada(db::DbPool& pool, std::string usuario_id) {
  // The check comes before the flag is touched, so a refused id leaves it as it was.
  if (!usuario_id.empty()) MV_TRY(require_acting_user(usuario_id));
  return profile::mark_publicacion_avisada(pool, std::move(usuario_id));
}

void register_profile(dispatch::CommandTable& t) {
  using dispatch::SpanLevel;
  // SpanLevel::None goes with the commands whose wrapper opens a span itself. The unqualified
  // change_email and change_password are the wrappers above; binding the profile:: functions here
  // instead would lose those spans.
  t.family(kConfig)
      .async("get_account_info", profile::get_account_info)
      .async("update_account", profile::update_account, {"request"})
      .async("change_email", change_email, {"request"}, SpanLevel::None)
      .async("change_password", change_password, {"request"}, SpanLevel::None)
      .async("delete_account", profile::delete_account, {"confirmation"});
  t.family("marvolt_lib::commands::notificaciones")
      .async("list_notifications", profile::list_notifications, {"request"})
      .async("get_unread_count", profile::get_unread_count)
      .async("mark_notification_read", profile::mark_notification_read, {"notificationId"})
      .async("mark_notification_unread", profile::mark_notification_unread, {"notificationId"})
      .async("archive_notification", profile::archive_notification, {"notificationId"})
      .async("get_notification_settings", profile::get_notification_settings)
      .async("update_notification_settings", profile::update_notification_settings, {"request"});
  // The listed names stand for the parameters after app and pool, in order: "dataBase64" fills
  // data_base64 and "extension" the string after it.
  t.family(kUsuarios)
      .async("get_my_profile", profile::get_my_profile)
      .async("get_user_profile", profile::get_user_profile, {"userId"})
      .async("update_profile", profile::update_profile, {"request"})
      .async("upload_profile_photo", upload_profile_photo, {"dataBase64", "extension"}, SpanLevel::None)
      .async("remove_profile_photo", profile::remove_profile_photo)
      .async("search_facilitators", profile::search_facilitators, {"request"})
      .async("get_followers", profile::get_followers, {"userId"})
      .async("get_following", profile::get_following, {"userId"})
      .async("follow_user", profile::follow_user, {"userId"})
      .async("unfollow_user", profile::unfollow_user, {"userId"})
      .async("block_user", profile::block_user, {"userId"})
      .async("unblock_user", profile::unblock_user, {"userId"})
      .async("report_user", profile::report_user, {"request"})
      .async("get_privacy_settings", profile::get_privacy_settings)
      .async("update_privacy_settings", profile::update_privacy_settings, {"request"})
      .async("get_visibility_items", get_visibility_items)
      .async("set_content_visibility", set_content_visibility, {"request"})
      .async("get_publicacion_avisada", get_publicacion_avisada, {"usuarioId"})
      .async("mark_publicacion_avisada", mark_publicacion_avisada, {"usuarioId"});
}

}  // namespace marvolt::commands
