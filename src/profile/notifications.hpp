// The notification centre: the server's notifications joined with the device's own
// bookkeeping reminders (rows of `notificacion` whose `referencia_tipo` begins with
// "cuentas_"), which are never synced. Both share one id space, so a change of state is tried
// on a local reminder first and sent to the server only when no local row matched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "profile/records.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::db {
struct NotificacionLocal;
}  // namespace marvolt::db

namespace marvolt::profile {

// The notification centre's list: the server's entries with the device's reminders placed among
// them. The reminders run to tens of thousands, so they are kept as they were read, their texts
// one after another in one buffer (a few allocations for the whole list instead of two or three
// for each); a reminder becomes a Notification only where one is asked for, and the answer's
// text is written from a single record filled for each reminder in turn.
class NotificationList {
 public:
  NotificationList() = default;
  // The server's entries alone.
  explicit NotificationList(std::vector<Notification> server) : server_(std::move(server)) {}

  size_t size() const { return server_.size() + reminders_.size(); }
  bool empty() const { return size() == 0; }

  // Every entry in order, handed to `each` as a record that stands until the next one.
  template <class F>
  void for_each(F&& each) const {
    Notification reminder;  // its texts keep their room from one reminder to the next
    size_t next = 0;
    for (size_t i = 0; i < reminders_.size(); ++i) {
      for (; next < reminders_[i].server_before; ++next) each(std::as_const(server_[next]));
      fill(i, reminder);
      each(std::as_const(reminder));
    }
    for (; next < server_.size(); ++next) each(std::as_const(server_[next]));
  }

 private:
  friend Result<NotificationList> list_notifications(shell::AppHandle& app, db::DbPool& pool,
                                                     ListNotificationsRequest request);

  // Where a reminder's texts lie in the buffer, and what it holds beside them.
  struct Reminder {
    // id, usuario_id, tipo, titulo, contenido, referencia_tipo, referencia_id and created_at
    static constexpr size_t kTexts = 8;
    size_t start = 0;
    std::array<uint32_t, kTexts> lengths{};
    size_t server_before = 0;  // the server's entries that come before it
    uint8_t flags = 0;         // kLeido, kArchivado and which optional texts it has
  };
  static constexpr uint8_t kLeido = 1, kArchivado = 2, kContenido = 4, kReferenciaTipo = 8, kReferenciaId = 16;

  // A reminder read, placed behind the first `server_before` of the server's entries.
  void add_reminder(const db::NotificacionLocal& row, size_t server_before);
  // The reminder in the server's form, written over the record's fields.
  void fill(size_t i, Notification& out) const;

  std::vector<Notification> server_;
  std::string texts_;
  std::vector<Reminder> reminders_;
};

// Newest first by `created_at` compared as bytes; ties keep their order, so with the server's
// entries placed first a server entry precedes a local one of the same time.
void sort_newest_first(std::vector<Notification>& list);

Result<NotificationList> list_notifications(shell::AppHandle& app, db::DbPool& pool, ListNotificationsRequest request);
Result<UnreadCount> get_unread_count(shell::AppHandle& app, db::DbPool& pool);

Result<void> mark_notification_read(shell::AppHandle& app, db::DbPool& pool, std::string notification_id);
Result<void> mark_notification_unread(shell::AppHandle& app, db::DbPool& pool, std::string notification_id);
Result<void> archive_notification(shell::AppHandle& app, db::DbPool& pool, std::string notification_id);

Result<NotificationSettings> get_notification_settings(shell::AppHandle& app, db::DbPool& pool);
Result<NotificationSettings> update_notification_settings(shell::AppHandle& app, db::DbPool& pool,
                                                          UpdateNotificationSettingsRequest request);

}  // namespace marvolt::profile

// Written as the list of its entries' records.
template <>
struct marvolt::codec::Codec<marvolt::profile::NotificationList> {
  static json write(const marvolt::profile::NotificationList& list) {
    json out = json::array();
    list.for_each([&](const marvolt::profile::Notification& n) { out.push_back(codec::write(n)); });
    return out;
  }
  static void write_text(TextWriter& w, const marvolt::profile::NotificationList& list) {
    write_list_text(w, [&](const auto& element) { list.for_each(element); });
  }
};
