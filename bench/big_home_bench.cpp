// The daily reads of one facilitator's eight years (tests/support/big_home.hpp) at a quarter of
// the full home: each read's command with the text of its answer, against the SQL that gives the
// same information stepped on the bare engine in the same iteration ("BigHome/…", counters
// "sql_ms" and "ratio"); and each read at a quarter against the same read at a sixteenth, four
// times less data ("BigHomeGrowth/…", counters "small_ms" and "ratio"): linear work gives 4;
// beside it "sql_ratio", the growth of the SQL alone.
//
// The bookkeeping reports, the cash book of eight years among them, also run on homes of a quarter
// of the eight years' bookkeeping, four times and sixteen times that, of two shapes (the school
// years' and one of twelve active groups, "BooksTwelveActive/…"), each against the SQL that reads
// the rows it needs ("Books/…/1", "/4", "/16"), and their growth from one to sixteen as an
// exponent ("BooksGrowth/…": the counter "ratio" is log(t16 / t1) / log 16, 1 for linear work,
// beside the times at each size and the SQL's own exponent); and at sixteen, how far the process's
// peak memory rises while the report runs and its reply is written ("BooksMemory/…").
//
//   scripts/bench --filter BigHome
//   scripts/bench --filter Books
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "bare_sql.hpp"
#include "bench_store.hpp"
#include "catalog_data.hpp"
#include "commands/artistas.hpp"
#include "commands/asistencia.hpp"
#include "commands/bookkeeping/cobros.hpp"
#include "commands/bookkeeping/informes.hpp"
#include "commands/canciones.hpp"
#include "commands/danzas.hpp"
#include "commands/elencos.hpp"
#include "commands/grupos.hpp"
#include "commands/library.hpp"
#include "commands/root_elenco_share.hpp"
#include "commands/sesiones.hpp"
#include "core/json_codec.hpp"
#include "core/time.hpp"
#include "dashboard_reports.hpp"
#include "db/page_cache.hpp"
#include "http/client.hpp"
#include "paired.hpp"
#include "profile/notifications.hpp"
#include "runtime/runtime.hpp"
#include "signed_in.hpp"
#include "support/big_home.hpp"
#include "support/fake_server.hpp"
#include "support/process_memory.hpp"
#include "support/recording_app.hpp"

namespace marvolt::bench::big_home {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kUser = testing::kBigHomeUser;

// One big home: its store with the program's pool, a fake product server for the notification
// centre, and the signed-in user.
struct Home {
  explicit Home(double scale) : Home(testing::BigHomeOptions{.scales = {scale, scale}}) {}
  explicit Home(const testing::BigHomeOptions& options)
      : db("SELECT 1", db::PoolOptions{}.size), counts(options.scales) {
    set_fixed_clock(*parse_iso_instant(testing::kBigHomeNow));
    auto c = db.pool->get().value();
    if (auto r = testing::fill_big_home(*c, options); !r) {
      fmt::print(stderr, "big home: {}\n", r.error().display());
      std::abort();
    }
    server.route("POST", "/api/notifications/list", {testing::Reply::json(200, "[]")});
  }
  // Today and the user of this home; the other benchmarks set their own.
  void enter() {
    set_fixed_clock(*parse_iso_instant(testing::kBigHomeNow));
    if (!user.install()) std::abort();
  }
  std::string grupo_actual() const { return fmt::format("g-{}", counts.groups - 1); }

  BenchStore db;
  testing::BigHomeCounts counts;
  SignedInUser user{kUser};
  testing::FakeServer server{testing::FakeServer::Options{.keep_alive = true}};
  testing::ScopedClientHooks hooks{server};
  testing::RecordingApp app;
};

// The home at a quarter (0) and at a sixteenth (1) of the full one, built when first needed.
Home& home(int which) {
  static std::unique_ptr<Home> homes[2];
  if (!homes[which]) homes[which] = std::make_unique<Home>(which == 0 ? 0.25 : 0.0625);
  homes[which]->enter();
  return *homes[which];
}

// ---- the reads and their SQL ----------------------------------------------------------------

const std::string kYearFrom = "2025-06", kYearTo = "2026-05";
const std::string kYearFirstDay = "2025-06-01", kYearLastDay = "2026-05-31";

// The songs of the pool with everything their rows show: their artists, sets, lines and files.
const std::string kPoolSong =
    "SELECT c.id FROM cancion c WHERE c.eliminado = 0 AND (EXISTS (SELECT 1 FROM elenco_cancion ec JOIN elenco e ON "
    "ec.elenco_id = e.id WHERE ec.cancion_id = c.id AND +e.is_installed = 1 AND e.eliminado = 0) OR EXISTS (SELECT 1 "
    "FROM usuario_cancion uc WHERE uc.cancion_id = c.id AND uc.usuario_id = ?1 AND uc.eliminado = 0))";
const std::vector<std::string> kPoolSongsSql = {
    "SELECT c.id, c.code, c.titulo, c.album, c.album_anio, c.duracion_segundos, c.duracion_origen, "
    "c.fingerprint_chromaprint, c.portada_album_id, c.uri_spotify, c.uri_apple_music, c.uri_tidal, c.isrc, "
    "c.musicbrainz_recording_id, c.bpm, c.bpm_origen, c.energia, c.energia_origen, c.densidad, c.densidad_origen, "
    "c.lufs, c.lufs_origen, c.generos_musicales, c.created_at, c.updated_at FROM cancion c WHERE c.id IN (" +
        kPoolSong + ") ORDER BY c.titulo",
    "SELECT ca.cancion_id, a.id, a.code, a.nombre, ca.rol, ca.orden FROM cancion_artista ca JOIN artista a ON a.id = "
    "ca.artista_id AND a.eliminado = 0 WHERE ca.cancion_id IN (" + kPoolSong + ") ORDER BY ca.cancion_id, ca.orden",
    "SELECT ec.cancion_id, e.id, e.nombre, e.tipo, e.etiqueta, e.recibido_de_nombre FROM elenco_cancion ec JOIN elenco "
    "e ON e.id = ec.elenco_id WHERE ec.cancion_id IN (" + kPoolSong + ") AND e.eliminado = 0 AND +e.is_installed = 1",
    "SELECT DISTINCT adc.cancion_id, lv.codigo FROM asociacion_visible adc JOIN danza_linea_vivencia dlv ON "
    "dlv.danza_id = adc.danza_id JOIN linea_vivencia lv ON lv.id = dlv.linea_vivencia_id WHERE adc.cancion_id IN (" +
        kPoolSong + ")",
    "SELECT c.id, EXISTS(SELECT 1 FROM archivo_audio_local WHERE cancion_id = c.id AND es_principal = 1 AND "
    "esta_disponible = 1), EXISTS(SELECT 1 FROM archivo_audio_local WHERE cancion_id = c.id AND +esta_disponible = 0), "
    "EXISTS(SELECT 1 FROM cancion_fingerprint WHERE cancion_id = c.id) FROM cancion c WHERE c.id IN (" + kPoolSong + ")",
};

constexpr const char* kVisibleDance =
    "d.eliminado = 0 AND (d.is_canonical = 1 OR EXISTS (SELECT 1 FROM elenco_danza ed JOIN elenco e ON ed.elenco_id = "
    "e.id WHERE ed.danza_id = d.id AND +e.is_installed = 1 AND e.eliminado = 0))";

// The sessions' facts, each aggregated once over its table and joined to the session.
constexpr const char* kSessionFacts =
    "LEFT JOIN (SELECT i.sesion_id, COUNT(*) AS n, SUM((i.danza_id IS NULL AND i.cancion_id IS NOT NULL) OR "
    "(i.cancion_id IS NULL AND i.danza_id IS NOT NULL AND i.es_sin_musica = 0)) AS incompletos, "
    "group_concat(COALESCE(c.energia, (SELECT fc.codigo FROM danza_fase_curva dfc JOIN fase_curva fc ON fc.id = "
    "dfc.fase_curva_id WHERE dfc.danza_id = i.danza_id LIMIT 1))) AS curva, "
    "SUM(i.cancion_id IS NOT NULL AND f.cancion_id IS NOT NULL) AS offline, "
    "SUM(i.cancion_id IS NOT NULL AND f.cancion_id IS NULL AND c.uri_spotify IS NOT NULL) AS streaming "
    "FROM item_sesion i LEFT JOIN cancion c ON c.id = i.cancion_id "
    "LEFT JOIN (SELECT DISTINCT cancion_id FROM archivo_audio_local WHERE esta_disponible = 1) f "
    "ON f.cancion_id = i.cancion_id WHERE i.eliminado = 0 GROUP BY i.sesion_id) it ON it.sesion_id = s.id "
    "LEFT JOIN (SELECT i.sesion_id, group_concat(DISTINCT lv.codigo) AS codes FROM item_sesion i JOIN "
    "danza_linea_vivencia dlv ON dlv.danza_id = i.danza_id JOIN linea_vivencia lv ON lv.id = dlv.linea_vivencia_id "
    "WHERE i.eliminado = 0 GROUP BY i.sesion_id) vv ON vv.sesion_id = s.id "
    "LEFT JOIN (SELECT st.sesion_id, group_concat(t.texto) AS tags FROM sesion_tag st JOIN tag t ON t.id = st.tag_id "
    "WHERE t.eliminado = 0 GROUP BY st.sesion_id) tg ON tg.sesion_id = s.id ";

const std::string kSesiones = std::string(
    "SELECT s.*, lv.codigo, n.codigo, it.n, it.incompletos, it.curva, it.offline, it.streaming, vv.codes, tg.tags, "
    "(SELECT group_concat(sg.grupo_id || ':' || COALESCE(g.nombre, '')) FROM sesion_grupo sg LEFT JOIN grupo g "
    "ON g.id = sg.grupo_id WHERE sg.sesion_id = s.id) FROM sesion s LEFT JOIN linea_vivencia lv ON lv.id = "
    "s.linea_vivencial_principal_id LEFT JOIN nivel n ON n.id = s.nivel_id ") +
    kSessionFacts + "WHERE s.eliminado = 0 ORDER BY s.updated_at DESC";

// The landing's top collections, their subcollections with counts, and the sessions filed in them
// with their counts, lines, tags and curves.
constexpr const char* kTop = "k.usuario_id = ?1 AND k.coleccion_padre_id IS NULL AND k.eliminado = 0";
const std::vector<std::string> kLandingSql = {
    fmt::format("SELECT k.* FROM coleccion k WHERE {} ORDER BY COALESCE(k.posicion, 999999), k.created_at DESC", kTop),
    fmt::format("SELECT sub.coleccion_padre_id, sub.id, sub.nombre, (SELECT COUNT(*) FROM coleccion_sesion cs WHERE "
                "cs.coleccion_id = sub.id AND cs.eliminado = 0) FROM coleccion k JOIN coleccion sub ON "
                "sub.coleccion_padre_id = k.id AND sub.eliminado = 0 WHERE {} ORDER BY sub.coleccion_padre_id, "
                "COALESCE(sub.posicion, 999999), sub.created_at DESC",
                kTop),
    fmt::format(
        "SELECT cs.coleccion_id, s.id, s.titulo, s.duracion_estimada_segundos, (SELECT COUNT(*) FROM item_sesion i "
        "WHERE i.sesion_id = s.id AND i.eliminado = 0), n.codigo, s.linea_vivencial_principal_id, s.imagen_url, "
        "(SELECT group_concat(DISTINCT lv.codigo) FROM item_sesion i JOIN danza_linea_vivencia dlv ON dlv.danza_id = "
        "i.danza_id JOIN linea_vivencia lv ON lv.id = dlv.linea_vivencia_id WHERE i.sesion_id = s.id AND "
        "i.eliminado = 0), (SELECT group_concat(t.texto) FROM sesion_tag st JOIN tag t ON t.id = st.tag_id WHERE "
        "st.sesion_id = s.id AND t.eliminado = 0), (SELECT group_concat(COALESCE(c.energia, (SELECT fc.codigo FROM "
        "danza_fase_curva dfc JOIN fase_curva fc ON fc.id = dfc.fase_curva_id WHERE dfc.danza_id = i.danza_id LIMIT "
        "1))) FROM item_sesion i LEFT JOIN cancion c ON c.id = i.cancion_id WHERE i.sesion_id = s.id AND "
        "i.eliminado = 0) FROM coleccion k JOIN coleccion_sesion cs ON cs.coleccion_id = k.id AND cs.eliminado = 0 "
        "JOIN sesion s ON s.id = cs.sesion_id AND s.eliminado = 0 LEFT JOIN nivel n ON n.id = s.nivel_id WHERE {} "
        "ORDER BY cs.coleccion_id, cs.posicion",
        kTop),
};

// The sets with their counts, each count aggregated once over its table.
const std::string kElencos =
    "SELECT e.*, COALESCE(dz.n, 0), COALESCE(cn.n, 0), COALESCE(cn.offline, 0), COALESCE(cn.streaming, 0), "
    "COALESCE(cn.n - cn.offline - cn.streaming, 0), COALESCE(asoc.n, 0) FROM elenco e "
    "LEFT JOIN (SELECT ed.elenco_id, COUNT(*) AS n FROM elenco_danza ed JOIN danza d ON d.id = ed.danza_id "
    "WHERE d.eliminado = 0 GROUP BY ed.elenco_id) dz ON dz.elenco_id = e.id "
    "LEFT JOIN (SELECT ec.elenco_id, COUNT(*) AS n, SUM(f.cancion_id IS NOT NULL) AS offline, SUM(f.cancion_id IS "
    "NULL AND (c.uri_spotify IS NOT NULL OR c.uri_apple_music IS NOT NULL OR c.uri_tidal IS NOT NULL)) AS streaming "
    "FROM elenco_cancion ec JOIN cancion c ON c.id = ec.cancion_id LEFT JOIN (SELECT DISTINCT cancion_id FROM "
    "archivo_audio_local WHERE esta_disponible = 1) f ON f.cancion_id = c.id WHERE c.eliminado = 0 "
    "GROUP BY ec.elenco_id) cn ON cn.elenco_id = e.id "
    "LEFT JOIN (SELECT origen_elenco_id, COUNT(*) AS n FROM asociacion_danza_cancion WHERE eliminado = 0 "
    "GROUP BY origen_elenco_id) asoc ON asoc.origen_elenco_id = e.id "
    "WHERE e.eliminado = 0 AND e.recibido_de_usuario_id IS NULL AND (e.tipo = 'oficial' OR e.usuario_id = ?1 OR "
    "(e.tipo IN ('escuela', 'comunidad') AND +e.is_installed = 1)) ORDER BY e.tipo DESC, e.etiqueta NULLS LAST, e.nombre";

// What a report of the year must read: the groups, the courses over the year with their meetings
// and classes, the enrolments, dues and payments of the year, what the students' earlier and
// later dues and payments add up to, and the expenses of the year.
std::vector<std::string> year_sql() {
  const std::string curso_del_ano =
      "FROM grupo_curso k JOIN grupo g ON g.id = k.grupo_id WHERE g.usuario_id = ?1 AND g.eliminado = 0 AND "
      "k.eliminado = 0 AND k.inicio <= ?3 AND k.fin >= ?2";
  return {
      "SELECT g.id, g.nombre, g.estado, g.periodicidad, (SELECT k.repartos FROM grupo_curso k WHERE k.grupo_id = g.id "
      "AND k.eliminado = 0 ORDER BY k.inicio DESC LIMIT 1) FROM grupo g WHERE g.usuario_id = ?1 AND g.eliminado = 0 "
      "ORDER BY g.nombre",
      "SELECT k.* " + curso_del_ano,
      "SELECT e.* FROM grupo_encuentro e WHERE e.curso_id IN (SELECT k.id " + curso_del_ano + ") AND e.eliminado = 0",
      "SELECT date(i.fecha, 'localtime'), r.alumno_id, r.presente FROM instancia_uso_sesion i LEFT JOIN "
      "registro_asistencia r ON r.instancia_uso_id = i.id WHERE i.grupo_id IN (SELECT k.grupo_id " + curso_del_ano +
      ") AND i.eliminado = 0",
      "SELECT ga.* FROM grupo_alumno ga WHERE ga.grupo_id IN (SELECT k.grupo_id " + curso_del_ano + ")",
      "SELECT t.* FROM tarifa t WHERE t.curso_id IN (SELECT k.id " + curso_del_ano + ")",
      "SELECT q.* FROM cuota q JOIN grupo g ON g.id = q.grupo_id WHERE g.usuario_id = ?1 AND q.eliminado = 0 AND "
      "q.periodo_inicio <= ?3 AND q.periodo_fin >= ?2 ORDER BY q.grupo_id, q.alumno_id, q.periodo_inicio",
      "SELECT rp.* FROM registro_pago rp JOIN grupo g ON g.id = rp.grupo_id WHERE g.usuario_id = ?1 AND "
      "rp.eliminado = 0 AND substr(rp.fecha, 1, 10) BETWEEN ?2 AND ?3 ORDER BY rp.grupo_id, rp.alumno_id, rp.fecha",
      "SELECT q.grupo_id, q.alumno_id, SUM(q.importe_centimos) FROM cuota q WHERE q.grupo_id IN (SELECT k.grupo_id " +
          curso_del_ano + ") AND q.eliminado = 0 AND q.estado = 'activa' AND q.periodo_inicio < ?2 "
          "GROUP BY q.grupo_id, q.alumno_id",
      "SELECT rp.grupo_id, rp.alumno_id, SUM(rp.importe_centimos) FROM registro_pago rp WHERE rp.grupo_id IN "
      "(SELECT k.grupo_id " + curso_del_ano + ") AND rp.eliminado = 0 AND rp.fecha < ?2 GROUP BY rp.grupo_id, rp.alumno_id",
      "SELECT * FROM gasto WHERE usuario_id = ?1 AND eliminado = 0 AND fecha BETWEEN ?2 AND ?3",
      "SELECT * FROM gasto_recurrente WHERE usuario_id = ?1 AND eliminado = 0",
  };
}

// Every account of every pair with an open due: the pairs, and the enrolments with their
// students, dues and payments of their groups.
const std::vector<std::string> kAccountsSql = {
    "SELECT DISTINCT q.grupo_id, q.alumno_id, g.nombre FROM cuota q JOIN grupo g ON g.id = q.grupo_id WHERE "
    "g.usuario_id = ?1 AND g.eliminado = 0 AND q.eliminado = 0 AND q.estado = 'activa'",
    "SELECT ga.*, a.nombre, a.apellidos, a.telefono FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id JOIN "
    "grupo g ON g.id = ga.grupo_id WHERE g.usuario_id = ?1",
    "SELECT q.* FROM cuota q JOIN grupo g ON g.id = q.grupo_id WHERE g.usuario_id = ?1 AND q.eliminado = 0 "
    "ORDER BY q.grupo_id, q.alumno_id, q.periodo_inicio, q.clave_periodo",
    "SELECT rp.*, a.nombre, a.apellidos FROM registro_pago rp JOIN alumno a ON a.id = rp.alumno_id JOIN grupo g ON "
    "g.id = rp.grupo_id WHERE g.usuario_id = ?1 AND rp.eliminado = 0 ORDER BY rp.grupo_id, rp.alumno_id, rp.fecha",
    "SELECT * FROM tarifa",
};

struct Read {
  const char* name;
  std::function<size_t(Home&)> command;  // the answer's size
  std::function<void(Home&, BareSql&)> sql;
  int iterations;
  // When set, the growth is timed over this many pairs and its ratio is the median of the pairs'
  // ratios: a read whose sixteenth takes a few milliseconds is otherwise judged by the one pair
  // of three in which a busy moment of the machine lengthened either side.
  int growth_pairs = 0;
};

template <class T>
size_t text_of(Result<T> r) {
  if (!r) {
    fmt::print(stderr, "big home read failed: {}\n", r.error().display());
    std::abort();
  }
  return codec::to_text(*r, json::error_handler_t::replace).size();
}

const std::vector<Read>& reads() {
  static const std::vector<Read> all = {
      {"list_upcoming_birthdays",
       [](Home& h) { return text_of(commands::list_upcoming_birthdays(*h.db.pool, kUser, 30)); },
       [](Home&, BareSql& b) {
         b.rows("SELECT a.id, a.nombre, a.apellidos, a.fecha_nacimiento, a.foto, g.id, g.nombre FROM alumno a "
                "LEFT JOIN (SELECT ga.alumno_id, ga.grupo_id, MAX(ga.updated_at) FROM grupo_alumno ga WHERE "
                "ga.eliminado = 0 AND ga.estado = 'activo' GROUP BY ga.alumno_id) m ON m.alumno_id = a.id "
                "LEFT JOIN grupo g ON g.id = m.grupo_id AND g.eliminado = 0 WHERE a.usuario_id = ?1 AND "
                "a.eliminado = 0 AND a.fecha_nacimiento IS NOT NULL AND TRIM(a.fecha_nacimiento) <> '' AND "
                "substr(a.fecha_nacimiento, 6, 5) BETWEEN '05-20' AND '06-19'",
                {kUser});
       },
       10},
      {"list_grupos", [](Home& h) { return text_of(commands::list_grupos(*h.db.pool, kUser, std::nullopt)); },
       [](Home&, BareSql& b) {
         b.rows("SELECT g.id, g.usuario_id, g.nombre, g.nivel_id, COALESCE(n.codigo, ''), g.estado, g.tipo, "
                "g.descripcion, g.dia_semana, g.horario, g.periodicidad, g.ubicacion, g.fecha_inicio, g.imagen, "
                "g.imagen_url, COALESCE(m.n, 0), u.ultima, g.created_at, g.updated_at FROM grupo g LEFT JOIN nivel n "
                "ON n.id = g.nivel_id LEFT JOIN (SELECT ga.grupo_id, COUNT(*) AS n FROM grupo_alumno ga JOIN alumno a "
                "ON a.id = ga.alumno_id AND a.eliminado = 0 WHERE ga.estado = 'activo' AND ga.eliminado = 0 GROUP BY "
                "ga.grupo_id) m ON m.grupo_id = g.id LEFT JOIN (SELECT grupo_id, MAX(fecha) AS ultima FROM "
                "instancia_uso_sesion WHERE eliminado = 0 GROUP BY grupo_id) u ON u.grupo_id = g.id WHERE "
                "g.usuario_id = ?1 AND g.eliminado = 0 ORDER BY g.nombre",
                {kUser});
       },
       10},
      {"get_alumnos_with_stats",
       [](Home& h) { return text_of(commands::get_alumnos_with_stats(*h.db.pool, h.grupo_actual())); },
       [](Home& h, BareSql& b) {
         b.rows("SELECT a.id, a.nombre, a.apellidos, a.email, a.fecha_nacimiento, ga.estado, ga.fecha_incorporacion, "
                "COALESCE(m.asistidas, 0), COALESCE(m.registradas, 0) "
                "FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id AND a.eliminado = 0 "
                "LEFT JOIN (SELECT ra.alumno_id, SUM(ra.presente = 1) AS asistidas, COUNT(*) AS registradas "
                "FROM instancia_uso_sesion ius JOIN registro_asistencia ra ON ra.instancia_uso_id = ius.id "
                "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 GROUP BY ra.alumno_id) m ON m.alumno_id = a.id "
                "WHERE ga.grupo_id = ?1 AND ga.eliminado = 0 ORDER BY a.nombre, a.apellidos",
                {h.grupo_actual()});
       },
       30},
      {"get_group_statistics",
       [](Home& h) { return text_of(commands::get_group_statistics(*h.db.pool, h.grupo_actual())); },
       [](Home& h, BareSql& b) {
         const std::string danced =
             "FROM instancia_uso_sesion ius JOIN item_sesion it ON it.sesion_id = ius.sesion_id AND it.eliminado = 0 ";
         for (const std::string& sql : {
                  "SELECT d.id, d.nombre, COUNT(*) AS uso, MAX(ius.fecha) AS ultimo " + danced +
                      "JOIN danza d ON d.id = it.danza_id AND d.eliminado = 0 WHERE ius.grupo_id = ?1 AND "
                      "ius.eliminado = 0 GROUP BY d.id, d.nombre ORDER BY uso DESC, ultimo DESC LIMIT 20",
                  "SELECT t.*, (SELECT group_concat(ar.nombre, ', ') FROM cancion_artista ca JOIN artista ar ON "
                  "ar.id = ca.artista_id WHERE ca.cancion_id = t.id AND ca.rol IN ('principal', 'feat')) FROM "
                  "(SELECT ca.id, ca.titulo, COUNT(*) AS uso, MAX(ius.fecha) AS ultimo " + danced +
                      "JOIN cancion ca ON ca.id = it.cancion_id AND ca.eliminado = 0 WHERE ius.grupo_id = ?1 AND "
                      "ius.eliminado = 0 GROUP BY ca.id, ca.titulo ORDER BY uso DESC, ultimo DESC LIMIT 20) t",
                  "SELECT COALESCE(et.nombre, e.codigo) AS label, COUNT(*) AS n " + danced +
                      "JOIN danza d ON d.id = it.danza_id AND d.eliminado = 0 JOIN danza_categoria l ON l.danza_id = "
                      "d.id JOIN categoria_danza e ON e.id = l.categoria_id LEFT JOIN enum_traduccion et ON et.tabla = "
                      "'categoria_danza' AND et.id_enum = e.id AND et.idioma = 'es' WHERE ius.grupo_id = ?1 AND "
                      "ius.eliminado = 0 GROUP BY label ORDER BY n DESC",
                  "SELECT COALESCE(et.nombre, e.codigo) AS label, COUNT(*) AS n " + danced +
                      "JOIN danza d ON d.id = it.danza_id AND d.eliminado = 0 JOIN danza_agrupacion l ON l.danza_id = "
                      "d.id JOIN agrupacion e ON e.id = l.agrupacion_id LEFT JOIN enum_traduccion et ON et.tabla = "
                      "'agrupacion' AND et.id_enum = e.id AND et.idioma = 'es' WHERE ius.grupo_id = ?1 AND "
                      "ius.eliminado = 0 GROUP BY label ORDER BY n DESC"})
           b.rows(sql, {h.grupo_actual()});
       },
       30},
      {"list_group_history",
       [](Home& h) { return text_of(commands::list_group_history(*h.db.pool, h.grupo_actual())); },
       [](Home& h, BareSql& b) {
         b.rows("SELECT ius.id, ius.sesion_id, COALESCE(s.titulo, '(sin título)'), ius.fecha, "
                "ius.duracion_real_segundos, ius.notas_post_sesion, COALESCE(m.presentes, 0), COALESCE(m.total, 0) "
                "FROM instancia_uso_sesion ius LEFT JOIN sesion s ON s.id = ius.sesion_id "
                "LEFT JOIN (SELECT ra.instancia_uso_id AS id, SUM(ra.presente = 1) AS presentes, COUNT(*) AS total "
                "FROM registro_asistencia ra JOIN instancia_uso_sesion i ON i.id = ra.instancia_uso_id "
                "WHERE i.grupo_id = ?1 AND i.eliminado = 0 GROUP BY ra.instancia_uso_id) m ON m.id = ius.id "
                "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 ORDER BY ius.fecha DESC",
                {h.grupo_actual()});
       },
       30},
      {"cuentas_resumen",
       [](Home& h) { return text_of(commands::cuentas_resumen(*h.db.pool, kUser, kYearFrom, kYearTo, "real")); },
       [](Home&, BareSql& b) {
         for (const std::string& sql : year_sql()) b.rows(sql, {kUser, kYearFirstDay, kYearLastDay});
       },
       3, 15},
      {"cuentas_deudores", [](Home& h) { return text_of(commands::cuentas_deudores(*h.db.pool, kUser)); },
       [](Home&, BareSql& b) {
         for (const std::string& sql : kAccountsSql) b.rows(sql, {kUser});
       },
       3},
      {"cuentas_lecturas",
       [](Home& h) {
         return text_of(commands::cuentas_lecturas(*h.db.pool, kUser, std::nullopt, kYearFrom, kYearTo));
       },
       [](Home&, BareSql& b) {
         // The year, the year before it, the movements of the year and every account.
         for (const std::string& sql : year_sql()) b.rows(sql, {kUser, kYearFirstDay, kYearLastDay});
         for (const std::string& sql : year_sql()) b.rows(sql, {kUser, "2024-06-01", "2025-05-31"});
         for (const std::string& sql : kAccountsSql) b.rows(sql, {kUser});
         b.rows("SELECT * FROM gasto WHERE usuario_id = ?1 AND eliminado = 0 AND estado = 'previsto'", {kUser});
       },
       9, 9},
      {"list_canciones",
       [](Home& h) {
         db::CancionFilter f;
         f.pool_usuario_id = kUser;
         return text_of(commands::list_canciones(*h.db.pool, f));
       },
       [](Home&, BareSql& b) {
         for (const std::string& sql : kPoolSongsSql) b.rows(sql, {kUser});
       },
       3},
      {"list_artistas",
       [](Home& h) { return text_of(commands::list_artistas(*h.db.pool, std::nullopt, std::nullopt, 100, 0)); },
       [](Home&, BareSql& b) {
         b.rows("SELECT a.id, a.code, a.nombre, a.nombre_normalizado, a.foto_url, a.fuente, a.musicbrainz_id, "
                "a.es_desconocido, (a.foto IS NOT NULL AND LENGTH(a.foto) > 0), a.created_at, a.updated_at FROM artista a "
                "WHERE a.eliminado = 0 AND a.es_desconocido = 0 AND a.id IN (SELECT ca.artista_id FROM cancion_artista "
                "ca JOIN cancion c ON c.id = ca.cancion_id JOIN elenco_cancion ec ON ec.cancion_id = c.id JOIN elenco e "
                "ON e.id = ec.elenco_id WHERE c.eliminado = 0 AND +e.is_installed = 1 AND e.eliminado = 0) "
                "ORDER BY a.nombre LIMIT 100");
       },
       10},
      {"list_danzas", [](Home& h) { return text_of(commands::list_danzas(*h.db.pool, std::nullopt, "es")); },
       [](Home&, BareSql& b) {
         b.rows(fmt::format("SELECT {} FROM danza d WHERE {} ORDER BY d.nombre", kDanceEverything, kVisibleDance));
       },
       10},
      {"list_danzas_search",
       [](Home& h) {
         db::DanzaFilter f;
         f.texto_busqueda = "luz";
         return text_of(commands::list_danzas(*h.db.pool, f, "es"));
       },
       [](Home&, BareSql& b) {
         b.rows(fmt::format(
                    "SELECT {} FROM danza d WHERE {} AND d.id IN (SELECT d2.id FROM fts_danza f JOIN danza d2 ON "
                    "d2.rowid = f.rowid WHERE fts_danza MATCH ?1 UNION SELECT adc.danza_id FROM asociacion_visible adc "
                    "JOIN cancion cs ON cs.id = adc.cancion_id AND cs.eliminado = 0 WHERE cs.rowid IN (SELECT rowid "
                    "FROM fts_cancion WHERE fts_cancion MATCH ?1) UNION SELECT adc.danza_id FROM fts_artista fa JOIN "
                    "artista a ON a.rowid = fa.rowid AND a.eliminado = 0 JOIN cancion_artista ca ON ca.artista_id = "
                    "a.id JOIN cancion ca_c ON ca_c.id = ca.cancion_id AND ca_c.eliminado = 0 JOIN asociacion_visible "
                    "adc ON adc.cancion_id = ca_c.id WHERE fts_artista MATCH ?1) ORDER BY d.nombre",
                    kDanceEverything, kVisibleDance),
                {"\"luz\"*"});
       },
       10},
      {"list_colecciones_landing",
       [](Home& h) { return text_of(commands::list_colecciones_landing(*h.db.pool, kUser)); },
       [](Home&, BareSql& b) {
         for (const std::string& sql : kLandingSql) b.rows(sql, {kUser});
       },
       5},
      {"list_elencos", [](Home& h) { return text_of(commands::list_elencos(*h.db.pool, kUser)); },
       [](Home&, BareSql& b) { b.rows(kElencos, {kUser}); }, 5},
      {"list_sesiones", [](Home& h) { return text_of(commands::list_sesiones(*h.db.pool, std::nullopt)); },
       [](Home&, BareSql& b) { b.rows(kSesiones); }, 3, 15},
      {"get_root_elenco_counts",
       [](Home& h) { return text_of(commands::get_root_elenco_counts(*h.db.pool, kUser)); },
       [](Home&, BareSql& b) {
         b.rows("SELECT COUNT(DISTINCT ed.danza_id) FROM elenco e JOIN elenco_danza ed ON ed.elenco_id = e.id JOIN "
                "danza d ON d.id = ed.danza_id AND d.eliminado = 0 WHERE e.usuario_id = ?1 AND e.tipo = "
                "'personalizado' AND e.eliminado = 0 AND e.recibido_de_usuario_id IS NULL",
                {kUser});
         b.rows("SELECT COUNT(*) FROM (SELECT ec.cancion_id FROM elenco e JOIN elenco_cancion ec ON ec.elenco_id = e.id "
                "JOIN cancion c ON c.id = ec.cancion_id AND c.eliminado = 0 WHERE e.usuario_id = ?1 AND e.tipo = "
                "'personalizado' AND e.eliminado = 0 AND e.recibido_de_usuario_id IS NULL UNION SELECT uc.cancion_id "
                "FROM usuario_cancion uc JOIN cancion c ON c.id = uc.cancion_id AND c.eliminado = 0 WHERE "
                "uc.usuario_id = ?1 AND uc.eliminado = 0)",
                {kUser});
         b.rows("SELECT COUNT(*) FROM asociacion_danza_cancion a WHERE a.eliminado = 0 AND a.origen_elenco_id IN "
                "(SELECT e.id FROM elenco e WHERE e.usuario_id = ?1 AND e.tipo = 'personalizado' AND e.eliminado = 0)",
                {kUser});
       },
       10},
      {"list_notifications",
       [](Home& h) { return text_of(profile::list_notifications(h.app, *h.db.pool, {})); },
       [](Home&, BareSql& b) {
         auto reply = http::post_json<json>("/api/notifications/list", "token", R"({"tipo":null,"archivado":null})");
         benchmark::DoNotOptimize(reply);
         b.rows("SELECT id, usuario_id, tipo, titulo, contenido, referencia_tipo, referencia_id, leido, archivado, "
                "created_at FROM notificacion WHERE referencia_tipo LIKE 'cuentas\\_%' ESCAPE '\\' AND archivado = 0 "
                "ORDER BY created_at DESC");
       },
       5},
  };
  return all;
}

// The read and its SQL at a quarter, once each untimed first: the SQL's connection is warm from
// writing the home.
void BM_BigHome(benchmark::State& state, const Read& read) {
  Home& h = home(0);
  auto conn = h.db.pool->get().value();
  BareSql bare(conn->raw());
  state.counters["cold_ms"] = [&] {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(read.command(h));
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }();
  read.sql(h, bare);
  size_t bytes = 0;
  paired(
      state, [&] { bytes = read.command(h); }, [&] { read.sql(h, bare); });
  state.counters["reply_kb"] = static_cast<double>(bytes) / 1024.0;
}

// The read at a quarter timed against the same read at a sixteenth, in the same iteration.
void BM_BigHomeGrowth(benchmark::State& state, const Read& read) {
  Home& small = home(1);
  benchmark::DoNotOptimize(read.command(small));
  Home& big = home(0);
  benchmark::DoNotOptimize(read.command(big));
  // The SQL that gives the same information, at both sizes: its own growth is what the read's
  // growth is judged beside (a read whose SQL grows faster than its rows cannot grow less).
  // The SQL runs on a connection that is back in its pool, so that the read takes the one it
  // would take without the SQL beside it; the two never run at once.
  auto raw = [](Home& h) { return h.db.pool->get().value()->raw(); };
  BareSql small_sql(raw(small)), big_sql(raw(big));
  read.sql(home(1), small_sql);
  read.sql(home(0), big_sql);
  double big_s = 0, small_s = 0, big_sql_s = 0, small_sql_s = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    home(1);
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(read.command(small));
    const auto t1 = Clock::now();
    home(0);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(read.command(big));
    const auto t3 = Clock::now();
    const double b = std::chrono::duration<double>(t3 - t2).count();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    small_s += s;
    big_s += b;
    ratios.push_back(b / s);
    state.SetIterationTime(b);
    const auto t4 = Clock::now();
    read.sql(home(1), small_sql);
    const auto t5 = Clock::now();
    read.sql(home(0), big_sql);
    const auto t6 = Clock::now();
    small_sql_s += std::chrono::duration<double>(t5 - t4).count();
    big_sql_s += std::chrono::duration<double>(t6 - t5).count();
  }
  state.counters["small_ms"] = small_s * 1000 / static_cast<double>(state.iterations());
  state.counters["sql_ratio"] = big_sql_s / small_sql_s;
  if (read.growth_pairs > 0) {
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    state.counters["ratio"] = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  } else {
    state.counters["ratio"] = big_s / small_s;
  }
}

// ---- the bookkeeping reports from one to sixteen -------------------------------------------

// The sizes: a quarter of the eight years' bookkeeping (1,000 sessions, 38 groups, 760 students
// with their classes, marks, meetings, dues, payments and expenses), four times and sixteen times
// that, the changes of the dues generation sent. Two shapes of home: the school years' (each
// year's groups on a course from September to June, all of the last year active), with the pool,
// the catalogue, the song sets and the reminders of a fiftieth at every size; and one where each
// group's course runs a whole year and only the twelve newest groups are active, whatever the
// size, with the pool, the catalogue and the rest at the bookkeeping's scale: a quarter of the
// full home at one, four full homes at sixteen.
constexpr int kBooksSizes[] = {1, 4, 16};
constexpr double kBooksLibrary = 0.02;

struct BooksShape {
  testing::BigHomeShape shape;
  const char* prefix;  // of the benchmarks' names
  bool library_grows;
};
constexpr BooksShape kBooksShapes[] = {{testing::BigHomeShape::school_years, "Books", false},
                                       {testing::BigHomeShape::twelve_active, "BooksTwelveActive", true}};

Home& books_home(const BooksShape& shape, size_t which) {
  static std::unique_ptr<Home> homes[std::size(kBooksShapes)][std::size(kBooksSizes)];
  auto& home = homes[static_cast<size_t>(shape.shape)][which];
  if (!home) {
    const auto t0 = Clock::now();
    const double books = 0.25 * kBooksSizes[which];
    home = std::make_unique<Home>(testing::BigHomeOptions{
        .scales = {shape.library_grows ? books : kBooksLibrary, books}, .shape = shape.shape, .synced = true});
    fmt::print(stderr, "{} home at {}x made in {:.1f} s\n", shape.prefix, kBooksSizes[which],
               std::chrono::duration<double>(Clock::now() - t0).count());
  }
  home->enter();
  return *home;
}

const std::string kEightYearsFrom = "2018-09", kEightYearsTo = "2026-08";
const std::string kEightYearsFirstDay = "2018-09-01", kEightYearsLastDay = "2026-08-31";

// What the cash book of a period must read: the user's groups, the payments of the period with
// their students' names, newest first, every payment and due of the user's groups with the
// enrolments' first day of counted payments (each payment's dues come from its student's whole
// account), and the expenses paid in the period.
const std::vector<std::string> kCashBookSql = {
    "SELECT g.id, g.nombre FROM grupo g WHERE g.usuario_id = ?1",
    "SELECT rp.*, a.nombre, a.apellidos FROM registro_pago rp JOIN alumno a ON a.id = rp.alumno_id JOIN grupo g ON "
    "g.id = rp.grupo_id WHERE g.usuario_id = ?1 AND rp.eliminado = 0 AND substr(rp.fecha, 1, 10) BETWEEN ?2 AND ?3 "
    "ORDER BY rp.fecha DESC",
    "SELECT rp.id, rp.grupo_id, rp.alumno_id, rp.fecha, rp.importe_centimos, rp.importe, rp.created_at FROM "
    "registro_pago rp JOIN grupo g ON g.id = rp.grupo_id WHERE g.usuario_id = ?1 AND rp.eliminado = 0 "
    "ORDER BY rp.grupo_id, rp.alumno_id, rp.fecha",
    "SELECT q.* FROM cuota q JOIN grupo g ON g.id = q.grupo_id WHERE g.usuario_id = ?1 AND q.eliminado = 0 "
    "ORDER BY q.grupo_id, q.alumno_id, q.periodo_inicio, q.clave_periodo",
    "SELECT ga.grupo_id, ga.alumno_id, ga.cobro_desde FROM grupo_alumno ga JOIN grupo g ON g.id = ga.grupo_id WHERE "
    "g.usuario_id = ?1",
    "SELECT * FROM gasto WHERE usuario_id = ?1 AND eliminado = 0 AND estado = 'pagado' AND fecha BETWEEN ?2 AND ?3",
};

// The size of a report's reply written as the headless host writes it: into a buffer handed on
// in pieces of a quarter of a mebibyte as the text grows, never the whole text at once where the
// answer writes itself in pieces.
template <class T>
size_t reply_size(Result<T> r) {
  if (!r) {
    fmt::print(stderr, "books report failed: {}\n", r.error().display());
    std::abort();
  }
  struct Sink {
    size_t bytes = 0;
    static void drain(void* self, std::string& text) {
      static_cast<Sink*>(self)->bytes += text.size();
      text.clear();
    }
  } sink;
  std::string piece;
  codec::TextWriter w(piece, json::error_handler_t::replace, &Sink::drain, &sink, size_t{1} << 18);
  codec::write_text(w, *r);
  return sink.bytes + piece.size();
}

struct BooksReport {
  const char* name;
  std::function<size_t(Home&)> command;
  std::function<void(BareSql&)> sql;
  // The memory goal: a peak rise of at most so many times the reply (the cash book), or else of
  // at most so many mebibytes beyond it.
  bool memory_by_reply = false;
};

const std::vector<BooksReport>& books_reports() {
  static const std::vector<BooksReport> all = {
      {"cuentas_lecturas",
       [](Home& h) {
         return reply_size(commands::cuentas_lecturas(*h.db.pool, kUser, std::nullopt, kYearFrom, kYearTo));
       },
       [](BareSql& b) {
         for (const std::string& sql : year_sql()) b.rows(sql, {kUser, kYearFirstDay, kYearLastDay});
         for (const std::string& sql : year_sql()) b.rows(sql, {kUser, "2024-06-01", "2025-05-31"});
         for (const std::string& sql : kAccountsSql) b.rows(sql, {kUser});
         b.rows("SELECT * FROM gasto WHERE usuario_id = ?1 AND eliminado = 0 AND estado = 'previsto'", {kUser});
       }},
      {"cuentas_deudores", [](Home& h) { return reply_size(commands::cuentas_deudores(*h.db.pool, kUser)); },
       [](BareSql& b) {
         for (const std::string& sql : kAccountsSql) b.rows(sql, {kUser});
       }},
      {"cuentas_resumen",
       [](Home& h) {
         return reply_size(commands::cuentas_resumen(*h.db.pool, kUser, kEightYearsFrom, kEightYearsTo, "real"));
       },
       [](BareSql& b) {
         for (const std::string& sql : year_sql()) b.rows(sql, {kUser, kEightYearsFirstDay, kEightYearsLastDay});
       }},
      {"cuentas_movimientos",
       [](Home& h) {
         return reply_size(commands::cuentas_movimientos(*h.db.pool, kUser, kEightYearsFirstDay, kEightYearsLastDay));
       },
       [](BareSql& b) {
         for (const std::string& sql : kCashBookSql) b.rows(sql, {kUser, kEightYearsFirstDay, kEightYearsLastDay});
       },
       true},
  };
  return all;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The report and its SQL at one size, in turn, after one untimed run of each.
void BM_Books(benchmark::State& state, const BooksShape& shape, const BooksReport& report, size_t which) {
  Home& h = books_home(shape, which);
  benchmark::DoNotOptimize(report.command(h));
  BareSql bare(h.db.pool->get().value()->raw());
  report.sql(bare);
  size_t bytes = 0;
  paired(
      state, [&] { bytes = report.command(h); }, [&] { report.sql(bare); });
  state.counters["reply_kb"] = static_cast<double>(bytes) / 1024.0;
}

// The report at each size, the best of the iterations' runs at each: the exponent of its growth
// from one to sixteen, and that of its SQL beside it.
void BM_BooksGrowth(benchmark::State& state, const BooksShape& shape, const BooksReport& report) {
  constexpr size_t n = std::size(kBooksSizes);
  std::vector<std::unique_ptr<BareSql>> bare;
  for (size_t i = 0; i < n; ++i) {
    Home& h = books_home(shape, i);
    benchmark::DoNotOptimize(report.command(h));
    bare.push_back(std::make_unique<BareSql>(h.db.pool->get().value()->raw()));
    report.sql(*bare.back());
  }
  std::vector<double> best(n, 1e9), best_sql(n, 1e9);
  for (auto _ : state) {
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
      Home& h = books_home(shape, i);
      auto t0 = Clock::now();
      benchmark::DoNotOptimize(report.command(h));
      const double s = seconds_since(t0);
      best[i] = std::min(best[i], s);
      total += s;
      t0 = Clock::now();
      report.sql(*bare[i]);
      best_sql[i] = std::min(best_sql[i], seconds_since(t0));
    }
    state.SetIterationTime(total);
  }
  const auto exponent = [](double small, double big, double factor) { return std::log(big / small) / std::log(factor); };
  for (size_t i = 0; i < n; ++i) {
    state.counters[fmt::format("x{}_ms", kBooksSizes[i])] = best[i] * 1000;
    state.counters[fmt::format("x{}_sql_ms", kBooksSizes[i])] = best_sql[i] * 1000;
  }
  state.counters["ratio"] = exponent(best[0], best[n - 1], kBooksSizes[n - 1] / kBooksSizes[0]);
  state.counters["ratio_4"] = exponent(best[0], best[1], kBooksSizes[1] / kBooksSizes[0]);
  state.counters["sql_ratio"] = exponent(best_sql[0], best_sql[n - 1], kBooksSizes[n - 1] / kBooksSizes[0]);
}

// The report's memory at sixteen: how far the process's peak resident memory rises above what it
// held before, while the report runs and its reply is written as the headless host writes it
// ("rise_mib", beside "reply_mib"). Freed memory is handed back to the system first, so that the
// report's allocations count, not what earlier ones left behind; the connection's page cache is
// warm from an untimed run, so that its filling does not ("cache_mib" is what it grew by all the
// same). "ratio" is the rise over the reply's size for the cash book, and otherwise the rise
// beyond the reply in mebibytes; the best of the iterations.
void BM_BooksMemory(benchmark::State& state, const BooksShape& shape, const BooksReport& report) {
  Home& h = books_home(shape, std::size(kBooksSizes) - 1);
  benchmark::DoNotOptimize(report.command(h));
  constexpr double kMiB = 1 << 20;
  const auto cache_bytes = [&] {
    int used = 0, highwater = 0;
    sqlite3_db_status(h.db.pool->get().value()->raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
    return static_cast<double>(used);
  };
  double best_rise = 1e18, reply = 0, cache = 0;
  for (auto _ : state) {
    malloc_trim(0);
    testing::reset_peak_resident();
    const double cache_before = cache_bytes();
    const size_t before = testing::process_status_bytes("VmRSS:");
    const auto t0 = Clock::now();
    reply = static_cast<double>(report.command(h));
    state.SetIterationTime(seconds_since(t0));
    const size_t peak = testing::process_status_bytes("VmHWM:");
    best_rise = std::min(best_rise, static_cast<double>(peak > before ? peak - before : 0));
    cache = std::max(cache, cache_bytes() - cache_before);
  }
  state.counters["rise_mib"] = best_rise / kMiB;
  state.counters["reply_mib"] = reply / kMiB;
  state.counters["cache_mib"] = cache / kMiB;
  state.counters["ratio"] = report.memory_by_reply ? best_rise / reply : (best_rise - reply) / kMiB;
}

// The dashboard's reports at sixteen, each on a connection of its own out of a pool of eight on
// the home's file, all at once as the workers run them: the page caches of every connection of
// the home's two pools together, as the engine counts them ("cache_mib", sqlite3_db_status),
// against 256 MiB, whatever the number of connections.
void BM_DashboardPageCaches(benchmark::State& state) {
  constexpr size_t kWide = 8;
  constexpr double kLimitMiB = 256;
  Home& h = books_home(kBooksShapes[0], std::size(kBooksSizes) - 1);
  for (auto _ : state) {
    auto wide = db::DbPool::open(h.db.dir / "marvolt.db", std::string(64, 'a'), db::PoolOptions{.size = kWide});
    if (!wide) {
      state.SkipWithError(wide.error().display().c_str());
      break;
    }
    const auto t0 = Clock::now();
    {
      std::vector<std::jthread> workers;
      for (const DashboardReport& r : dashboard_reports())
        workers.emplace_back([&pool = **wide, &r] { run_dashboard_report(pool, r); });
    }
    state.SetIterationTime(seconds_since(t0));
    // Every connection held at once, so that each is counted once.
    std::vector<db::PooledConnection> held;
    for (size_t i = 0; i < kWide; ++i) held.push_back((*wide)->get().value());
    for (size_t i = 0; i < db::PoolOptions{}.size; ++i) held.push_back(h.db.pool->get().value());
    double bytes = 0;
    for (db::PooledConnection& c : held) {
      int used = 0, highest = 0;
      sqlite3_db_status(c->raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
      bytes += used;
    }
    const double mib = bytes / (1024.0 * 1024.0);
    state.counters["connections"] = static_cast<double>(held.size());
    state.counters["cache_mib"] = mib;
    // The whole process's, every home's connections included.
    state.counters["process_cache_mib"] = static_cast<double>(db::page_cache_use().bytes) / (1024.0 * 1024.0);
    state.counters["limit_mib"] = kLimitMiB;
    state.counters["ratio"] = mib / kLimitMiB;
  }
}

// The main thread while the reports of three dashboards (24) run on the runtime's workers, on
// a pool of the program's four connections at sixteen: every 200 ms it takes a connection and
// then records a payment (a synchronous command), as the window's commands do.
//   Dashboard/payment_wait    its longest wait for a connection ("max_wait_ms") against 500 ms
//   Dashboard/player_state    the same against 50 ms: a command queued on the main thread behind
//                             a payment (the player's state, which needs no database) waits for
//                             the payment's own statements ("max_payment_ms"), and for no
//                             connection
//   Dashboard/payment_wait_served_alike  the first on a pool that serves every caller alike
// "idle_payment_ms" is a payment before the reports are sent.
void BM_DashboardMainThread(benchmark::State& state, bool player, bool main_first) {
  constexpr double kWaitLimitMs = 500, kPlayerLimitMs = 50;
  Home& h = books_home(kBooksShapes[0], std::size(kBooksSizes) - 1);
  const std::string grupo = fmt::format("g-{}", h.counts.groups - 1);
  const std::string alumno = db::query_scalar<std::string>(*h.db.pool->get().value(),
                                                           "SELECT alumno_id FROM grupo_alumno WHERE grupo_id = ?1 AND "
                                                           "eliminado = 0 AND estado = 'activo' ORDER BY alumno_id LIMIT 1",
                                                           grupo)
                                 .value();
  int n = 0;
  const auto pay = [&](db::DbPool& pool) {
    commands::bookkeeping::GuardarCobroInput in;
    in.alumno_id = alumno;
    in.grupo_id = grupo;
    in.importe_centimos = 1000 + n++;
    in.fecha = testing::kBigHomeToday;
    in.metodo = "efectivo";
    const auto t0 = Clock::now();
    auto paid = commands::bookkeeping::crear_cobro(pool, in);
    if (!paid) {
      fmt::print(stderr, "cuentas_crear_cobro failed: {}\n", paid.error().display());
      std::abort();
    }
    return seconds_since(t0) * 1000;
  };
  for (auto _ : state) {
    db::PoolOptions options;
    if (main_first) options.is_main_thread = [] { return runtime::on_main_thread(); };
    auto pool = db::DbPool::open(h.db.dir / "marvolt.db", std::string(64, 'a'), options).value();
    struct MainThread {
      MainThread() { runtime::mark_main_thread(true); }
      ~MainThread() { runtime::mark_main_thread(false); }
    } main;
    double idle_ms = 0;
    for (int i = 0; i < 3; ++i) idle_ms += pay(*pool) / 3;
    std::atomic<int> left{0};
    for (int times = 0; times < 3; ++times)
      for (const DashboardReport& r : dashboard_reports()) {
        ++left;
        runtime::Runtime::global().spawn([&pool = *pool, &r, &left] {
          run_dashboard_report(pool, r);
          --left;
        });
      }
    const auto t0 = Clock::now();
    double max_wait = 0, max_payment = 0;
    int probes = 0;
    while (left.load() > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto asked = Clock::now();
      if (auto c = pool->get(); !c) {
        state.SkipWithError(c.error().display().c_str());
        break;
      }
      max_wait = std::max(max_wait, seconds_since(asked) * 1000);
      max_payment = std::max(max_payment, pay(*pool));
      ++probes;
    }
    while (left.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.SetIterationTime(seconds_since(t0));
    state.counters["probes"] = probes;
    state.counters["idle_payment_ms"] = idle_ms;
    state.counters["max_wait_ms"] = max_wait;
    state.counters["max_payment_ms"] = max_payment;
    state.counters["limit_ms"] = player ? kPlayerLimitMs : kWaitLimitMs;
    state.counters["ratio"] = max_wait / (player ? kPlayerLimitMs : kWaitLimitMs);
  }
}

const bool registered = [] {
  for (const Read& r : reads()) {
    benchmark::RegisterBenchmark((std::string("BigHome/") + r.name).c_str(), BM_BigHome, r)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(r.iterations);
    benchmark::RegisterBenchmark((std::string("BigHomeGrowth/") + r.name).c_str(), BM_BigHomeGrowth, r)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(r.growth_pairs > 0 ? r.growth_pairs : r.iterations);
  }
  for (const BooksShape& shape : kBooksShapes) {
    for (const BooksReport& r : books_reports()) {
      // The cash book is judged on the school years' home, and the memory there.
      const bool school_years = shape.shape == testing::BigHomeShape::school_years;
      if (!school_years && std::string_view(r.name) == "cuentas_movimientos") continue;
      for (size_t i = 0; i < std::size(kBooksSizes); ++i)
        benchmark::RegisterBenchmark(fmt::format("{}/{}/{}", shape.prefix, r.name, kBooksSizes[i]).c_str(), BM_Books,
                                     shape, r, i)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(kBooksSizes[i] == 16 ? 3 : 5);
      benchmark::RegisterBenchmark(fmt::format("{}Growth/{}", shape.prefix, r.name).c_str(), BM_BooksGrowth, shape, r)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(3);
      if (school_years && std::string_view(r.name) != "cuentas_resumen")
        benchmark::RegisterBenchmark(fmt::format("{}Memory/{}", shape.prefix, r.name).c_str(), BM_BooksMemory, shape,
                                     r)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(2);
    }
  }
  benchmark::RegisterBenchmark("Dashboard/page_caches", BM_DashboardPageCaches)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  for (const auto& [name, player, main_first] : {std::tuple{"Dashboard/payment_wait", false, true},
                                                 std::tuple{"Dashboard/player_state", true, true},
                                                 std::tuple{"Dashboard/payment_wait_served_alike", false, false}})
    benchmark::RegisterBenchmark(name, BM_DashboardMainThread, player, main_first)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  return true;
}();

}  // namespace
}  // namespace marvolt::bench::big_home
