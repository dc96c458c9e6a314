/*
 * Fills a database with a made-up home of songs, dances, sessions, groups, students, dues,
 * payments and expenses, sized by two scales. BigHomeCounts turns the scales into row counts, and
 * fill_big_home splices those into SQL templates that compute their rows from row numbers instead
 * of drawing them at random. Each step reads what earlier ones wrote: base rows, optional course
 * variations, dues made by the bookkeeping generator, payments derived from those dues, optional
 * account variations, and last the optional emptying of the sync queue. The SQL and the C++ loop
 * share id formats and year arithmetic, so a change to either has to be made in both.
 */
#include "support/big_home.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "bookkeeping/courses.hpp"
#include "bookkeeping/generation.hpp"

namespace marvolt::testing {

namespace {

// Gives the row count for one kind of row: its count at full scale times the scale, but never
// under at_least. The floor keeps a tiny home usable, since the SQL divides by several of these
// counts and takes remainders by them, and in SQLite a remainder by zero is NULL, which would turn
// a built id such as 's-' || (i % 0) into NULL too.
int scaled(double full, double scale, int at_least) {
  // The product is rounded, not truncated: 150 groups at scale 0.25 are 37.5 and become 38. At
  // scale 0.01 the 400 dances come to 4 and the floor of 10 wins.
  return std::max(at_least, static_cast<int>(std::lround(full * scale)));
}

// The rows of a SQL VALUES list, spliced as they stand into the words table, so an entry needs its
// own quotes and an apostrophe inside a word would have to be doubled. Keys run from 0 without
// gaps because names look words up by remainder. Song set 10 takes key 10 * 5 % 48 = 2 and is
// called 'Elenco tierra 10'. A multiplier that shares no factor with 48 walks through the whole
// vocabulary before repeating; the 3 used for session titles reaches 16 words.
constexpr const char* kWords =
    "(0, 'agua'), (1, 'luz'), (2, 'tierra'), (3, 'fuego'), (4, 'aire'), (5, 'mar'), (6, 'sol'), (7, 'luna'), "
    "(8, 'cielo'), (9, 'rio'), (10, 'viento'), (11, 'flor'), (12, 'alma'), (13, 'vida'), (14, 'canto'), "
    "(15, 'ronda'), (16, 'camino'), (17, 'noche'), (18, 'amor'), (19, 'paz'), (20, 'brisa'), (21, 'ola'), "
    "(22, 'monte'), (23, 'selva'), (24, 'lluvia'), (25, 'nube'), (26, 'estrella'), (27, 'corazon'), "
    "(28, 'manos'), (29, 'abrazo'), (30, 'encuentro'), (31, 'silencio'), (32, 'ritmo'), (33, 'pulso'), "
    "(34, 'raiz'), (35, 'semilla'), (36, 'fruto'), (37, 'bosque'), (38, 'arena'), (39, 'piedra'), "
    "(40, 'aurora'), (41, 'jardin'), (42, 'fuente'), (43, 'lago'), (44, 'isla'), (45, 'puente'), "
    "(46, 'valle'), (47, 'tambor')";
// Has to equal the number of entries in kWords. If it were larger, some lookups would find no
// word, and as || with NULL gives NULL, the whole name would be lost, not just the word. If it
// were smaller, the last words would go unused.
constexpr int kWordCount = 48;

// {w} is the vocabulary's size; each "W(x)" below stands for the word at x modulo that size.
constexpr const char* kBigHomeSql = R"sql(
BEGIN;
CREATE TEMP TABLE seq (i INTEGER PRIMARY KEY);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {seq})
INSERT INTO seq SELECT i FROM n;
CREATE TEMP TABLE words (k INTEGER PRIMARY KEY, w TEXT NOT NULL);
INSERT INTO words (k, w) VALUES {words};

INSERT INTO usuario (id, email, nombre, created_at, updated_at)
  VALUES ('{user}', 'facilitadora@example.org', 'Facilitadora', '2018-01-01T00:00:00.000Z', '2018-01-01T00:00:00.000Z');
INSERT OR REPLACE INTO configuracion_local (clave, valor, updated_at) VALUES ('last_user_id', '{user}', 'x');

-- The catalogue's sets, four installed, and the user's root set and song sets.
INSERT INTO elenco (id, nombre, tipo, etiqueta, is_installed, created_at, updated_at) VALUES
  ('cat-1', 'Oficial', 'oficial', 'OF', 1, 'x', 'x'), ('cat-2', 'Escuela del sur', 'escuela', 'ES', 1, 'x', 'x'),
  ('cat-3', 'Escuela del norte', 'escuela', 'EN', 1, 'x', 'x'), ('cat-4', 'Comunidad', 'comunidad', 'CO', 1, 'x', 'x'),
  ('cat-5', 'Escuela del este', 'escuela', 'EE', 0, 'x', 'x'), ('cat-6', 'Comunidad lejana', 'comunidad', 'CL', 0, 'x', 'x');
INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, created_at, updated_at)
  VALUES ('set-root', 'Mis elencos', 'personalizado', '{user}', 1, '2018-01-01T00:00:00.000Z', '2018-01-01T00:00:00.000Z');
INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, created_at, updated_at)
  SELECT 'ps-' || i, 'Elenco ' || (SELECT w FROM words WHERE k = i * 5 % {w}) || ' ' || i, 'personalizado', '{user}', 0,
         '2019-01-01T00:00:00.000Z', printf('2024-%02d-01T00:00:00.000Z', 1 + i % 12)
  FROM seq WHERE i < {song_sets};

-- Artists: the catalogue's first, then those the pool's files named.
INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at)
  SELECT 'ar-' || i, nombre, lower(nombre), CASE WHEN i < {catalog_artists} THEN 'catalogo' ELSE 'id3' END, 'x', 'x'
  FROM (SELECT i, (SELECT w FROM words WHERE k = i * 13 % {w}) || ' ' || (SELECT w FROM words WHERE k = i * 7 % {w})
                  || ' ' || i AS nombre FROM seq WHERE i < {artists});

-- The catalogue's songs, in the installed sets (every tenth also in one that is not).
INSERT INTO cancion (id, code, titulo, album, duracion_segundos, uri_spotify, generos_musicales, created_at, updated_at)
  SELECT 'cc-' || i, 'C' || i,
         (SELECT w FROM words WHERE k = i * 31 % {w}) || ' ' || (SELECT w FROM words WHERE k = (i * 17 + 5) % {w}) || ' ' || i,
         'Album ' || (i / 12), 120 + i % 300, CASE WHEN i % 3 = 0 THEN 'spotify:track:cc' || i END, '["folk"]',
         '2018-01-01T00:00:00.000Z', '2018-01-01T00:00:00.000Z'
  FROM seq WHERE i < {catalog_songs};
INSERT INTO elenco_cancion (elenco_id, cancion_id) SELECT 'cat-' || (1 + i % 4), 'cc-' || i FROM seq WHERE i < {catalog_songs};
INSERT INTO elenco_cancion (elenco_id, cancion_id) SELECT 'cat-5', 'cc-' || i FROM seq WHERE i < {catalog_songs} AND i % 10 = 0;
INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden)
  SELECT 'cc-' || i, 'ar-' || (i % {catalog_artists}), 'principal', 0 FROM seq WHERE i < {catalog_songs};

-- The pool: a song for each file of the music folder, with its artists, its file (one in 25
-- missing), a fingerprint for every other one, and the song filed in the root set.
INSERT INTO cancion (id, titulo, album, duracion_segundos, duracion_origen, uri_spotify, generos_musicales, primer_usuario_id,
                     created_at, updated_at)
  SELECT 'pc-' || i,
         (SELECT w FROM words WHERE k = i * 29 % {w}) || ' ' || (SELECT w FROM words WHERE k = (i * 11 + 3) % {w}) || ' ' || i,
         'Disco ' || (i / 10), 150 + i % 240, 'analisis_local', CASE WHEN i % 5 = 0 THEN 'spotify:track:pc' || i END, '[]',
         '{user}', printf('%04d-%02d-01T00:00:00.000Z', 2018 + i % 8, 1 + i % 12),
         printf('%04d-%02d-01T00:00:00.000Z', 2018 + i % 8, 1 + i % 12)
  FROM seq WHERE i < {pool_songs};
INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden)
  SELECT 'pc-' || i, 'ar-' || ({catalog_artists} + i % ({artists} - {catalog_artists})), 'principal', 0
  FROM seq WHERE i < {pool_songs};
INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden)
  SELECT 'pc-' || i, 'ar-' || ({catalog_artists} + (i * 7 + 1) % ({artists} - {catalog_artists})), 'feat', 1
  FROM seq WHERE i < {pool_songs} AND i % 4 = 0;
INSERT INTO usuario_cancion (usuario_id, cancion_id, added_at, source, path_relative, file_size_bytes, created_at, updated_at)
  SELECT '{user}', 'pc-' || i, printf('%04d-%02d-01T00:00:00.000Z', 2018 + i % 8, 1 + i % 12), 'local_file',
         'Artista/Disco/' || i || '.flac', 30000000, 'x', 'x'
  FROM seq WHERE i < {pool_songs};
INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, formato, tamano_bytes, esta_disponible, created_at)
  SELECT 'f-' || i, 'pc-' || i, '/home/facilitadora/Music/Artista/Disco/' || i || '.flac', 1, 'flac', 30000000,
         i % 25 <> 0, 'x'
  FROM seq WHERE i < {pool_songs};
INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, created_at, origen, lufs)
  SELECT 'fp-' || i, 'pc-' || i, 'AQAD' || i, 150 + i % 240, 'x', 'chromaprint_local', -14.0 + (i % 40) / 10.0
  FROM seq WHERE i < {pool_songs} AND i % 2 = 0;
INSERT INTO elenco_cancion (elenco_id, cancion_id) SELECT 'set-root', 'pc-' || i FROM seq WHERE i < {pool_songs};
INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id)
  SELECT 'ps-' || s.i, 'pc-' || ((s.i * 40 + j.i * 7) % {pool_songs}) FROM seq s JOIN seq j
  WHERE s.i < {song_sets} AND j.i < 40;

-- The dances, in the official and a school set, with their classification; each song set holds three.
INSERT INTO danza (id, code, nombre, alias, resumen, es_oficial, is_canonical, created_at, updated_at)
  SELECT 'd-' || i, 'D' || i,
         (SELECT w FROM words WHERE k = i * 19 % {w}) || ' ' || (SELECT w FROM words WHERE k = (i * 23 + 1) % {w}) || ' ' || i,
         CASE WHEN i % 3 = 0 THEN 'alias ' || i END, 'Una danza de ' || (SELECT w FROM words WHERE k = i % {w}),
         1, 1, 'x', 'x'
  FROM seq WHERE i < {dances};
INSERT INTO elenco_danza (elenco_id, danza_id) SELECT 'cat-' || (1 + i % 2), 'd-' || i FROM seq WHERE i < {dances};
INSERT INTO elenco_danza (elenco_id, danza_id)
  SELECT 'ps-' || s.i, 'd-' || ((s.i * 3 + j.i) % {dances}) FROM seq s JOIN seq j WHERE s.i < {song_sets} AND j.i < 3;
INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id, es_principal) SELECT 'd-' || i, 1 + i % 5, 1 FROM seq WHERE i < {dances};
INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id, es_principal)
  SELECT 'd-' || i, 1 + (i + 2) % 5, 0 FROM seq WHERE i < {dances} AND i % 2 = 0;
INSERT INTO danza_nivel (danza_id, nivel_id) SELECT 'd-' || i, 1 + i % 4 FROM seq WHERE i < {dances};
INSERT INTO danza_fase_curva (danza_id, fase_curva_id) SELECT 'd-' || i, 1 + i % 5 FROM seq WHERE i < {dances};
INSERT INTO danza_agrupacion (danza_id, agrupacion_id) SELECT 'd-' || i, 1 + i % 4 FROM seq WHERE i < {dances};
INSERT INTO danza_categoria (danza_id, categoria_id) SELECT 'd-' || i, 1 + i % 20 FROM seq WHERE i < {dances};

-- The associations: the catalogue's, and one in ten the user's own in a song set.
INSERT OR IGNORE INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_elenco_id, origen_usuario_id,
                                                contador_social, created_at, updated_at)
  SELECT 'as-' || i, 'd-' || (i % {dances}),
         CASE WHEN i % 10 = 0 THEN 'pc-' || (i * 7 % {pool_songs}) ELSE 'cc-' || (i * 7 % {catalog_songs}) END,
         CASE WHEN i % 10 = 0 THEN 'personal' ELSE 'oficial' END,
         CASE WHEN i % 10 = 0 THEN 'ps-' || (i % {song_sets}) ELSE 'cat-' || (1 + i % 4) END,
         CASE WHEN i % 10 = 0 THEN '{user}' END, i % 7, 'x', 'x'
  FROM seq WHERE i < {associations};

-- The sessions, each the user's own with 25 items, a tag on every other one; nine in ten filed
-- in the collections (a quarter of them top-level, the rest inside those).
INSERT INTO sesion (id, titulo, descripcion, fecha, linea_vivencial_principal_id, nivel_id, duracion_estimada_segundos,
                    created_at, updated_at)
  SELECT 's-' || i, 'Sesión ' || (SELECT w FROM words WHERE k = i * 3 % {w}) || ' ' || i, 'Notas de la sesión ' || i,
         date('2018-01-01', '+' || (i * 2920 / {sessions}) || ' days'), 1 + i % 5, 1 + i % 4, 5400,
         printf('%04d-%02d-01T00:00:00.000Z', 2018 + i * 8 / {sessions}, 1 + i % 12),
         printf('%04d-%02d-%02dT%02d:00:00.000Z', 2018 + i * 8 / {sessions}, 1 + i % 12, 1 + i % 28, i % 24)
  FROM seq WHERE i < {sessions};
INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion)
  SELECT 's-' || i, '{user}', 'propietario', 'x' FROM seq WHERE i < {sessions};
INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, created_at, updated_at)
  SELECT 'it-' || (s.i * 25 + j.i), 's-' || s.i, j.i, 'd-' || ((s.i * 25 + j.i) * 7 % {dances}),
         CASE WHEN j.i % 3 = 0 THEN 'cc-' || ((s.i * 25 + j.i) * 11 % {catalog_songs})
              ELSE 'pc-' || ((s.i * 25 + j.i) * 13 % {pool_songs}) END, 'x', 'x'
  FROM seq s JOIN seq j WHERE s.i < {sessions} AND j.i < 25;
INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at)
  SELECT 'tag-' || i, '{user}', 'Etiqueta ' || i, 'etiqueta ' || i, 'x', 'x' FROM seq WHERE i < 20;
INSERT INTO sesion_tag (sesion_id, tag_id) SELECT 's-' || i, 'tag-' || (i % 20) FROM seq WHERE i < {sessions} AND i % 2 = 0;
INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at)
  SELECT 'col-' || i, 'Colección ' || i, '{user}', i, 'x', 'x' FROM seq WHERE i < {top_collections};
INSERT INTO coleccion (id, nombre, usuario_id, coleccion_padre_id, posicion, created_at, updated_at)
  SELECT 'col-' || i, 'Subcolección ' || i, '{user}', 'col-' || (i % {top_collections}), i, 'x', 'x'
  FROM seq WHERE i >= {top_collections} AND i < {collections};
INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at)
  SELECT 'col-' || (i % {collections}), 's-' || i, i / {collections}, 'x' FROM seq WHERE i < {sessions} AND i % 10 <> 0;

-- The groups, one school year each from 2018 on, the last year's in their course; each has a
-- weekly course with a monthly rate (every tenth group a per-class one, from the third, so that a
-- home of nine groups holds its share of the dues of classes, which come a class at a time) and
-- 30 students, who join the group of the following year too in part.
CREATE TEMP TABLE g (i INTEGER PRIMARY KEY, y INTEGER, dia TEXT, wd INTEGER);
INSERT INTO g SELECT i, 2018 + i * 8 / {groups},
                     CASE i % 5 WHEN 0 THEN 'lunes' WHEN 1 THEN 'martes' WHEN 2 THEN 'miercoles' WHEN 3 THEN 'jueves'
                                ELSE 'viernes' END, 1 + i % 5
  FROM seq WHERE i < {groups};
INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, dia_semana, horario, periodicidad, ubicacion,
                   fecha_inicio, created_at, updated_at)
  SELECT 'g-' || i, '{user}', 'Grupo ' || (SELECT w FROM words WHERE k = i * 7 % {w}) || ' ' || y || '-' || i, 1 + i % 4,
         CASE WHEN y = 2025 THEN 'activo' ELSE 'finalizado' END, 'regular', dia, '19:00', 'semanal', 'Sala ' || (i % 6),
         y || '-09-01', y || '-08-20T00:00:00.000Z', y || '-08-20T00:00:00.000Z'
  FROM g;
INSERT INTO alumno (id, usuario_id, nombre, apellidos, email, telefono, fecha_nacimiento, foto, created_at, updated_at)
  SELECT 'al-' || i, '{user}', 'Alumna ' || (SELECT w FROM words WHERE k = i * 11 % {w}),
         'Apellido ' || i, 'al' || i || '@example.org', '+3460000' || printf('%04d', i),
         printf('%04d-%02d-%02d', 1955 + i % 45, 1 + i % 12, 1 + i * 7 % 28),
         CASE WHEN i % 20 = 0 THEN zeroblob(20000) END, 'x', 'x'
  FROM seq WHERE i < {students};
INSERT INTO grupo_curso (id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, hora, created_at, updated_at)
  SELECT 'cur-' || i, 'g-' || i, 'Curso ' || y || '-' || (y + 1), y || '-09-01', (y + 1) || '-{course_end}', 'semanal', dia,
         '19:00', y || '-08-20T00:00:00.000Z', y || '-08-20T00:00:00.000Z'
  FROM g;
INSERT INTO tarifa (id, curso_id, nombre, modalidad, importe_centimos, predeterminada, created_at, updated_at)
  SELECT 't-' || i, 'cur-' || i, CASE WHEN i % 10 = 2 THEN 'Por clase' ELSE 'Mensual' END,
         CASE WHEN i % 10 = 2 THEN 'clase_suelta' ELSE 'mensual' END, CASE WHEN i % 10 = 2 THEN 1200 ELSE 4500 END, 1,
         'x', 'x'
  FROM g;
INSERT INTO grupo_alumno (grupo_id, alumno_id, fecha_incorporacion, estado, created_at, updated_at, tarifa_id, precio_tipo,
                          precio_valor)
  SELECT 'g-' || g.i, 'al-' || ((g.i * 20 + j.i) % {students}), g.y || '-09-01', 'activo',
         g.y || '-09-01T00:00:00.000Z', printf('%04d-09-%02dT00:00:00.000Z', g.y, 1 + j.i), 't-' || g.i,
         CASE WHEN (g.i * 30 + j.i) % 50 = 7 THEN 'voluntad' WHEN (g.i * 30 + j.i) % 15 = 3 THEN 'porcentaje'
              WHEN (g.i * 30 + j.i) % 40 = 11 THEN 'exento' END,
         CASE WHEN (g.i * 30 + j.i) % 15 = 3 THEN 20 END
  FROM g JOIN seq j WHERE j.i < 30;

-- The classes: the course's 43 weekly days and ten more, up to today, each with a mark for
-- every student and its session; a meeting for each weekly day and five of the others.
CREATE TEMP TABLE clase (id TEXT PRIMARY KEY, g INTEGER, n INTEGER, fecha TEXT);
INSERT INTO clase
  SELECT 'cl-' || g.i || '-' || j.i, g.i, j.i,
         CASE WHEN j.i < 43 THEN date(g.y || '-09-01', 'weekday ' || g.wd, '+' || (7 * j.i) || ' days')
              ELSE date(g.y || '-09-01', 'weekday ' || g.wd, '+' || (7 * (j.i - 43) * 4 + 3) || ' days') END
  FROM g JOIN seq j WHERE j.i < 53;
DELETE FROM clase WHERE fecha > '{today}';
INSERT INTO instancia_uso_sesion (id, sesion_id, grupo_id, usuario_id, fecha, duracion_real_segundos, created_at, updated_at)
  SELECT id, 's-' || ((g * 53 + n) % {sessions}), 'g-' || g, '{user}', fecha || 'T19:00:00.000Z', 5400,
         fecha || 'T21:00:00.000Z', fecha || 'T21:00:00.000Z'
  FROM clase;
INSERT OR IGNORE INTO sesion_grupo (sesion_id, grupo_id) SELECT 's-' || ((g * 53 + n) % {sessions}), 'g-' || g FROM clase;
INSERT INTO registro_asistencia (instancia_uso_id, alumno_id, presente)
  SELECT cl.id, ga.alumno_id, (cl.n + CAST(substr(ga.alumno_id, 4) AS INTEGER)) % 7 <> 0
  FROM clase cl JOIN grupo_alumno ga ON ga.grupo_id = 'g-' || cl.g;
INSERT INTO grupo_encuentro (id, curso_id, fecha, extra, cancelado, celebrado, created_at, updated_at)
  SELECT 'ge-' || id, 'cur-' || g, fecha, n >= 43, 0, 1, fecha || 'T21:00:00.000Z', fecha || 'T21:00:00.000Z'
  FROM clase WHERE n < 48;

-- The expenses over the eight years, three a month at full scale: the room of a group of the
-- year, material and training of no group.
INSERT INTO gasto (id, usuario_id, grupo_id, categoria, concepto, importe_centimos, fecha, metodo, estado, created_at, updated_at)
  SELECT 'gx-' || i, '{user}', CASE WHEN i % 3 = 0 THEN 'g-' || (i * {groups} / {expenses}) END,
         CASE i % 3 WHEN 0 THEN 'sala' WHEN 1 THEN 'material' ELSE 'formacion' END, 'Gasto ' || i,
         CASE i % 3 WHEN 0 THEN 12000 WHEN 1 THEN 2500 ELSE 9000 END,
         date('2018-09-05', '+' || (i * 2800 / {expenses}) || ' days'), 'transferencia', 'pagado', 'x', 'x'
  FROM seq WHERE i < {expenses};

-- The reminders the dues left on this device, every third one read.
INSERT INTO notificacion (id, usuario_id, tipo, titulo, contenido, referencia_tipo, referencia_id, leido, archivado, created_at)
  SELECT 'nt-' || i, '{user}', 'grupos', 'cuentas.comun.avisos.cuotas', '{{"n":' || (1 + i % 3) || '}}', 'cuentas_cuotas',
         'al-' || (i % {students}), i % 3 = 0, 0,
         strftime('%Y-%m-%dT%H:%M:%S.000Z', '2018-09-01', '+' || (i * 2800 / {reminders}) || ' days', '+' || (i % 86400) || ' seconds')
  FROM seq WHERE i < {reminders};

DROP TABLE clase;
DROP TABLE g;
DROP TABLE words;
DROP TABLE seq;
COMMIT;
)sql";

// Nine in ten dues of an amount paid in their month, a few days in, by one of three methods;
// every other due "a voluntad" paid 30 euros. Which ones stay unpaid goes by the student and the
// month, so that the share of students who owe, and what each owes, is the same at every scale.
constexpr const char* kPagosSql = R"sql(
INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, importe_centimos, fecha, modalidad, estado, metodo, created_at,
                           updated_at)
  SELECT 'pay-' || q.rowid, q.alumno_id, q.grupo_id, COALESCE(q.importe_centimos, 3000) / 100.0,
         COALESCE(q.importe_centimos, 3000), date(q.periodo_inicio, '+' || (q.rowid % 9) || ' days'), 'mensual', 'pagado',
         CASE q.rowid % 3 WHEN 0 THEN 'bizum' WHEN 1 THEN 'efectivo' ELSE 'transferencia' END,
         date(q.periodo_inicio, '+' || (q.rowid % 9) || ' days') || 'T12:00:00.000Z',
         date(q.periodo_inicio, '+' || (q.rowid % 9) || ' days') || 'T12:00:00.000Z'
  FROM cuota q
  WHERE q.periodo_inicio <= '{today}' AND
        ((q.importe_centimos > 0 AND (CAST(substr(q.alumno_id, 4) AS INTEGER) * 7 + CAST(substr(q.periodo_inicio, 6, 2) AS INTEGER)) % 10 <> 4)
         OR (q.importe_centimos IS NULL AND (CAST(substr(q.alumno_id, 4) AS INTEGER) + CAST(substr(q.periodo_inicio, 6, 2) AS INTEGER)) % 2 = 0));
)sql";

// Before the dues: rates of other kinds, courses with splits and with cycles of unequal length,
// later starts of payment, meetings cancelled or never confirmed, and a group of this year with
// its course and rate but no students.
constexpr const char* kEdgeCoursesSql = R"sql(
BEGIN;
UPDATE tarifa SET modalidad = 'curso', nombre = 'Curso entero', importe_centimos = 36000
  WHERE CAST(substr(id, 3) AS INTEGER) % 10 = 4;
UPDATE tarifa SET modalidad = 'bloque', nombre = 'Por ciclo', importe_centimos = 13500
  WHERE CAST(substr(id, 3) AS INTEGER) % 10 = 6;
UPDATE grupo_curso SET bloques = json_array(
    json_object('clave', 'otono', 'nombre', 'Otoño', 'tipo', 'ciclo', 'inicio', substr(inicio, 1, 4) || '-09-01',
                'fin', substr(inicio, 1, 4) || '-12-20'),
    json_object('clave', 'invierno', 'nombre', '', 'tipo', 'ciclo', 'inicio', substr(fin, 1, 4) || '-01-08',
                'fin', substr(fin, 1, 4) || '-03-10'),
    json_object('clave', 'primavera', 'nombre', 'Primavera', 'tipo', 'ciclo', 'inicio', substr(fin, 1, 4) || '-03-11',
                'fin', substr(fin, 1, 4) || '-06-30'))
  WHERE CAST(substr(id, 5) AS INTEGER) % 10 IN (6, 7);
UPDATE grupo_curso SET repartos = json_array(json_object('nombre', 'Asistente', 'porcentaje', 20, 'base', 'cobrado'),
                                             json_object('nombre', 'Escuela', 'porcentaje', 15, 'base', 'beneficio'))
  WHERE CAST(substr(id, 5) AS INTEGER) % 3 = 1;
UPDATE grupo_alumno SET cobro_desde = date(fecha_incorporacion, '+75 days') WHERE rowid % 17 = 4;
UPDATE grupo_alumno SET estado = 'baja' WHERE rowid % 29 = 13;
UPDATE grupo_encuentro SET cancelado = 1, celebrado = 0 WHERE rowid % 19 = 3;
UPDATE grupo_encuentro SET celebrado = 0 WHERE rowid % 7 = 2 AND fecha >= '2026-01-01';
INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, dia_semana, horario, periodicidad, ubicacion,
                   fecha_inicio, created_at, updated_at)
  VALUES ('g-sin-alumnos', '{user}', 'Grupo sin alumnos', 2, 'activo', 'regular', 'sabado', '10:00', 'semanal',
          'Sala 9', '2025-09-06', '2025-08-20T00:00:00.000Z', '2025-08-20T00:00:00.000Z');
INSERT INTO grupo_curso (id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, hora, bloques, created_at, updated_at)
  VALUES ('cur-sin-alumnos', 'g-sin-alumnos', 'Curso de sábados', '2025-09-06', '2026-06-27', 'semanal', 'sabado',
          '10:00', json_array(json_object('clave', 'a', 'nombre', 'Primer ciclo', 'tipo', 'ciclo', 'inicio', '2025-09-06',
                                          'fin', '2025-12-20'),
                              json_object('clave', 'b', 'nombre', 'Segundo ciclo', 'tipo', 'ciclo', 'inicio', '2026-01-10',
                                          'fin', '2026-02-28')),
          '2025-08-20T00:00:00.000Z', '2025-08-20T00:00:00.000Z');
INSERT INTO tarifa (id, curso_id, nombre, modalidad, importe_centimos, predeterminada, created_at, updated_at)
  VALUES ('t-sin-alumnos', 'cur-sin-alumnos', 'Mensual', 'mensual', 4000, 1, 'x', 'x');
COMMIT;
)sql";

// After the payments: payments of no due, beyond their dues, partial, duplicated, without cents
// or with a time of day; dues to come, forgiven, discounted and reminded; deleted rows; and the
// expenses of other kinds.
constexpr const char* kEdgeAccountsSql = R"sql(
BEGIN;
UPDATE registro_pago SET importe_centimos = importe_centimos / 2, importe = importe / 2 WHERE rowid % 23 = 9;
INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, importe_centimos, fecha, modalidad, estado, metodo, created_at,
                           updated_at)
  SELECT 'pay-mas-' || q.rowid, q.alumno_id, q.grupo_id, 90, 9000, date(q.periodo_inicio, '+20 days'), 'mensual', 'pagado',
         'efectivo', date(q.periodo_inicio, '+20 days') || 'T18:00:00.000Z', date(q.periodo_inicio, '+20 days') || 'T18:00:00.000Z'
  FROM cuota q WHERE q.rowid % 41 = 6 AND q.periodo_inicio <= '{today}';
INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, importe_centimos, fecha, modalidad, estado, metodo, notas,
                           created_at, updated_at)
  SELECT 'pay-dup-' || p.rowid, p.alumno_id, p.grupo_id, p.importe, p.importe_centimos, date(p.fecha, '+1 days'),
         p.modalidad, p.estado, 'bizum', 'otra vez', p.created_at || 'b', p.updated_at || 'b'
  FROM registro_pago p WHERE p.rowid % 151 = 11;
INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, importe_centimos, fecha, modalidad, estado, metodo, created_at,
                           updated_at)
  SELECT 'pay-sin-cuota-' || k, 'al-' || (k * 7 % {students}), 'g-sin-alumnos', 25, 2500,
         printf('2026-%02d-%02d', 1 + k % 5, 1 + k), 'mensual', 'pagado', CASE WHEN k % 2 = 0 THEN 'tarjeta' END, 'x', 'x'
  FROM (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4);
INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, importe_centimos, fecha, modalidad, estado, metodo, created_at,
                           updated_at)
  SELECT 'pay-fuera-' || ga.rowid, ga.alumno_id, (SELECT g2.id FROM grupo g2 WHERE g2.id <> ga.grupo_id AND g2.estado = 'activo'
                                                   ORDER BY g2.id LIMIT 1),
         40, 4000, '2026-02-14', 'mensual', 'pagado', 'transferencia', '2026-02-14T09:00:00.000Z', '2026-02-14T09:00:00.000Z'
  FROM grupo_alumno ga JOIN grupo g ON g.id = ga.grupo_id WHERE g.estado = 'activo' AND ga.rowid % 37 = 5;
UPDATE registro_pago SET importe_centimos = NULL WHERE rowid % 61 = 10;
UPDATE registro_pago SET fecha = fecha || 'T18:30:00' WHERE rowid % 37 = 8;
INSERT INTO cuota (id, grupo_id, alumno_id, tipo, clave_periodo, periodo_inicio, periodo_fin, concepto, importe_centimos,
                   estado, created_at, updated_at)
  SELECT 'q-excursion-' || ga.rowid, ga.grupo_id, ga.alumno_id, 'cargo', 'cargo:excursion', '2026-09-12', '2026-09-12',
         'Excursión', 2500, 'activa', '2026-05-01T00:00:00.000Z', '2026-05-01T00:00:00.000Z'
  FROM grupo_alumno ga JOIN grupo g ON g.id = ga.grupo_id WHERE g.estado = 'activo' AND ga.rowid % 3 = 0;
INSERT INTO cuota (id, grupo_id, alumno_id, curso_id, tipo, clave_periodo, periodo_inicio, periodo_fin, concepto,
                   importe_centimos, estado, created_at, updated_at)
  SELECT 'q-junio-' || ga.rowid, ga.grupo_id, ga.alumno_id, 'cur-' || substr(ga.grupo_id, 3), 'mensual', '2026-06',
         '2026-06-01', '2026-06-30', 'Junio', 4500, 'activa', '2026-05-01T00:00:00.000Z', '2026-05-01T00:00:00.000Z'
  FROM grupo_alumno ga JOIN grupo g ON g.id = ga.grupo_id WHERE g.estado = 'activo' AND ga.rowid % 4 = 1;
UPDATE cuota SET estado = 'perdonada', motivo = 'Beca' WHERE rowid % 53 = 2;
UPDATE cuota SET importe_base_centimos = importe_centimos + 750 WHERE rowid % 29 = 1 AND importe_centimos IS NOT NULL;
UPDATE cuota SET recordada_at = printf('2026-0%d-1%dT10:00:00.000Z', 1 + rowid % 4, rowid % 10) WHERE rowid % 43 = 5;
UPDATE cuota SET eliminado = 1, eliminado_at = 'x' WHERE rowid % 97 = 5;
UPDATE registro_pago SET eliminado = 1, eliminado_at = 'x' WHERE rowid % 89 = 7;
UPDATE grupo_alumno SET eliminado = 1, eliminado_at = 'x' WHERE rowid % 113 = 3;
UPDATE alumno SET eliminado = 1, eliminado_at = 'x' WHERE id = 'al-3';
UPDATE grupo SET eliminado = 1, eliminado_at = 'x' WHERE id = 'g-1';
INSERT INTO gasto_recurrente (id, usuario_id, grupo_id, categoria, concepto, importe_centimos, cadencia, inicio, fin, activo,
                              created_at, updated_at)
  SELECT 'gr-sala-' || g.id, '{user}', g.id, 'sala', 'Alquiler de sala', 8000, 'mensual', '2025-09-01', NULL, 1, 'x', 'x'
  FROM grupo g WHERE g.estado = 'activo' AND g.rowid % 2 = 0
  UNION ALL
  SELECT 'gr-musica-' || g.id, '{user}', g.id, 'musica', 'Música por encuentro', 300, 'por_encuentro', '2025-09-01',
         '2026-06-30', 1, 'x', 'x'
  FROM grupo g WHERE g.estado = 'activo' AND g.rowid % 3 = 1
  UNION ALL
  SELECT 'gr-ciclo-' || g.id, '{user}', g.id, 'material', 'Material por ciclo', 1500, 'bloque', '2025-09-01', NULL, 1,
         'x', 'x'
  FROM grupo g WHERE g.id = 'g-sin-alumnos'
  UNION ALL
  SELECT 'gr-seguro', '{user}', NULL, 'seguro', 'Seguro', 24000, 'anual', '2024-03-15', NULL, 1, 'x', 'x'
  UNION ALL
  SELECT 'gr-asociacion', '{user}', NULL, 'asociacion', 'Cuota de la asociación', 6000, 'trimestral', '2025-01-01T00:00',
         '2026-12-31', 1, 'x', 'x';
INSERT INTO gasto (id, usuario_id, grupo_id, categoria, concepto, importe_centimos, fecha, metodo, estado, recurrente_id,
                   periodo_inicio, periodo_fin, created_at, updated_at)
  SELECT 'gx-sala-' || substr(r.id, 9), '{user}', r.grupo_id, 'sala', 'Alquiler de sala', 8000, '2026-04-02', 'transferencia',
         'pagado', r.id, NULL, NULL, 'x', 'x'
  FROM gasto_recurrente r WHERE r.id LIKE 'gr-sala-%'
  UNION ALL
  SELECT 'gx-previsto-1', '{user}', NULL, 'formacion', 'Taller de verano', 18000, '2026-05-24', NULL, 'previsto', NULL,
         NULL, NULL, 'x', 'x'
  UNION ALL
  SELECT 'gx-previsto-2', '{user}', 'g-sin-alumnos', 'sala', 'Fianza', 5000, '2026-05-10', NULL, 'previsto', NULL, NULL,
         NULL, 'x', 'x'
  UNION ALL
  SELECT 'gx-reparto-' || g.id, '{user}', g.id, 'reparto', 'Reparto del trimestre', 6500, '2026-03-31', 'bizum', 'pagado',
         NULL, NULL, NULL, 'x', 'x'
  FROM grupo g WHERE g.estado = 'activo' AND g.rowid % 3 = 1
  UNION ALL
  SELECT 'gx-formacion-' || g.id, '{user}', g.id, 'formacion', 'Formación del curso', 30000, '2025-10-15', 'tarjeta',
         'pagado', NULL, '2025-10-01', '2026-03-31', 'x', 'x'
  FROM grupo g WHERE g.estado = 'activo' AND g.rowid % 2 = 1
  UNION ALL
  SELECT 'gx-material', '{user}', NULL, 'material', 'Altavoz', 21000, '2025-11-20', 'tarjeta', 'pagado', NULL, '2025-11-01',
         '2026-10-31', 'x', 'x';
COMMIT;
)sql";

}  // namespace

// Sessions, groups and expenses follow the books scale and everything else set here follows the
// library scale, so a home can have full accounts and a small library. With library 0.01 and books
// 1 there are 300 pool songs and 1000 reminders beside 4000 sessions and 150 groups. Artists have
// to stay above catalog_artists, because pool songs pick theirs by a remainder over the
// difference; the floors of 30 and 5 leave 25. Tables filled with INSERT OR IGNORE may end up with
// fewer rows than the count asks for, as repeats are dropped.
BigHomeCounts::BigHomeCounts(BigHomeScales s)
    : pool_songs(scaled(30000, s.library, 60)),
      catalog_songs(scaled(3000, s.library, 20)),
      artists(scaled(11000, s.library, 30)),
      catalog_artists(scaled(1000, s.library, 5)),
      dances(scaled(400, s.library, 10)),
      associations(scaled(21000, s.library, 40)),
      sessions(scaled(4000, s.books, 30)),
      song_sets(scaled(300, s.library, 4)),
      collections(scaled(40, s.library, 12)),
      groups(scaled(150, s.books, 3)),
      expenses(scaled(288, s.books, 6)),
      reminders(scaled(100000, s.library, 20)) {}

// Shorthand for one scale over both library and books; shape, edge cases and sync state keep the
// defaults of BigHomeOptions.
Result<void> fill_big_home(db::Connection& c, double scale) {
  return fill_big_home(c, BigHomeOptions{.scales = {scale, scale}});
}

// Expects a connection with the schema in place and no transaction open, as the base script starts
// with its own BEGIN and SQLite does not nest them. The ids are fixed and mostly go in with plain
// INSERT, so a second fill of the same database collides with the first. The scripts insert no
// rows for levels, lines, phases, groupings or categories but refer to them by number, for
// instance levels 1 to 4 and categories 1 to 20.
Result<void> fill_big_home(db::Connection& c, const BigHomeOptions& options) {
  // The counts also shape how rows link up. A session goes to collection i % collections at
  // position i / collections, so with 40 collections session 85 is third in col-5, at position 2.
  // Remainders can also meet: with 25 artists outside the catalogue, pool song 4 gets artist 5 + 4
  // = 9 as its main one and 5 + (4 * 7 + 1) % 25 = 9 as its featured one, which is why the
  // featured insert has OR IGNORE.
  const BigHomeCounts n(options.scales);
  // This choice acts in two places that belong together: the closing day of the numbered courses
  // just below, and which groups are left active once the dues exist.
  const bool twelve_active = options.shape == BigHomeShape::twelve_active;
  // Month and day on which a numbered group's course closes in the year after it starts. The same
  // text goes into the SQL that writes the courses and into the date the dues are generated on, so
  // the two cannot drift apart. Both values exist in every year, leap or not. The weekly classes
  // do not stretch with it: there are 43 of them either way, the last one 294 days after the
  // first.
  const char* course_end = twelve_active ? "08-31" : "06-30";
  // The seq table holds 0 to this number, and the inserts take their rows from it with i < count,
  // so a count above it would be cut short without an error. Counts left out of the maximum are
  // covered by one that is in it: artists, catalogue songs, dances, song sets and collections stay
  // below pool_songs, groups and expenses below sessions. The 53 is the number of classes laid out
  // for each group. A new count that can outgrow these has to be added here.
  const int seq = std::max({n.pool_songs, n.reminders, n.associations, n.sessions, n.students(), 53});
  // Because of fmt::runtime the placeholders are checked when this runs, not when it compiles: a
  // name used in the template but not passed here makes fmt throw. Literal braces in the template
  // must be doubled, as in the JSON of the reminders. Each group takes 30 students in a row
  // starting at 20 times its number, so group 0 has 0 to 29 and group 1 has 20 to 49, sharing ten.
  // Classes later than today are deleted before attendance and meetings are built from them, so
  // neither gets rows for days to come.
  MV_TRYV(c.exec(fmt::format(
      fmt::runtime(kBigHomeSql), fmt::arg("seq", seq), fmt::arg("words", kWords), fmt::arg("w", kWordCount),
      fmt::arg("user", kBigHomeUser), fmt::arg("today", kBigHomeToday), fmt::arg("pool_songs", n.pool_songs),
      fmt::arg("catalog_songs", n.catalog_songs), fmt::arg("artists", n.artists),
      fmt::arg("catalog_artists", n.catalog_artists), fmt::arg("dances", n.dances),
      fmt::arg("associations", n.associations), fmt::arg("sessions", n.sessions), fmt::arg("song_sets", n.song_sets),
      fmt::arg("collections", n.collections), fmt::arg("top_collections", std::max(1, n.collections / 4)),
      fmt::arg("groups", n.groups), fmt::arg("students", n.students()), fmt::arg("expenses", n.expenses),
      fmt::arg("reminders", n.reminders), fmt::arg("course_end", course_end))));
  // Has to sit between the base rows, which it updates, and the generation of dues, which is to
  // see the changed rates, cycles and payment starts. Rates are chosen by the last digit of the
  // group number: 4 becomes one price for the course, 6 a price per cycle, while 2 stays per class
  // from the base script. With the minimum of three groups, only 0 to 2 exist, so the first two
  // kinds do not occur; seven groups are needed for both.
  if (options.edge_cases) MV_TRYV(c.exec(fmt::format(fmt::runtime(kEdgeCoursesSql), fmt::arg("user", kBigHomeUser))));
  // The dues as the program made them over the years, each group's on the last day of its course
  // or today, whichever comes first, while the group was active: the generation makes those of
  // the course in force on its day, of an active group.
  const bookkeeping::Fecha hoy = bookkeeping::parse_fecha(kBigHomeToday).value();
  // Making the groups active, generating their dues and closing them again form one unit of work.
  // It can start only after the scripts above have committed, since each of them opens a
  // transaction of its own.
  MV_TRYV(db::in_transaction(c, [&]() -> Result<void> {
    // The base script marked every group that did not start in 2025 as finished, and the generator
    // skips groups that are not active, so without this the earlier years would have no dues. The
    // status is temporary: one of the two updates at the end of this block sets the final one.
    MV_TRYV(c.exec("UPDATE grupo SET estado = 'activo' WHERE estado = 'finalizado' AND id LIKE 'g-%'"));
    // Runs over the numbers the base script gave the groups, 0 to groups - 1, so the ids built
    // here match existing rows.
    for (int g = 0; g < n.groups; ++g) {
      // Repeats the integer arithmetic of the temporary table g in the base script, and has to
      // stay equal to it, or the day chosen below would fall outside the group's course. With 150
      // groups, number 149 gives 149 * 8 / 150 = 7 and so 2025. With three groups the years are
      // 2018, 2020 and 2023; it takes at least eight groups for one to start in 2025.
      const int year = 2018 + g * 8 / n.groups;
      const bookkeeping::Fecha fin = bookkeeping::parse_fecha(fmt::format("{}-{}", year + 1, course_end)).value();
      // Taking today for all groups would leave the old ones without dues, since no course of
      // theirs is in force any more. Group 0 starts in 2018, so its day is 30 June 2019 in the
      // usual shape. For a course that closes after today, std::min picks today instead, which
      // keeps the generation from running on a day still to come.
      MV_TRY(bookkeeping::generar_cuotas_grupo(c, fmt::format("g-{}", g), std::min(fin, hoy)));
    }
    // This group has no number, so the loop does not reach it, and it exists only when
    // kEdgeCoursesSql has run. Its row was inserted as active, and it has a course and a rate but
    // nobody enrolled, which puts the generator through the case of a group with no one to charge.
    if (options.edge_cases) MV_TRY(bookkeeping::generar_cuotas_grupo(c, "g-sin-alumnos", hoy));
    // Closes the groups numbered below groups - 12 and leaves the last twelve active, whatever
    // year they started in: 138 to 149 out of 150. With twelve groups or fewer the bound is zero
    // or negative and none is closed. The group without students has to be excluded by name,
    // because SQLite casts 'sin-alumnos' to 0, which would fall under the bound. It therefore
    // stays active on top of the twelve.
    if (twelve_active)
      return c.exec(fmt::format("UPDATE grupo SET estado = 'finalizado' WHERE id LIKE 'g-%' AND id <> 'g-sin-alumnos' "
                                "AND CAST(substr(id, 3) AS INTEGER) < {}",
                                n.groups - 12));
    // Text comparison is enough here: '2024-09-01' sorts before '2025', while '2025-09-01' sorts
    // after it because it is longer with the same start. So groups that began in 2025 stay active,
    // among them the one without students, and all earlier ones go back to finished. A home with
    // fewer than eight numbered groups keeps none of those active.
    return c.exec("UPDATE grupo SET estado = 'finalizado' WHERE fecha_inicio < '2025' AND id LIKE 'g-%'");
  }));
  // Payments are built from the rows of cuota, so they can only follow the generation. A due with
  // an amount is left unpaid when (student * 7 + month) % 10 is 4: student 5 in September gives 44
  // and owes it, student 1 gives 16 and has paid. A due whose amount is NULL is paid when student
  // plus month is even. A due of zero fits neither branch and gets no payment. The payment falls 0
  // to 8 days after the period starts, by the due's rowid.
  MV_TRYV(c.exec(fmt::format(fmt::runtime(kPagosSql), fmt::arg("today", kBigHomeToday))));
  // Comes after the payments, which it halves, copies and marks as deleted, and after the final
  // group status, since many of its inserts pick active groups. Most rows are chosen by a
  // remainder of their rowid, so adding or reordering inserts in earlier steps moves the cases to
  // other rows, and a small home may have no match for some. The order inside matters as well: the
  // copies of payments are taken before cents are cleared and times added to dates, and recurring
  // expenses exist before the expenses that point to them, where 'gr-sala-g-140' yields
  // 'gx-sala-g-140'.
  if (options.edge_cases)
    MV_TRYV(c.exec(fmt::format(fmt::runtime(kEdgeAccountsSql), fmt::arg("user", kBigHomeUser),
                               fmt::arg("today", kBigHomeToday), fmt::arg("students", n.students()))));
  // Empties the queue so that the home looks as if nothing were waiting to be sent. It is the last
  // step on purpose: whatever the fill, the generator or the edge cases left in that table goes
  // with it, and a write added after this line could leave entries behind. None of the scripts
  // here inserts into the table directly.
  if (options.synced) MV_TRYV(c.exec("DELETE FROM cola_sincronizacion"));
  return {};
}

}  // namespace marvolt::testing
