// The exports over a heavy store (the large generated catalogue, 2,000 sessions of 20 items,
// 200 collections, five sessions with a 1 MB cover): each command body against a floor made of
// the same SELECTs on the bare engine, the same entry bytes through zlib's deflate at level 6
// and one file write; the sheet against a bare cairo and Pango document of the same texts and
// faces. Each benchmark's time is the command's (all of it held on the main thread for the
// synchronous ones); "sql_ms" is the floor and "ratio" the quotient.
//
//   build/nopch/bench/marvolt_bench --benchmark_filter=Export
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <zip.h>
#include <zlib.h>

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bare_pdf.hpp"
#include "bench_store.hpp"
#include "catalog_data.hpp"
#include "commands/export.hpp"
#include "core/fs_util.hpp"
#include "db/queries/coleccion_tree.hpp"
#include "db/queries/items_sesion.hpp"
#include "export/pdf_fonts.hpp"
#include "paired.hpp"
#include "signed_in.hpp"

namespace {

using namespace marvolt;
using bench::paired;

// kSessionsSql writes the literal 'bench-user' as author and collection owner, so this id has to
// be the same; otherwise the selections by user would miss those rows.
constexpr const char* kExportUser = bench::kCatalogUser;

// Needs the catalogue in place, since it gives audio files and measures to the songs already
// there. Titles repeat after 1500, so sessions 1 and 1501 share one. Each session gets items 0 to
// 19, with a note on every fourth, five in all. Every third song by rowid gets no local file here,
// which gives the search for unmatched songs something to find. The 200 collections take ten
// sessions each. The covers are random bytes, which deflate cannot shrink.
constexpr const char* kSessionsSql = R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO sesion (id, titulo, descripcion, fecha, nivel_id, duracion_estimada_segundos, created_at, updated_at)
  SELECT 's-' || i, 'Sesión ' || (i % 1500), 'Descripción de la sesión ' || i, '2024-05-01', 1 + i % 3, 3600,
         '2024-01-01T00:00:00.000Z', '2024-01-02T00:00:00.000Z' FROM n;
INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion)
  SELECT id, 'bench-user', 'propietario', 'x' FROM sesion;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19)
INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, notas, created_at, updated_at)
  SELECT s.id || '-' || n.i, s.id, n.i, 'd-' || (1 + (s.rowid * 20 + n.i) % 3000),
         'c-' || (1 + (s.rowid * 37 + n.i * 11) % 30000), CASE WHEN n.i % 4 = 0 THEN 'Nota del item' END, 'x', 'x'
  FROM sesion s, n;
INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, esta_disponible, created_at)
  SELECT 'f-' || rowid, id, '/musica/' || id || '.mp3', 1, 1, 'x' FROM cancion WHERE rowid % 3 <> 0;
UPDATE cancion SET energia = (rowid % 100) / 100.0, bpm = 60 + rowid % 120, densidad = (rowid % 10) / 10.0;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at)
  SELECT 'col-' || i, 'Colección ' || i, 'bench-user', i, 'x', 'x' FROM n;
INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at)
  SELECT 'col-' || (1 + rowid % 200), id, rowid / 200, 'x' FROM sesion;
UPDATE sesion SET imagen = randomblob(1048576) WHERE id IN ('s-1', 's-2', 's-3', 's-4', 's-5');
COMMIT;
)sql";

struct Heavy {
  std::unique_ptr<bench::BenchStore> store;
  std::string dir;
  // The catalogue's user, whom the package exports act for; each benchmark signs them in.
  bench::SignedInUser user{kExportUser};
  // The catalogue comes before the sessions because their SQL reads the song table and refers to
  // its songs and dances by id.
  Heavy() {
    store = std::make_unique<bench::BenchStore>("");
    auto c = store->pool->get().value();
    bench::generate_catalog(*c).value();
    if (!c->exec(kSessionsSql)) std::abort();
    dir = store->dir.string();
  }
  db::DbPool& pool() { return *store->pool; }
};

// One store serves all the benchmarks and is never destroyed, so what one of them adds stays for
// the next: BM_ExportSesionPdf leaves a further session in it.
Heavy& heavy() {
  static auto* h = new Heavy();
  return *h;
}

// The uncompressed entries of a package.
std::vector<std::string> entry_bytes(const std::string& archive_path) {
  int err = 0;
  zip_t* za = zip_open(archive_path.c_str(), ZIP_RDONLY, &err);
  if (za == nullptr) std::abort();
  std::vector<std::string> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    // The size here is the uncompressed one, and zip_fread delivers inflated data, so one buffer
    // of st.size takes the whole entry.
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    out.push_back(std::move(bytes));
  }
  zip_close(za);
  return out;
}

// zlib's raw deflate at level 6 of every entry, then one write of the lot.
void deflate_and_write(const std::vector<std::string>& entries, const std::string& path) {
  std::string out;
  for (const auto& e : entries) {
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header or checksum, the form zip entries
    // hold; 15 means a 32 KiB window.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, and its upper limit lets the single deflate call
    // with Z_FINISH complete.
    std::string buf(deflateBound(&z, e.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data()));
    z.avail_in = static_cast<uInt>(e.size());
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    deflate(&z, Z_FINISH);
    out.append(buf.data(), z.total_out);
    deflateEnd(&z);
  }
  if (!write_file_atomically(path, out, 0644, MissingFolders::refuse)) std::abort();
}

// Steps a statement to its end, touching every column.
size_t bare_rows(sqlite3* db, const std::string& sql, const std::string& arg) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
  sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
  size_t bytes = 0;
  // Asking for the byte length makes SQLite render numbers as text, so the loop pays for every
  // column and not just for the step. The sum gives callers a result to hand to DoNotOptimize.
  while (sqlite3_step(st) == SQLITE_ROW)
    for (int i = 0; i < sqlite3_column_count(st); ++i) bytes += static_cast<size_t>(sqlite3_column_bytes(st, i));
  sqlite3_finalize(st);
  return bytes;
}

// Collects the ids in the first column and finalizes the statement before returning, so this
// cursor is closed when the callers query each session.
std::vector<std::string> bare_ids(sqlite3* db, const std::string& sql, const std::string& arg) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
  // The bulk benchmark's query has no ?1. The bind then returns a range error that is ignored, and
  // the query runs unchanged.
  sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> out;
  while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return out;
}

// The export's own texts for a song's artists and fingerprint, written out for the floor.
constexpr std::string_view kSongArtistsSql =
    "(SELECT GROUP_CONCAT(a.nombre, ', ' ORDER BY ca.orden) FROM cancion_artista ca JOIN artista a ON a.id = "
    "ca.artista_id WHERE ca.cancion_id = c.id AND ca.rol IN ('principal','feat'))";
// Takes the song's own fingerprint first, then the earliest row of its fingerprint table, with the
// id to settle equal dates. Like kSongArtistsSql it names c.id, so the query around it must call
// the song table c.
constexpr std::string_view kSongFingerprintSql =
    "COALESCE(NULLIF(c.fingerprint_chromaprint, ''), (SELECT cf.fingerprint FROM cancion_fingerprint cf WHERE "
    "cf.cancion_id = c.id ORDER BY cf.created_at, cf.id LIMIT 1))";

// What each exported session costs the engine: its row, its items with their dance and song
// texts, its tags and groups.
size_t bare_session(sqlite3* db, const std::string& id) {
  // Static, so the text is put together once and not for each of the 2,000 sessions. The left
  // joins keep items that have no dance or no song.
  static const std::string items = fmt::format(
      "SELECT i.posicion, d.nombre, c.titulo, {}, {}, i.es_sin_musica, i.notas, i.marcador_inicio_seg, "
      "i.marcador_fin_seg, i.fade_in_activo, i.fade_in_segundos, i.fade_out_activo, i.fade_out_segundos, "
      "i.bucle_activo, i.bucle_repeticiones, i.bucle_fades_entre_rep FROM item_sesion i LEFT JOIN danza d ON d.id = "
      "i.danza_id LEFT JOIN cancion c ON c.id = i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 ORDER BY "
      "i.posicion",
      kSongArtistsSql, kSongFingerprintSql);
  // SELECT * includes the cover, so s-1 to s-5 each read 1 MB more here than the others.
  size_t n = bare_rows(db, "SELECT * FROM sesion WHERE id = ?1 AND eliminado = 0", id);
  n += bare_rows(db, items, id);
  n += bare_rows(db,
                 "SELECT t.texto FROM sesion_tag st JOIN tag t ON t.id = st.tag_id WHERE st.sesion_id = ?1 AND "
                 "t.eliminado = 0 ORDER BY t.texto",
                 id);
  n += bare_rows(db,
                 "SELECT sg.grupo_id, COALESCE(g.nombre, sg.grupo_id) FROM sesion_grupo sg LEFT JOIN grupo g ON "
                 "g.id = sg.grupo_id WHERE sg.sesion_id = ?1",
                 id);
  return n;
}

// The songs of a session's items that have no local file.
const std::string kUnmatchedSql = fmt::format(
    "SELECT s.titulo, c.titulo, {} FROM item_sesion i JOIN sesion s ON s.id = i.sesion_id JOIN cancion c ON c.id = "
    "i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 AND i.es_sin_musica = 0 AND NOT EXISTS (SELECT 1 FROM "
    "archivo_audio_local al WHERE al.cancion_id = c.id) ORDER BY i.posicion",
    kSongArtistsSql);

void BM_ExportBulkBiodanza(benchmark::State& state) {
  Heavy& h = heavy();
  if (bench::failed_check(state, h.user.install(), "the export's user could not be signed in")) return;
  const std::string out = h.dir + "/todas.zip";
  const std::string floor_out = h.dir + "/floor.bin";
  // This untimed run checks that the export works and makes the archive whose entries the floor
  // will compress. They are read once into memory, so later overwriting of out does not affect
  // them.
  if (bench::failed(state, commands::export_bulk_biodanza(h.pool(), kExportUser, out, std::nullopt))) return;
  const auto entries = entry_bytes(out);
  size_t total = 0;
  for (const auto& e : entries) total += e.size();
  paired(
      state, [&] { benchmark::DoNotOptimize(commands::export_bulk_biodanza(h.pool(), kExportUser, out, std::nullopt)); },
      [&] {
        auto c = h.pool().get().value();
        // Takes every session not marked deleted, whoever its author is, in title order.
        for (const auto& id : bare_ids(c->raw(), "SELECT id FROM sesion WHERE eliminado = 0 ORDER BY titulo", "")) {
          benchmark::DoNotOptimize(bare_session(c->raw(), id));
          benchmark::DoNotOptimize(bare_rows(c->raw(), kUnmatchedSql, id));
        }
        benchmark::DoNotOptimize(db::load_coleccion_tree(*c, kExportUser));
        // The floor compresses the bytes the first export held, without composing them again, so
        // the ratio shows what the command spends beyond queries, deflate and writing.
        deflate_and_write(entries, floor_out);
      });
  state.counters["entries_mb"] = static_cast<double>(total) / 1e6;
}
// Manual time makes the library report what paired sets for each iteration, not the length of the
// whole loop body, which also runs the floor.
BENCHMARK(BM_ExportBulkBiodanza)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportGdprData(benchmark::State& state) {
  Heavy& h = heavy();
  if (bench::failed_check(state, h.user.install(), "the export's user could not be signed in")) return;
  const std::string out = h.dir + "/datos.zip";
  const std::string floor_out = h.dir + "/floor.bin";
  if (bench::failed(state, commands::export_gdpr_data(h.pool(), kExportUser, out))) return;
  const auto entries = entry_bytes(out);
  paired(
      state, [&] { benchmark::DoNotOptimize(commands::export_gdpr_data(h.pool(), kExportUser, out)); },
      [&] {
        auto c = h.pool().get().value();
        // Only sessions the user authored. EXISTS yields each one once, where a join would repeat
        // a session with two author rows for the same user.
        for (const auto& id : bare_ids(c->raw(),
                                       "SELECT s.id FROM sesion s WHERE s.eliminado = 0 AND EXISTS (SELECT 1 FROM "
                                       "sesion_autor sa WHERE sa.sesion_id = s.id AND sa.usuario_id = ?1) ORDER BY "
                                       "s.titulo",
                                       kExportUser))
          benchmark::DoNotOptimize(bare_session(c->raw(), id));
        benchmark::DoNotOptimize(db::load_coleccion_tree(*c, kExportUser));
        bare_rows(c->raw(), "SELECT * FROM favorito WHERE usuario_id = ?1 AND eliminado = 0", kExportUser);
        bare_rows(c->raw(), "SELECT * FROM nota_personal_danza WHERE usuario_id = ?1 AND eliminado = 0", kExportUser);
        bare_rows(c->raw(), "SELECT * FROM grupo WHERE usuario_id = ?1 AND eliminado = 0", kExportUser);
        // The condition names no column, so it keeps all rows or none; it gives the statement the
        // ?1 to which bare_rows binds its argument.
        bare_rows(c->raw(), "SELECT clave, valor FROM configuracion_local WHERE ?1 <> ''", kExportUser);
        deflate_and_write(entries, floor_out);
      });
}
BENCHMARK(BM_ExportGdprData)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The texts of the sheet of a 60-item session, in their faces and sizes.
using bench::SheetText;

// For 60 items, 15 of them with a note, this gives 323 texts: 3 headings, 5 for each item, the 15
// notes, 4 rows and the closing line.
std::vector<SheetText> sheet_texts(db::Connection& c, const std::string& id) {
  std::vector<SheetText> out = {{"MARVOLT", 8, true, false}, {"Sesión de sesenta", 20, true, false},
                                {"SECUENCIA", 12, true, false}};
  const auto items = db::load_items_of_sesion(c, id).value();
  for (const auto& item : items) {
    out.push_back({fmt::format("{}.", item.item.posicion + 1), 11, true, false});
    out.push_back({item.danza_nombre.value_or("(sin danza)"), 10, true, false});
    out.push_back({item.cancion_titulo.value_or("") + "  —  " + item.cancion_artista.value_or(""), 9, false, false});
    if (item.item.notas) out.push_back({*item.item.notas, 8, false, true});
    out.push_back({"3:35", 9, false, false});
    out.push_back({std::string(91, '.'), 5, false, false});
  }
  for (int row = 0; row < 4; ++row) out.push_back({std::string(60 * 3, row == 1 ? '-' : ' '), 14, false, false});
  out.push_back({"Generado con Marvolt", 8, false, false});
  return out;
}


void BM_ExportSesionPdf(benchmark::State& state) {
  Heavy& h = heavy();
  if (bench::failed_check(state, h.user.install(), "the export's user could not be signed in")) return;
  const std::string id = "s-bench-pdf";
  {
    auto c = h.pool().get().value();
    // Builds the 60-item session from three of 20. rowid % 3 picks the block of 20: if position 0
    // of the three has rowids 181, 201 and 221, the remainders 1, 0 and 2 put them at 20, 0 and
    // 40, so they do not collide. The ids derive from the source rows, so with OR IGNORE a
    // repeated call on the shared store adds nothing.
    if (!c->exec("INSERT OR IGNORE INTO sesion (id, titulo, created_at, updated_at) VALUES ('s-bench-pdf', "
                 "'Sesión de sesenta', 'x', 'x'); INSERT OR IGNORE INTO item_sesion (id, sesion_id, posicion, "
                 "danza_id, cancion_id, notas, created_at, updated_at) SELECT 'pdf-' || posicion || '-' || rowid, "
                 "'s-bench-pdf', posicion + 20 * (rowid % 3), danza_id, cancion_id, notas, 'x', 'x' FROM item_sesion "
                 "WHERE sesion_id IN ('s-10', 's-11', 's-12')"))
      std::abort();
  }
  std::vector<SheetText> texts;
  {
    // The texts are loaded before timing, so the floor holds no SQL while the command also pays
    // for its queries. The inner scope lets go of the connection before the exports start.
    auto c = h.pool().get().value();
    texts = sheet_texts(*c, id);
  }
  const std::string out = h.dir + "/sesion.pdf";
  const std::string floor_out = h.dir + "/floor.pdf";
  paired(
      state, [&] { benchmark::DoNotOptimize(commands::export_sesion_pdf(h.pool(), id, out)); },
      [&] { bench::bare_sheet(texts, floor_out); });
}
BENCHMARK(BM_ExportSesionPdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
