// The store of a heavy bookkeeping user: 20 groups of 30 students over three school years (16
// groups on a monthly rate, 4 on a per-class rate with their classes), payments and expenses.
#pragma once

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::bench {

// Fills a store with generated bookkeeping rows in one transaction and offers two helpers that run
// plain SQLite statements as the yardstick. Later inserts work out their links from the number
// inside an id: student a485 goes to group 1 + 485 / 30 = 17, which is above 16 and so takes rate
// t-clase-17. Payments run over the 600 students 25 times, 40 days apart. The script selects from
// the whole of alumno and grupo, so rows already there would be swept into the links. bare_write
// uses a statement its caller prepared and keeps, while bare_rows prepares and finalizes its own.
inline constexpr const char* kBookkeepingStoreSql = R"sql(
BEGIN;
INSERT INTO usuario (id, email, nombre, created_at, updated_at)
  VALUES ('bench-user', 'bench@example.org', 'Bench', 't0', 't0');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at)
  SELECT 'g' || i, 'bench-user', 'Grupo ' || i, 1, 'activo', 'regular', 't0', 't0' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599)
INSERT INTO alumno (id, usuario_id, nombre, created_at, updated_at)
  SELECT 'a' || i, 'bench-user', 'Alumna ' || i, 't0', 't0' FROM n;
INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, created_at, updated_at, tarifa_id)
  SELECT 'g' || (1 + CAST(substr(id, 2) AS INTEGER) / 30), id, 'activo', 't0', 't0',
         CASE WHEN 1 + CAST(substr(id, 2) AS INTEGER) / 30 > 16 THEN 't-clase-' ELSE 't-mes-' END
           || (1 + CAST(substr(id, 2) AS INTEGER) / 30)
  FROM alumno;
INSERT INTO grupo_curso (id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, created_at, updated_at)
  SELECT 'k' || substr(id, 2), id, 'Curso', '2024-09-01', '2027-06-30',
         CASE WHEN CAST(substr(id, 2) AS INTEGER) > 16 THEN 'quincenal' ELSE 'semanal' END, 'miercoles', 't0', 't0'
  FROM grupo;
INSERT INTO tarifa (id, curso_id, nombre, modalidad, importe_centimos, created_at, updated_at, tope_mensual_centimos)
  SELECT CASE WHEN CAST(substr(id, 2) AS INTEGER) > 16 THEN 't-clase-' ELSE 't-mes-' END || substr(id, 2),
         'k' || substr(id, 2), 'Tarifa',
         CASE WHEN CAST(substr(id, 2) AS INTEGER) > 16 THEN 'clase_suelta' ELSE 'mensual' END,
         CASE WHEN CAST(substr(id, 2) AS INTEGER) > 16 THEN 1500 ELSE 4500 END, 't0', 't0',
         CASE WHEN CAST(substr(id, 2) AS INTEGER) > 16 THEN 2500 END
  FROM grupo;
INSERT INTO sesion (id, titulo, created_at, updated_at) VALUES ('s', 'Sesión', 't0', 't0');
-- The per-class groups meet every other Wednesday; a class a fortnight from 2024-09-04.
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39)
INSERT INTO instancia_uso_sesion (id, sesion_id, grupo_id, usuario_id, fecha, created_at, updated_at)
  SELECT 'ius-' || g.id || '-' || i, 's', g.id, 'bench-user',
         strftime('%Y-%m-%dT12:00:00.000Z', '2024-09-04', '+' || (14 * i) || ' days'), 't0', 't0'
  FROM n JOIN grupo g ON CAST(substr(g.id, 2) AS INTEGER) > 16;
INSERT INTO registro_asistencia (instancia_uso_id, alumno_id, presente)
  SELECT ius.id, ga.alumno_id, 1 FROM instancia_uso_sesion ius JOIN grupo_alumno ga ON ga.grupo_id = ius.grupo_id;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 14999)
INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, importe_centimos, fecha, modalidad, estado, metodo,
                           created_at, updated_at)
  SELECT 'p' || i, 'a' || (i % 600), 'g' || (1 + (i % 600) / 30), 45.0, 4500,
         date('2024-09-05', '+' || ((i / 600) * 40 + i % 7) || ' days'), 'mensual', 'pagado', 'bizum', 't0', 't0'
  FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
INSERT INTO gasto (id, usuario_id, grupo_id, categoria, concepto, importe_centimos, fecha, estado, created_at,
                   updated_at)
  SELECT 'e' || i, 'bench-user', 'g' || (1 + i % 20), 'sala', 'Sala', 3000,
         date('2024-09-01', '+' || (i / 2) || ' days'), 'pagado', 't0', 't0'
  FROM n;
COMMIT;
)sql";

// One row written through a statement prepared once: its texts bound as ?1, ?2…, stepped and
// reset for the next row.
inline void bare_write(sqlite3_stmt* st, std::initializer_list<std::string_view> texts) {
  // SQLite numbers parameters from 1, hence the increment before each bind. A reset keeps old
  // bindings, so a row with fewer texts than the one before would reuse the earlier values in its
  // last places.
  int i = 0;
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the views need not outlive it.
  // A view whose data pointer is null binds NULL, not an empty text.
  for (std::string_view t : texts) sqlite3_bind_text(st, ++i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  // SQLITE_DONE is the only accepted result, so a statement that returns rows aborts here just as
  // a failed write does.
  if (sqlite3_step(st) != SQLITE_DONE) std::abort();
  sqlite3_reset(st);
}

// The bare engine on the same connection: one statement, stepped, every column read.
inline size_t bare_rows(sqlite3* db, const char* sql, const std::vector<std::string>& params) {
  sqlite3_stmt* st = nullptr;
  // The length -1 reads up to the terminating NUL, and only the first statement in the text is
  // compiled.
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
  // SQLITE_STATIC makes no copy: params must stay unchanged until the statement is finalized
  // below, which happens before the function returns.
  for (size_t i = 0; i < params.size(); ++i)
    sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()), SQLITE_STATIC);
  size_t n = 0;
  // Declared outside the loop so that its buffer is reused from value to value and the copying
  // seldom allocates.
  std::string sink;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++n;
    // Text values are copied out, since the pointer SQLite returns lasts only until the next step.
    // For other columns only the type is looked at.
    for (int c = 0; c < sqlite3_column_count(st); ++c)
      if (sqlite3_column_type(st, c) == SQLITE_TEXT) sink.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
  }
  sqlite3_finalize(st);
  // Keeps the compiler from dropping the copies, whose result is otherwise unused.
  benchmark::DoNotOptimize(sink);
  return n;
}

}  // namespace marvolt::bench
