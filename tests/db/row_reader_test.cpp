/*
 * Checks that a record's description yields both the column list of a SELECT and the reader that
 * turns each row into the record, so that the two agree column by column. Small records registered
 * at the top are read from a table made for the purpose, covering each type, stated rows, inner
 * records, decoded fields and the errors of values that do not fit. The later tests take the
 * program's own records: their generated lists are compared with fixed texts and prepared against
 * the real schema. Helper templates walk the descriptions to work out which names each list should
 * select.
 */
#include "db/row_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/queries/archivos_audio.hpp"
#include "db/queries/artistas.hpp"
#include "db/queries/canciones.hpp"
#include "db/queries/asociaciones.hpp"
#include "db/queries/catalogo.hpp"
#include "db/queries/coleccion_row.hpp"
#include "db/queries/danzas.hpp"
#include "db/queries/elenco_row.hpp"
#include "db/queries/elencos.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/plantillas.hpp"
#include "db/queries/sesion_library.hpp"
#include "db/queries/sesiones.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing_rows {

// Every kind of column a field can take.
struct Probe {
  std::string id;
  std::optional<std::string> nota;
  bool activo = false;
  int32_t n = 0;
  std::optional<int32_t> nivel;
  int64_t grande = 0;
  double peso = 0;
  std::optional<double> medida;
  db::Blob datos;
  std::optional<db::Blob> imagen;
};

// A row that is not the record's fields in order: another column order, an expression, and a
// list filled afterwards.
struct ProbeView {
  std::string id;
  // Not named in the row stated for this record, so reading leaves it empty.
  std::vector<std::string> etiquetas;
  bool tiene_imagen = false;
  int32_t n = 0;
};

// Records within a record, and a list decoded from a text column.
struct Medidas {
  double peso = 0;
  std::optional<double> medida;
};
// Held as an optional in Ficha, where its first column, `nivel`, decides whether there is a record
// at all. A row with a nota but no nivel would read as none.
struct Nivel {
  std::optional<int32_t> nivel;
  std::optional<std::string> nota;
};
// Takes six columns: one for id, two for medidas, two for nivel and one for letras.
struct Ficha {
  std::string id;
  Medidas medidas;
  std::optional<Nivel> nivel;
  std::vector<std::string> letras;
};

// Gives one string per byte, so "hola" becomes h, o, l, a and an empty text an empty list.
std::vector<std::string> letters_of(const std::string& text) {
  std::vector<std::string> out;
  for (char ch : text) out.emplace_back(1, ch);
  return out;
}

}  // namespace marvolt::testing_rows

MV_RECORD(marvolt::testing_rows::Medidas, peso, medida);
MV_RECORD(marvolt::testing_rows::Nivel, nivel, nota);
MV_RECORD(marvolt::testing_rows::Ficha, id, medidas, nivel, letras);
// The expression has the alias p written into it, so a Ficha list fits only a statement that calls
// its table p. COALESCE turns a NULL nota into an empty text, because the decoder is given text
// and not an optional.
MV_ROW_EXPRESSIONS(marvolt::testing_rows::Ficha, (letras, "COALESCE(p.nota, '') AS letras"));
MV_ROW_DECODED(marvolt::testing_rows::Ficha, (letras, marvolt::testing_rows::letters_of));

// With no row stated, the order given here is both the order of the selected columns and the order
// in which they are read.
MV_RECORD(marvolt::testing_rows::Probe, id, nota, activo, n, nivel, grande, peso, medida, datos, imagen);
MV_RECORD(marvolt::testing_rows::ProbeView, id, etiquetas, tiene_imagen, n);
// Replaces the description's order for this record: n comes before id, tiene_imagen is computed,
// and etiquetas is left out.
MV_ROW(marvolt::testing_rows::ProbeView, n, id, (tiene_imagen, "(p.imagen IS NOT NULL) AS tiene_imagen"));

namespace marvolt::testing_rows {
namespace {

using db::Blob;
using db::column_list;
using db::read_row;

// The values sit at the edges of their types: 2147483647 is the largest int32_t, and
// 9007199254740993 is 2^53 + 1, which a double cannot hold, so reading grande through one would
// change it. Row b has an empty blob in datos but NULL in imagen, to tell the two apart.
constexpr const char* kProbeTable = R"sql(
  CREATE TABLE probe (id TEXT, nota TEXT, activo INTEGER, n INTEGER, nivel INTEGER, grande INTEGER, peso REAL,
                      medida REAL, datos BLOB, imagen BLOB);
  INSERT INTO probe VALUES ('a', 'hola', 5, -7, 3, 9007199254740993, 1.5, 2.25, x'0001ff', x'89504e47');
  INSERT INTO probe VALUES ('b', NULL, 0, 2147483647, NULL, -1, 3, NULL, x'', NULL);
)sql";

class RowReaderTest : public ::testing::Test {
 protected:
  // The probe table is added to the test database, beside the program's own tables that the later
  // tests prepare statements against.
  void SetUp() override { ASSERT_TRUE(conn_->exec(kProbeTable)) << conn_->errmsg(); }
  db::Connection& c() { return *conn_; }

  testing::TestDb db_;
  // Made from `db_`, so it has to stay declared after it.
  db::PooledConnection conn_ = db_.conn();
};

TEST_F(RowReaderTest, ReadsEachFieldByItsTypeFromTheGivenColumnOn) {
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((column_list<Probe, "p">()),
            "p.id, p.nota, p.activo, p.n, p.nivel, p.grande, p.peso, p.medida, p.datos, p.imagen");
  const std::string sql = fmt::format("SELECT {} FROM probe p ORDER BY p.id", column_list<Probe, "p">());
  auto rows = db::query(c(), sql, read_row<Probe>);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);

  const Probe& a = (*rows)[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.nota, "hola");
  EXPECT_TRUE(a.activo);  // any non-zero integer
  EXPECT_EQ(a.n, -7);
  EXPECT_EQ(a.nivel, 3);
  EXPECT_EQ(a.grande, 9007199254740993);
  EXPECT_EQ(a.peso, 1.5);
  EXPECT_EQ(a.medida, 2.25);
  // The zero byte in front shows that a blob is read by its length and not up to a terminator.
  EXPECT_EQ(a.datos, (Blob{0, 1, 255}));
  EXPECT_EQ(a.imagen, (Blob{0x89, 0x50, 0x4e, 0x47}));

  const Probe& b = (*rows)[1];
  EXPECT_FALSE(b.nota);
  EXPECT_FALSE(b.activo);
  EXPECT_EQ(b.n, 2147483647);
  EXPECT_FALSE(b.nivel);
  EXPECT_EQ(b.grande, -1);
  EXPECT_EQ(b.peso, 3.0);  // an INTEGER reads as a floating value
  EXPECT_FALSE(b.medida);
  // An empty blob is a value and fits a plain field; only NULL makes the optional imagen none.
  EXPECT_TRUE(b.datos.empty());
  EXPECT_FALSE(b.imagen);

  // Behind other columns, the record starts where the statement says.
  auto behind = db::query_one(
      c(), fmt::format("SELECT 'x', 42, {} FROM probe p WHERE p.id = 'a'", column_list<Probe, "p">()),
      [](const db::Row& r) { return read_row<Probe>(r, 2); });
  ASSERT_TRUE(behind) << behind.error().display();
  // The two leading columns have the indexes 0 and 1, so the record is read from 2. Checking its
  // first and its last field shows that nothing in between has shifted.
  EXPECT_EQ(behind->id, "a");
  EXPECT_EQ(behind->imagen, a.imagen);
}

TEST_F(RowReaderTest, AStatedRowSetsOrderAndExpressionsAndLeavesTheRestAlone) {
  // The width counts the columns read, not the fields: three here, although the record has four.
  EXPECT_EQ(db::row_width<ProbeView>, 3);
  EXPECT_EQ((column_list<ProbeView, "p">()), "p.n, p.id, (p.imagen IS NOT NULL) AS tiene_imagen");
  auto rows = db::query(
      c(), fmt::format("SELECT {} FROM probe p ORDER BY p.id", column_list<ProbeView, "p">()), read_row<ProbeView>);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, "a");
  // n is the first column but the last field, so a reader that went by the description's order
  // would mix up n and id.
  EXPECT_EQ((*rows)[0].n, -7);
  EXPECT_TRUE((*rows)[0].tiene_imagen);
  EXPECT_TRUE((*rows)[0].etiquetas.empty());
  EXPECT_EQ((*rows)[1].id, "b");
  EXPECT_FALSE((*rows)[1].tiene_imagen);
}

// An inner record takes its own row's columns in place, under the same alias; as an optional it
// is none when its first column is NULL. A decoded field is made from its column's read, which
// fails the query as any column read does.
TEST_F(RowReaderTest, InnerRecordsReadInPlaceAndDecodedFieldsGoThroughTheirFunction) {
  // An inner record counts with its full width, optional or not: 1 + 2 + 2 + 1.
  EXPECT_EQ(db::row_width<Ficha>, 6);
  EXPECT_EQ((column_list<Ficha, "p">()), "p.id, p.peso, p.medida, p.nivel, p.nota, COALESCE(p.nota, '') AS letras");
  // The record lies at the indexes 1 to 6, between two constants. Reading "after" at 1 + 6 = 7
  // shows that row_width tells where the next column starts, also for row b, whose optional record
  // is none but still takes up its two columns.
  auto rows = db::query(
      c(), fmt::format("SELECT 7, {}, 'after' FROM probe p ORDER BY p.id", column_list<Ficha, "p">()),
      [](const db::Row& r) { return std::pair{read_row<Ficha>(r, 1), r.get<std::string>(1 + db::row_width<Ficha>)}; });
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);

  const auto& [a, after_a] = (*rows)[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.medidas.peso, 1.5);
  EXPECT_EQ(a.medidas.medida, 2.25);
  ASSERT_TRUE(a.nivel);
  EXPECT_EQ(a.nivel->nivel, 3);
  EXPECT_EQ(a.nivel->nota, "hola");
  EXPECT_EQ(a.letras, (std::vector<std::string>{"h", "o", "l", "a"}));
  EXPECT_EQ(after_a, "after");

  const auto& [b, after_b] = (*rows)[1];
  EXPECT_EQ(b.medidas.peso, 3.0);
  EXPECT_FALSE(b.medidas.medida);
  EXPECT_FALSE(b.nivel);  // its first column, `nivel`, is NULL
  EXPECT_TRUE(b.letras.empty());
  EXPECT_EQ(after_b, "after");

  // Row b's NULL note is no text for the decoder.
  auto strict = db::query(c(), "SELECT p.id, p.peso, p.medida, p.nivel, p.nota, p.nota FROM probe p ORDER BY p.id",
                          read_row<Ficha>);
  // The same six columns, but with the bare p.nota in last place. Row a would read well, yet row
  // b's NULL fails the whole query and no rows are returned. The message names the column nota
  // because the alias letras is not there.
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().display(), "Database error: Invalid column type Null at index: 5, name: nota");
}

// A value the field cannot hold fails the whole query with the text of the column read, at
// the column's index in the statement.
TEST_F(RowReaderTest, AValueTheFieldCannotHoldFailsTheQueryAsAColumnReadDoes) {
  // `message` is the error text without its "Database error: " prefix, which the check adds.
  struct Case {
    const char* change;
    const char* message;
  };
  // The statement selects a constant first, so each index is one more than the field's place in
  // the record: n is at 3 and is reported at 4. The integers are one past either end of int32_t.
  // The other values keep a type foreign to their column because SQLite converts only where it can
  // do so without loss: 1.5 stays a real in an INTEGER column, and 'pesado' stays text in a REAL
  // one.
  const Case cases[] = {
      {"UPDATE probe SET n = 2147483648", "Integral value out of range at index 4: 2147483648"},
      {"UPDATE probe SET nivel = -2147483649", "Integral value out of range at index 5: -2147483649"},
      {"UPDATE probe SET id = NULL", "Invalid column type Null at index: 1, name: id"},
      {"UPDATE probe SET activo = NULL", "Invalid column type Null at index: 3, name: activo"},
      {"UPDATE probe SET activo = 1.5", "Invalid column type Real at index: 3, name: activo"},
      {"UPDATE probe SET nota = x'00'", "Invalid column type Blob at index: 2, name: nota"},
      {"UPDATE probe SET peso = 'pesado'", "Invalid column type Text at index: 7, name: peso"},
      {"UPDATE probe SET datos = 'texto'", "Invalid column type Text at index: 9, name: datos"},
  };
  const std::string sql = fmt::format("SELECT 0, {} FROM probe p", column_list<Probe, "p">());
  for (const Case& k : cases) {
    // The changes have no WHERE and touch both rows, so each case runs inside a savepoint and is
    // undone before the next.
    ASSERT_TRUE(c().exec(fmt::format("SAVEPOINT s; {}", k.change))) << c().errmsg();
    auto rows = db::query(c(), sql, [](const db::Row& r) { return read_row<Probe>(r, 1); });
    ASSERT_FALSE(rows) << k.change;
    EXPECT_EQ(rows.error().display(), fmt::format("Database error: {}", k.message)) << k.change;
    // ROLLBACK TO undoes the change but leaves the savepoint open; RELEASE closes it, so that they
    // do not pile up from case to case.
    ASSERT_TRUE(c().exec("ROLLBACK TO s; RELEASE s")) << c().errmsg();
  }
}

// The key the record gives the member, or the column's own text for a member it does not describe.
template <class T, class C>
std::string described_name(const C& column) {
  // Starts as the column's own SQL and is overwritten when a described field points to the same
  // member.
  std::string name(column.sql);
  // The fields form a tuple of differing types, which a plain loop cannot walk, so a fold over the
  // comma operator tests them one by one. Both branches of the conditional are void because they
  // need a common type.
  std::apply(
      [&](const auto&... f) {
        ((db::detail::same_member(f.member, column.member) ? void(name = f.key) : void()), ...);
      },
      codec::Record<T>::fields);
  return name;
}

// An inner record's columns are named as that record names them.
template <class T>
std::vector<std::string> described_names() {
  std::vector<std::string> out;
  std::apply(
      [&](const auto&... c) {
        (([&] {
           using M = std::decay_t<decltype(std::declval<T>().*(c.member))>;
           // A plain inner record is replaced by the names of its own columns, recursively:
           // Medidas would give peso and medida. An optional one is not opened and goes by the
           // name of its field.
           if constexpr (db::is_row_record<M> && !codec::is_optional<M>::value) {
             for (auto& name : described_names<M>()) out.push_back(std::move(name));
           } else {
             out.push_back(described_name<T>(c));
           }
         }()),
         ...);
      },
      db::row_columns<T>());
  return out;
}

// The described fields that are columns, in description order; an inner record's among them.
template <class T>
std::vector<std::string> column_fields() {
  // Walks the record's description and not its row, so that comparing the result with
  // described_names can reveal a field the row forgot.
  std::vector<std::string> out;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           using M = std::decay_t<decltype(std::declval<T>().*(f.member))>;
           // A field that is neither a column type nor a plain inner record adds nothing: the row
           // is not expected to select it.
           if constexpr (db::is_column_type<M>) {
             out.emplace_back(f.key);
           } else if constexpr (db::is_row_record<M> && !codec::is_optional<M>::value) {
             for (auto& name : column_fields<M>()) out.push_back(std::move(name));
           }
         }()),
         ...);
      },
      codec::Record<T>::fields);
  return out;
}

// `columns` and `fixed` are views, so the texts they are made from must outlive the case.
struct ListCase {
  std::string_view columns;
  std::string table;  // "elenco e": what the columns are selected from
  std::vector<std::string> names;   // the record's names of the row's columns, in row order
  std::vector<std::string> fields;  // the record's fields that are columns
  std::string_view fixed;           // the list the statements have always used
};

// T cannot be deduced from the arguments and has to be named in each call; it must be the very
// record whose list is passed, since both lists of names are worked out from it.
template <class T>
ListCase list_case(std::string_view columns, std::string table, std::string_view fixed) {
  return {columns, std::move(table), described_names<T>(), column_fields<T>(), fixed};
}

// Each generated list selects, from the real table, one column per field of the record, under
// the field's name; and it is the very text the statements used when it was written by hand.
TEST_F(RowReaderTest, GeneratedColumnListsSelectTheRecordsFieldsFromTheirTables) {
  // A field added to one of these records, or moved within it, changes the generated list, so the
  // text here has to change with it. Computed columns need an alias that equals the field's name,
  // as has_foto does; ArchivoLocalView selects ruta_local twice, once as nombre and once as
  // carpeta.
  const ListCase cases[] = {
      list_case<db::ElencoRow>(
          db::ELENCO_COLUMNS, "elenco e",
          "e.id, e.nombre, e.tipo, e.descripcion, e.usuario_id, e.es_raiz, e.cadena_autoria, e.etiqueta, "
          "e.recibido_de_usuario_id, e.recibido_de_nombre, e.importada_de_id, e.created_at, e.updated_at, "
          "e.is_installed, e.uninstalled_at, e.catalog_version, e.autor_nombre, e.autor_logo_url, e.permiso_url, "
          "e.permiso_fecha, e.descripcion_publica, e.es_publica"),
      list_case<db::Coleccion>(db::COLECCION_COLUMNS, "coleccion",
                               "id, nombre, descripcion, usuario_id, coleccion_padre_id, es_publica, nivel_id, "
                               "cadena_autoria, posicion, created_at, updated_at, notas_publicas"),
      list_case<db::Sesion>(db::SESION_COLUMNS, "sesion s",
                            "s.id, s.titulo, s.descripcion, s.imagen, s.imagen_url, s.fecha, "
                            "s.linea_vivencial_principal_id, s.nivel_id, s.notas_generales, s.es_publica, "
                            "s.es_colaborativa, s.cadena_autoria, s.duracion_estimada_segundos, s.created_at, "
                            "s.updated_at, s.notas_publicas"),
      list_case<db::ItemSesion>(
          db::ITEM_SESION_COLUMNS, "item_sesion i",
          "i.id, i.sesion_id, i.posicion, i.danza_id, i.cancion_id, i.es_sin_musica, i.notas, "
          "i.marcador_inicio_seg, i.marcador_fin_seg, i.fade_in_activo, i.fade_in_segundos, i.fade_out_activo, "
          "i.fade_out_segundos, i.bucle_activo, i.bucle_repeticiones, i.bucle_fades_entre_rep, i.fase_curva_id, "
          "i.created_at, i.updated_at, i.playback_source_override, i.muestra_activa, i.muestra_inicio_seg, "
          "i.muestra_fin_seg, i.muestra_fade_in_activo, i.muestra_fade_in_segundos, i.muestra_fade_out_activo, "
          "i.muestra_fade_out_segundos, i.muestra_demora_segundos, i.demora_segundos, "
          "i.bucle_demora_entre_segundos, i.cambios_numero, i.cambios_volumen, i.cambios_duracion_segundos"),
      list_case<db::Danza>(db::DANZA_COLUMNS, "danza d",
                           "d.id, d.code, d.nombre, d.alias, d.resumen, d.extension_aplicacion, d.es_oficial, "
                           "d.creado_por_usuario_id, d.created_at, d.updated_at, d.is_canonical, "
                           "d.primera_fuente_elenco_id"),
      list_case<db::ArtistaView>(db::ARTISTA_COLUMNS, "artista a",
                                 "a.id, a.code, a.nombre, a.nombre_normalizado, a.foto_url, a.fuente, "
                                 "a.musicbrainz_id, a.es_desconocido, (a.foto IS NOT NULL AND LENGTH(a.foto) > 0) "
                                 "as has_foto, a.created_at, a.updated_at"),
      list_case<db::AsociacionDanzaCancion>(
          column_list<db::AsociacionDanzaCancion>(), "asociacion_danza_cancion",
          "id, danza_id, cancion_id, origen_tipo, origen_elenco_id, origen_usuario_id, contador_social, "
          "coleccion_referencia, notas_asociacion, musica_propuesta_por, created_at, updated_at"),
      list_case<db::ElencoRef>(column_list<db::ElencoRef, "e">(), "elenco e",
                               "e.id, e.nombre, e.tipo, e.etiqueta, e.recibido_de_nombre"),
      list_case<db::LibraryColeccion>(column_list<db::LibraryColeccion>(), "coleccion",
                                      "id, nombre, coleccion_padre_id, es_publica, posicion, created_at, updated_at"),
      list_case<db::ElencoCarpetaView>(column_list<db::ElencoCarpetaView>(), "elenco_carpeta",
                                       "id, orden, numero, nombre, nombre_original"),
      list_case<db::ArchivoLocalView>(column_list<db::ArchivoLocalView>(), "archivo_audio_local",
                                      "id, ruta_local AS nombre, ruta_local AS carpeta, formato, tamano_bytes, "
                                      "es_principal, esta_disponible, elegido_por_usuario"),
  };
  for (const ListCase& k : cases) {
    EXPECT_EQ(k.columns, k.fixed) << k.table;
    // Preparing is enough to resolve each column against the schema and to learn the result's
    // column names, so the tables may be empty. A column that the table lacks fails here.
    auto st = c().prepare(fmt::format("SELECT {} FROM {} LIMIT 0", k.columns, k.table));
    ASSERT_TRUE(st) << k.table << ": " << st.error().display();
    const db::Row row = st->row();
    std::vector<std::string> selected;
    for (int i = 0; i < row.column_count(); ++i) selected.push_back(row.column_name(i));
    EXPECT_EQ(selected, k.names) << k.table;
    // Sorted copies, because a stated row may select the fields in another order than the
    // description. Once sorted, the lists differ if a field is missing or selected twice; the
    // order itself was checked just above, against k.names.
    std::vector<std::string> fields = k.fields, names = k.names;
    std::sort(fields.begin(), fields.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, fields) << k.table << ": every field a column, once";
  }
}

// Rows with decoded fields, inner records or columns from joined tables: each list is the text
// its statements used, or at least prepares against the schema with one column per read.
TEST_F(RowReaderTest, ListsOfRecordsWithDecodedOrInnerFieldsFitTheSchema) {
  // This list is pinned as text, whereas the statements below are held only to preparing and to
  // their number of columns.
  EXPECT_EQ(db::CANCION_COLUMNS,
            "c.id, c.code, c.titulo, c.album, c.album_anio, c.duracion_segundos, c.duracion_origen, "
            "c.fingerprint_chromaprint, c.portada_album_id, c.uri_spotify, c.uri_apple_music, c.uri_tidal, c.isrc, "
            "c.musicbrainz_recording_id, c.bpm, c.bpm_origen, c.energia, c.energia_origen, c.densidad, "
            "c.densidad_origen, c.lufs, c.lufs_origen, c.generos_musicales, c.created_at, c.updated_at");
  // `width` is the number of columns the reader will take, from row_width or as a plain number.
  struct Case {
    std::string select;
    int width;
  };
  // An item view reads the item's own columns and 14 more: with the 33 of the item list in the
  // test above, that makes 47. The joins are there because the list also names columns of the
  // joined tables.
  const Case cases[] = {
      {fmt::format("SELECT {} FROM cancion c", db::CANCION_COLUMNS), db::row_width<db::Cancion>},
      {fmt::format("SELECT {} FROM item_sesion i LEFT JOIN danza d ON d.id = i.danza_id "
                   "LEFT JOIN cancion c ON c.id = i.cancion_id",
                   column_list<db::ItemSesionView, "i">()),
       db::row_width<db::ItemSesion> + 14},
      {fmt::format("SELECT {} FROM plantilla_sesion", column_list<db::PlantillaSesion>()), 7},
      {fmt::format("SELECT {} FROM archivo_audio_local", column_list<db::LocalFileAvailability>()), 3},
      {fmt::format("SELECT {} FROM archivo_audio_local", column_list<db::ArchivoDisponibilidad>()), 2},
  };
  for (const Case& k : cases) {
    auto st = c().prepare(k.select);
    ASSERT_TRUE(st) << k.select << ": " << st.error().display();
    // One column more or fewer than the reader takes would move whatever is read behind it to the
    // wrong index.
    EXPECT_EQ(st->row().column_count(), k.width) << k.select;
  }
  EXPECT_EQ(db::row_width<db::ItemSesionView>, db::row_width<db::ItemSesion> + 14);
  // The cases above compare the statement's columns with the number 7; this holds the reader to
  // the same number.
  EXPECT_EQ(db::row_width<db::PlantillaSesion>, 7);
  // An origin set takes an ElencoRef's five columns.
  EXPECT_EQ(db::row_width<db::DerivedDanzaView>, 6 + db::row_width<db::ElencoRef>);
  // With an ElencoRef's five columns this comes to 22, and the DerivedDanzaView above to 11. Both
  // follow when ElencoRef gains a column, while the 17 and the 6 change only with the view's other
  // columns.
  EXPECT_EQ(db::row_width<db::AsociacionView>, 17 + db::row_width<db::ElencoRef>);
}

}  // namespace
}  // namespace marvolt::testing_rows
