/*
 * Fills an empty store with one user's sessions, dances, songs, collections and song sets, plus
 * rows of a second user, and returns the ids that tests need. Beside complete rows it places the
 * cases an export has to decide on: deleted rows that are still linked, missing lengths, equal
 * titles, and links to a group that is not created. Rows are made before the updates and links
 * that name them, and some values are overwritten further down, so the state that counts is the
 * one at the end. Adding or changing a row here can shift the expected results of tests that count
 * or list rows.
 */
#include "support/export_fixture.hpp"

#include "support/coleccion_rows.hpp"
#include "support/session_rows.hpp"

namespace marvolt::testing {

ExportFixture seed_export_store(db::Connection& c) {
  ExportFixture f;
  add_usuario(c, f.user);
  add_usuario(c, f.other_user);

  add_danza(c, {"d-ronda", "Ronda", {2}, {1}});
  add_danza(c, {"d-marcha", "Marcha", {}, {}});
  // Deleted just below but still linked from an item and a song set, so that readers of those
  // links meet a dance that is gone.
  add_danza(c, {"d-borrada", "Borrada", {}, {}});
  // Category 99 gets a code and no translated name here, and d-marcha belongs to it alone, which
  // exercises a category without a name to show.
  exec_ok(c, "UPDATE danza SET alias = 'La ronda', resumen = 'En círculo' WHERE id = 'd-ronda';"
             "UPDATE danza SET eliminado = 1 WHERE id = 'd-borrada';"
             "INSERT INTO categoria_danza (id, codigo) VALUES (99, 'SIN_TRADUCCION');"
             "INSERT INTO danza_categoria (danza_id, categoria_id) VALUES ('d-ronda', 1), ('d-marcha', 99);");

  add_cancion(c, {"c-corriente", "Corriente", 241.6, 0.8, std::nullopt});
  // This song's fingerprint sits on its own row, while c-silencio below has its fingerprints in
  // cancion_fingerprint; the two cover both places.
  exec_ok(c, "UPDATE cancion SET fingerprint_chromaprint = 'FP-CORRIENTE', bpm = 120, densidad = 0.5 "
             "WHERE id = 'c-corriente'");
  // The artists go in with their last number falling from 2 to 0, so reading them in insertion
  // order gives a different result from sorting by that number.
  add_artista(c, "c-corriente", "Río Claro", "feat", 2);
  add_artista(c, "c-corriente", "Grupo Lago", "principal", 1);
  add_artista(c, "c-corriente", "Quien Compuso", "compositor", 0);
  add_archivo(c, "c-corriente", false, true);
  add_archivo(c, "c-corriente", true, true);
  // The song has two files and the path goes to the main one alone, so a reader that picks the
  // wrong file shows a different path.
  exec_ok(c, "UPDATE archivo_audio_local SET ruta_local = '/musica/corriente.mp3' WHERE cancion_id = 'c-corriente' "
             "AND es_principal = 1");

  add_cancion(c, {"c-silencio", "Silencio", std::nullopt, std::nullopt, std::nullopt});
  // Two fingerprints for one song, the newer inserted first: taking the first row and taking the
  // earliest date give different answers.
  exec_ok(c, "INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, created_at) VALUES "
             "('cfp-new', 'c-silencio', 'FP-SILENCIO-NEW', 10, '2024-03-01T00:00:00.000Z'), "
             "('cfp-old', 'c-silencio', 'FP-SILENCIO-OLD', 10, '2024-02-01T00:00:00.000Z')");
  add_archivo(c, "c-silencio", false, false);
  exec_ok(c, "UPDATE archivo_audio_local SET ruta_local = '/musica/silencio.flac' WHERE cancion_id = 'c-silencio'");

  add_cancion(c, {"c-suelta", "Suelta", 200, std::nullopt, std::nullopt});
  // The song's one artist is a composer, so there is no principal or featured name to show.
  add_artista(c, "c-suelta", "Solo Compositor", "compositor", 1);
  add_cancion(c, {"c-borrada", "Borrada", 100, std::nullopt, std::nullopt});
  exec_ok(c, "UPDATE cancion SET eliminado = 1 WHERE id = 'c-borrada'");

  f.tarde = add_sesion(c, f.user, "Tarde de agua");
  // The dates are set apart from each other so that swapping them would show. The image starts
  // with a zero byte, so code that treats it as a C string would lose it.
  exec_ok(c, "UPDATE sesion SET descripcion = 'Agua y tierra', fecha = '2024-05-01', linea_vivencial_principal_id = 2, "
             "nivel_id = 1, notas_generales = 'Empezar despacio', duracion_estimada_segundos = 1800, "
             "imagen = x'00FF10', created_at = '2024-01-02T10:00:00.000Z', updated_at = '2024-01-03T10:00:00.000Z' "
             "WHERE id = '" + f.tarde + "'");
  // The values are SQL literals, hence the single quotes inside the double ones for text and none
  // for numbers. This item has a dance, a song, a start marker, a fade and a loop together.
  add_item(c, f.tarde, 0, {{"danza_id", "'d-ronda'"}, {"cancion_id", "'c-corriente'"}, {"notas", "'Con calma'"},
                           {"marcador_inicio_seg", "30"}, {"fade_in_activo", "1"}, {"fade_in_segundos", "2"},
                           {"bucle_activo", "1"}, {"bucle_repeticiones", "2"}});
  // An end marker on a song without a length: the end at 12.5 is known although the song's own is
  // not.
  add_item(c, f.tarde, 1, {{"cancion_id", "'c-silencio'"}, {"marcador_fin_seg", "12.5"}});
  add_item(c, f.tarde, 2, {{"danza_id", "'d-marcha'"}});
  // A deleted item in the middle leaves the live ones at 0, 1, 2, 4 and 5, so position and place
  // in the list part ways from here on.
  add_item(c, f.tarde, 3, {{"danza_id", "'d-ronda'"}, {"eliminado", "1"}});
  add_item(c, f.tarde, 4, {{"cancion_id", "'c-suelta'"}});
  // Marked as without music although it has a song, and its dance is deleted.
  add_item(c, f.tarde, 5, {{"danza_id", "'d-borrada'"}, {"cancion_id", "'c-corriente'"}, {"es_sin_musica", "1"}});
  // "tierra" is inserted before "agua", so insertion order is not alphabetical, and the deleted
  // "vieja" keeps its link to the session. The session is also linked to g-desconocido, for which
  // no group is inserted. The owner is written out as 'u1' while the session takes its owner from
  // f.user, so both must name the same user.
  exec_ok(c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES "
             "('t-tierra', 'u1', 'tierra', 'tierra', '" + std::string(kT0) + "', '" + kT0 + "'), "
             "('t-agua', 'u1', 'agua', 'agua', '" + kT0 + "', '" + kT0 + "'), "
             "('t-vieja', 'u1', 'vieja', 'vieja', '" + kT0 + "', '" + kT0 + "');"
             "UPDATE tag SET eliminado = 1 WHERE id = 't-vieja';"
             "INSERT INTO sesion_tag (sesion_id, tag_id) VALUES ('" + f.tarde + "', 't-tierra'), ('" + f.tarde +
             "', 't-agua'), ('" + f.tarde + "', 't-vieja');"
             "INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at) VALUES "
             "('g-martes', 'u1', 'Martes', 1, 'activo', 'regular', '" + kT0 + "', '" + kT0 + "');"
             "INSERT INTO sesion_grupo (sesion_id, grupo_id) VALUES ('" + f.tarde + "', 'g-martes'), ('" + f.tarde +
             "', 'g-desconocido');"
             "INSERT INTO alumno (id, usuario_id, nombre, apellidos, email, created_at, updated_at) VALUES "
             "('a-1', 'u1', 'Ana', 'Pérez', 'ana@example.com', '" + kT0 + "', '" + kT0 + "');"
             "INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, created_at, updated_at) VALUES "
             "('g-martes', 'a-1', 'activo', '" + kT0 + "', '" + kT0 + "');");

  // Two sessions with the same title, one with an item and one empty, for whatever derives a name
  // from the title.
  f.clase_a = add_sesion(c, f.user, "Clase");
  add_item(c, f.clase_a, 0, {{"cancion_id", "'c-corriente'"}});
  f.clase_b = add_sesion(c, f.user, "Clase");
  f.ajena = add_sesion(c, f.other_user, "Ajena");

  add_coleccion(c, {f.coleccion, f.user, std::nullopt, 0});
  // The third value is the parent, so the parent collection is added first. Tarde hangs on the
  // parent and clase_a on the child; clase_b and ajena are in neither.
  add_coleccion(c, {f.subcoleccion, f.user, f.coleccion, 0});
  add_link(c, f.coleccion, f.tarde, 0);
  add_link(c, f.subcoleccion, f.clase_a, 0);

  // Of the four songs in the personal set, c-silencio is retired and c-borrada deleted, which
  // leaves c-corriente (241.6 s) and c-suelta, whose 200 s become 240 here. The official set has
  // no owner and no contents. The second user's favourite names the same dance as the first
  // user's, so a query that forgets the user finds it twice. The settings use INSERT OR REPLACE
  // because a key may already have a row.
  exec_ok(c, "INSERT INTO elenco (id, nombre, tipo, descripcion, usuario_id, created_at, updated_at) VALUES "
             "('el-personal', 'Mis favoritas', 'personalizado', 'Para los martes', 'u1', '" + std::string(kT0) +
             "', '" + kT0 + "'), ('el-oficial', 'Catálogo', 'oficial', NULL, NULL, '" + kT0 + "', '" + kT0 + "');"
             "INSERT INTO elenco_danza (elenco_id, danza_id) VALUES ('el-personal', 'd-ronda'), "
             "('el-personal', 'd-marcha'), ('el-personal', 'd-borrada');"
             "INSERT INTO elenco_cancion (elenco_id, cancion_id, retirada_at) VALUES ('el-personal', 'c-corriente', "
             "NULL), ('el-personal', 'c-silencio', '2024-04-01'), ('el-personal', 'c-suelta', NULL), "
             "('el-personal', 'c-borrada', NULL);"
             "UPDATE cancion SET duracion_segundos = 240 WHERE id = 'c-suelta';"
             "INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at) VALUES "
             "('f-1', 'u1', 'danza', 'd-ronda', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'), "
             "('f-2', 'u1', 'cancion', 'c-silencio', '2024-02-01T00:00:00.000Z', '2024-02-01T00:00:00.000Z'), "
             "('f-3', 'u2', 'danza', 'd-ronda', '2024-02-01T00:00:00.000Z', '2024-02-01T00:00:00.000Z');"
             "INSERT INTO nota_personal_danza (id, usuario_id, danza_id, titulo, contenido, created_at, updated_at) "
             "VALUES ('n-1', 'u1', 'd-ronda', 'Ritmo', NULL, '" + kT0 + "', '" + kT0 + "');"
             "INSERT OR REPLACE INTO configuracion_local (clave, valor, updated_at) VALUES "
             "('spotify_proxy_access_token', 'secreto', '" + kT0 + "'), ('carpeta_musica_raiz', '/musica', '" + kT0 +
             "'), ('last_user_id', 'u1', '" + kT0 + "');");
  return f;
}

}  // namespace marvolt::testing
