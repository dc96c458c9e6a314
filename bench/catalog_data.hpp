// The large generated catalogue the benchmarks read: 30,000 songs with their artists, 3,000
// dances, 60,000 associations and 18 catalogue sets, plus the user "bench-user" with a root set
// ("set-root"), one more personal set ("set-own") and a small song pool.
#pragma once

#include <string>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::bench {

// Generates a catalogue that comes out the same on each run, and supplies the select list for
// reading a dance back. generate_catalog loads the words into a temporary table, puts the sizes
// below into the SQL template, runs it and drops the table. Names, links and flags are computed
// from row numbers by multiplication and remainder, with no random source. The generated tables
// must start empty, because the links take a song's or dance's rowid to be the number in its id.
inline constexpr int kCatalogSongs = 30000;
// Song r has artist 1 + r % 10000 as principal, so each artist leads three songs. Song 15 gets
// art-16, then art-106 as feat because 15 divides by 3, and art-166 as compositor because it
// divides by 5. The formulas can meet: song 15000 gets art-5001 both as principal and as feat,
// which is why the later inserts use OR IGNORE.
inline constexpr int kCatalogArtists = 10000;
// The template fixes 2000 as the last official and canonical dance; those go to sets 1 to 3 and
// the rest to sets 4 to 13. A size of 2000 or less would therefore leave no other dances. Sets 12
// and 13 are not installed, so dance 2008, placed in set 4 + 8 = 12, belongs to no installed set.
inline constexpr int kCatalogDances = 3000;
// This is the number of rows offered to INSERT OR IGNORE, so it is an upper limit on those stored.
// Dance and song pairs repeat after 30,000 rows: rows 1 and 30001 both join d-2 to c-8, from set-2
// and set-14. Rows 20 and 30020 are both personal and agree in dance, song and user. Every
// twentieth row is personal and has no set.
inline constexpr int kCatalogAssociations = 60000;
// The template spells this id out instead of taking it as an argument, so a change here must be
// repeated there, including in the last_user_id setting.
inline constexpr const char* kCatalogUser = "bench-user";

// Words of the generated titles and names; each one-word search hits about 1 % of the rows.
inline constexpr const char* kWords[] = {
    "agua", "luz", "tierra", "fuego", "aire", "mar", "sol", "luna", "cielo", "rio", "viento", "flor",
    "alma", "vida", "canto", "danza", "ronda", "camino", "sueño", "noche", "dia", "amor", "paz", "alegria",
    "brisa", "ola", "monte", "selva", "lluvia", "nube", "estrella", "corazon", "manos", "abrazo", "encuentro",
    "silencio", "ritmo", "pulso", "latido", "fluir", "raiz", "semilla", "fruto", "hoja", "rama", "bosque",
    "arena", "piedra", "cristal", "espejo", "sombra", "aurora", "ocaso", "verano", "otoño", "invierno",
    "primavera", "jardin", "fuente", "lago", "isla", "puerto", "barco", "vela", "ancla", "faro", "horizonte",
    "puente", "sendero", "valle", "colina", "cumbre", "nieve", "hielo", "vapor", "niebla", "rocio", "trueno",
    "relampago", "arco", "iris", "color", "rojo", "azul", "verde", "dorado", "plata", "cobre", "hierro",
    "madera", "seda", "lino", "lana", "hilo", "tejido", "trenza", "nudo", "lazo", "circulo", "espiral",
    "centro", "origen", "destino", "viaje", "regreso", "casa", "hogar", "fuego", "vela", "lampara", "brasa",
    "ceniza", "humo", "incienso", "aroma", "miel", "sal", "pan", "vino", "leche", "trigo", "maiz", "cafe",
    "cacao", "canela", "vainilla", "mango", "limon", "naranja", "uva", "higo", "olivo", "cedro", "pino",
    "roble", "sauce", "ceibo", "jacaranda", "colibri", "condor", "aguila", "paloma", "gaviota", "delfin",
    "ballena", "tortuga", "jaguar", "puma", "lobo", "zorro", "ciervo", "caballo", "mariposa", "abeja",
    "grillo", "cigarra", "luciernaga", "tambor", "flauta", "guitarra", "violin", "piano", "arpa", "charango",
    "quena", "bombo", "maraca", "voz", "coro", "eco", "susurro", "grito", "risa", "llanto", "suspiro",
    "aliento", "respiro", "calma", "ternura", "caricia", "mirada", "sonrisa", "gesto", "paso", "salto",
    "giro", "vuelo", "caida", "impulso", "reposo", "nido", "cuna", "madre", "padre", "hijo", "hermano",
    "amigo", "pueblo", "tribu", "fiesta", "juego", "niño", "abuela", "memoria", "futuro", "presente"};

// This is a fmt template, so a literal brace would have to be doubled; the brackets in the genre
// list are fine. Order matters: songs and dances go in before the inserts that select from them,
// and vocab must already exist on the connection. Song 1 takes words 31 and 22 and becomes
// "corazon paz 1", where the final number keeps titles distinct when word pairs recur. A dance's
// second line never equals its first: dance 2 gets 3 and 5. ANALYZE runs after the commit to give
// the query planner statistics on the full tables.
inline constexpr const char* kCatalogSql = R"sql(
BEGIN;
INSERT INTO usuario (id, email, nombre, created_at, updated_at)
  VALUES ('bench-user', 'bench@example.org', 'Bench', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 18)
INSERT INTO elenco (id, nombre, tipo, etiqueta, is_installed, created_at, updated_at)
  SELECT 'set-' || i, 'Elenco ' || i,
         CASE WHEN i <= 3 THEN 'oficial' WHEN i <= 13 THEN 'escuela' ELSE 'comunidad' END,
         'E' || printf('%02d', i), CASE WHEN i IN (12, 13, 17, 18) THEN 0 ELSE 1 END, 'x', 'x' FROM n;
INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, created_at, updated_at) VALUES
  ('set-root', 'Mi colección', 'personalizado', 'bench-user', 1, 'x', 'x'),
  ('set-own', 'Mis favoritas', 'personalizado', 'bench-user', 0, 'x', 'x');

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {artists})
INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at)
  SELECT 'art-' || i, (SELECT w FROM vocab WHERE k = i * 13 % {words}) || ' ' || (SELECT w FROM vocab WHERE k = i * 7 % {words}) || ' ' || i,
         'x', 'catalogo', 'x', 'x' FROM n;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {songs})
INSERT INTO cancion (id, titulo, album, duracion_segundos, lufs, generos_musicales, created_at, updated_at)
  SELECT 'c-' || i, (SELECT w FROM vocab WHERE k = i * 31 % {words}) || ' ' || (SELECT w FROM vocab WHERE k = (i * 17 + 5) % {words}) || ' ' || i,
         'Album ' || (i / 12), 120 + i % 300, -14.0 + (i % 50) / 10.0, '["folk"]', 'x', 'x' FROM n;
INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden)
  SELECT id, 'art-' || (1 + rowid % {artists}), 'principal', 0 FROM cancion;
INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden)
  SELECT id, 'art-' || (1 + rowid * 7 % {artists}), 'feat', 1 FROM cancion WHERE rowid % 3 = 0;
INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden)
  SELECT id, 'art-' || (1 + rowid * 11 % {artists}), 'compositor', 2 FROM cancion WHERE rowid % 5 = 0;
INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) SELECT 'set-' || (1 + rowid % 18), id FROM cancion;
INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id)
  SELECT 'set-' || (1 + (rowid * 3 + 1) % 18), id FROM cancion WHERE rowid % 4 = 0;
INSERT INTO usuario_cancion (usuario_id, cancion_id, added_at, source, created_at, updated_at)
  SELECT 'bench-user', id, 'x', 'local_file', 'x', 'x' FROM cancion WHERE rowid % 50 = 0;
INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, formato, esta_disponible, created_at)
  SELECT 'f-' || rowid, id, '/music/' || titulo || '.flac', 1, 'flac', 1, 'x' FROM cancion WHERE rowid % 3 = 0;
INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, formato, esta_disponible, created_at)
  SELECT 'g-' || rowid, id, '/old/' || titulo || '.mp3', 0, 'mp3', 0, 'x' FROM cancion WHERE rowid % 7 = 0;
INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, created_at, lufs)
  SELECT 'cfp-' || rowid, id, 'AQAA' || rowid, '2024-01-01T00:00:00.000Z', -12.5 FROM cancion WHERE rowid % 2 = 0;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {dances})
INSERT INTO danza (id, code, nombre, alias, es_oficial, is_canonical, created_at, updated_at)
  SELECT 'd-' || i, 'D' || i, (SELECT w FROM vocab WHERE k = i * 19 % {words}) || ' ' || (SELECT w FROM vocab WHERE k = (i * 23 + 1) % {words}) || ' ' || i,
         CASE WHEN i % 3 = 0 THEN 'alias ' || i END, i <= 2000, i <= 2000, 'x', 'x' FROM n;
INSERT INTO elenco_danza (elenco_id, danza_id)
  SELECT CASE WHEN rowid <= 2000 THEN 'set-' || (1 + rowid % 3) ELSE 'set-' || (4 + rowid % 10) END, id FROM danza;
INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id, es_principal) SELECT id, 1 + rowid % 5, 1 FROM danza;
INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id, es_principal)
  SELECT id, 1 + (rowid + 2) % 5, 0 FROM danza WHERE rowid % 2 = 0;
INSERT INTO danza_nivel (danza_id, nivel_id) SELECT id, 1 + rowid % 4 FROM danza;
INSERT INTO danza_fase_curva (danza_id, fase_curva_id) SELECT id, 1 + rowid % 5 FROM danza;
INSERT INTO danza_agrupacion (danza_id, agrupacion_id) SELECT id, 1 + rowid % 4 FROM danza;
INSERT INTO danza_categoria (danza_id, categoria_id) SELECT id, 1 + rowid % 20 FROM danza;
INSERT INTO danza_traduccion (danza_id, idioma, nombre, resumen) SELECT id, 'pt', 'pt ' || nombre, 'resumo' FROM danza;
INSERT INTO enum_traduccion (tabla, id_enum, idioma, nombre) SELECT 'linea_vivencia', id, 'pt', codigo || ' pt' FROM linea_vivencia;

WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < {associations})
INSERT OR IGNORE INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_elenco_id, origen_usuario_id,
                                                contador_social, created_at, updated_at)
  SELECT 'as-' || k, 'd-' || (1 + k % {dances}), 'c-' || (1 + k * 7 % {songs}),
         CASE WHEN k % 20 = 0 THEN 'personal' ELSE 'oficial' END,
         CASE WHEN k % 20 = 0 THEN NULL ELSE 'set-' || (1 + k % 18) END,
         CASE WHEN k % 20 = 0 THEN 'bench-user' END, k % 7, 'x', 'x' FROM n;
INSERT OR REPLACE INTO configuracion_local (clave, valor, updated_at) VALUES ('last_user_id', 'bench-user', 'x');
COMMIT;
ANALYZE;
)sql";

// Fills a migrated store with the catalogue.
inline Result<void> generate_catalog(db::Connection& c) {
  // A temporary table is visible only to the connection that made it, so all the steps must use
  // the same c. The integer primary key makes each word lookup a direct one.
  MV_TRYV(c.exec("CREATE TEMP TABLE vocab (k INTEGER PRIMARY KEY, w TEXT NOT NULL)"));
  // Numbers the words from 0 and ends as their count, which then serves as {words}. Remainders by
  // it stay between 0 and k - 1, so each lookup finds a word; a miss would give NULL and turn the
  // whole concatenated name into NULL.
  int k = 0;
  for (const char* w : kWords) MV_TRY(db::execute(c, "INSERT INTO vocab (k, w) VALUES (?1, ?2)", k++, w));
  // fmt::runtime moves the check of the template to run time, so a placeholder with no matching
  // argument throws here instead of failing the build. The sizes are inserted as text because they
  // are plain integers.
  MV_TRYV(c.exec(fmt::format(fmt::runtime(kCatalogSql), fmt::arg("artists", kCatalogArtists),
                             fmt::arg("songs", kCatalogSongs), fmt::arg("dances", kCatalogDances),
                             fmt::arg("associations", kCatalogAssociations), fmt::arg("words", k))));
  // Dropped only after the script has used it, since a temporary table would otherwise last as
  // long as the connection.
  return c.exec("DROP TABLE vocab");
}

// Builds a subquery that returns a dance's linked entries as a JSON array of id, code and name.
// The arguments must be string literals, because adjacent literals are joined at compile time, and
// the outer query must call danza d. With "danza_nivel", "dn", "nivel_id", "nivel", "n" it joins
// nivel n on n.id = dn.nivel_id. The table name also selects the rows of enum_traduccion, and et
// is taken as an alias inside. The left join keeps entries without a Spanish name, which show
// their code; a dance with no entries gives an empty array.
#define MV_BENCH_DANCE_LIST(link, alias, column, table, talias)                                              \
  "(SELECT json_group_array(json_array(" talias ".id, " talias ".codigo, COALESCE(et.nombre, " talias         \
  ".codigo))) FROM " link " " alias " JOIN " table " " talias " ON " talias ".id = " alias "." column          \
  " LEFT JOIN enum_traduccion et ON et.tabla = '" table "' AND et.id_enum = " talias ".id AND et.idioma = 'es' " \
  "WHERE " alias ".danza_id = d.id)"

// A dance ("danza d") with everything its view shows, in one select list.
inline const std::string kDanceEverything =
    "d.id, d.code, d.nombre, d.alias, d.resumen, d.extension_aplicacion, d.es_oficial, d.creado_por_usuario_id, "
    "d.created_at, d.updated_at, d.is_canonical, d.primera_fuente_elenco_id, "
    "(SELECT json_group_array(json_array(lv.id, lv.codigo, COALESCE(et.nombre, lv.codigo), dlv.es_principal)) "
    "FROM danza_linea_vivencia dlv JOIN linea_vivencia lv ON lv.id = dlv.linea_vivencia_id LEFT JOIN enum_traduccion "
    "et ON et.tabla = 'linea_vivencia' AND et.id_enum = lv.id AND et.idioma = 'es' WHERE dlv.danza_id = d.id), " //
    MV_BENCH_DANCE_LIST("danza_nivel", "dn", "nivel_id", "nivel", "n") ", "                                    //
    MV_BENCH_DANCE_LIST("danza_fase_curva", "dfc", "fase_curva_id", "fase_curva", "fc") ", "                   //
    MV_BENCH_DANCE_LIST("danza_agrupacion", "da", "agrupacion_id", "agrupacion", "a") ", "                     //
    MV_BENCH_DANCE_LIST("danza_categoria", "dc", "categoria_id", "categoria_danza", "cd") ", "                 //
    "(SELECT json_group_array(json_array(e.id, e.nombre, e.tipo, e.etiqueta)) FROM elenco_danza ed JOIN elenco e ON "
    "e.id = ed.elenco_id WHERE ed.danza_id = d.id AND e.eliminado = 0 AND +e.is_installed = 1), "
    "EXISTS(SELECT 1 FROM asociacion_visible adc JOIN archivo_audio_local aal ON aal.cancion_id = adc.cancion_id "
    "WHERE adc.danza_id = d.id AND aal.es_principal = 1 AND aal.esta_disponible = 1), "
    "EXISTS(SELECT 1 FROM item_sesion isess JOIN sesion s ON s.id = isess.sesion_id AND s.eliminado = 0 JOIN "
    "sesion_grupo sg ON sg.sesion_id = s.id WHERE isess.danza_id = d.id AND isess.eliminado = 0)";

#undef MV_BENCH_DANCE_LIST

}  // namespace marvolt::bench
