// Class sessions: the `sesion` row as the whole back end reads it, its JSON forms, and the
// writes that create, change, copy and delete a session with the rows that hang from it.
//
// Every writer here runs on the caller's connection and opens no transaction of its own; the
// commands wrap each call in one, so that a failure part-way leaves neither rows nor outbox
// records behind.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// One session. The declared order is the key order of its JSON answer.
struct Sesion {
  std::string id;
  std::string titulo;
  std::optional<std::string> descripcion;
  std::optional<Blob> imagen;
  std::optional<std::string> imagen_url;
  std::optional<std::string> fecha;
  std::optional<int32_t> linea_vivencial_principal_id;
  std::optional<int32_t> nivel_id;
  std::optional<std::string> notas_generales;
  bool es_publica = false;
  bool notas_publicas = false;
  bool es_colaborativa = false;
  std::optional<std::string> cadena_autoria;
  std::optional<int32_t> duracion_estimada_segundos;
  std::string created_at;
  std::string updated_at;

  bool operator==(const Sesion&) const = default;
};

// Reads the first 16 columns of a row laid out as SESION_COLUMNS; a value of the wrong
// storage class fails the whole query.
Sesion sesion_from_row(const Row& r);

// The live session; NotFound "Session not found: {}" otherwise.
Result<Sesion> load_sesion(Connection& c, std::string_view id);

// The outbox payload of a session: the record with its keys in byte order, without the cover's
// bytes (`imagen`). The server keeps the cover under `imagen_url` already, and its bytes, some
// 3.6 bytes of JSON each, would make a session with a cover of the largest size a row that other
// devices cannot pull back. A pulled row without the key leaves the bytes a device holds alone.
json sesion_to_json(const Sesion& s);
// Its text, sesion_to_json(s).dump(), written straight from the record.
std::string sesion_payload_text(const Sesion& s);

// Records the session as given in the outbox with the operation.
Result<void> enqueue_sesion_record(Connection& c, const Sesion& s, SyncOperation op);

// Marks the session as changed (its `updated_at` only; no outbox record).
Result<void> touch_sesion(Connection& c, std::string_view id);

// Stores the cover the server accepted on the live session: its bytes and the server's
// address. Not recorded in the outbox, since the server already holds it; a session that is
// missing or deleted stays as it is.
Result<void> update_sesion_imagen(Connection& c, std::string_view id, const Blob& imagen, std::string_view imagen_url);
// Removes the live session's cover, likewise.
Result<void> clear_sesion_imagen(Connection& c, std::string_view id);

// The condition, on a session aliased `s`, under which the user bound as ?{placeholder} may
// read it: the user is one of its people, or none is recorded. Another user's session, public
// or not, is theirs alone.
std::string sesion_readable_condition(int placeholder);

// Whether the live session is another user's: people are recorded for it and the user is not
// among them. A missing session is nobody's.
Result<bool> sesion_is_other_users(Connection& c, std::string_view sesion_id, std::string_view usuario_id);

// NotFound "Session not found: {}" for a live session that is another user's: to the user it
// is as good as missing. A missing session passes, for the caller to answer as it does.
Result<void> refuse_other_users_sesion(Connection& c, std::string_view sesion_id, std::string_view usuario_id);

// Whether the user owns the live session: NotFound "Session not found: {}" when there is no
// live session, Unauthorized "Session not owned by the signed-in user: {}" when the user is
// not its owner.
Result<void> require_sesion_owner(Connection& c, std::string_view sesion_id, std::string_view usuario_id);

struct CreateSesionInput {
  std::string titulo;
  std::optional<std::string> descripcion;
  std::optional<std::string> fecha;
  std::optional<int32_t> linea_vivencial_principal_id;
  std::optional<int32_t> nivel_id;
};

// Inserts a new session with the user as its owner and records both rows in the outbox.
Result<Sesion> insert_sesion_with_owner(Connection& c, const CreateSesionInput& input, std::string_view usuario_id);

// Fields to change; an absent field stays as it is.
struct UpdateSesionInput {
  std::optional<std::string> titulo;
  std::optional<std::string> descripcion;
  std::optional<std::string> fecha;
  std::optional<int32_t> linea_vivencial_principal_id;
  std::optional<int32_t> nivel_id;
  std::optional<std::string> notas_generales;
  std::optional<bool> es_publica;
  std::optional<bool> notas_publicas;
};

// Writes the given fields and `updated_at`, then records the session.
Result<Sesion> update_sesion_fields(Connection& c, std::string_view id, const UpdateSesionInput& input);

// Soft-deletes the session and its children (delete_sesion_children), and records every change.
Result<void> soft_delete_sesion_cascade(Connection& c, std::string_view id);

// What goes with a deleted session: its live items, favourite marks, collection places and
// classes are soft-deleted at the session's deletion time (or at their own last change, when
// that is later), its author, tag and group links deleted, and each change recorded with that
// time (a row that stays as the row as it stands, deleted). The session row itself is the
// caller's: its own delete, or a deletion pulled from the server.
Result<void> delete_sesion_children(Connection& c, std::string_view id, std::string_view deleted_at);

// A private copy of the live session owned by the user, with its live items, the user's tags
// of the same texts and its groups; answers the copy.
Result<Sesion> duplicate_sesion_rows(Connection& c, std::string_view source_id, std::string_view usuario_id);

// The user's owner row of a session created now (not recorded: see enqueue_sesion_owner).
Result<void> insert_sesion_owner(Connection& c, std::string_view sesion_id, std::string_view usuario_id,
                                 std::string_view now);

// The owner row's outbox record of a session created now.
Result<void> enqueue_sesion_owner(Connection& c, std::string_view sesion_id, std::string_view usuario_id,
                                  std::string_view now);

// When the live session was last changed; none when there is no live session.
Result<std::optional<std::string>> live_sesion_changed_at(Connection& c, std::string_view id);

// Whether the session has an author row of the user, whatever its role.
Result<bool> has_sesion_author(Connection& c, std::string_view sesion_id, std::string_view usuario_id);

// Records the user's author row of the live session again: the row as it stands, or, when the
// user has none, a new owner row from the session's creation time; its creation is queued at the
// session's last change, or a millisecond above `undone_at` (the time of the deletion it undoes,
// when given) where that is later, so that it is newer than that deletion. False, and nothing
// written, when the session is not live here.
Result<bool> record_sesion_author_again(Connection& c, std::string_view sesion_id, std::string_view usuario_id,
                                        std::string_view undone_at = {});

// A favourite mark as the outbox records it.
struct SesionFavoritaRow {
  std::string id;
  std::string usuario_id;
  std::string sesion_id;
  std::string created_at;
  std::string updated_at;
};

// Turns the user's favourite mark on the session on or off; answers whether it is now on.
Result<bool> toggle_sesion_favorita_row(Connection& c, std::string_view usuario_id, std::string_view sesion_id);
Result<bool> is_sesion_favorita_row(Connection& c, std::string_view usuario_id, std::string_view sesion_id);

// Live sessions with at least one live item of the song, or of the dance.
Result<int32_t> count_sesiones_with_cancion(Connection& c, std::string_view cancion_id);
Result<int32_t> count_sesiones_with_danza(Connection& c, std::string_view danza_id);
// The same count for every dance used at least once.
Result<std::map<std::string, int32_t>> danza_usage_counts(Connection& c);

}  // namespace marvolt::db

// Files written before `notas_publicas` existed read it as false.
MV_RECORD(marvolt::db::Sesion, id, titulo, descripcion, imagen, imagen_url, fecha, linea_vivencial_principal_id, nivel_id,
          notas_generales, es_publica, (notas_publicas, kDefault), es_colaborativa, cadena_autoria,
          duracion_estimada_segundos, created_at, updated_at);

// The columns of every statement that reads whole sessions (alias `s`). Their order differs
// from the record's: `es_colaborativa` follows `es_publica` and `notas_publicas` comes last.
MV_ROW(marvolt::db::Sesion, id, titulo, descripcion, imagen, imagen_url, fecha, linea_vivencial_principal_id, nivel_id,
       notas_generales, es_publica, es_colaborativa, cadena_autoria, duracion_estimada_segundos, created_at,
       updated_at, notas_publicas);

namespace marvolt::db {
inline constexpr std::string_view SESION_COLUMNS = column_list<Sesion, "s">();
}  // namespace marvolt::db

MV_RECORD(marvolt::db::CreateSesionInput, titulo, descripcion, fecha, linea_vivencial_principal_id, nivel_id);
MV_RECORD(marvolt::db::UpdateSesionInput, titulo, descripcion, fecha, linea_vivencial_principal_id, nivel_id,
          notas_generales, es_publica, notas_publicas);
MV_RECORD(marvolt::db::SesionFavoritaRow, id, usuario_id, sesion_id, created_at, updated_at);
