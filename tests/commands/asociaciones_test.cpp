/*
 * Exercises how danza-cancion associations are created, revived, annotated, deleted and listed. A
 * write is first checked against the session token in an in-memory keychain, then against the
 * ownership of the row or set. Creating and deleting also put an entry in the outbox, and the
 * tests read table and outbox together to see that both changed or neither did. The writing tests
 * each open their own catalogue, and a test that changes user signs in again before calling on
 * that user's behalf.
 */
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "commands/asociaciones.hpp"
#include "core/json_codec.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/catalog_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::commands {
namespace {

using marvolt::testing::CatalogIds;
using Ids = std::vector<std::string>;

// One queued change of an association. The data is parsed, so it can be compared directly with
// what codec::write makes of a returned row.
struct OutboxRow {
  std::string entidad_id, operacion;
  json datos;
};

// Each test writes into a catalogue of its own, signed in as U1.
class AsociacionesWriteTest : public ::testing::Test {
 protected:
  // The order counts: signing in writes to both the database and the keychain, so the pool must be
  // open and the memory store in place before it.
  void SetUp() override {
    auto pool = marvolt::testing::open_catalog_db(dir_.path());
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    platform::set_keychain_store(keychain_);
    security::reset_legacy_session_migration();
    sign_in(CatalogIds::U1);
  }
  void TearDown() override {
    // The store and the migration state are held outside the fixture, so they are reset here as
    // well, or the next test would start with this one's.
    platform::set_keychain_store(nullptr);
    security::reset_legacy_session_migration();
  }
  db::DbPool& pool() { return *pool_; }
  // The user's session token, and the device's marker of its last user, as a sign-in leaves them.
  void sign_in(const std::string& user) {
    using marvolt::testing::TokenKeys;
    // Valid for one hour from the real clock, ample for a test.
    ASSERT_TRUE(keychain_->set(build::APP_IDENTIFIER, security::SESSION_ACCESS,
                               TokenKeys::rs256(TokenKeys::claims(user, marvolt::testing::unix_now_seconds() + 3600))));
    auto c = pool_->get().value();
    ASSERT_TRUE(marvolt::testing::sign_in_locally(*c, user));
  }
  // The token goes; "last_user_id" stays, as after a real sign-out.
  void sign_out() { ASSERT_TRUE(keychain_->erase(build::APP_IDENTIFIER, security::SESSION_ACCESS)); }
  void exec(const std::string& sql) {
    auto c = pool_->get().value();
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << r.error().display();
  }
  int64_t count(const std::string& sql) {
    auto c = pool_->get().value();
    return db::query_scalar<int64_t>(*c, sql).value();
  }
  std::vector<OutboxRow> outbox() {
    auto c = pool_->get().value();
    // Entries written within the same millisecond share created_at; rowid then keeps them in the
    // order of insertion. Entries of other types are left out.
    return db::query(*c,
                     "SELECT entidad_id, operacion, datos FROM cola_sincronizacion "
                     "WHERE entidad_tipo = 'asociacion_danza_cancion' ORDER BY created_at, rowid",
                     [](const db::Row& r) {
                       return OutboxRow{r.get<std::string>(0), r.get<std::string>(1),
                                        json::parse(r.get<std::string>(2))};
                     })
        .value();
  }

  // Declared before the pool so that it is destroyed after it: the database is let go before its
  // directory is removed.
  marvolt::testing::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  marvolt::testing::TokenKeys keys_;
  // Shared with the platform layer, while the fixture keeps its own handle to add and remove the
  // token during a test.
  std::shared_ptr<platform::MemoryKeychainStore> keychain_ = std::make_shared<platform::MemoryKeychainStore>();
};

TEST_F(AsociacionesWriteTest, APersonalAssociationIsMadeOnceAndQueued) {
  auto made = create_personal_association(pool(), CatalogIds::RONDA, CatalogIds::LUNA_SONG, CatalogIds::U1).value();
  // The length of a UUID written with its hyphens.
  EXPECT_EQ(made.id.size(), 36u);
  EXPECT_EQ(made.origen_tipo, "personal");
  EXPECT_EQ(made.origen_usuario_id, CatalogIds::U1);
  EXPECT_FALSE(made.origen_elenco_id);
  EXPECT_FALSE(made.notas_asociacion);
  EXPECT_EQ(made.contador_social, 0);
  EXPECT_EQ(made.created_at, made.updated_at);
  const auto queued = outbox();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].entidad_id, made.id);
  EXPECT_EQ(queued[0].operacion, "crear");
  // The queued data is the very row the caller received, including the generated id and
  // timestamps.
  EXPECT_EQ(queued[0].datos, codec::write(made));

  auto again = create_personal_association(pool(), CatalogIds::RONDA, CatalogIds::LUNA_SONG, CatalogIds::U1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), AppError::validation("This danza-cancion association already exists for this user"));
  // The same pair anchored in one of the user's sets is the same association.
  auto anchored = create_elenco_asociacion(pool(), CatalogIds::RONDA, CatalogIds::LUNA_SONG, CatalogIds::PERSONAL,
                                           CatalogIds::U1, std::nullopt);
  ASSERT_FALSE(anchored);
  EXPECT_EQ(anchored.error().kind(), AppError::Kind::Validation);

  sign_in(CatalogIds::U2);
  // The pair has to be unique per user only, so U2 may have what U1 already has.
  EXPECT_TRUE(create_personal_association(pool(), CatalogIds::RONDA, CatalogIds::LUNA_SONG, CatalogIds::U2));

  auto missing_dance = create_personal_association(pool(), "nope", CatalogIds::BEBER, CatalogIds::U2);
  ASSERT_FALSE(missing_dance);
  EXPECT_EQ(missing_dance.error().kind(), AppError::Kind::Database);
  // One entry for each user's success; the two duplicates and the unknown dance queued nothing.
  EXPECT_EQ(outbox().size(), 2u);
}

TEST_F(AsociacionesWriteTest, WritesActOnlyForTheSignedInUser) {
  // U1 is signed in while the calls name U2. The refusal holds even for OTRO, a set of U2's own:
  // what counts is who holds the session, not whether the named user would be allowed.
  const auto impostor = AppError::unauthorized("Not the signed-in user: u-bruno");
  EXPECT_EQ(create_personal_association(pool(), CatalogIds::RONDA, CatalogIds::LUNA_SONG, CatalogIds::U2).error(),
            impostor);
  EXPECT_EQ(delete_personal_association(pool(), CatalogIds::AS_RONDA_VIVA, CatalogIds::U2).error(), impostor);
  EXPECT_EQ(update_asociacion_notas(pool(), CatalogIds::AS_RONDA_VIVA, CatalogIds::U2, "x").error(), impostor);
  EXPECT_EQ(create_elenco_asociacion(pool(), CatalogIds::RONDA, CatalogIds::LUNA_SONG, CatalogIds::OTRO,
                                     CatalogIds::U2, std::nullopt)
                .error(),
            impostor);
  sign_out();
  // Without a token even the right user is refused, and with a different error. The local marker
  // of the last user, which is still there, is not enough.
  EXPECT_EQ(create_personal_association(pool(), CatalogIds::RONDA, CatalogIds::LUNA_SONG, CatalogIds::U1).error(),
            AppError::unauthorized("Not authenticated"));
  // The seven rows are those of the fixture, so none of the refused calls added or removed one.
  EXPECT_EQ(count("SELECT count(*) FROM asociacion_danza_cancion"), 7);
  EXPECT_TRUE(outbox().empty());
}

TEST_F(AsociacionesWriteTest, AnAssociationPulledBackAsDeletedIsRevived) {
  // A row flagged as deleted still occupies its id and its pair. It carries an old note and a
  // deletion time, so the test can see what reviving resets.
  exec(R"(INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_usuario_id, notas_asociacion,
            created_at, updated_at, sync_version, eliminado, eliminado_at)
          VALUES ('as-pulled', 'd-agua', 'c-beber', 'personal', 'u-ana', 'vieja', '2023-01-01T00:00:00.000Z',
            '2023-02-01T00:00:00.000Z', 4, 1, '2023-02-01T00:00:00.000Z'))");
  auto revived = create_personal_association(pool(), CatalogIds::AGUA, CatalogIds::BEBER, CatalogIds::U1).value();
  // The old row is used again instead of a second one being made: id and creation time stay, the
  // old note goes and the update time moves on.
  EXPECT_EQ(revived.id, "as-pulled");
  EXPECT_FALSE(revived.notas_asociacion);
  EXPECT_EQ(revived.created_at, "2023-01-01T00:00:00.000Z");
  // Both are ISO texts of the same layout, so comparing them as strings compares the times.
  EXPECT_GT(revived.updated_at, "2023-02-01T00:00:00.000Z");
  EXPECT_EQ(count("SELECT count(*) FROM asociacion_visible WHERE id = 'as-pulled' AND eliminado_at IS NULL"), 1);
  const auto queued = outbox();
  ASSERT_EQ(queued.size(), 1u);
  // Although an existing row was changed, the queue records it as a creation.
  EXPECT_EQ(queued[0].operacion, "crear");
  EXPECT_EQ(queued[0].datos, codec::write(revived));

  // Deleted again, it comes back anchored in a set just as well.
  exec("UPDATE asociacion_danza_cancion SET eliminado = 1 WHERE id = 'as-pulled'");
  auto anchored = create_elenco_asociacion(pool(), CatalogIds::AGUA, CatalogIds::BEBER, CatalogIds::ROOT,
                                           CatalogIds::U1, "con nota")
                      .value();
  EXPECT_EQ(anchored.id, "as-pulled");
  // Reviving takes the set and the note from the new call, where the plain association above had
  // neither.
  EXPECT_EQ(anchored.origen_elenco_id, CatalogIds::ROOT);
  EXPECT_EQ(anchored.notas_asociacion, "con nota");
}

TEST_F(AsociacionesWriteTest, DeletingRemovesTheRowAndQueuesItAsItWas) {
  // The refusals differ by cause: no such row, an official row, and another user's row. None of
  // them queues anything, as the single entry checked below shows.
  auto not_found = delete_personal_association(pool(), "nope", CatalogIds::U1);
  EXPECT_EQ(not_found.error(), AppError::not_found("Association not found: nope"));
  EXPECT_EQ(delete_personal_association(pool(), CatalogIds::AS_RONDA_BEBER, CatalogIds::U1).error(),
            AppError::validation("Cannot delete an official association"));
  EXPECT_EQ(delete_personal_association(pool(), CatalogIds::AS_RONDA_VIVA, CatalogIds::U1).error(),
            AppError::unauthorized("Cannot delete another user's association"));

  ASSERT_TRUE(delete_personal_association(pool(), CatalogIds::AS_AGUA_PROPIA, CatalogIds::U1));
  // The count has no filter on eliminado, so the row is really gone and not just flagged.
  EXPECT_EQ(count("SELECT count(*) FROM asociacion_danza_cancion WHERE id = 'as-agua-propia'"), 0);
  const auto queued = outbox();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].operacion, "eliminar");
  // The row can no longer be read afterwards, so the entry carries all of it, with the set it was
  // anchored in and its original timestamps.
  EXPECT_EQ(queued[0].datos.dump(),
            R"({"id":"as-agua-propia","danza_id":"d-agua","cancion_id":"c-propia","origen_tipo":"personal",)"
            R"("origen_elenco_id":"el-ana-favoritas","origen_usuario_id":"u-ana","contador_social":0,)"
            R"("coleccion_referencia":null,"notas_asociacion":null,"musica_propuesta_por":null,)"
            R"("created_at":"2024-01-06T00:00:00.000Z","updated_at":"2024-01-06T00:00:00.000Z"})");
}

TEST_F(AsociacionesWriteTest, AWriteAndItsOutboxEntryStandOrFallTogether) {
  // The outbox refuses every entry on the (only) connection the commands use.
  exec("CREATE TEMP TRIGGER outbox_down BEFORE INSERT ON main.cola_sincronizacion "
       "BEGIN SELECT RAISE(ABORT, 'outbox down'); END");
  auto made = create_personal_association(pool(), CatalogIds::RONDA, CatalogIds::LUNA_SONG, CatalogIds::U1);
  ASSERT_FALSE(made);
  // The trigger's own message reaches the caller as a database error.
  EXPECT_EQ(made.error(), AppError::database("outbox down"));
  // The association was not kept without its entry: the whole write is undone. The failed deletion
  // below likewise leaves its row in place.
  EXPECT_EQ(count("SELECT count(*) FROM asociacion_danza_cancion WHERE cancion_id = 'c-luna' AND origen_tipo = 'personal'"), 0);

  EXPECT_FALSE(delete_personal_association(pool(), CatalogIds::AS_CAMINAR_BEBER, CatalogIds::U1));
  EXPECT_EQ(count("SELECT count(*) FROM asociacion_danza_cancion WHERE id = 'as-caminar-beber'"), 1);
}

TEST_F(AsociacionesWriteTest, NotesAreSetAndClearedOnTheUsersOwnAssociations) {
  // Reads the stored column afresh each time. The optional keeps NULL apart from an empty text,
  // which the checks below depend on.
  const auto note = [&] {
    auto c = pool_->get().value();
    return db::query_scalar<std::optional<std::string>>(
               *c, "SELECT notas_asociacion FROM asociacion_danza_cancion WHERE id = 'as-caminar-beber'")
        .value();
  };
  // The text is stored as given, blanks included. An empty string is a note of its own; only
  // nullopt clears the column.
  ASSERT_TRUE(update_asociacion_notas(pool(), CatalogIds::AS_CAMINAR_BEBER, CatalogIds::U1, "  lenta  "));
  EXPECT_EQ(note(), "  lenta  ");
  ASSERT_TRUE(update_asociacion_notas(pool(), CatalogIds::AS_CAMINAR_BEBER, CatalogIds::U1, ""));
  EXPECT_EQ(note(), "");
  ASSERT_TRUE(update_asociacion_notas(pool(), CatalogIds::AS_CAMINAR_BEBER, CatalogIds::U1, std::nullopt));
  EXPECT_EQ(note(), std::nullopt);
  // An unknown id, an official association and another user's one all get the same answer, so the
  // message does not tell which it was.
  for (const char* id : {"nope", CatalogIds::AS_RONDA_BEBER, CatalogIds::AS_RONDA_VIVA})
    EXPECT_EQ(update_asociacion_notas(pool(), id, CatalogIds::U1, "x").error(),
              AppError::not_found(std::string("Association not found or not owned by user: ") + id));
  // Unlike creating and deleting, changing a note puts nothing in the outbox.
  EXPECT_TRUE(outbox().empty());
}

TEST_F(AsociacionesWriteTest, AnAssociationIsAnchoredOnlyInALiveSetOfTheUser) {
  auto made = create_elenco_asociacion(pool(), CatalogIds::LUNA, CatalogIds::VIVA, CatalogIds::PERSONAL, CatalogIds::U1,
                                       "")
                  .value();
  EXPECT_EQ(made.origen_elenco_id, CatalogIds::PERSONAL);
  EXPECT_EQ(made.notas_asociacion, "");
  EXPECT_EQ(outbox().at(0).datos, codec::write(made));
  // Anchoring an association in a set does not add its dance to the dances of that set.
  EXPECT_EQ(count("SELECT count(*) FROM elenco_danza WHERE elenco_id = 'el-ana-favoritas'"), 0);

  // Another user's set and an official one are refused alike: existing is not enough, the set must
  // belong to the user.
  EXPECT_EQ(create_elenco_asociacion(pool(), CatalogIds::LUNA, CatalogIds::BEBER, CatalogIds::OTRO, CatalogIds::U1,
                                     std::nullopt)
                .error(),
            AppError::validation("Cannot anchor an association to an elenco you don't own"));
  EXPECT_EQ(create_elenco_asociacion(pool(), CatalogIds::LUNA, CatalogIds::BEBER, CatalogIds::OFICIAL, CatalogIds::U1,
                                     std::nullopt)
                .error(),
            AppError::validation("Cannot anchor an association to an elenco you don't own"));
  // A deleted set is reported exactly like one that does not exist.
  for (const char* set : {CatalogIds::BORRADO, "nope"})
    EXPECT_EQ(create_elenco_asociacion(pool(), CatalogIds::LUNA, CatalogIds::BEBER, set, CatalogIds::U1, std::nullopt)
                  .error(),
              AppError::not_found(std::string("Elenco not found: ") + set));
  // The user already has this pair without a set. Naming a set does not make it a different
  // association.
  EXPECT_EQ(create_elenco_asociacion(pool(), CatalogIds::CAMINAR, CatalogIds::BEBER, CatalogIds::PERSONAL,
                                     CatalogIds::U1, std::nullopt)
                .error(),
            AppError::validation("This danza-cancion association already exists for this user"));

  // The root set's associations are listed with the user's other sets, without a set name.
  ASSERT_TRUE(create_elenco_asociacion(pool(), CatalogIds::LUNA, CatalogIds::BEBER, CatalogIds::ROOT, CatalogIds::U1,
                                       std::nullopt));
  auto raiz = list_asociaciones_raiz(pool(), CatalogIds::U1, CatalogIds::ROOT).value();
  // The three are the one just made in the root set, the earlier one in PERSONAL and the one from
  // the fixture.
  ASSERT_EQ(raiz.size(), 3u);
  EXPECT_EQ(raiz[0].cancion_id, CatalogIds::BEBER);  // newest first
  EXPECT_EQ(raiz[0].origen_elenco_nombre, std::nullopt);
  EXPECT_EQ(raiz[1].origen_elenco_nombre, "Favoritas de Ana");
  EXPECT_EQ(raiz[2].id, CatalogIds::AS_AGUA_PROPIA);
}

// These checks only read, so the shared catalogue is enough and no outbox or keychain is set up
// here.
class AsociacionesListTest : public marvolt::testing::CatalogReadTest {};

TEST_F(AsociacionesListTest, TheListOfASetShowsItsAssociationsWhateverItsState) {
  auto oficial = list_asociaciones_by_elenco(pool(), CatalogIds::OFICIAL).value();
  ASSERT_EQ(oficial.size(), 1u);
  // The principal vivencia comes first although its id is the higher one. The set's name is null
  // here, since the caller asked for that set.
  EXPECT_EQ(codec::write(oficial[0]).dump(),
            R"({"id":"as-ronda-beber","danza_id":"d-ronda","danza_nombre":"Ronda de integración","danza_vivencias":[)"
            R"({"id":2,"codigo":"AFECTIVIDAD","nombre":"Afectividad","es_principal":true},)"
            R"({"id":1,"codigo":"VITALIDAD","nombre":"Vitalidad","es_principal":false}],)"
            R"("cancion_id":"c-beber","cancion_titulo":"Agua de beber","artista_nombre":"Antônio Jobim",)"
            R"("duracion_segundos":180.5,"notas_asociacion":null,"origen_elenco_id":"el-2009",)"
            R"("origen_elenco_nombre":null,"created_at":"2024-01-01T00:00:00.000Z"})");
  // Neither a set that is not installed nor a deleted one hides its associations in this listing;
  // an unknown id gives an empty list and no error.
  EXPECT_EQ(list_asociaciones_by_elenco(pool(), CatalogIds::COMUNIDAD)->size(), 1u);
  EXPECT_EQ(list_asociaciones_by_elenco(pool(), CatalogIds::BORRADO)->size(), 1u);
  EXPECT_TRUE(list_asociaciones_by_elenco(pool(), "nope")->empty());
}

// The root listing is the signed-in user's own; another user's personal set lists nothing,
// while a catalogue set lists every user's associations.
TEST_F(AsociacionesWriteTest, TheRootListIsTheSignedInUsersOwn) {
  // U1's plain personal association has no set and is not listed.
  auto raiz = list_asociaciones_raiz(pool(), CatalogIds::U1, CatalogIds::ROOT).value();
  ASSERT_EQ(raiz.size(), 1u);
  EXPECT_EQ(raiz[0].danza_vivencias.size(), 1u);
  EXPECT_EQ(raiz[0].artista_nombre, "Artista desconocido");
  EXPECT_EQ(list_asociaciones_raiz(pool(), CatalogIds::U2, CatalogIds::OTRO).error(),
            AppError::unauthorized("Not the signed-in user: u-bruno"));
  // The same call for PERSONAL gives rows now and none once U2 is signed in. It takes no user
  // argument, so the session decides.
  EXPECT_FALSE(list_asociaciones_by_elenco(pool(), CatalogIds::PERSONAL)->empty());
  EXPECT_EQ(list_asociaciones_by_elenco(pool(), CatalogIds::COMUNIDAD)->size(), 1u);

  sign_in(CatalogIds::U2);
  EXPECT_TRUE(list_asociaciones_raiz(pool(), CatalogIds::U2, CatalogIds::OTRO)->empty());  // U2's sets hold none
  // Another user's personal set looks empty rather than forbidden, while the root listing refuses
  // a wrong user with an error.
  EXPECT_TRUE(list_asociaciones_by_elenco(pool(), CatalogIds::PERSONAL)->empty());
  EXPECT_EQ(list_asociaciones_by_elenco(pool(), CatalogIds::COMUNIDAD)->size(), 1u);
  sign_out();
  EXPECT_EQ(list_asociaciones_raiz(pool(), CatalogIds::U1, CatalogIds::ROOT).error(),
            AppError::unauthorized("Not authenticated"));
}

TEST_F(AsociacionesWriteTest, ASongWithTwoPrincipalArtistsIsListedOnce) {
  // A plain join on principal artists would now give this association twice. The listing must keep
  // one row with one name, and the added artist does not displace the first.
  exec("INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES ('c-beber', 'a-luis', 'principal', 1)");
  auto oficial = list_asociaciones_by_elenco(pool(), CatalogIds::OFICIAL).value();
  ASSERT_EQ(oficial.size(), 1u);
  EXPECT_EQ(oficial[0].artista_nombre, "Antônio Jobim");
}

}  // namespace
}  // namespace marvolt::commands
