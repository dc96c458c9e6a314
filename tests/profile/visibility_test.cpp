// Content visibility on a real database: the signed-in user's own items only, the cascade of a
// collection to its live subcollections, song-set rules, and one transaction per change.
#include <fmt/format.h>

#include "commands/profile.hpp"
#include "profile/visibility.hpp"
#include "support/account_fixture.hpp"
#include "support/coleccion_rows.hpp"
#include "support/session_rows.hpp"

namespace marvolt::profile {
namespace {

using commands::get_visibility_items;
using commands::set_content_visibility;
using testing::add_coleccion;
using testing::add_sesion_row;

// Owner of the rows that the signed-in user may neither list nor change.
constexpr const char* kOther = "22222222-2222-4222-8222-222222222222";

// Each row set up here serves one rule, so the tests read as a table of ids: a new row changes the
// exact strings that items() and flags() are compared with.
class ProfileVisibilityTest : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // The token names the user whose items are listed; tests overwrite this one item to try an
    // expired or unreadable token.
    store(security::SESSION_ACCESS, token());
    auto c = db.conn();
    // The older session goes in first, yet the listing must give s-new before s-old, so insertion
    // order cannot pass for the right order.
    add_sesion_row(*c, "s-old", me.id(), "2024-01-01T00:00:00.000Z");
    add_sesion_row(*c, "s-new", me.id(), "2024-06-01T00:00:00.000Z");
    add_sesion_row(*c, "s-foreign", kOther);
    add_sesion_row(*c, "s-collab", kOther);
    // The signed-in user works on s-collab without owning it: the session must stay out of the
    // listing, and a change to it must be refused as not owned.
    sql(fmt::format("INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) VALUES "
                    "('s-collab', '{}', 'colaborador', '2024')",
                    me.id()));
    add_sesion_row(*c, "s-gone", me.id());
    // The row stays in the table with its deletion mark, which must give "not found", the same
    // answer as for an id that does not exist.
    sql("UPDATE sesion SET eliminado = 1 WHERE id = 's-gone'");
    // A flag that is neither 0 nor 1: items() must show it as public (1), while flags() shows the
    // stored 2 and so reveals any stray write.
    sql("UPDATE sesion SET es_publica = 2 WHERE id = 's-old'");
    // Position 2 is inserted before position 1, so the expected c-a, c-b order has to come from
    // posicion.
    add_coleccion(*c, {.id = "c-b", .owner = me.id(), .posicion = 2});
    add_coleccion(*c, {.id = "c-a", .owner = me.id(), .posicion = 1});
    // Two live children and a deleted one under c-a. The cascade must reach the first two and skip
    // c-a-gone, and none of the three is listed by itself.
    add_coleccion(*c, {.id = "c-a-1", .owner = me.id(), .padre = "c-a", .posicion = 0});
    add_coleccion(*c, {.id = "c-a-2", .owner = me.id(), .padre = "c-a", .posicion = 1});
    add_coleccion(*c, {.id = "c-a-gone", .owner = me.id(), .padre = "c-a", .posicion = 2, .eliminado = true});
    add_coleccion(*c, {.id = "c-foreign", .owner = kOther});
    // One row for each outcome: e-mine can be published, e-root is refused as the root, e-foreign
    // for its owner and e-official for its type. The expected listing holds none of them, not even
    // e-mine.
    sql(fmt::format("INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, created_at, updated_at) VALUES "
                    "('e-mine', 'e', 'personalizado', '{0}', 0, '2024', '2024'), "
                    "('e-root', 'Mis Elencos', 'personalizado', '{0}', 1, '2024', '2024'), "
                    "('e-foreign', 'e', 'personalizado', '{1}', 0, '2024', '2024'), "
                    "('e-official', 'e', 'oficial', NULL, 0, '2024', '2024')",
                    me.id(), kOther));
  }
  // Flattens the listing into text such as "sesion:s-new:0 sesion:s-old:1", so one comparison
  // covers order, type, id and flag. A failed call gives its error text instead, which then shows
  // up in the mismatch.
  std::string items() {
    std::string out;
    const auto listed = get_visibility_items(db.pool());
    if (!listed) return listed.error().display();
    for (const auto& i : *listed)
      out += fmt::format("{}{}:{}:{}", out.empty() ? "" : " ", i.tipo, i.id, i.es_publica ? 1 : 0);
    return out;
  }
  std::vector<std::string> outbox() {
    auto c = db.conn();
    return testing::outbox_ops(*c);
  }
  // Gives the raw flags of the whole table, deleted and foreign rows included, as "id=flag " with
  // a space after the last one too. The table name is pasted into the SQL, so pass only a literal.
  std::string flags(const std::string& table) {
    auto c = db.conn();
    auto rows = db::query(*c, "SELECT id, es_publica FROM " + table + " ORDER BY id",
                          [](const db::Row& r) { return r.get<std::string>(0) + "=" + std::to_string(r.get<int64_t>(1)); })
                    .value();
    std::string out;
    for (const auto& r : rows) out += r + " ";
    return out;
  }
};

TEST_F(ProfileVisibilityTest, ListsOwnItemsEvenWithAnExpiredToken) {
  const std::string expected =
      "sesion:s-new:0 sesion:s-old:1 coleccion:c-a:0 coleccion:c-b:0";
  EXPECT_EQ(items(), expected);
  store(security::SESSION_ACCESS, token(wall_.load() - 3600));
  EXPECT_EQ(items(), expected) << "only local rows are read: an expired token still names the user";
  // A token that cannot be read is an error and not an empty list; with no token at all the
  // message is fixed as well.
  store(security::SESSION_ACCESS, "not-a-token");
  const auto broken = get_visibility_items(db.pool());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AppError::Kind::Unauthorized);
  me.sign_out();
  const auto nobody = get_visibility_items(db.pool());
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), AppError::unauthorized("Not authenticated"));
}

TEST_F(ProfileVisibilityTest, ChangesOnlyTheUsersOwnContent) {
  // Every row must set the error: the loop expects a refusal and dereferences the optional without
  // a check.
  struct Case {
    SetVisibilityRequest request;
    std::optional<AppError> error;
  };
  // The requests leave out their fourth value, the notes flag. Both a missing and a deleted row
  // are "not found", whereas a foreign one is "not owned". The last row shows that the type is
  // matched with its case: "Sesion" is not "sesion".
  const std::vector<Case> cases = {
      {{"s-foreign", "sesion", true}, AppError::unauthorized("Session not owned by the signed-in user: s-foreign")},
      {{"s-collab", "sesion", true}, AppError::unauthorized("Session not owned by the signed-in user: s-collab")},
      {{"c-foreign", "coleccion", true}, AppError::unauthorized("Collection not owned by the signed-in user: c-foreign")},
      {{"nope", "sesion", true}, AppError::not_found("Session not found: nope")},
      {{"s-gone", "sesion", true}, AppError::not_found("Session not found: s-gone")},
      {{"nope", "coleccion", true}, AppError::not_found("Collection not found: nope")},
      {{"e-foreign", "elenco", true}, AppError::unauthorized("no eres el dueño de este elenco")},
      {{"e-official", "elenco", true}, AppError::validation("solo los elencos personalizados pueden hacerse públicos")},
      {{"e-root", "elenco", true}, AppError::validation("el elenco raíz 'Mis Elencos' no puede hacerse público")},
      {{"nope", "elenco", true}, AppError::not_found("Elenco not found: nope")},
      {{"s-new", "Sesion", true},
       AppError::validation("tipo desconocido: 'Sesion' (esperado 'sesion' | 'coleccion' | 'elenco')")},
  };
  for (const Case& c : cases) {
    const auto r = set_content_visibility(db.pool(), c.request);
    ASSERT_FALSE(r) << c.request.id;
    EXPECT_EQ(r.error(), *c.error) << c.request.id;
  }
  // Checked once after all the refusals: none of them may have queued an outbox row, touched a
  // flag (s-old still has its 2) or sent an event.
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(flags("sesion"), "s-collab=0 s-foreign=0 s-gone=0 s-new=0 s-old=2 ");
  EXPECT_TRUE(app.events().empty());

  me.sign_out();
  EXPECT_EQ(set_content_visibility(db.pool(), {"s-new", "sesion", true}).error(),
            AppError::unauthorized("Not authenticated"));
  // The token expired an hour ago, and the change goes through all the same because it is written
  // to the local database.
  store(security::SESSION_ACCESS, token(wall_.load() - 3600));
  ASSERT_TRUE(set_content_visibility(db.pool(), {"s-new", "sesion", true, true})) << "no live token needed";
  ASSERT_TRUE(set_content_visibility(db.pool(), {"e-mine", "elenco", true, true}));
  // One outbox row per changed item, in the order of the two calls.
  EXPECT_EQ(outbox(), (std::vector<std::string>{"sesion actualizar s-new", "elenco actualizar e-mine"}));
  EXPECT_EQ(scalar("SELECT notas_publicas FROM sesion WHERE id = 's-new'"), 1);
}

TEST_F(ProfileVisibilityTest, CollectionCascadeReachesLiveSubcollectionsInOneTransaction) {
  // A failing outbox write for the second subcollection, after the flags were written.
  sql("CREATE TRIGGER refuse_outbox BEFORE INSERT ON cola_sincronizacion WHEN NEW.entidad_id = 'c-a-2' "
      "BEGIN SELECT RAISE(ABORT, 'outbox refused'); END");
  // The trigger refuses only c-a-2, so the rows for c-a and c-a-1 can already be in the outbox
  // when the write fails. Comparing with this snapshot shows that flags and outbox rows are undone
  // together.
  const std::string before = flags("coleccion");
  const auto failed = set_content_visibility(db.pool(), {"c-a", "coleccion", true, true});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Database);
  EXPECT_EQ(flags("coleccion"), before) << "the flags rolled back with the outbox";
  EXPECT_TRUE(outbox().empty());
  EXPECT_TRUE(app.events().empty());

  sql("DROP TRIGGER refuse_outbox");
  ASSERT_TRUE(set_content_visibility(db.pool(), {"c-a", "coleccion", true}));
  // The deleted child keeps 0, and so do the sibling c-b and the foreign collection.
  EXPECT_EQ(flags("coleccion"), "c-a=1 c-a-1=1 c-a-2=1 c-a-gone=0 c-b=0 c-foreign=0 ");
  EXPECT_EQ(outbox(), (std::vector<std::string>{"coleccion actualizar c-a", "coleccion actualizar c-a-1",
                                                "coleccion actualizar c-a-2"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coleccion WHERE notas_publicas = 1"), 0) << "notes flag left as it was";

  // Empties the outbox so that the next check sees the rows of the next change alone.
  sql("DELETE FROM cola_sincronizacion");
  ASSERT_TRUE(set_content_visibility(db.pool(), {"c-a-1", "coleccion", false}));
  EXPECT_EQ(outbox(), (std::vector<std::string>{"coleccion actualizar c-a-1"})) << "a subcollection alone";
}

TEST_F(ProfileVisibilityTest, PublicationNoticeFlag) {
  // An empty id is an error, but an unknown one is not: it reads as "not yet notified", and
  // marking it succeeds without a row to change.
  EXPECT_EQ(get_publicacion_avisada(db.pool(), "").error(), AppError::validation("usuario_id is required"));
  EXPECT_EQ(mark_publicacion_avisada(db.pool(), "").error(), AppError::validation("usuario_id is required"));
  EXPECT_FALSE(get_publicacion_avisada(db.pool(), me.id()).value());
  EXPECT_FALSE(get_publicacion_avisada(db.pool(), "no-row").value());
  ASSERT_TRUE(mark_publicacion_avisada(db.pool(), "no-row"));
  // Puts the timestamp far back so that the later text comparison can tell whether marking renewed
  // it; a current date sorts after '2000'.
  sql(fmt::format("UPDATE usuario SET updated_at = '2000' WHERE id = '{}'", me.id()));
  ASSERT_TRUE(mark_publicacion_avisada(db.pool(), me.id()));
  EXPECT_TRUE(get_publicacion_avisada(db.pool(), me.id()).value());
  EXPECT_EQ(scalar(fmt::format("SELECT updated_at > '2000' FROM usuario WHERE id = '{}'", me.id())), 1);
  // Marking the notice changes the user's row without queueing it for synchronisation.
  EXPECT_TRUE(outbox().empty());
}

}  // namespace
}  // namespace marvolt::profile
