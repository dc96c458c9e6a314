// The records that the account, profile, network and notification screens exchange with the
// product server. They keep the server's snake_case names in both directions; replies are read
// strictly (see core/json_codec.hpp) and written back with every field, in declaration order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.hpp"

namespace marvolt::profile {

// ---- account ----

struct AccountInfo {
  // Both get_account_info and update_account answer with this record.
  std::string name;
  std::string surname;
  std::string email;
  std::string phone;
  std::string school;
  std::string school_name;
  std::string auth_role;
  std::optional<std::string> perfil_rol;
};

struct UpdateAccountRequest {
  // Unset and empty are different values in these fields: nullopt holds no text, "" is a text of
  // length zero.
  std::optional<std::string> name;
  std::optional<std::string> surname;
  std::optional<std::string> phone;
  std::optional<std::string> school;
  std::optional<std::string> perfil_rol;
};

// change_email tests the password before the address, so when both are bad the password is the one
// reported.
struct ChangeEmailRequest {
  std::string current_password;
  std::string new_email;
};

struct ChangePasswordRequest {
  std::string current_password;
  std::string new_password;
};

// ---- notifications ----

struct NotificationReference {
  std::string tipo;
  std::string id;
  std::optional<std::string> nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> foto_url;
  std::optional<std::string> perfil_rol;
  std::optional<std::string> escuela_nombre;
};

// A field added here needs a line in NotificationList::fill as well, or it keeps its default in
// every local reminder.
struct Notification {
  std::string id;
  std::string usuario_id;
  std::string tipo;
  std::string titulo;
  // For this text and the next two, NotificationList keeps a presence flag beside the length,
  // since a length of 0 alone could not tell an unset text from an empty one.
  std::optional<std::string> contenido;
  std::optional<std::string> referencia_tipo;
  std::optional<std::string> referencia_id;
  // Set by the server's entries only; a reminder names its target through referencia_tipo and
  // referencia_id alone.
  std::optional<NotificationReference> referencia;
  bool leido = false;
  bool archivado = false;
  // Ordered as bytes, not as a parsed date, both in sort_newest_first and when reminders are
  // merged in. Server and device must therefore write the same fixed-width form: "2024-05-10"
  // sorts after "2024-05-09", but "2024-05-9" would sort after both.
  std::string created_at;
};

struct ListNotificationsRequest {
  // list_notifications returns a validation error for a text outside its four kinds, before any
  // request. Reminders join the list only when this is unset or "grupos"; with "social" the
  // server's entries come back alone.
  std::optional<std::string> tipo;
  // Unset counts as false when the local reminders are read.
  std::optional<bool> archivado;
};

// The server's reply is read into 64-bit fields first and then held to this range, so a count of
// 3,000,000,000 arrives here as 2,147,483,647.
struct UnreadCount {
  // Unread reminders are added to this field and to grupos, not to the other three. With 5 and 2
  // from the server and 3 reminders, count becomes 8 and grupos 5; after a plain Network failure
  // the server's part is 0, which gives 3 and 3.
  int32_t count = 0;
  int32_t social = 0;
  int32_t colaboracion = 0;
  int32_t grupos = 0;
  int32_t sistema = 0;
};

// change_state fills this by position, so a field placed before notification_id would receive the
// id instead.
struct NotificationIdRequest {
  std::string notification_id;
};

struct NotificationSettings {
  bool compartido_push = false;
  bool compartido_email = false;
  bool colaboracion_push = false;
  bool seguidores_push = false;
  bool grupos_push = false;
  bool grupos_email = false;
};

// Being optional, a switch can be left unset, which differs from setting it to false.
struct UpdateNotificationSettingsRequest {
  std::optional<bool> compartido_push;
  std::optional<bool> compartido_email;
  std::optional<bool> colaboracion_push;
  std::optional<bool> seguidores_push;
  std::optional<bool> grupos_push;
  std::optional<bool> grupos_email;
};

// ---- profiles and the network ----

struct UserProfile {
  std::string id;
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> perfil_rol;
  std::optional<std::string> escuela_nombre;
  std::optional<std::string> foto;
  std::optional<std::string> descripcion;
  std::optional<std::string> ubicacion;
  int32_t seguidores_count = 0;
  int32_t seguidos_count = 0;
  // Three states: unset, false and true. Test has_value() before reading it as a plain bool;
  // FollowerEntry and FacilitatorSummary have only the last two.
  std::optional<bool> is_following;
  std::optional<bool> is_blocked;
  bool mostrar_seguidores = false;
  bool mostrar_actividad = false;
  // A std::map holds each key once and iterates in byte order, so the order in which the server
  // listed them is not kept.
  std::map<std::string, int32_t> vivencia_signature;
};

struct UpdateProfileRequest {
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> descripcion;
  std::optional<std::string> ubicacion;
};

// This record, FollowRequest and BlockRequest have the same shape but a different key for the id,
// so one cannot replace another.
struct UserIdRequest {
  std::string user_id;
};

struct PhotoUploadRequest {
  // A JSON string holds Unicode text, so the raw bytes of a picture need a text form before they
  // go in here.
  std::string data;
  std::string extension;
};

struct FollowerEntry {
  std::string id;
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> perfil_rol;
  std::optional<std::string> escuela_nombre;
  std::optional<std::string> foto;
  bool is_following = false;
};

struct FacilitatorSummary {
  std::string id;
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> perfil_rol;
  std::optional<std::string> escuela_nombre;
  std::optional<std::string> foto;
  std::optional<std::string> descripcion;
  std::optional<std::string> ubicacion;
  bool is_following = false;
  int32_t seguidores_count = 0;
  std::vector<std::string> top_vivencias;
};

struct SearchFacilitatorsRequest {
  std::optional<std::string> query;
  std::optional<std::string> perfil_rol;
  std::optional<std::string> escuela;
  std::optional<std::string> ubicacion;
  // An unset offset or limit is not the same as 0.
  std::optional<int32_t> offset;
  std::optional<int32_t> limit;
};

struct SearchFacilitatorsResult {
  std::vector<FacilitatorSummary> items;
  // A number of its own, not computed from items.size().
  int32_t total = 0;
  bool has_more = false;
};

struct FollowRequest {
  std::string followed_user_id;
};

struct BlockRequest {
  std::string blocked_user_id;
};

struct ReportUserRequest {
  std::string reported_user_id;
  std::string motivo;
};

struct PrivacySettings {
  bool perfil_visible = false;
  bool busqueda_por_nombre = false;
  bool filtro_solo_seguidos = false;
  bool mostrar_actividad = false;
  bool mostrar_seguidores = false;
};

// ---- content visibility ----

struct VisibilityItem {
  std::string id;
  std::string tipo;
  std::string nombre;
  bool es_publica = false;
};

struct SetVisibilityRequest {
  std::string id;
  std::string tipo;
  bool es_publica = false;
  // Unset leaves this choice unstated, while es_publica beside it always has a value.
  std::optional<bool> notas_publicas;
};

}  // namespace marvolt::profile

// The field names listed are also the JSON keys, so renaming a member changes what is sent and
// read. A new member has to be added to its list at the place it has in the struct. The lists
// stand outside the namespace, hence the full type names.
MV_RECORD(marvolt::profile::AccountInfo, name, surname, email, phone, school, school_name, auth_role, perfil_rol);
MV_RECORD(marvolt::profile::UpdateAccountRequest, name, surname, phone, school, perfil_rol);
MV_RECORD(marvolt::profile::ChangeEmailRequest, current_password, new_email);
MV_RECORD(marvolt::profile::ChangePasswordRequest, current_password, new_password);
MV_RECORD(marvolt::profile::NotificationReference, tipo, id, nombre, apellidos, foto_url, perfil_rol, escuela_nombre);
MV_RECORD(marvolt::profile::Notification, id, usuario_id, tipo, titulo, contenido, referencia_tipo, referencia_id,
          referencia, leido, archivado, created_at);
MV_RECORD(marvolt::profile::ListNotificationsRequest, tipo, archivado);
MV_RECORD(marvolt::profile::NotificationIdRequest, notification_id);
MV_RECORD(marvolt::profile::NotificationSettings, compartido_push, compartido_email, colaboracion_push,
          seguidores_push, grupos_push, grupos_email);
// Same six keys in the same order as NotificationSettings; a new switch goes into both structs and
// both lists.
MV_RECORD(marvolt::profile::UpdateNotificationSettingsRequest, compartido_push, compartido_email, colaboracion_push,
          seguidores_push, grupos_push, grupos_email);
MV_RECORD(marvolt::profile::UserProfile, id, nombre, apellidos, perfil_rol, escuela_nombre, foto, descripcion,
          ubicacion, seguidores_count, seguidos_count, is_following, is_blocked, mostrar_seguidores,
          mostrar_actividad, vivencia_signature);
MV_RECORD(marvolt::profile::UpdateProfileRequest, nombre, apellidos, descripcion, ubicacion);
MV_RECORD(marvolt::profile::UserIdRequest, user_id);
MV_RECORD(marvolt::profile::PhotoUploadRequest, data, extension);
MV_RECORD(marvolt::profile::FollowerEntry, id, nombre, apellidos, perfil_rol, escuela_nombre, foto, is_following);
MV_RECORD(marvolt::profile::SearchFacilitatorsRequest, query, perfil_rol, escuela, ubicacion, offset, limit);
MV_RECORD(marvolt::profile::SearchFacilitatorsResult, items, total, has_more);
MV_RECORD(marvolt::profile::FollowRequest, followed_user_id);
MV_RECORD(marvolt::profile::BlockRequest, blocked_user_id);
MV_RECORD(marvolt::profile::ReportUserRequest, reported_user_id, motivo);
MV_RECORD(marvolt::profile::PrivacySettings, perfil_visible, busqueda_por_nombre, filtro_solo_seguidos,
          mostrar_actividad, mostrar_seguidores);
MV_RECORD(marvolt::profile::VisibilityItem, id, tipo, nombre, es_publica);
MV_RECORD(marvolt::profile::SetVisibilityRequest, id, tipo, es_publica, notas_publicas);

// The unread counts: only `count` is required in a reply, the four kinds default to 0.
MV_RECORD(marvolt::profile::UnreadCount, count, (social, kDefault), (colaboracion, kDefault),
          (grupos, kDefault), (sistema, kDefault));

// `top_vivencias` may be left out (an empty list) but not given as null.
MV_RECORD(marvolt::profile::FacilitatorSummary, id, nombre, apellidos, perfil_rol, escuela_nombre, foto,
          descripcion, ubicacion, is_following, seguidores_count, (top_vivencias, kDefault));
