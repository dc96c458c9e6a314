/*
 * Writes the rows of an imported package (a session, its items, a set) on the caller's connection,
 * and reads the dance names and song lengths already held. The inserts keep the ids they are given
 * and stamp both creation and update time with the single `now` passed in. None of them opens a
 * transaction or queues an outbox record, so atomicity across rows is up to the caller.
 */
#include "db/queries/exchange_imports.hpp"

#include <fmt/format.h>

namespace marvolt::db {

// Each row is read back by its rowid once inserted, as stored (defaults included): a RETURNING
// clause would answer the same columns, but its result table costs more than the read, and a
// package inserts thousands of rows. Neither table has a trigger that changes the row.
Result<Sesion> insert_imported_sesion(Connection& c, const Sesion& s, std::string_view now) {
  // The two zeros store the session as neither public nor collaborative, whatever `s` says in
  // those fields.
  static constexpr const char* kInsert =
      "INSERT INTO sesion (id, titulo, descripcion, fecha, linea_vivencial_principal_id, nivel_id, notas_generales, "
      "es_publica, es_colaborativa, duracion_estimada_segundos, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, 0, 0, ?8, ?9, ?9)";
  // Built once, on the first call, and reused for each later row.
  static const std::string read = fmt::format("SELECT {} FROM sesion WHERE rowid = ?1", column_list<Sesion>());
  MV_TRY(execute(c, kInsert, s.id, s.titulo, s.descripcion, s.fecha, s.linea_vivencial_principal_id, s.nivel_id,
                 s.notas_generales, s.duracion_estimada_segundos, now));
  // The rowid belongs to the connection's latest insert, so no other insert may come between the
  // two statements; a failed insert has already returned above.
  return query_one(c, read, sesion_from_row, c.last_insert_rowid());
}

Result<ItemSesion> insert_imported_item(Connection& c, const ItemSesion& it, std::string_view now) {
  static constexpr const char* kInsert =
      "INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, es_sin_musica, notas, "
      "marcador_inicio_seg, marcador_fin_seg, fade_in_activo, fade_in_segundos, fade_out_activo, fade_out_segundos, "
      "bucle_activo, bucle_repeticiones, bucle_fades_entre_rep, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?17)";
  static const std::string read = fmt::format("SELECT {} FROM item_sesion WHERE rowid = ?1", column_list<ItemSesion>());
  // Binding is by position: the sixteen item values fill ?1 to ?16 in column order, and `now`
  // fills ?17, used for both timestamps. A new column means renumbering both lists together.
  MV_TRY(execute(c, kInsert, it.id, it.sesion_id, it.posicion, it.danza_id, it.cancion_id, it.es_sin_musica, it.notas,
                 it.playback.marcador_inicio_seg, it.playback.marcador_fin_seg, it.playback.fade_in_activo,
                 it.playback.fade_in_segundos, it.playback.fade_out_activo, it.playback.fade_out_segundos,
                 it.playback.bucle_activo, it.playback.bucle_repeticiones, it.playback.bucle_fades_entre_rep, now));
  return query_one(c, read, item_sesion_from_row, c.last_insert_rowid());
}

Result<void> insert_imported_elenco(Connection& c, std::string_view id, std::string_view nombre,
                                    const std::optional<std::string>& descripcion, std::string_view usuario_id,
                                    std::string_view cadena_autoria, std::string_view now) {
  // The type and root flag are fixed in the SQL, so an imported set never becomes a second root
  // for the user.
  MV_TRY(execute(c,
                 "INSERT INTO elenco (id, nombre, tipo, descripcion, usuario_id, es_raiz, cadena_autoria, "
                 "created_at, updated_at) VALUES (?1, ?2, 'personalizado', ?3, ?4, 0, ?5, ?6, ?6)",
                 id, nombre, descripcion, usuario_id, cadena_autoria, now));
  return {};
}

Result<std::vector<LiveDanzaName>> list_live_danza_names(Connection& c) {
  // Dances that share a name each give a row, and the rowid order keeps their sequence stable
  // between calls.
  return query(c, "SELECT nombre, id FROM danza WHERE eliminado = 0 ORDER BY rowid", read_row<LiveDanzaName>);
}

Result<std::vector<CancionLength>> list_cancion_lengths(Connection& c) {
  // Songs of unknown length are left out, while a stored 0 is kept; the rows come in no promised
  // order.
  return query(c, "SELECT id, duracion_segundos FROM cancion WHERE duracion_segundos IS NOT NULL",
               read_row<CancionLength>);
}

}  // namespace marvolt::db
