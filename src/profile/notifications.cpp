#include "profile/notifications.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "db/queries/notificaciones_locales.hpp"
#include "core/text.hpp"
#include "log/log.hpp"
#include "session/authed_requests.hpp"

namespace marvolt::profile {

namespace {

// The server's counts as it sends them, read wide so that a count beyond 32 bits is not taken
// for an unreadable reply.
struct ServerUnreadCount {
  int64_t count = 0;
  int64_t social = 0;
  int64_t colaboracion = 0;
  int64_t grupos = 0;
  int64_t sistema = 0;
};

}  // namespace
}  // namespace marvolt::profile

MV_RECORD(marvolt::profile::ServerUnreadCount, count, (social, kDefault), (colaboracion, kDefault),
          (grupos, kDefault), (sistema, kDefault));

namespace marvolt::profile {

namespace {

constexpr std::string_view kNotificacionesTarget = "marvolt_lib::commands::notificaciones";

constexpr std::array<std::string_view, 4> kKinds = {"social", "colaboracion", "grupos", "sistema"};

// Only a plain `Network` failure (a bad status, an unreadable reply) lets the local part
// answer alone; offline, a time-out or a lost session are reported.
template <class T>
Result<T> or_empty_on_network(Result<T> r) {
  if (!r && r.error().kind() == AppError::Kind::Network) return T{};
  return r;
}

// A server count plus the local reminders; the sum stays a 32-bit count, held at its largest.
int32_t plus_local(int64_t server, int32_t local) {
  return static_cast<int32_t>(std::min<int64_t>(server + local, std::numeric_limits<int32_t>::max()));
}

// The server's counts in the answer's form, each held at the largest 32-bit count. A negative
// count is no count at all: the reply is refused as unreadable, so only the reminders count.
Result<UnreadCount> counts_of_server(const ServerUnreadCount& s) {
  for (const int64_t n : {s.count, s.social, s.colaboracion, s.grupos, s.sistema})
    if (n < 0) return fail(AppError::network(fmt::format("Failed to parse response: negative unread count {}", n)));
  return UnreadCount{plus_local(s.count, 0), plus_local(s.social, 0), plus_local(s.colaboracion, 0),
                     plus_local(s.grupos, 0), plus_local(s.sistema, 0)};
}

// The local change first; the server only when no reminder row carries the id.
template <class F>
Result<void> change_state(shell::AppHandle& app, db::DbPool& pool, const std::string& id, std::string_view path,
                          F&& local) {
  int64_t changed = 0;
  {
    auto conn = MV_TRY(pool.get());
    changed = MV_TRY(local(*conn));
  }
  if (changed > 0) return {};
  MV_TRY(session::authed_post<json>(app, pool, path, NotificationIdRequest{id}));
  return {};
}

Result<void> set_read(shell::AppHandle& app, db::DbPool& pool, const std::string& id, bool leido,
                      std::string_view path) {
  return change_state(app, pool, id, path,
                      [&](db::Connection& c) { return db::set_local_notificacion_leido(c, id, leido); });
}

}  // namespace

void sort_newest_first(std::vector<Notification>& list) {
  // The positions are sorted and each record moved once: records are large and lists long.
  std::vector<size_t> order(list.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return list[a].created_at > list[b].created_at; });
  std::vector<Notification> sorted;
  sorted.reserve(list.size());
  for (const size_t i : order) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

namespace {

void assign_optional_text(std::optional<std::string>& out, bool present, std::string_view text) {
  if (!present) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  assign_text(*out, text);
}

}  // namespace

void NotificationList::add_reminder(const db::NotificacionLocal& row, size_t server_before) {
  Reminder r;
  r.start = texts_.size();
  r.server_before = server_before;
  r.flags = static_cast<uint8_t>((row.leido ? kLeido : 0) | (row.archivado ? kArchivado : 0) |
                                 (row.contenido ? kContenido : 0) | (row.referencia_tipo ? kReferenciaTipo : 0) |
                                 (row.referencia_id ? kReferenciaId : 0));
  const auto or_empty = [](const std::optional<std::string>& t) { return t ? std::string_view(*t) : std::string_view(); };
  const std::array<std::string_view, Reminder::kTexts> texts = {
      row.id,       row.usuario_id, row.tipo, row.titulo, or_empty(row.contenido), or_empty(row.referencia_tipo),
      or_empty(row.referencia_id), row.created_at};
  size_t total = 0;
  for (size_t k = 0; k < texts.size(); ++k) {
    r.lengths[k] = static_cast<uint32_t>(texts[k].size());  // the engine keeps a text below 2 GiB
    total += texts[k].size();
  }
  // One write for all of them; the size handed to the operation is not used (see assign_text).
  texts_.resize_and_overwrite(r.start + total, [&](char* p, size_t) {
    p += r.start;
    for (std::string_view t : texts) {
      if (!t.empty()) std::memcpy(p, t.data(), t.size());
      p += t.size();
    }
    return r.start + total;
  });
  reminders_.push_back(r);
}

void NotificationList::fill(size_t i, Notification& out) const {
  const Reminder& r = reminders_[i];
  std::array<std::string_view, Reminder::kTexts> texts;
  const char* at = texts_.data() + r.start;
  for (size_t k = 0; k < texts.size(); ++k) {
    texts[k] = std::string_view(at, r.lengths[k]);
    at += r.lengths[k];
  }
  assign_text(out.id, texts[0]);
  assign_text(out.usuario_id, texts[1]);
  assign_text(out.tipo, texts[2]);
  assign_text(out.titulo, texts[3]);
  assign_optional_text(out.contenido, (r.flags & kContenido) != 0, texts[4]);
  assign_optional_text(out.referencia_tipo, (r.flags & kReferenciaTipo) != 0, texts[5]);
  assign_optional_text(out.referencia_id, (r.flags & kReferenciaId) != 0, texts[6]);
  out.referencia.reset();  // local rows carry no reference object
  out.leido = (r.flags & kLeido) != 0;
  out.archivado = (r.flags & kArchivado) != 0;
  assign_text(out.created_at, texts[7]);
}

Result<NotificationList> list_notifications(shell::AppHandle& app, db::DbPool& pool, ListNotificationsRequest request) {
  if (request.tipo && std::find(kKinds.begin(), kKinds.end(), *request.tipo) == kKinds.end())
    return fail(AppError::validation(fmt::format("Invalid notification type: {}", *request.tipo)));
  NotificationList out(MV_TRY(or_empty_on_network(
      session::authed_query<std::vector<Notification>>(app, pool, "/api/notifications/list", request))));
  if (request.tipo && *request.tipo != "grupos") return out;
  std::vector<Notification>& server = out.server_;
  if (server.size() >= 2) sort_newest_first(server);
  // The reminders come newest first by the same comparison of their dates: each is placed
  // behind the server's entries that are not older, as it is read, so that both lists end
  // merged as one stable sort of them would order them (the server's first where dates are
  // equal).
  size_t next = 0;
  {
    auto conn = MV_TRY(pool.get());
    MV_TRYV(db::for_each_local_notificacion(*conn, request.archivado.value_or(false), [&](db::NotificacionLocal&& row) {
      while (next < server.size() && !(row.created_at > server[next].created_at)) ++next;
      out.add_reminder(row, next);
    }));
  }
  return out;
}

Result<UnreadCount> get_unread_count(shell::AppHandle& app, db::DbPool& pool) {
  auto reply = session::authed_query<ServerUnreadCount>(app, pool, "/api/notifications/unread-count", json::object());
  Result<UnreadCount> server = reply ? counts_of_server(*reply) : Result<UnreadCount>(fail(reply.error()));
  if (!server && server.error().kind() == AppError::Kind::Network)
    MV_WARN(kNotificacionesTarget, "server unread count not used; counting the local reminders only",
            log::text("e", server.error().display()));
  UnreadCount counts = MV_TRY(or_empty_on_network(std::move(server)));
  auto conn = MV_TRY(pool.get());
  const int32_t local = MV_TRY(db::count_unread_local_notificaciones(*conn));
  counts.count = plus_local(counts.count, local);
  counts.grupos = plus_local(counts.grupos, local);
  return counts;
}

Result<void> mark_notification_read(shell::AppHandle& app, db::DbPool& pool, std::string notification_id) {
  return set_read(app, pool, notification_id, true, "/api/notifications/mark-read");
}

Result<void> mark_notification_unread(shell::AppHandle& app, db::DbPool& pool, std::string notification_id) {
  return set_read(app, pool, notification_id, false, "/api/notifications/mark-unread");
}

Result<void> archive_notification(shell::AppHandle& app, db::DbPool& pool, std::string notification_id) {
  return change_state(app, pool, notification_id, "/api/notifications/archive",
                      [&](db::Connection& c) { return db::archive_local_notificacion(c, notification_id); });
}

Result<NotificationSettings> get_notification_settings(shell::AppHandle& app, db::DbPool& pool) {
  return session::authed_query<NotificationSettings>(app, pool, "/api/notifications/settings",
                                                           json::object());
}

Result<NotificationSettings> update_notification_settings(shell::AppHandle& app, db::DbPool& pool,
                                                          UpdateNotificationSettingsRequest request) {
  return session::authed_post<NotificationSettings>(app, pool, "/api/notifications/settings/update",
                                                           request);
}

}  // namespace marvolt::profile
