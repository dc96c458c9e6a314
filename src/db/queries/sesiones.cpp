/*
 * Keeps sessions and their dependent rows in the database and queues the matching changes in the
 * outbox. Creating, editing and copying write the rows first, read the session back and queue what
 * the table then holds. Deleting works the other way round: the live rows are collected, then
 * marked or removed, and the collected copies are queued with the times the tables received. Reads
 * of a live session filter on `eliminado = 0`, so a soft-deleted session counts as missing. Access
 * checks rest on the `sesion_autor` rows, which tell owners, other people and sessions with nobody
 * recorded apart.
 */
#include "db/queries/sesiones.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json_sorted_text.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/asistencia.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/derived_ids.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/soft_delete_mark.hpp"
#include "db/queries/tags.hpp"

namespace marvolt::db {
namespace {

// A live favourite mark on a session and whose it is.
struct SesionFavoritaOwner {
  std::string id;
  std::string usuario_id;
};

// A session's place in a collection.
struct SesionPlaceInColeccion {
  std::string coleccion_id;
  int32_t posicion = 0;
  // Read so that the place's deletion can be dated no earlier than its own last change.
  std::string updated_at;
};

// How many live sessions use a dance.
struct DanzaSesionUsage {
  std::string danza_id;
  int32_t sesiones = 0;
};

// An author row of a session, as the table holds it and the outbox records it (its members in
// the byte order of their names, the order of the outbox's keys).
struct SesionAutorRow {
  std::string fecha_incorporacion;
  std::string rol;
  std::string sesion_id;
  std::string usuario_id;
};

// A session's creation and last change.
struct SesionTimes {
  std::string created_at;
  std::string updated_at;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::SesionFavoritaOwner, id, usuario_id);
MV_ROW(marvolt::db::DanzaSesionUsage, danza_id, sesiones);
MV_ROW(marvolt::db::SesionPlaceInColeccion, coleccion_id, posicion, updated_at);
// This type is declared as a record rather than a plain row because it is also written out with
// codec::write as an outbox payload; the types around it are only read from query results.
MV_RECORD(marvolt::db::SesionAutorRow, fecha_incorporacion, rol, sesion_id, usuario_id);
MV_ROW(marvolt::db::SesionTimes, created_at, updated_at);

namespace marvolt::db {

namespace {

// Collects the first column of a query bound to one id. A failure is stored in `status` and
// answered as an empty list, so callers must check `status` before trusting emptiness. Success
// leaves `status` untouched, which lets several calls share one variable and one check: an earlier
// error is not cleared by a later read that works.
std::vector<std::string> texts(Connection& c, std::string_view sql, std::string_view id, Result<void>& status) {
  auto r = query(c, sql, [](const Row& row) { return row.get<std::string>(0); }, id);
  if (!r) {
    status = fail(r.error());
    return {};
  }
  return std::move(*r);
}

}  // namespace

Sesion sesion_from_row(const Row& r) { return read_row<Sesion>(r); }

// The column list and the reader both come from the MV_ROW declaration of Sesion, so they stay in
// step. The columns carry the prefix `s`, which is why the table must have that alias here.
Result<Sesion> load_sesion(Connection& c, std::string_view id) {
  const std::string sql = fmt::format("SELECT {} FROM sesion s WHERE s.id = ?1 AND s.eliminado = 0", SESION_COLUMNS);
  auto s = MV_TRY(query_optional(c, sql, sesion_from_row, id));
  if (!s) return fail(AppError::not_found(fmt::format("Session not found: {}", id)));
  return std::move(*s);
}

// The text form serves the records of whole sessions; sesion_to_json serves deletions, where the
// tree is still to be turned into a deleted row's payload. Both must leave `imagen` out, or the
// same session would be recorded in two shapes.
std::string sesion_payload_text(const Sesion& s) {
  return codec::to_sorted_text(s, {codec::ExtraMember::left_out("imagen")});
}

json sesion_to_json(const Sesion& s) {
  // Written from a copy without the bytes, which would only be dropped.
  Sesion row = s;
  row.imagen.reset();
  json out = sorted_keys(codec::write(row));
  out.erase("imagen");
  return out;
}

Result<void> enqueue_sesion_record(Connection& c, const Sesion& s, SyncOperation op) {
  MV_TRY(enqueue_text(c, "sesion", s.id, op, [&] { return sesion_payload_text(s); }));
  return {};
}

Result<void> touch_sesion(Connection& c, std::string_view id) {
  MV_TRY(execute(c, "UPDATE sesion SET updated_at = ?1 WHERE id = ?2", utc_now_iso(), id));
  return {};
}

Result<void> update_sesion_imagen(Connection& c, std::string_view id, const Blob& imagen, std::string_view imagen_url) {
  MV_TRY(execute(c, "UPDATE sesion SET imagen = ?1, imagen_url = ?2, updated_at = ?3 WHERE id = ?4 AND eliminado = 0",
                 imagen, imagen_url, utc_now_iso(), id));
  return {};
}

Result<void> clear_sesion_imagen(Connection& c, std::string_view id) {
  MV_TRY(execute(c, "UPDATE sesion SET imagen = NULL, imagen_url = NULL, updated_at = ?1 WHERE id = ?2 AND eliminado = 0",
                 utc_now_iso(), id));
  return {};
}

// The outer parentheses matter: sesion_is_other_users puts NOT in front of the result, and without
// them NOT would apply to the first EXISTS alone and leave the OR outside it. With placeholder 2
// the user is compared as `sa.usuario_id = ?2`. The subqueries refer to `s.id`, so the enclosing
// statement must use that alias.
std::string sesion_readable_condition(int placeholder) {
  return fmt::format(
      "(EXISTS (SELECT 1 FROM sesion_autor sa WHERE sa.sesion_id = s.id AND sa.usuario_id = ?{}) OR "
      "NOT EXISTS (SELECT 1 FROM sesion_autor sa WHERE sa.sesion_id = s.id))",
      placeholder);
}

// Negates the readable condition for one session. With people A and B recorded, user C gets true
// and A gets false; with nobody recorded, any user gets false.
Result<bool> sesion_is_other_users(Connection& c, std::string_view sesion_id, std::string_view usuario_id) {
  static const std::string sql =
      fmt::format("SELECT NOT {} FROM sesion s WHERE s.id = ?1 AND s.eliminado = 0", sesion_readable_condition(2));
  const auto other = MV_TRY(query_optional(c, sql, [](const Row& r) { return r.get<bool>(0); }, sesion_id, usuario_id));
  // No row means no live session, which is answered as false rather than as an error.
  return other.value_or(false);
}

Result<void> refuse_other_users_sesion(Connection& c, std::string_view sesion_id, std::string_view usuario_id) {
  if (MV_TRY(sesion_is_other_users(c, sesion_id, usuario_id)))
    return fail(AppError::not_found(fmt::format("Session not found: {}", sesion_id)));
  return {};
}

// The query has three outcomes: no row when there is no live session, false when the session
// exists without an owner row of this user, and true for an owner. This is stricter than being
// able to read it: an author with another role is refused, and so is everyone on a session with no
// people recorded, though both cases pass refuse_other_users_sesion.
Result<void> require_sesion_owner(Connection& c, std::string_view sesion_id, std::string_view usuario_id) {
  auto owned = MV_TRY(query_optional(
      c,
      "SELECT EXISTS (SELECT 1 FROM sesion_autor a WHERE a.sesion_id = s.id AND a.usuario_id = ?2 "
      "AND a.rol = 'propietario') FROM sesion s WHERE s.id = ?1 AND s.eliminado = 0",
      [](const Row& r) { return r.get<bool>(0); }, sesion_id, usuario_id));
  if (!owned) return fail(AppError::not_found(fmt::format("Session not found: {}", sesion_id)));
  if (!*owned)
    return fail(AppError::unauthorized(fmt::format("Session not owned by the signed-in user: {}", sesion_id)));
  return {};
}

// The role text must stay equal to the one require_sesion_owner tests for and the one
// enqueue_sesion_owner records. Pass the same `now` to this method and to enqueue_sesion_owner, so
// that the record agrees with the row.
Result<void> insert_sesion_owner(Connection& c, std::string_view sesion_id, std::string_view usuario_id,
                                 std::string_view now) {
  MV_TRY(execute(c,
                 "INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) "
                 "VALUES (?1, ?2, 'propietario', ?3)",
                 sesion_id, usuario_id, now));
  return {};
}

Result<void> enqueue_sesion_owner(Connection& c, std::string_view sesion_id, std::string_view usuario_id,
                                  std::string_view now) {
  // The initialisers follow the declared member order: date, role, session, user. All four are
  // strings, so swapping two would still compile and record wrong data.
  const SesionAutorRow owner{std::string(now), "propietario", std::string(sesion_id), std::string(usuario_id)};
  MV_TRY(enqueue(c, "sesion_autor", link_id(sesion_id, usuario_id), SyncOperation::Create, codec::write(owner)));
  return {};
}

Result<std::optional<std::string>> live_sesion_changed_at(Connection& c, std::string_view id) {
  return query_optional(c, "SELECT updated_at FROM sesion WHERE id = ?1 AND eliminado = 0",
                        [](const Row& r) { return r.get<std::string>(0); }, id);
}

Result<bool> has_sesion_author(Connection& c, std::string_view sesion_id, std::string_view usuario_id) {
  return query_scalar<bool>(c, "SELECT EXISTS (SELECT 1 FROM sesion_autor WHERE sesion_id = ?1 AND usuario_id = ?2)",
                            sesion_id, usuario_id);
}

// Works in three steps: check that the session is live, find or create the author row, then queue
// its creation at a chosen time. An existing row keeps its role and joining date, since it is
// recorded exactly as read.
Result<bool> record_sesion_author_again(Connection& c, std::string_view sesion_id, std::string_view usuario_id,
                                        std::string_view undone_at) {
  static const std::string live_sql =
      fmt::format("SELECT {} FROM sesion WHERE id = ?1 AND eliminado = 0", column_list<SesionTimes>());
  const auto live = MV_TRY(query_optional(c, live_sql, read_row<SesionTimes>, sesion_id));
  if (!live) return false;
  static const std::string held_sql = fmt::format("SELECT {} FROM sesion_autor WHERE sesion_id = ?1 AND usuario_id = ?2",
                                                  column_list<SesionAutorRow>());
  auto author = MV_TRY(query_optional(c, held_sql, read_row<SesionAutorRow>, sesion_id, usuario_id));
  if (!author) {
    // The new row takes the session's creation time, not the current time, as the joining date.
    // The same value goes into the table and into the record queued below.
    author = SesionAutorRow{live->created_at, "propietario", std::string(sesion_id), std::string(usuario_id)};
    MV_TRYV(insert_sesion_owner(c, sesion_id, usuario_id, author->fecha_incorporacion));
  }
  std::string at = live->updated_at;
  // When `undone_at` does not parse as a time, the session's last change stands.
  if (const auto undone = parse_iso_instant(undone_at)) {
    // The cast drops anything finer than a millisecond, and adding one still lands strictly above
    // the original instant. For example, 1700000000250.7 ms becomes 1700000000250, then
    // 1700000000251, which is passed on as 1700000000 seconds and 251000000 nanoseconds.
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(undone->time_since_epoch()).count() + 1;
    // The later time is picked by comparing text, which gives the right order as long as both
    // strings have the same ISO layout.
    at = std::max(at, format_utc_iso(ms / 1000, static_cast<uint32_t>(ms % 1000) * 1000000u));
  }
  MV_TRY(enqueue_changed_at(c, "sesion_autor", link_id(sesion_id, usuario_id), SyncOperation::Create,
                            codec::write(*author), at));
  return true;
}

// One `now` serves the session's two timestamps, the owner row and the owner's record, so they
// agree exactly. The session is read back before it is queued, so the record and the answer also
// hold the columns this INSERT leaves to their defaults. The session is queued before the author
// row that refers to it.
Result<Sesion> insert_sesion_with_owner(Connection& c, const CreateSesionInput& input, std::string_view usuario_id) {
  const std::string id = new_uuid_v4();
  const std::string now = utc_now_iso();
  MV_TRY(execute(c,
                 "INSERT INTO sesion (id, titulo, descripcion, fecha, linea_vivencial_principal_id, nivel_id, "
                 "es_publica, es_colaborativa, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0, ?7, ?7)",
                 id, input.titulo, input.descripcion, input.fecha, input.linea_vivencial_principal_id, input.nivel_id,
                 now));
  MV_TRYV(insert_sesion_owner(c, id, usuario_id, now));
  Sesion s = MV_TRY(load_sesion(c, id));
  MV_TRYV(enqueue_sesion_record(c, s, SyncOperation::Create));
  MV_TRYV(enqueue_sesion_owner(c, id, usuario_id, now));
  return s;
}

// Builds the UPDATE from the fields present. An input with no fields still moves `updated_at` and
// queues a record. An absent field means unchanged, so this method cannot set a column back to
// NULL.
Result<Sesion> update_sesion_fields(Connection& c, std::string_view id, const UpdateSesionInput& input) {
  std::vector<Value> values{Value(utc_now_iso())};
  std::string sets = "updated_at = ?1";
  // The value is appended before its placeholder is numbered, so the vector's size is the right
  // number, with ?1 already taken by the time. With a title and a level given, the result is
  // `updated_at = ?1, titulo = ?2, nivel_id = ?3`, and the id becomes ?4. Column names go straight
  // into the SQL, so pass literals here and never input.
  auto assign = [&](const char* column, const auto& v) {
    values.emplace_back(v);
    sets += fmt::format(", {} = ?{}", column, values.size());
  };
  // The assignment order is fixed (notes before line and level), not the input's.
  if (input.titulo) assign("titulo", *input.titulo);
  if (input.descripcion) assign("descripcion", *input.descripcion);
  if (input.fecha) assign("fecha", *input.fecha);
  if (input.notas_generales) assign("notas_generales", *input.notas_generales);
  if (input.linea_vivencial_principal_id) assign("linea_vivencial_principal_id", *input.linea_vivencial_principal_id);
  if (input.nivel_id) assign("nivel_id", *input.nivel_id);
  if (input.es_publica) assign("es_publica", *input.es_publica);
  if (input.notas_publicas) assign("notas_publicas", *input.notas_publicas);
  values.emplace_back(std::string(id));
  const std::string sql = fmt::format("UPDATE sesion SET {} WHERE id = ?{} AND eliminado = 0", sets, values.size());
  // No row changed means that the id is unknown or its session is deleted; nothing has been queued
  // at that point.
  if (MV_TRY(execute_values(c, sql, values)) == 0)
    return fail(AppError::not_found(fmt::format("Session not found: {}", id)));
  Sesion s = MV_TRY(load_sesion(c, id));
  MV_TRYV(enqueue_sesion_record(c, s, SyncOperation::Update));
  return s;
}

Result<void> soft_delete_sesion_cascade(Connection& c, std::string_view id) {
  const std::string now = utc_now_iso();
  // The session must be loaded before it is marked, because load_sesion does not find deleted
  // rows. This also turns away a second deletion with NotFound before anything is written.
  Sesion s = MV_TRY(load_sesion(c, id));
  MV_TRY(execute(c, "UPDATE sesion SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE id = ?2 AND eliminado = 0",
                 now, id));
  // The copy was read before the UPDATE, so it is given the new time by hand to match the row in
  // the table.
  s.updated_at = now;
  MV_TRY(enqueue_changed_at(c, "sesion", id, SyncOperation::Delete, deleted_row_payload(sesion_to_json(s), now), now));
  return delete_sesion_children(c, id, now);
}

// Runs in three phases: collect, write, queue. The order cannot change, because the reads look for
// live rows and existing links, and after the writes they would find nothing to announce.
Result<void> delete_sesion_children(Connection& c, std::string_view id, std::string_view deleted_at) {
  Result<void> status;
  // Everything that will be announced is collected before the first write, whole where the row
  // stays: its deletion is recorded as the row as it stands, deleted.
  const auto items = MV_TRY(load_items_by_posicion(c, id));
  const auto autores = texts(c, "SELECT usuario_id FROM sesion_autor WHERE sesion_id = ?1", id, status);
  const auto tags = texts(c, "SELECT tag_id FROM sesion_tag WHERE sesion_id = ?1", id, status);
  const auto grupos = texts(c, "SELECT grupo_id FROM sesion_grupo WHERE sesion_id = ?1", id, status);
  // One check covers the three reads above. It has to come before the writes, or a failed read
  // would pass for a session without links and their removal would go unrecorded.
  MV_TRYV(status);
  static const std::string favoritas_sql = fmt::format(
      "SELECT {} FROM sesion_favorita WHERE sesion_id = ?1 AND eliminado = 0", column_list<SesionFavoritaRow>());
  const auto favoritas = MV_TRY(query(c, favoritas_sql, read_row<SesionFavoritaRow>, id));
  static const std::string lugares_sql = fmt::format(
      "SELECT {} FROM coleccion_sesion WHERE sesion_id = ?1 AND eliminado = 0", column_list<SesionPlaceInColeccion>());
  const auto lugares = MV_TRY(query(c, lugares_sql, read_row<SesionPlaceInColeccion>, id));
  static const std::string instancias_sql = fmt::format(
      "SELECT {} FROM instancia_uso_sesion WHERE sesion_id = ?1 AND eliminado = 0", column_list<InstanciaUso>());
  const auto instancias = MV_TRY(query(c, instancias_sql, read_row<InstanciaUso>, id));

  // A row goes at the session's deletion time, or at its own last change when that is later (a
  // change made elsewhere before that device heard of the deletion), so that its deletion is
  // the latest write of it; the time is the change's too. Every device that applies the same
  // deletion to the same row derives the same deleted row.
  const auto gone_at = [&](const std::string& updated_at) { return std::max(std::string(deleted_at), updated_at); };
  for (const char* table : {"item_sesion", "sesion_favorita", "coleccion_sesion", "instancia_uso_sesion"}) {
    // Both assignments read `updated_at` as it was before the statement, so the two columns end up
    // with the same time. Rows already deleted are skipped and keep their earlier deletion time.
    MV_TRY(execute(c,
                   fmt::format("UPDATE {} SET eliminado = 1, eliminado_at = MAX(?1, updated_at), "
                               "updated_at = MAX(?1, updated_at) WHERE sesion_id = ?2 AND eliminado = 0",
                               table),
                   deleted_at, id));
  }
  // Link rows are removed outright, so what their records need had to be read beforehand.
  for (const char* table : {"sesion_autor", "sesion_tag", "sesion_grupo"})
    MV_TRY(execute(c, fmt::format("DELETE FROM {} WHERE sesion_id = ?1", table), id));

  // The loop takes a copy of each item because the collected rows are const and still carry the
  // time from before the deletion.
  for (ItemSesion item : items) {
    item.updated_at = gone_at(item.updated_at);
    MV_TRY(enqueue_changed_at(c, "item_sesion", item.id, SyncOperation::Delete,
                              deleted_row_payload(item_sesion_to_json(item), item.updated_at), item.updated_at));
  }
  // No change time is read for links, so their deletions carry the session's deletion time as it
  // is.
  for (const auto& u : autores)
    MV_TRY(enqueue_changed_at(c, "sesion_autor", link_id(id, u), SyncOperation::Delete,
                              link_deletion_payload("sesion_id", id, "usuario_id", u, deleted_at), deleted_at));
  for (const auto& t : tags)
    MV_TRY(enqueue_changed_at(c, "sesion_tag", link_id(id, t), SyncOperation::Delete,
                              link_deletion_payload("sesion_id", id, "tag_id", t, deleted_at), deleted_at));
  for (const auto& g : grupos)
    MV_TRY(enqueue_changed_at(c, "sesion_grupo", link_id(id, g), SyncOperation::Delete,
                              link_deletion_payload("sesion_id", id, "grupo_id", g, deleted_at), deleted_at));
  for (SesionFavoritaRow f : favoritas) {
    f.updated_at = gone_at(f.updated_at);
    MV_TRY(enqueue_changed_at(c, "sesion_favorita", f.id, SyncOperation::Delete,
                              deleted_row_payload(codec::write(f), f.updated_at), f.updated_at));
  }
  for (const SesionPlaceInColeccion& place : lugares) {
    const std::string at = gone_at(place.updated_at);
    MV_TRYV(enqueue_coleccion_sesion(c, place.coleccion_id, id, SyncOperation::Delete, true, at, place.posicion, at,
                                     at));
  }
  for (InstanciaUso u : instancias) {
    u.updated_at = gone_at(u.updated_at);
    MV_TRY(enqueue_changed_at(c, "instancia_uso_sesion", u.id, SyncOperation::Delete,
                              deleted_row_payload(codec::write(u), u.updated_at), u.updated_at));
  }
  return {};
}

// Copies the session row, its owner, items, tags and groups in that order, queuing the session
// before the rows that point to it. The given user becomes the owner whoever owns the source; this
// method makes no access check, so that is up to the caller.
Result<Sesion> duplicate_sesion_rows(Connection& c, std::string_view source_id, std::string_view usuario_id) {
  // The copy's rows are recorded through one outbox batch.
  OutboxBatch outbox(c);
  // Loading the source first refuses a missing or deleted session before any write, which is why
  // the INSERT below can select by id alone.
  const Sesion source = MV_TRY(load_sesion(c, source_id));
  const std::string id = new_uuid_v4();
  const std::string now = utc_now_iso();
  // Most columns are copied inside the database, cover included. The title gains a suffix, so
  // "Clase" becomes "Clase (copia)", and the public and collaborative flags are set to 0.
  // `notas_publicas` is not listed and takes the column's default.
  MV_TRY(execute(c,
                 "INSERT INTO sesion (id, titulo, descripcion, imagen, imagen_url, fecha, "
                 "linea_vivencial_principal_id, nivel_id, notas_generales, es_publica, es_colaborativa, "
                 "cadena_autoria, duracion_estimada_segundos, created_at, updated_at) "
                 "SELECT ?1, ?2, descripcion, imagen, imagen_url, fecha, linea_vivencial_principal_id, nivel_id, "
                 "notas_generales, 0, 0, ?3, duracion_estimada_segundos, ?4, ?4 FROM sesion WHERE id = ?5",
                 id, fmt::format("{} (copia)", source.titulo), source.cadena_autoria, now, source_id));
  MV_TRYV(insert_sesion_owner(c, id, usuario_id, now));
  const Sesion copy = MV_TRY(load_sesion(c, id));
  MV_TRYV(enqueue_sesion_record(c, copy, SyncOperation::Create));
  MV_TRYV(enqueue_sesion_owner(c, id, usuario_id, now));

  const std::vector<ItemSesion> items = MV_TRY(load_items_by_posicion(c, source_id));
  // The copies draw new ids, which would order items that share a position anew: when some do,
  // the copies are placed 0 … n−1 in the source's order; distinct positions are copied as they are.
  const bool tied = std::adjacent_find(items.begin(), items.end(), [](const ItemSesion& a, const ItemSesion& b) {
                      return a.posicion == b.posicion;
                    }) != items.end();
  for (size_t k = 0; k < items.size(); ++k) {
    const ItemSesion& it = items[k];
    const int64_t posicion = tied ? static_cast<int64_t>(k) : it.posicion;
    const std::string item_id = new_uuid_v4();
    // Columns, placeholders and arguments correspond purely by order, so a new item column needs a
    // change in all three places. The last value, ?32, is bound once and fills both timestamps.
    MV_TRY(execute(
        c,
        "INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, es_sin_musica, notas, "
        "marcador_inicio_seg, marcador_fin_seg, fade_in_activo, fade_in_segundos, fade_out_activo, "
        "fade_out_segundos, bucle_activo, bucle_repeticiones, bucle_fades_entre_rep, fase_curva_id, "
        "playback_source_override, muestra_activa, muestra_inicio_seg, muestra_fin_seg, muestra_fade_in_activo, "
        "muestra_fade_in_segundos, muestra_fade_out_activo, muestra_fade_out_segundos, muestra_demora_segundos, "
        "demora_segundos, bucle_demora_entre_segundos, cambios_numero, cambios_volumen, "
        "cambios_duracion_segundos, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
        "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, "
        "?32, ?32)",
        item_id, id, posicion, it.danza_id, it.cancion_id, it.es_sin_musica, it.notas,
        it.playback.marcador_inicio_seg, it.playback.marcador_fin_seg, it.playback.fade_in_activo,
        it.playback.fade_in_segundos, it.playback.fade_out_activo, it.playback.fade_out_segundos,
        it.playback.bucle_activo, it.playback.bucle_repeticiones, it.playback.bucle_fades_entre_rep, it.fase_curva_id,
        it.playback_source_override, it.muestra.muestra_activa, it.muestra.muestra_inicio_seg, it.muestra.muestra_fin_seg,
        it.muestra.muestra_fade_in_activo, it.muestra.muestra_fade_in_segundos, it.muestra.muestra_fade_out_activo,
        it.muestra.muestra_fade_out_segundos, it.muestra.muestra_demora_segundos, it.timing.demora_segundos,
        it.timing.bucle_demora_entre_segundos, it.timing.cambios_numero, it.timing.cambios_volumen,
        it.timing.cambios_duracion_segundos, now));
    MV_TRY(enqueue_item_sesion(c, item_id, SyncOperation::Create));
  }

  // Tags are matched by their exact text among the user's own live tags; none is created.
  Result<void> status;
  for (const auto& texto : texts(c,
                                 "SELECT t.texto FROM sesion_tag st JOIN tag t ON t.id = st.tag_id "
                                 "WHERE st.sesion_id = ?1 AND t.eliminado = 0 ORDER BY t.texto",
                                 source_id, status)) {
    auto tag_id = MV_TRY(query_optional(
        c, "SELECT id FROM tag WHERE usuario_id = ?1 AND texto = ?2 AND eliminado = 0",
        [](const Row& r) { return r.get<std::string>(0); }, usuario_id, texto));
    // A text the user has no live tag for is left out of the copy without an error.
    if (!tag_id) continue;
    MV_TRYV(link_tag_to_sesion(c, id, *tag_id));
  }
  // A failed read yields an empty list and skips the loop, so the error surfaces here instead of
  // passing for a session without tags.
  MV_TRYV(status);
  for (const auto& grupo : texts(c, "SELECT grupo_id FROM sesion_grupo WHERE sesion_id = ?1", source_id, status)) {
    MV_TRY(execute(c, "INSERT INTO sesion_grupo (sesion_id, grupo_id) VALUES (?1, ?2)", id, grupo));
    MV_TRY(enqueue(c, "sesion_grupo", link_id(id, grupo), SyncOperation::Create,
                         link_payload("sesion_id", id, "grupo_id", grupo)));
  }
  MV_TRYV(status);
  return load_sesion(c, id);
}

namespace {

// Call this after the row has been written: it reads the mark back and records what it finds. The
// query does not filter on `eliminado`, because a mark just switched off must still be found to
// record its deletion.
Result<void> enqueue_sesion_favorita(Connection& c, std::string_view id, SyncOperation op) {
  static const std::string sql =
      fmt::format("SELECT {} FROM sesion_favorita WHERE id = ?1", column_list<SesionFavoritaRow>());
  const SesionFavoritaRow row = MV_TRY(query_one(c, sql, read_row<SesionFavoritaRow>, id));
  MV_TRY(enqueue(c, "sesion_favorita", id, op, sorted_keys(codec::write(row))));
  return {};
}

// The braces take a column name, which cannot be bound as a parameter, so fill them with a
// literal. DISTINCT counts a session once even when three of its items use the same song.
constexpr const char* kSessionsUsingSql =
    "SELECT COUNT(DISTINCT i.sesion_id) FROM item_sesion i JOIN sesion s ON s.id = i.sesion_id AND s.eliminado = 0 "
    "WHERE i.{} = ?1 AND i.eliminado = 0";

}  // namespace

// Keeps one row per user and session and switches it between live and deleted. Starting without a
// row, three calls insert it, mark it deleted and revive it, answering true, false and true.
Result<bool> toggle_sesion_favorita_row(Connection& c, std::string_view usuario_id, std::string_view sesion_id) {
  const std::string now = utc_now_iso();
  // Deleted marks are looked up too; otherwise switching a favourite on again would insert a
  // second row for the same pair.
  static const std::string sql = fmt::format("SELECT {} FROM sesion_favorita WHERE usuario_id = ?1 AND sesion_id = ?2",
                                             column_list<SoftDeleteMark>());
  const auto mark = MV_TRY(query_optional(c, sql, read_row<SoftDeleteMark>, usuario_id, sesion_id));
  if (!mark) {
    // The id is computed from the user and the session, unlike the random ids given to sessions
    // and items.
    const std::string id = sesion_favorita_id(usuario_id, sesion_id);
    MV_TRY(execute(c,
                   "INSERT INTO sesion_favorita (id, usuario_id, sesion_id, created_at, updated_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?4)",
                   id, usuario_id, sesion_id, now));
    MV_TRYV(enqueue_sesion_favorita(c, id, SyncOperation::Create));
    return true;
  }
  if (mark->eliminado) {
    MV_TRY(execute(c, "UPDATE sesion_favorita SET eliminado = 0, eliminado_at = NULL, updated_at = ?1 WHERE id = ?2",
                   now, mark->id));
    // A revived mark is queued as a creation, not an update, since its last record was a deletion.
    // It keeps its id and creation time.
    MV_TRYV(enqueue_sesion_favorita(c, mark->id, SyncOperation::Create));
    return true;
  }
  MV_TRY(execute(c, "UPDATE sesion_favorita SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE id = ?2", now,
                 mark->id));
  MV_TRYV(enqueue_sesion_favorita(c, mark->id, SyncOperation::Delete));
  return false;
}

Result<bool> is_sesion_favorita_row(Connection& c, std::string_view usuario_id, std::string_view sesion_id) {
  const int64_t n = MV_TRY(query_scalar<int64_t>(
      c, "SELECT COUNT(*) FROM sesion_favorita WHERE usuario_id = ?1 AND sesion_id = ?2 AND eliminado = 0", usuario_id,
      sesion_id));
  return n > 0;
}

Result<int32_t> count_sesiones_with_cancion(Connection& c, std::string_view cancion_id) {
  return query_scalar<int32_t>(c, fmt::format(kSessionsUsingSql, "cancion_id"), cancion_id);
}

Result<int32_t> count_sesiones_with_danza(Connection& c, std::string_view danza_id) {
  return query_scalar<int32_t>(c, fmt::format(kSessionsUsingSql, "danza_id"), danza_id);
}

// A dance without live items in live sessions has no entry, so read a missing key as zero. Items
// without a dance are excluded, which matters because the key is a plain string and cannot hold
// NULL.
Result<std::map<std::string, int32_t>> danza_usage_counts(Connection& c) {
  std::map<std::string, int32_t> out;
  MV_TRYV(for_each_row(
      c,
      "SELECT i.danza_id, COUNT(DISTINCT i.sesion_id) FROM item_sesion i JOIN sesion s ON s.id = i.sesion_id AND "
      "s.eliminado = 0 WHERE i.danza_id IS NOT NULL AND i.eliminado = 0 GROUP BY i.danza_id",
      [&](const Row& r) {
        auto usage = read_row<DanzaSesionUsage>(r);
        // Grouping by dance yields one row per key, so emplace never meets a duplicate it would
        // drop.
        out.emplace(std::move(usage.danza_id), usage.sesiones);
      }));
  return out;
}

}  // namespace marvolt::db
