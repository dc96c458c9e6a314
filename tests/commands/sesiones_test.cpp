/*
 * Runs the session commands against a test database and checks both their answers and the rows
 * they leave behind. The fixture seeds one session of the signed-in user and one of the user
 * "otra" over its own connection, while the commands get the pool. Refusals and failures are
 * proved by taking a text of the written tables before and after a call and comparing the two. One
 * table of write commands serves both the signed-out test and the ownership test, so a command
 * added there is covered by both. The remaining tests pin the duration estimate, token expiry and
 * the read commands with exact values.
 */
#include <gtest/gtest.h>

#include <functional>

#include "build_config.hpp"
#include "commands/items_sesion.hpp"
#include "commands/plantillas.hpp"
#include "commands/sesiones.hpp"
#include "commands/tags_sesion.hpp"
#include "security/keychain.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"
#include "support/unchanged_rows.hpp"

namespace marvolt::commands {
namespace {

using namespace marvolt::testing;

// Id of a template that SetUp does not insert itself. The failure test needs it to be found,
// because it expects the outbox error and not a missing template.
constexpr const char* kEstandar = "00000000-0000-0000-0000-000000000001";

// Everything the session commands write, as one text: equal texts mean nothing changed.
std::string snapshot(db::Connection& c) {
  // In SQLite a NULL joined with || makes the whole text NULL, and group_concat skips NULLs.
  // Without ifnull, a session with no estimate would drop out of the text and changes to it would
  // go unseen. Including updated_at catches a write that only touches the row.
  return rows_snapshot(
      c, {"SELECT group_concat(id || titulo || updated_at || eliminado || ifnull(duracion_estimada_segundos, "
          "'-'), '|') FROM sesion",
          "SELECT group_concat(id || posicion || updated_at || eliminado, '|') FROM item_sesion",
          "SELECT group_concat(sesion_id || usuario_id, '|') FROM sesion_autor",
          "SELECT group_concat(sesion_id || tag_id, '|') FROM sesion_tag",
          "SELECT group_concat(id || eliminado, '|') FROM tag",
          "SELECT group_concat(sesion_id || grupo_id, '|') FROM sesion_grupo",
          "SELECT group_concat(id || eliminado, '|') FROM sesion_favorita",
          "SELECT group_concat(id || eliminado, '|') FROM plantilla_sesion",
          "SELECT group_concat(entidad_id || operacion, '|') FROM cola_sincronizacion"});
}

class SesionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_usuario(*c, "otra");
    add_danza(*c, {"d1", "Ronda", {1}, {1}});
    add_cancion(*c, {"c1", "Agua", 200.0});
    mine = add_sesion(*c, me.id(), "Mía");
    // Both items of this session play the 200 second song, so its full estimate is 400. Only this
    // first item has a dance, which is why the usage count for "d1" is 1 later on.
    item = add_item(*c, mine, 0, {{"danza_id", "'d1'"}, {"cancion_id", "'c1'"}});
    add_item(*c, mine, 1, {{"cancion_id", "'c1'"}});
    theirs = add_sesion(*c, "otra", "Ajena");
    their_item = add_item(*c, theirs, 0, {{"cancion_id", "'c1'"}});
    // A template owned by the other user, there for delete_plantilla to refuse.
    db::execute(*c,
                "INSERT INTO plantilla_sesion (id, nombre, usuario_id, estructura, created_at, updated_at) VALUES "
                "('ajena', 'Ajena', 'otra', '[]', ?1, ?1)",
                kT0)
        .value();
    // The tag and the group give the two remove commands something to remove.
    ASSERT_TRUE(add_tag_to_sesion(db.pool(), mine, "agua", me.id()));
    ASSERT_TRUE(add_grupo_to_sesion(db.pool(), mine, "g1"));
    // The commands just above queue records of their own. The part-way failure test counts queue
    // rows from zero, so a leftover would make its trigger refuse the first record instead of the
    // second.
    clear_outbox(*c);
  }
  // Gives nullopt when the column is NULL, which keeps a missing estimate apart from one of 0
  // seconds.
  std::optional<int32_t> estimate(const std::string& id) {
    return db::query_scalar<std::optional<int32_t>>(*c, "SELECT duracion_estimada_segundos FROM sesion WHERE id = ?1",
                                                    id)
        .value();
  }

  // Members are built in this order and destroyed in reverse: the user and the connection both
  // need the database, so it has to come first.
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
  std::string mine, item, theirs, their_item;
};

// Every write command, once for the signed-in user's own session and once for someone else's.
struct WriteCase {
  // Also used to choose cases: the ownership test looks for "tag" in it and compares it with
  // "delete_sesion", so renaming a case can change what is tested.
  const char* name;
  // All cases share one signature so that a loop can run them with the same arguments; each lambda
  // leaves unnamed the ones its command does not take.
  std::function<Result<void>(db::DbPool&, const std::string& sesion, const std::string& item, const std::string& user)>
      run;
};

std::vector<WriteCase> write_cases() {
  using P = db::DbPool&;
  using S = const std::string&;
  // update_item_muestra receives no session id, so its refusal can only come from the session the
  // item belongs to. Order matters as well, since the owner's pass runs the cases one after
  // another on the same session.
  return {
      {"update_sesion", [](P p, S s, S, S) { return done(update_sesion(p, s, db::UpdateSesionInput{})); }},
      {"delete_sesion", [](P p, S s, S, S) { return delete_sesion(p, s); }},
      {"create_item_sesion",
       [](P p, S s, S, S) {
         db::CreateItemSesionInput in;
         in.sesion_id = s;
         in.cancion_id = "c1";
         return done(create_item_sesion(p, in));
       }},
      {"delete_item_sesion", [](P p, S s, S i, S) { return delete_item_sesion(p, i, s); }},
      {"reorder_items_sesion", [](P p, S s, S i, S) { return reorder_items_sesion(p, s, {i}); }},
      {"update_item_audio", [](P p, S s, S i, S) { return done(update_item_audio(p, i, s, {})); }},
      {"update_item_muestra", [](P p, S, S i, S) { return done(update_item_muestra(p, i, {})); }},
      {"update_item_sesion", [](P p, S s, S i, S) { return done(update_item_sesion(p, i, s, {})); }},
      {"add_tag_to_sesion", [](P p, S s, S, S u) { return done(add_tag_to_sesion(p, s, "fuego", u)); }},
      {"remove_tag_from_sesion", [](P p, S s, S, S u) { return remove_tag_from_sesion(p, s, "agua", u); }},
      {"add_grupo_to_sesion", [](P p, S s, S, S) { return add_grupo_to_sesion(p, s, "g2"); }},
      {"remove_grupo_from_sesion", [](P p, S s, S, S) { return remove_grupo_from_sesion(p, s, "g1"); }},
      {"set_sesion_grupo", [](P p, S s, S, S) { return set_sesion_grupo(p, s, std::string("g3")); }},
  };
}

// A device keeps "last_user_id" after a sign-out; without a session token nobody writes.
TEST_F(SesionCommandsTest, TheLastUserMarkerAloneSignsNobodyIn) {
  ASSERT_TRUE(db::execute(*c, "INSERT INTO configuracion_local (clave, valor, updated_at) VALUES ('last_user_id', ?1, 'x')",
                          me.id()));
  me.sign_out();
  const std::string before = snapshot(*c);
  // The session, the item and the user id are all the user's own, which leaves the missing token
  // as the only ground for refusal.
  for (const auto& k : write_cases())
    EXPECT_EQ(k.run(db.pool(), mine, item, me.id()).error(), AppError::unauthorized("Not authenticated")) << k.name;
  EXPECT_EQ(snapshot(*c), before);
}

TEST_F(SesionCommandsTest, WritesActOnlyOnTheSignedInUsersOwnSessions) {
  for (const auto& k : write_cases()) {
    const std::string before = snapshot(*c);
    // The user id passed is the signed-in one, so the refusal has to come from who owns the
    // session and not from a mismatched user.
    const auto refused = k.run(db.pool(), theirs, their_item, me.id());
    // Stops the test here on success, because the next line reads an error that would not exist.
    ASSERT_FALSE(refused) << k.name;
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Unauthorized) << k.name;
    EXPECT_EQ(snapshot(*c), before) << k.name;
  }
  // Naming another user is refused however the session stands.
  for (const auto& k : write_cases()) {
    // Keeps only add_tag_to_sesion and remove_tag_from_sesion, the two cases that pass the user id
    // on. The others ignore it and would succeed on the user's own session.
    if (std::string(k.name).find("tag") == std::string::npos) continue;
    EXPECT_EQ(k.run(db.pool(), mine, item, "otra").error(), AppError::unauthorized("Not the signed-in user: otra"));
  }
  EXPECT_EQ(duplicate_sesion(db.pool(), mine, "otra").error().kind(), AppError::Kind::Unauthorized);
  EXPECT_EQ(toggle_sesion_favorita(db.pool(), "otra", mine).error().kind(), AppError::Kind::Unauthorized);
  EXPECT_EQ(save_as_plantilla(db.pool(), mine, "x", "otra").error().kind(), AppError::Kind::Unauthorized);
  EXPECT_EQ(create_sesion_from_plantilla(db.pool(), {kEstandar, "x", std::nullopt}, "otra").error().kind(),
            AppError::Kind::Unauthorized);
  EXPECT_EQ(delete_plantilla(db.pool(), "ajena").error().kind(), AppError::Kind::Unauthorized);
  EXPECT_EQ(create_sesion(db.pool(), {"x"}, "otra").error(), AppError::unauthorized("Not the signed-in user: otra"));

  // The same commands do their work for the owner.
  int n = 10;
  for (const auto& k : write_cases()) {
    // The later cases still need this session, so its deletion waits until the loop is over.
    if (std::string(k.name) == "delete_sesion") continue;
    // Each case gets its own item because delete_item_sesion uses one up. Positions count up from
    // 10, clear of the 0 and 1 taken in SetUp.
    const std::string fresh = add_item(*c, mine, n++, {{"cancion_id", "'c1'"}});
    const auto r = k.run(db.pool(), mine, fresh, me.id());
    EXPECT_TRUE(r) << k.name << ": " << (r ? "" : r.error().display());
  }
  EXPECT_TRUE(delete_sesion(db.pool(), mine));
  me.sign_out();
  // The session is already deleted at this point, yet the answer is about the sign-in: the token
  // is checked before the session is looked up.
  EXPECT_EQ(update_sesion(db.pool(), mine, {}).error(), AppError::unauthorized("Not authenticated"));
  EXPECT_EQ(create_sesion(db.pool(), {"x"}, me.id()).error(), AppError::unauthorized("Not authenticated"));
}

TEST_F(SesionCommandsTest, AFailurePartWayLeavesNothingChanged) {
  // With the "g1" link from SetUp this makes two groups, so clearing them with nullopt has two
  // links to remove. With one link, the command might never reach the second record.
  exec_ok(*c, "INSERT INTO sesion_grupo (sesion_id, grupo_id) VALUES ('" + mine + "', 'g9')");
  // The outbox takes one record, then refuses the next: every command below needs at least two.
  exec_ok(*c,
          "CREATE TRIGGER outbox_full BEFORE INSERT ON cola_sincronizacion WHEN (SELECT COUNT(*) FROM "
          "cola_sincronizacion) >= 1 BEGIN SELECT RAISE(ABORT, 'outbox full'); END");
  const std::vector<NamedWrite> cases = {
      {"create_sesion", [&] { return done(create_sesion(db.pool(), {"Nueva"}, me.id())); }},
      {"delete_sesion", [&] { return delete_sesion(db.pool(), mine); }},
      {"duplicate_sesion", [&] { return done(duplicate_sesion(db.pool(), mine, me.id())); }},
      {"create_item_sesion",
       [&] {
         db::CreateItemSesionInput in;
         in.sesion_id = mine;
         return done(create_item_sesion(db.pool(), in));
       }},
      {"delete_item_sesion", [&] { return delete_item_sesion(db.pool(), item, mine); }},
      {"update_item_audio", [&] { return done(update_item_audio(db.pool(), item, mine, {})); }},
      {"add_tag_to_sesion", [&] { return done(add_tag_to_sesion(db.pool(), mine, "nueva", me.id())); }},
      {"set_sesion_grupo", [&] { return set_sesion_grupo(db.pool(), mine, std::nullopt); }},
      {"create_sesion_from_plantilla",
       [&] { return done(create_sesion_from_plantilla(db.pool(), {kEstandar, "x", std::nullopt}, me.id())); }},
  };
  // Undoing a command must also take back the one record it managed to queue. That returns the
  // count to 0, so the next case again gets one record in before it is refused.
  expect_each_fails_leaving_rows(cases, AppError::database("outbox full"), [&] { return snapshot(*c); });
}

TEST_F(SesionCommandsTest, TheEstimateIsRecomputedOnTheItemsOwnSession) {
  // The item belongs to the first session, but the three calls below name this one. The estimate
  // must follow the item's real session and leave this one alone.
  const std::string other = add_sesion(*c, me.id(), "Otra");
  clear_outbox(*c);
  db::UpdateItemAudioInput audio;
  audio.playback.marcador_inicio_seg = 50;
  ASSERT_TRUE(update_item_audio(db.pool(), item, other, audio));
  // The first item now starts at second 50 and counts 200 - 50 = 150; with the second item's 200
  // that makes 350.
  EXPECT_EQ(estimate(mine), 350);
  db::UpdateItemSesionInput content;
  content.es_sin_musica = true;
  ASSERT_TRUE(update_item_sesion(db.pool(), item, other, content));
  // Without music the first item adds nothing, so only the second item's 200 remains.
  EXPECT_EQ(estimate(mine), 200);
  ASSERT_TRUE(delete_item_sesion(db.pool(), item, other));
  // Deleting an item that already counted for nothing leaves the sum at 200.
  EXPECT_EQ(estimate(mine), 200);
  EXPECT_EQ(estimate(other), std::nullopt);
  for (const auto& r : outbox(*c)) EXPECT_NE(r.id, other);
  // Equal timestamps show that the session named by mistake was not even touched.
  EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT updated_at FROM sesion WHERE id = ?1", other).value(),
            db::query_scalar<std::string>(*c, "SELECT created_at FROM sesion WHERE id = ?1", other).value());
}

TEST_F(SesionCommandsTest, CreationChecksTheSessionToken) {
  const db::Sesion s = create_sesion(db.pool(), {"Jueves"}, me.id()).value();
  EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT usuario_id FROM sesion_autor WHERE sesion_id = ?1", s.id).value(),
            me.id());
  const std::string before = snapshot(*c);
  db::CreateSesionInput bad{"Mala"};
  // The database refuses this level, and the unchanged snapshot shows that no half-made session
  // stays behind.
  bad.nivel_id = 9;
  EXPECT_EQ(create_sesion(db.pool(), bad, me.id()).error().kind(), AppError::Kind::Database);
  EXPECT_EQ(snapshot(*c), before);
  // Replaces the stored token with one that ran out 5 seconds ago, so an allowance of 5 seconds or
  // more for clock differences would make the last check fail.
  ASSERT_TRUE(me.keychain().set(build::APP_IDENTIFIER, security::SESSION_ACCESS,
                                TokenKeys::rs256(TokenKeys::claims(me.id(), unix_now_seconds() - 5))));
  EXPECT_EQ(create_sesion(db.pool(), {"Tarde"}, me.id()).error(), AppError::unauthorized("Session expired"));
}

TEST_F(SesionCommandsTest, ReadsAndTheListWithAnOffsetAlone) {
  EXPECT_EQ(get_sesion(db.pool(), mine).value().item_count, 2);
  EXPECT_EQ(get_sesion(db.pool(), "nadie").error(), AppError::not_found("Session not found: nadie"));
  add_sesion(*c, me.id(), "Nueva");
  db::SesionFilter filter;
  // An offset without a limit must still work. By title the user's sessions are "Mía" and "Nueva",
  // so skipping one leaves "Nueva"; the other user's "Ajena" is not listed.
  filter.offset = 1;
  filter.orden = "titulo";
  const auto page = list_sesiones(db.pool(), filter).value();
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].sesion.titulo, "Nueva");
  EXPECT_EQ(list_sesiones(db.pool(), std::nullopt).value().size(), 2u);
  EXPECT_EQ(list_recent_sesiones(db.pool(), std::nullopt).value().size(), 2u);
  // Zero is taken literally and gives an empty list, unlike nullopt, which returns both sessions.
  EXPECT_TRUE(list_recent_sesiones(db.pool(), 0).value().empty());
  EXPECT_EQ(list_items_sesion(db.pool(), mine).value().size(), 2u);
  // Counts sessions, not items: three items use the song, but two of them share a session. The
  // other user's session is included.
  EXPECT_EQ(count_sessions_for_cancion(db.pool(), "c1").value(), 2);
  EXPECT_EQ(count_sessions_for_danza(db.pool(), "d1").value(), 1);
  EXPECT_EQ(get_danza_usage_counts(db.pool()).value().at("d1"), 1);
  // The capital "A" finds the lower-case tag, so matching ignores case.
  EXPECT_EQ(autocomplete_tags(db.pool(), me.id(), "A").value(), std::vector<std::string>{"agua"});
  EXPECT_EQ(list_plantillas(db.pool(), me.id()).value().size(), 3u);
  EXPECT_FALSE(is_sesion_favorita(db.pool(), me.id(), mine).value());
  // SetUp linked "g1" to a session, but such a link alone does not make the group exist for this
  // command.
  EXPECT_EQ(get_group_intelligence(db.pool(), "g1").error(), AppError::not_found("Group not found"));
}

}  // namespace
}  // namespace marvolt::commands
