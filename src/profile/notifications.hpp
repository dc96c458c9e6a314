// The notification centre: the server's notifications joined with the device's own
// bookkeeping reminders (rows of `notificacion` whose `referencia_tipo` begins with
// "cuentas_"), which are never synced. Both share one id space, so a change of state is tried
// on a local reminder first and sent to the server only when no local row matched.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "profile/records.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::profile {

// Newest first by `created_at` compared as bytes; ties keep their order, so with the server's
// entries placed first a server entry precedes a local one of the same time.
void sort_newest_first(std::vector<Notification>& list);

Result<std::vector<Notification>> list_notifications(shell::AppHandle& app, db::DbPool& pool,
                                                     ListNotificationsRequest request);
Result<UnreadCount> get_unread_count(shell::AppHandle& app, db::DbPool& pool);

Result<void> mark_notification_read(shell::AppHandle& app, db::DbPool& pool, std::string notification_id);
Result<void> mark_notification_unread(shell::AppHandle& app, db::DbPool& pool, std::string notification_id);
Result<void> archive_notification(shell::AppHandle& app, db::DbPool& pool, std::string notification_id);

Result<NotificationSettings> get_notification_settings(shell::AppHandle& app, db::DbPool& pool);
Result<NotificationSettings> update_notification_settings(shell::AppHandle& app, db::DbPool& pool,
                                                          UpdateNotificationSettingsRequest request);

}  // namespace marvolt::profile
