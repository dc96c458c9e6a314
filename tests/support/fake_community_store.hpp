// A store left by an older version: the user's own work next to other facilitators' public
// content, as pulled (every row carries a server sync_version), with outbox rows of each kind
// and state. The cleanup must remove the foreign content and keep everything of the user's.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "community/cleanup.hpp"

namespace marvolt::testing::community {

// Put unescaped between quotes in the fixture's SQL, so it must not contain a quote. Rows that
// carry it are the user's own; those of the user otra are foreign.
inline constexpr const char* kMe = "11111111-1111-4111-8111-111111111111";

// The report a first run on the fixture gives.
inline marvolt::community::OrphanPublicCleanupReport fixture_report() {
  // Each figure follows from the fixture rows. The sessions are s_foreign and s_collab, the
  // collection is col_foreign, the orphan entry is c_gone in e_own, the stuck item is the one in
  // s_own without a dance, and the song set is e_foreign. The six outbox rows are q_foreign,
  // q_foreign_item, q_foreign_col, q_missing_link, q_stuck and q_dangling. A row added to the
  // fixture may change a count here as well as a text in fixture_survivors.
  return {.sesiones = 2,
          .colecciones = 1,
          .orphan_elenco_cancion = 1,
          .stuck_items = 1,
          .foreign_elencos = 1,
          .elenco_refs_repaired = 1,
          .cola_entries_purged = 6};
}

// What the store holds after the cleanup, one query per table, and the text each must give.
struct Survivors {
  // Label that names the table or aspect checked.
  const char* what;
  // Yields one text value. The inner ORDER BY fixes the order in which group_concat meets the
  // rows. It gives NULL for no rows, so tables that must end empty use count(*), with an empty
  // text appended to turn the number into text.
  const char* sql;
  // Commas part the rows, colons the parts of a key, and a dash stands for NULL. The ifnull
  // matters: joining NULL with || gives NULL, which group_concat skips, so the row would vanish
  // from the text.
  const char* after;
};
// Built once, on the first call, and shared by reference afterwards; the pointers are to string
// literals, so they stay valid for the whole run.
inline const std::vector<Survivors>& fixture_survivors() {
  // s_class is foreign but stays with its item, owner, tag and history, because iu_mine records a
  // class the user gave with it. s_collab goes although the user is a collaborator. Unsent edits
  // keep s_pending_item, s_pending_error and col_pending, and s_local stays with sync_version 0.
  // e_school stays because its tipo is escuela. a_mine loses its origin, goes from version 3 to 4
  // and is queued again; that new outbox row is matched by its content, since its id is not known
  // beforehand.
  static const std::vector<Survivors> rows = {
      {"sessions", "SELECT group_concat(id, ',') FROM (SELECT id FROM sesion ORDER BY id)",
       "s_class,s_local,s_own,s_pending_error,s_pending_item"},
      {"items", "SELECT group_concat(id, ',') FROM (SELECT id FROM item_sesion ORDER BY id)", "i_class,i_np,i_own"},
      {"authors", "SELECT group_concat(k, ',') FROM (SELECT sesion_id || ':' || rol AS k FROM sesion_autor ORDER BY k)",
       "s_class:propietario,s_own:propietario"},
      {"session tags", "SELECT group_concat(sesion_id, ',') FROM (SELECT sesion_id FROM sesion_tag ORDER BY 1)", "s_class"},
      {"session groups", "SELECT count(*) || '' FROM sesion_grupo", "0"},
      {"favourites", "SELECT count(*) || '' FROM sesion_favorita", "0"},
      {"history", "SELECT group_concat(id, ',') FROM (SELECT id FROM historial_cambio_sesion ORDER BY id)", "h_class"},
      {"class usages", "SELECT group_concat(id, ',') FROM (SELECT id FROM instancia_uso_sesion ORDER BY id)", "iu_mine"},
      {"attendance", "SELECT group_concat(instancia_uso_id, ',') FROM registro_asistencia", "iu_mine"},
      {"collections", "SELECT group_concat(id, ',') FROM (SELECT id FROM coleccion ORDER BY id)", "col_own,col_pending"},
      {"collection sessions",
       "SELECT group_concat(k, ',') FROM (SELECT coleccion_id || ':' || sesion_id AS k FROM coleccion_sesion ORDER BY k)",
       "col_own:s_own"},
      {"collection tags", "SELECT group_concat(coleccion_id, ',') FROM coleccion_tag", "col_pending"},
      {"song sets", "SELECT group_concat(id, ',') FROM (SELECT id FROM elenco ORDER BY id)", "e_own,e_school"},
      {"song set songs",
       "SELECT group_concat(k, ',') FROM (SELECT elenco_id || ':' || cancion_id AS k FROM elenco_cancion ORDER BY k)",
       "e_own:c1"},
      {"song set dances", "SELECT count(*) || '' FROM elenco_danza", "0"},
      {"associations",
       "SELECT group_concat(k, ',') FROM (SELECT id || ':' || ifnull(origen_elenco_id, '-') || ':' || sync_version AS k "
       "FROM asociacion_danza_cancion ORDER BY k)",
       "a_mine:-:4"},
      {"fingerprint source", "SELECT ifnull(fuente_elenco_id, '-') FROM cancion_fingerprint", "-"},
      {"outbox",
       "SELECT group_concat(k, ',') FROM (SELECT CASE WHEN entidad_tipo = 'asociacion_danza_cancion' "
       "THEN 'queued:' || entidad_id || ':' || operacion || ':' || estado ELSE id END AS k FROM cola_sincronizacion ORDER BY k)",
       "q_elenco,q_failed_link,q_own,q_pending_col,q_pending_error,q_pending_item,q_removed_song,q_removed_tag,"
       "q_replayed_item,queued:a_mine:actualizar:pendiente"},
  };
  return rows;
}

// Expects a store that has the schema but none of these ids, except perhaps the user's own row,
// which is why only that insert ignores a conflict. Parents come before the rows that refer to
// them. The song c_gone is the exception: it is never inserted, so the e_own entry dangles from
// the start, and foreign-key enforcement on that link would refuse it. sync_version 3 marks a row
// as pulled.
inline std::string cleanup_fixture_sql() {
  // Doubled braces are how fmt writes a literal brace, so the outbox JSON {{"sesion_id":"s_own"}}
  // reaches SQLite with single ones; a single brace would be read as a replacement field. The
  // outbox rows come in telling pairs: q_missing_link and q_failed_link both create a tag link
  // that has no row, but the first is sincronizado and is purged, while the second is in error and
  // must stay. q_dangling goes because its data names c_gone, though its item i_own stays.
  // q_elenco stays even though e_foreign is removed.
  return fmt::format(R"sql(
    INSERT OR IGNORE INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('{me}', 'yo@example.org', 'Yo', 't', 't');
    INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('otra', 'otra@example.org', 'Otra', 't', 't');
    INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES ('t_o', 'otra', 'x', 'x', 't', 't');
    INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at, sync_version)
      VALUES ('g_mine', '{me}', 'Martes', 1, 'activo', 'regular', 't', 't', 3),
             ('g_otra', 'otra', 'Lunes', 1, 'activo', 'regular', 't', 't', 3);
    INSERT INTO alumno (id, usuario_id, nombre, created_at, updated_at, sync_version)
      VALUES ('al_mine', '{me}', 'Luz', 't', 't', 3), ('al_otra', 'otra', 'Sol', 't', 't', 3);
    INSERT INTO danza (id, nombre, created_at, updated_at, sync_version) VALUES ('d1', 'Ronda', 't', 't', 3);
    INSERT INTO cancion (id, titulo, created_at, updated_at, sync_version)
      VALUES ('c1', 'Agua', 't', 't', 3), ('c2', 'Aire', 't', 't', 3), ('c3', 'Fuego', 't', 't', 3);

    -- Sessions: the user's own, another's, two without an owner row but with unsent edits, one
    -- where the user only collaborates, another's the user taught a class with, and one made
    -- here and never synced, without an owner row.
    INSERT INTO sesion (id, titulo, created_at, updated_at, sync_version) VALUES
      ('s_own', 'Mía', 't', 't', 3), ('s_foreign', 'Ajena', 't', 't', 3),
      ('s_pending_item', 'Sin dueño, ítem pendiente', 't', 't', 3), ('s_pending_error', 'Sin dueño, error', 't', 't', 3),
      ('s_collab', 'Colaboro', 't', 't', 3), ('s_class', 'Ajena con clase', 't', 't', 3),
      ('s_local', 'Nunca sincronizada, sin dueño', 't', 't', 0);
    INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) VALUES
      ('s_own', '{me}', 'propietario', 't'), ('s_foreign', 'otra', 'propietario', 't'),
      ('s_collab', 'otra', 'propietario', 't'), ('s_collab', '{me}', 'colaborador', 't'),
      ('s_class', 'otra', 'propietario', 't');
    INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, created_at, updated_at, sync_version) VALUES
      ('i_own', 's_own', 0, 'd1', 't', 't', 3), ('08906747-9cf2-494c-a17b-ad71c75861cb', 's_own', 1, NULL, 't', 't', 3),
      ('i_f1', 's_foreign', 0, 'd1', 't', 't', 3), ('i_np', 's_pending_item', 0, 'd1', 't', 't', 3),
      ('i_class', 's_class', 0, 'd1', 't', 't', 3);
    INSERT INTO sesion_tag (sesion_id, tag_id) VALUES ('s_foreign', 't_o'), ('s_class', 't_o');
    INSERT INTO sesion_grupo (sesion_id, grupo_id) VALUES ('s_foreign', 'g_otra');
    INSERT INTO sesion_favorita (id, usuario_id, sesion_id, created_at, updated_at, sync_version)
      VALUES ('fav_f', 'otra', 's_foreign', 't', 't', 3);
    INSERT INTO historial_cambio_sesion (id, sesion_id, usuario_id, descripcion, created_at)
      VALUES ('h_f', 's_foreign', 'otra', 'x', 't'), ('h_class', 's_class', 'otra', 'x', 't');
    INSERT INTO instancia_uso_sesion (id, sesion_id, grupo_id, usuario_id, fecha, created_at, updated_at, sync_version)
      VALUES ('iu_otra', 's_foreign', 'g_otra', 'otra', 'f', 't', 't', 3),
             ('iu_mine', 's_class', 'g_mine', '{me}', 'f', 't', 't', 3);
    INSERT INTO registro_asistencia (instancia_uso_id, alumno_id, presente)
      VALUES ('iu_otra', 'al_otra', 1), ('iu_mine', 'al_mine', 1);

    -- Collections: the user's, another's, and another's with an unsent link change.
    INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at, sync_version) VALUES
      ('col_own', 'Mía', '{me}', 0, 't', 't', 3), ('col_foreign', 'Ajena', 'otra', 0, 't', 't', 3),
      ('col_pending', 'Ajena pendiente', 'otra', 1, 't', 't', 3);
    INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at, sync_version) VALUES
      ('col_own', 's_own', 0, 't', 3), ('col_own', 's_foreign', 1, 't', 3), ('col_foreign', 's_own', 0, 't', 3);
    INSERT INTO coleccion_tag (coleccion_id, tag_id) VALUES ('col_foreign', 't_o'), ('col_pending', 't_o');

    -- Song sets: the user's (with an entry whose song is gone) and another's personal one, with
    -- the user's association, another's and one without an origin user.
    INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at, sync_version) VALUES
      ('e_own', 'Mío', 'personalizado', '{me}', 't', 't', 3), ('e_foreign', 'Ajeno', 'personalizado', 'otra', 't', 't', 3),
      ('e_school', 'Escuela', 'escuela', 'otra', 't', 't', 3);
    INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('e_own', 'c1'), ('e_own', 'c_gone'), ('e_foreign', 'c1');
    INSERT INTO elenco_danza (elenco_id, danza_id) VALUES ('e_foreign', 'd1');
    INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_elenco_id, origen_usuario_id,
                                          created_at, updated_at, sync_version) VALUES
      ('a_mine', 'd1', 'c1', 'personal', 'e_foreign', '{me}', 't', 't', 3),
      ('a_theirs', 'd1', 'c2', 'personal', 'e_foreign', 'otra', 't', 't', 3),
      ('a_nobody', 'd1', 'c3', 'personal', 'e_foreign', NULL, 't', 't', 3);
    INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, fuente_elenco_id, created_at)
      VALUES ('fp1', 'c1', 'AQAA', 'e_foreign', 't');

    -- The outbox, each kind and state.
    INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado) VALUES
      ('q_foreign', 'sesion', 's_foreign', 'actualizar', '{{}}', 't', 'sincronizado'),
      ('q_foreign_item', 'item_sesion', 'i_f1', 'crear', '{{"sesion_id":"s_foreign"}}', 't', 'sincronizado'),
      ('q_foreign_col', 'coleccion', 'col_foreign', 'crear', '{{}}', 't', 'sincronizado'),
      ('q_pending_item', 'item_sesion', 'i_np', 'actualizar', '{{"sesion_id":"s_pending_item"}}', 't', 'pendiente'),
      ('q_pending_error', 'sesion', 's_pending_error', 'actualizar', '{{}}', 't', 'error'),
      ('q_pending_col', 'coleccion_tag', 'col_pending:t_o', 'crear', '{{"coleccion_id":"col_pending"}}', 't', 'pendiente'),
      ('q_removed_tag', 'coleccion_tag', 'col_own:t_gone', 'eliminar', '{{}}', 't', 'pendiente'),
      ('q_removed_song', 'elenco_cancion', 'e_own:c_old', 'eliminar', '{{}}', 't', 'error'),
      ('q_missing_link', 'sesion_tag', 's_own:t_gone', 'crear', '{{}}', 't', 'sincronizado'),
      ('q_stuck', 'item_sesion', '08906747-9cf2-494c-a17b-ad71c75861cb', 'crear', '{{"sesion_id":"s_own"}}', 't', 'sincronizado'),
      ('q_dangling', 'item_sesion', 'i_own', 'actualizar', '{{"sesion_id":"s_own","cancion_id":"c_gone"}}', 't', 'sincronizado'),
      ('q_own', 'sesion', 's_own', 'actualizar', '{{}}', 't', 'pendiente'),
      ('q_elenco', 'elenco', 'e_foreign', 'crear', '{{}}', 't', 'sincronizado'),
      -- The user's work the server has not taken yet, whose rows only the server holds now (given
      -- back from an orphan dump before a pull): an item of a session, a failed tag link.
      ('q_replayed_item', 'item_sesion', 'i_server_only', 'crear', '{{"sesion_id":"s_server_only"}}', 't', 'pendiente'),
      ('q_failed_link', 'sesion_tag', 's_own:t_server_only', 'crear', '{{}}', 't', 'error');
  )sql",
                     fmt::arg("me", kMe));
}

}  // namespace marvolt::testing::community
