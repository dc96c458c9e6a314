// Favourites, dance notes and personal dances: each write acts for the signed-in user only and
// keeps its rows and outbox records together.
#include <gtest/gtest.h>

#include "commands/favoritos.hpp"
#include "commands/notas_personales.hpp"
#include "commands/personal_danzas.hpp"
#include "support/catalog_writes.hpp"

namespace marvolt::commands {
namespace {

using marvolt::testing::CatalogIds;

// Runs the favourite, note and personal dance commands, then checks the table rows and the queued
// outbox records they leave, since the two must change together or not at all. The base class
// supplies the database access, the signed-in user and the outbox reader. The helpers here make
// queue writes fail on purpose and count rows.
class PersonalNotesTest : public marvolt::testing::CatalogWriteTest {
 protected:
  // Any outbox record of the entity type fails from now on, as a full disk or a broken queue would.
  void break_outbox_for(const std::string& entity_type) {
    // The type is part of the trigger's name, so one test can break several types. In SQLite,
    // ABORT undoes only the failing statement and leaves the transaction open, so the row change
    // written before it disappears only if the command itself rolls back. The argument is pasted
    // into the SQL, so pass plain literals.
    exec("CREATE TRIGGER outbox_broken_" + entity_type + " BEFORE INSERT ON cola_sincronizacion WHEN NEW.entidad_tipo = '" + entity_type +
         "' BEGIN SELECT RAISE(ABORT, 'outbox unavailable'); END");
  }
  // Counts soft-deleted rows as well, so a removed favourite or note still counts as 1.
  int64_t rows(const std::string& table) { return count("SELECT COUNT(*) FROM " + table); }
};

TEST_F(PersonalNotesTest, ToggleMarksUnmarksAndRevivesOneRowWithOnePendingChange) {
  EXPECT_TRUE(toggle_favorito(pool(), CatalogIds::U1, "danza", CatalogIds::RONDA).value());
  const auto id = text("SELECT id FROM favorito");
  const auto created = text("SELECT created_at FROM favorito");
  // Both are optionals that are dereferenced or compared later, so the test stops here if the row
  // is missing.
  ASSERT_TRUE(id && created);
  EXPECT_EQ(id->size(), 36u);
  EXPECT_TRUE(is_favorito(pool(), CatalogIds::U1, "danza", CatalogIds::RONDA).value());

  EXPECT_FALSE(toggle_favorito(pool(), CatalogIds::U1, "danza", CatalogIds::RONDA).value());
  EXPECT_FALSE(is_favorito(pool(), CatalogIds::U1, "danza", CatalogIds::RONDA).value());
  // Unmarking keeps the row and stamps both columns with the same time.
  EXPECT_EQ(text("SELECT eliminado_at FROM favorito"), text("SELECT updated_at FROM favorito"));
  auto queued = outbox("favorito");
  // Marking and unmarking leave one record, not two: the later operation replaces the pending one.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].operacion, "eliminar");

  EXPECT_TRUE(toggle_favorito(pool(), CatalogIds::U1, "danza", CatalogIds::RONDA).value());
  // Marking again revives the soft-deleted row. Inserting a new one would change the id and lose
  // the original creation time.
  EXPECT_EQ(text("SELECT id FROM favorito"), id);
  EXPECT_EQ(text("SELECT created_at FROM favorito"), created);
  EXPECT_EQ(text("SELECT eliminado_at FROM favorito"), std::nullopt);
  queued = outbox("favorito");
  ASSERT_EQ(queued.size(), 1u);
  // After three toggles there is still one record, and its operation is back to "crear" because
  // the favourite is live again.
  EXPECT_EQ(queued[0].operacion, "crear");
  EXPECT_EQ(queued[0].entidad_id, *id);
  // The keys are sorted so that only the set of fields matters. The soft-delete columns are not
  // part of the payload.
  std::vector<std::string> keys;
  for (const auto& [k, v] : queued[0].datos.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"created_at", "id", "referencia_id", "tipo", "updated_at", "usuario_id"}));

  // The same id as a song is a second favourite; the list is the user's live ones, newest first.
  exec("UPDATE favorito SET created_at = '2024-01-01T00:00:00.000Z'");
  // The kind is part of a favourite's identity: the same id under "cancion" adds a row and does
  // not switch off the dance. The earlier row was back-dated so that newest-first order cannot
  // depend on two writes in the same millisecond.
  EXPECT_TRUE(toggle_favorito(pool(), CatalogIds::U1, "cancion", CatalogIds::RONDA).value());
  const auto listed = list_favoritos(pool(), CatalogIds::U1).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].tipo, "cancion");
  EXPECT_EQ(listed[1].id, *id);
  // Another user's favourites are theirs to list.
  const auto impostor = AppError::unauthorized("Not the signed-in user: u-bruno");
  // Fails with an error, not an empty list, so a caller cannot mistake a refusal for a user
  // without favourites.
  EXPECT_EQ(list_favoritos(pool(), CatalogIds::U2).error(), impostor);
  EXPECT_EQ(is_favorito(pool(), CatalogIds::U2, "danza", CatalogIds::RONDA).error(), impostor);
}

// A refused write leaves the table and the outbox as they were.
TEST_F(PersonalNotesTest, RefusedWritesChangeNothing) {
  // The lambdas reduce each result to success or failure, because the commands return different
  // types. The error kind goes unchecked in the loop.
  struct Case {
    const char* name;
    std::function<bool()> write;
    AppError::Kind kind;
  };
  // The note has to exist, otherwise the two cases on another user's note would fail simply
  // because there is no such row. Its 'x' timestamps make a changed updated_at easy to notice.
  exec("INSERT INTO nota_personal_danza (id, usuario_id, danza_id, titulo, created_at, updated_at) VALUES "
       "('n-bruno', 'u-bruno', 'd-ronda', 'De Bruno', 'x', 'x')");
  const std::vector<Case> cases = {
      {"unknown kind", [&] { return bool(toggle_favorito(pool(), CatalogIds::U1, "sesion", "s-1")); },
       AppError::Kind::Database},
      {"favourite for another user", [&] { return bool(toggle_favorito(pool(), CatalogIds::U2, "danza", "d-1")); },
       AppError::Kind::Unauthorized},
      {"note for another user",
       [&] { return bool(create_nota_danza(pool(), CatalogIds::U2, CatalogIds::RONDA, "t", std::nullopt)); },
       AppError::Kind::Unauthorized},
      {"another user's note", [&] { return bool(update_nota_danza(pool(), "n-bruno", CatalogIds::U1, "t", "c")); },
       AppError::Kind::NotFound},
      {"deleting another user's note", [&] { return bool(delete_nota_danza(pool(), "n-bruno", CatalogIds::U1)); },
       AppError::Kind::NotFound},
      {"note on no dance",
       [&] { return bool(create_nota_danza(pool(), CatalogIds::U1, "d-nobody", "t", std::nullopt)); },
       AppError::Kind::Database},
  };
  for (const auto& k : cases) {
    const int64_t before = rows("favorito") + rows("nota_personal_danza") + rows("cola_sincronizacion");
    // Row counts miss an edit to an existing note, so its text and timestamp are compared too.
    // group_concat gives NULL over no rows, so value() relies on the note inserted above.
    const std::string notes_before = text("SELECT group_concat(id || titulo || updated_at) FROM nota_personal_danza").value();
    EXPECT_FALSE(k.write()) << k.name;
    EXPECT_EQ(rows("favorito") + rows("nota_personal_danza") + rows("cola_sincronizacion"), before) << k.name;
    EXPECT_EQ(text("SELECT group_concat(id || titulo || updated_at) FROM nota_personal_danza").value(), notes_before);
  }
  sign_out();
  // U1 may make this same call while signed in, so the missing login is the only reason for the
  // refusal.
  const auto nobody = toggle_favorito(pool(), CatalogIds::U1, "danza", CatalogIds::RONDA);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().kind(), AppError::Kind::Unauthorized);
  EXPECT_EQ(rows("favorito"), 0);
}

// Without its outbox record the change would never reach the server, and a retried toggle
// would flip back: so a failed record undoes the row change.
TEST_F(PersonalNotesTest, AFailedOutboxRecordUndoesTheRowChange) {
  // One live favourite and one note are made while the queue still works, giving the later
  // failures something to damage.
  ASSERT_TRUE(toggle_favorito(pool(), CatalogIds::U1, "danza", CatalogIds::AGUA));
  const auto nota = create_nota_danza(pool(), CatalogIds::U1, CatalogIds::AGUA, "Antes", "cuerpo").value();
  break_outbox_for("favorito");
  // Covers both directions: this call would soft-delete the existing favourite, and the next one
  // would insert a new row. Afterwards one live row must remain, and one row in total.
  EXPECT_FALSE(toggle_favorito(pool(), CatalogIds::U1, "danza", CatalogIds::AGUA));
  EXPECT_FALSE(toggle_favorito(pool(), CatalogIds::U1, "cancion", CatalogIds::BEBER));
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorito WHERE eliminado = 0"), 1);
  EXPECT_EQ(rows("favorito"), 1);

  break_outbox_for("nota_personal_danza");
  EXPECT_FALSE(create_nota_danza(pool(), CatalogIds::U1, CatalogIds::AGUA, "Nueva", std::nullopt));
  EXPECT_FALSE(update_nota_danza(pool(), nota.id, CatalogIds::U1, "Después", std::nullopt));
  EXPECT_FALSE(delete_nota_danza(pool(), nota.id, CatalogIds::U1));
  EXPECT_EQ(rows("nota_personal_danza"), 1);
  // Title, body and deletion flag are checked in one string, so a partly undone update or delete
  // shows up. The body has to be non-null here, because joining NULL with || makes the whole
  // result NULL.
  EXPECT_EQ(text("SELECT titulo || '/' || contenido || '/' || eliminado FROM nota_personal_danza"), "Antes/cuerpo/0");
}

TEST_F(PersonalNotesTest, NotesAreCreatedChangedAndDeletedWithOnePendingChange) {
  // An empty title is accepted for a note, whereas a personal dance must have a name.
  const auto made = create_nota_danza(pool(), CatalogIds::U1, CatalogIds::RONDA, "", std::nullopt).value();
  EXPECT_EQ(made.id.size(), 36u);
  EXPECT_EQ(made.titulo, "");
  EXPECT_EQ(made.contenido, std::nullopt);
  EXPECT_EQ(made.created_at, made.updated_at);
  // 24 is the length of the form 2024-01-01T00:00:00.000Z: ten for the date, the T, twelve for the
  // time with milliseconds, and the Z.
  EXPECT_EQ(made.created_at.size(), 24u);

  // Gives the note a body first, so that the next update can show that nullopt clears it and does
  // not mean "leave unchanged".
  ASSERT_TRUE(update_nota_danza(pool(), made.id, CatalogIds::U1, "Con cuerpo", "texto"));
  exec("UPDATE nota_personal_danza SET created_at = '2024-01-01T00:00:00.000Z', updated_at = created_at");
  const auto cleared = update_nota_danza(pool(), made.id, CatalogIds::U1, "Sin cuerpo", std::nullopt).value();
  EXPECT_EQ(cleared.contenido, std::nullopt);
  // The back-dated creation time comes back unchanged, so an update does not stamp it again.
  EXPECT_EQ(cleared.created_at, "2024-01-01T00:00:00.000Z");
  EXPECT_NE(cleared.updated_at, cleared.created_at);
  EXPECT_EQ(list_notas_danza(pool(), CatalogIds::U1, CatalogIds::RONDA).value().size(), 1u);
  EXPECT_TRUE(list_notas_danza(pool(), CatalogIds::U1, CatalogIds::AGUA).value().empty());

  ASSERT_TRUE(delete_nota_danza(pool(), made.id, CatalogIds::U1));
  // Deleting twice is an error: a soft-deleted note counts as not found.
  const auto again = delete_nota_danza(pool(), made.id, CatalogIds::U1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Not found: Nota not found");
  EXPECT_TRUE(list_notas_danza(pool(), CatalogIds::U1, CatalogIds::RONDA).value().empty());
  const auto queued = outbox("nota_personal_danza");
  // One create, two updates and one delete end as a single record. It carries the operation of the
  // last step and the content of the last update, with the cleared body sent as null.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].operacion, "eliminar");
  EXPECT_EQ(queued[0].datos["titulo"], "Sin cuerpo");
  EXPECT_TRUE(queued[0].datos["contenido"].is_null());
  EXPECT_EQ(queued[0].datos.size(), 7u);
}

// A valid input whose untidy values each test a rule: spaces, tabs and line breaks around texts
// are trimmed, a blank description counts as none, and a category given twice is linked once.
// Tests copy it and change a single field, so keep it acceptable as it stands.
db::CreatePersonalDanzaInput dance_input(std::string elenco_id) {
  db::CreatePersonalDanzaInput in;
  in.nombre = " \tDanza del viento\n";
  in.descripcion = "   ";
  in.consigna = "  Moverse como el viento ";
  in.elenco_id = std::move(elenco_id);
  in.usuario_id = CatalogIds::U1;
  in.linea_vivencia_ids = {1, 2};
  in.nivel_ids = {1};
  in.fase_curva_ids = {4};
  in.agrupacion_ids = {};
  in.categoria_ids = {19, 19};
  return in;
}

TEST_F(PersonalNotesTest, APersonalDanceIsWrittenWithItsContentLinksAndQueuedChanges) {
  const auto made = create_personal_danza(pool(), dance_input(CatalogIds::PERSONAL));
  ASSERT_TRUE(made) << made.error().display();
  const std::string& id = *made;
  // COALESCE turns a NULL resumen into '~', since a NULL would wipe out the whole joined string.
  // The "00" is is_canonical and es_oficial side by side, both 0.
  EXPECT_EQ(text("SELECT code || '|' || nombre || '|' || COALESCE(resumen, '~') || '|' || creado_por_usuario_id || "
                 "'|' || is_canonical || es_oficial || '|' || primera_fuente_elenco_id FROM danza WHERE id = '" + id +
                 "'"),
            "usr-" + id + "|Danza del viento|~|u-ana|00|el-ana-favoritas");
  EXPECT_EQ(text("SELECT b.clave || '/' || b.contenido || '/' || b.orden FROM danza_contenido_bloque b "
                 "JOIN danza_contenido_fuente f ON f.id = b.contenido_fuente_id WHERE f.danza_id = '" + id + "'"),
            "descripcion_consigna/Moverse como el viento/3");
  EXPECT_EQ(count("SELECT COUNT(*) FROM danza_linea_vivencia WHERE danza_id = '" + id + "'"), 2);
  // {19, 19} yields one link. Repeated levels are not forgiven in this way and make the whole
  // dance fail, as the refusal test below shows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM danza_categoria WHERE danza_id = '" + id + "'"), 1);
  const auto dances = outbox("danza");
  ASSERT_EQ(dances.size(), 1u);
  // The queued dance carries the trimmed consigna itself, although locally the text is stored in a
  // separate content block.
  EXPECT_EQ(dances[0].datos["consigna"], "Moverse como el viento");
  EXPECT_TRUE(dances[0].datos["resumen"].is_null());
  // Sent as a JSON boolean, not as the 0 held in the column.
  EXPECT_EQ(dances[0].datos["es_oficial"], false);
  const auto links = outbox("elenco_danza");
  ASSERT_EQ(links.size(), 1u);
  // A membership is identified by its pair, so the record's id is the set's id and the dance's id
  // joined by a colon.
  EXPECT_EQ(links[0].entidad_id, std::string(CatalogIds::PERSONAL) + ":" + id);

  // In a school's set the membership is written but not queued.
  auto plain = dance_input(CatalogIds::ESCUELA);
  // With the consigna gone and the description blank there is no text left, so no content source
  // row is expected for this dance.
  plain.consigna = std::nullopt;
  const std::string school = create_personal_danza(pool(), plain).value();
  EXPECT_EQ(count("SELECT COUNT(*) FROM elenco_danza WHERE elenco_id = 'el-escuela' AND danza_id = '" + school + "'"), 1);
  // Still 1, the record of the first dance. Testing for 0 would be wrong because both dances share
  // this test's queue.
  EXPECT_EQ(outbox("elenco_danza").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM danza_contenido_fuente WHERE danza_id = '" + school + "'"), 0);
}

// A refused dance leaves no half-made dance behind to be duplicated by a retry.
TEST_F(PersonalNotesTest, ARefusedPersonalDanceWritesNothing) {
  // Each change spoils one field of an otherwise valid input, so the error kind can be traced to
  // that field.
  struct Case {
    const char* name;
    std::function<void(db::CreatePersonalDanzaInput&)> change;
    AppError::Kind kind;
  };
  // The kinds separate two similar mistakes: a set that belongs to someone else is a Validation
  // error, while a set that does not exist is a Database error.
  const std::vector<Case> cases = {
      {"blank name", [](auto& in) { in.nombre = " \t "; }, AppError::Kind::Validation},
      {"repeated level", [](auto& in) { in.nivel_ids = {1, 1}; }, AppError::Kind::Database},
      {"unknown grouping", [](auto& in) { in.agrupacion_ids = {9999}; }, AppError::Kind::Database},
      {"another user's set", [](auto& in) { in.elenco_id = CatalogIds::OTRO; }, AppError::Kind::Validation},
      {"another creator", [](auto& in) { in.usuario_id = CatalogIds::U2; }, AppError::Kind::Unauthorized},
      {"no such set", [](auto& in) { in.elenco_id = "el-nobody"; }, AppError::Kind::Database},
  };
  // Adds up the tables that creating a dance writes to, including the queue. Creating only adds
  // rows, so a leftover in any of them raises the total.
  const char* kEverything =
      "SELECT (SELECT COUNT(*) FROM danza) + (SELECT COUNT(*) FROM danza_contenido_fuente) + "
      "(SELECT COUNT(*) FROM danza_contenido_bloque) + (SELECT COUNT(*) FROM elenco_danza) + "
      "(SELECT COUNT(*) FROM danza_linea_vivencia) + (SELECT COUNT(*) FROM danza_nivel) + "
      "(SELECT COUNT(*) FROM danza_categoria) + (SELECT COUNT(*) FROM cola_sincronizacion)";
  // Taken once before the loop, so a row left behind by one case also fails the cases after it.
  const int64_t before = count(kEverything);
  for (const auto& k : cases) {
    auto in = dance_input(CatalogIds::PERSONAL);
    k.change(in);
    const auto r = create_personal_danza(pool(), in);
    // Stops the test on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error().kind(), k.kind) << k.name << ": " << r.error().display();
    EXPECT_EQ(count(kEverything), before) << k.name;
  }
  auto blank = dance_input(CatalogIds::PERSONAL);
  blank.nombre = "";
  EXPECT_EQ(create_personal_danza(pool(), blank).error().display(), "Validation error: nombre is required");
}

}  // namespace
}  // namespace marvolt::commands
