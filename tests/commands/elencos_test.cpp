/*
 * Drives the set commands against a test database and checks three things after each step: the
 * returned value or error JSON, the stored rows, and the rows waiting in the outbox. Each test
 * builds its starting rows with fixture helpers that write to the tables without queueing
 * anything, then calls a command through pool() as the signed-in user. An empty outbox is
 * therefore itself an assertion: the command refused, or changed only local data. The deletion
 * fixture extends the command fixture with one set whose contents cover the different fates a
 * dance or song can meet. There the expected outbox rows depend on the deletion's own timestamp,
 * so delete_with must run before they are built.
 */
#include "commands/elencos.hpp"

#include <gtest/gtest.h>

#include <set>

#include "commands/elencos_fixture.hpp"

namespace marvolt::commands {
namespace {

using db::DeleteElencoMode;
using testing::dance_link;
using testing::OutboxRow;
using testing::NewSet;
using testing::song_link;
using testing::NewSong;

// Type and message end up in one string, so a single comparison pins both, including the exact
// wording.
std::string error_json(const AppError& e) { return e.to_json().dump(); }

// A success turns into a text that is not JSON and so matches no expected refusal. A command that
// wrongly goes through then fails the comparison with a readable message instead of reading an
// error that does not exist.
template <class T>
std::string refusal(const Result<T>& r) {
  return r ? std::string("(succeeded)") : error_json(r.error());
}

// Drops the order for tests where only the content of the outbox matters. Duplicates collapse too,
// so the deletion tests also compare the number of rows.
std::set<OutboxRow> as_set(const std::vector<OutboxRow>& rows) { return {rows.begin(), rows.end()}; }

// Every test starts signed in as kUser, whose id is the "u-1" that the set helpers use as default
// owner.
class ElencoCommandsTest : public testing::ElencosDb {
 protected:
  // The base fixture goes first because sign_in works on what it sets up.
  void SetUp() override {
    ElencosDb::SetUp();
    sign_in(kUser);
  }
  // With the owner left out the set belongs to the signed-in user; passing std::nullopt makes a
  // set that belongs to nobody, as the school and official sets in several tests do.
  NewSet of(std::string tipo, std::optional<std::string> owner = std::string("u-1")) {
    NewSet s;
    s.tipo = std::move(tipo);
    s.owner = std::move(owner);
    return s;
  }
  // Only the sender is filled in; type and owner keep the NewSet defaults, so the set counts as
  // the user's own in every respect except where it came from.
  NewSet received() {
    NewSet s;
    s.received_from = std::string(kOther);
    return s;
  }
};

// ---- create, rename, the acting user ------------------------------------------------------

TEST_F(ElencoCommandsTest, CreateTrimsTheNameKeepsTheDescriptionAndQueuesTheSet) {
  auto row = create_elenco(pool(), {" \t Verano\u00a0", std::string("  con blancos "), kUser});
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->nombre, "Verano");
  EXPECT_EQ(row->descripcion, "  con blancos ");
  EXPECT_EQ(row->tipo, "personalizado");
  EXPECT_FALSE(row->es_raiz);
  EXPECT_TRUE(row->is_installed);
  EXPECT_EQ(row->catalog_version, 1);
  EXPECT_FALSE(row->es_publica);
  // Both stamps must come from one reading of the clock; two readings could differ by a
  // millisecond.
  EXPECT_EQ(row->created_at, row->updated_at);
  const auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].entity_id, row->id);
  EXPECT_EQ(rows[0].operation, "crear");

  // The emptiness check has to come after trimming, since this name is not empty until its blanks
  // are removed.
  EXPECT_EQ(refusal(create_elenco(pool(), {" \t\u00a0", std::nullopt, kUser})),
            R"({"type":"Validation","message":"Elenco name cannot be empty"})");
  // One row means the refused call inserted nothing, and also that creating a set does not create
  // the root along the way.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM elenco"), 1);
}

TEST_F(ElencoCommandsTest, WritesActForTheSignedInUserOnly) {
  // The message quotes the id that was passed in, not the id of the session.
  const std::string mismatch =
      std::string(R"({"type":"Unauthorized","message":"Not the signed-in user: )") + kOther + R"("})";
  set("e-1", "Mine");
  // These four commands take a user id as an argument. Set e-1 does belong to the signed-in user,
  // yet naming another user is enough to be refused.
  EXPECT_EQ(refusal(ensure_root_elenco(pool(), kOther)), mismatch);
  EXPECT_EQ(refusal(create_elenco(pool(), {"X", std::nullopt, kOther})), mismatch);
  EXPECT_EQ(refusal(update_elenco_publica(pool(), "e-1", kOther, true)), mismatch);
  EXPECT_EQ(refusal(delete_elenco(pool(), "e-1", kOther, DeleteElencoMode::DeleteAll)), mismatch);

  // Someone else's set cannot be changed by naming it.
  set("theirs", "Theirs", of("personalizado", std::string(kOther)));
  // From here the session is right and the set is wrong: ownership is read from the stored row,
  // also by the commands that take no user id.
  const std::string not_owner = R"({"type":"Unauthorized","message":"no eres el dueño de este elenco"})";
  EXPECT_EQ(refusal(update_elenco(pool(), {"theirs", "Mine now", std::nullopt})), not_owner);
  EXPECT_EQ(refusal(add_cancion_to_elenco(pool(), "theirs", cancion("c-1"))), not_owner);
  EXPECT_EQ(refusal(add_danza_to_elenco(pool(), "theirs", danza("d-1"))), not_owner);
  // The song is not linked to this set at all, but the answer is still about ownership, so that
  // check comes before any look at the membership.
  EXPECT_EQ(refusal(remove_cancion_from_elenco(pool(), "theirs", "c-1")), not_owner);
  EXPECT_EQ(refusal(delete_elenco(pool(), "theirs", kUser, DeleteElencoMode::DeleteAll)), not_owner);

  // Without a session the login error wins over everything else, even for e-1, which the user
  // owns, and for a user id that was correct a moment ago.
  sign_out();
  const std::string login = R"({"type":"Unauthorized","message":"login required"})";
  EXPECT_EQ(refusal(ensure_root_elenco(pool(), kUser)), login);
  EXPECT_EQ(refusal(delete_cancion_from_my_collection(pool(), "c-1")), login);
  EXPECT_EQ(refusal(list_elencos_with_cancion_for_user(pool(), "c-1")), login);
  EXPECT_EQ(refusal(adoptar_cancion_recibida(pool(), "c-1", std::nullopt)), login);
  EXPECT_EQ(refusal(add_cancion_to_elenco(pool(), "e-1", "c-1")), login);

  // The two rows are e-1 and theirs, so none of the refused ensure_root_elenco calls left a root
  // behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM elenco"), 2);
  EXPECT_TRUE(outbox().empty());
}

// "last_user_id" outlives a sign-out and may name an earlier user of the device; only the
// session token says who acts.
TEST_F(ElencoCommandsTest, TheSessionTokenNotTheLastUserMarkerNamesWhoActs) {
  set("mine", "Mine");
  set("theirs", "Theirs", of("personalizado", std::string(kOther)));
  cancion("c-1");
  link_song("mine", "c-1");
  link_song("theirs", "c-1");
  pool_song(kOther, "c-1");
  // The marker now names kOther while the session still belongs to kUser. Code that read the
  // marker would list and change the set theirs in the checks below.
  run("UPDATE configuracion_local SET valor = ?1 WHERE clave = 'last_user_id'", std::string(kOther));

  const auto mine = list_elencos_with_cancion_for_user(pool(), "c-1");
  ASSERT_TRUE(mine) << mine.error().display();
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0].elenco_id, "mine");
  const std::string not_owner = R"({"type":"Unauthorized","message":"no eres el dueño de este elenco"})";
  EXPECT_EQ(refusal(remove_cancion_from_elenco(pool(), "theirs", "c-1")), not_owner);
  EXPECT_EQ(refusal(ensure_root_elenco(pool(), kOther)),
            std::string(R"({"type":"Unauthorized","message":"Not the signed-in user: )") + kOther + R"("})");
  // The result counts the sets the song was taken out of. Here that is 1, for mine; the user has
  // no root and no pool row for c-1, and the call succeeds all the same.
  EXPECT_EQ(delete_cancion_from_my_collection(pool(), "c-1").value(), 1);
  EXPECT_TRUE(linked("elenco_cancion", "theirs", "c-1"));
  EXPECT_FALSE(linked("elenco_cancion", "mine", "c-1"));
  // The other user's pool row for the same song must stay live, so the removal has to filter by
  // user as well as by song.
  EXPECT_EQ(scalar("SELECT eliminado FROM usuario_cancion WHERE usuario_id = ?1", std::string(kOther)), 0);
}

TEST_F(ElencoCommandsTest, UpdateRefusesOfficialRootAndReceivedSetsInThatOrder) {
  set("ofi", "Oficial", of("oficial", std::nullopt));
  root_of(kUser, "r");
  set("recv", "Recibido", received());
  set("esc", "Escuela", of("escuela", std::nullopt));
  set("mine", "Mine");
  // Gives the set a description to lose, so that the clearing at the end of the test can be seen.
  run("UPDATE elenco SET descripcion = 'old' WHERE id = 'mine'");

  // The new name is blank and the set has no owner, but the answer is that the set is official:
  // the type check runs before both name validation and ownership.
  EXPECT_EQ(refusal(update_elenco(pool(), {"ofi", "  ", std::nullopt})),
            R"({"type":"Validation","message":"Cannot modify official elencos"})");
  EXPECT_EQ(refusal(update_elenco(pool(), {"r", "Mis Elencos", std::nullopt})),
            R"({"type":"Validation","message":"Cannot rename root elenco 'Mis Elencos'"})");
  EXPECT_EQ(refusal(update_elenco(pool(), {"recv", "Renamed", std::nullopt})),
            R"({"type":"Validation","message":"A catalog received with an imported session is read-only"})");
  EXPECT_EQ(refusal(update_elenco(pool(), {"nope", "X", std::nullopt})),
            R"({"type":"NotFound","message":"Elenco not found: nope"})");
  EXPECT_EQ(texts("SELECT nombre FROM elenco WHERE id = 'recv'"), std::vector<std::string>{"Recibido"});
  EXPECT_TRUE(outbox().empty());

  // A school set changes locally and is never queued.
  EXPECT_EQ(update_elenco(pool(), {"esc", "Escuela 2", std::nullopt}).value().nombre, "Escuela 2");
  EXPECT_TRUE(outbox().empty());

  // Without a description the stored one is cleared.
  const auto row = update_elenco(pool(), {"mine", " Renamed ", std::nullopt}).value();
  EXPECT_EQ(row.nombre, "Renamed");
  EXPECT_EQ(row.descripcion, std::nullopt);
  // One row only: the earlier change to the school set added nothing to the queue.
  const auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].operation, "actualizar");
  EXPECT_EQ(rows[0].data["nombre"], "Renamed");
}

TEST_F(ElencoCommandsTest, EnsureRootAnswersTheSameRootEveryTime) {
  // No root exists at this point, so the first call creates it and the second must find that one.
  // A second root would show up both in the id and in the count.
  const std::string id = ensure_root_elenco(pool(), kUser).value();
  EXPECT_EQ(ensure_root_elenco(pool(), kUser).value(), id);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM elenco WHERE es_raiz = 1"), 1);
}

// ---- publication --------------------------------------------------------------------------

TEST_F(ElencoCommandsTest, PublicationRules) {
  root_of(kUser, "r");
  set("ofi", "Oficial", of("oficial", std::string(kOther)));
  set("theirs", "Theirs", of("personalizado", std::string(kOther)));
  set("orphan", "No owner", of("personalizado", std::nullopt));
  set("gone", "Gone");
  run("UPDATE elenco SET eliminado = 1 WHERE id = 'gone'");
  // Each set trips a different rule. The official one belongs to kOther and still gets the answer
  // about its type, so type is checked before owner. A set with no owner is treated like someone
  // else's, and a soft-deleted one like a set that does not exist.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"r", R"({"type":"Validation","message":"el elenco raíz 'Mis Elencos' no puede hacerse público"})"},
      {"ofi", R"({"type":"Validation","message":"solo los elencos personalizados pueden hacerse públicos"})"},
      {"theirs", R"({"type":"Unauthorized","message":"no eres el dueño de este elenco"})"},
      {"orphan", R"({"type":"Unauthorized","message":"no eres el dueño de este elenco"})"},
      {"gone", R"({"type":"NotFound","message":"Elenco not found: gone"})"},
  };
  for (const auto& [id, expected] : refused) EXPECT_EQ(refusal(update_elenco_publica(pool(), id, kUser, true)), expected) << id;
  EXPECT_TRUE(outbox().empty());

  // A received set the user holds is published like any other own set; publishing twice still
  // moves the time and queues the change; unpublishing queues false.
  set("recv", "Recibido", received());
  ASSERT_TRUE(update_elenco_publica(pool(), "recv", kUser, true));
  ASSERT_TRUE(update_elenco_publica(pool(), "recv", kUser, true));
  // The fixture stores rows with the time kT, so any other value shows that the command stamped
  // the row.
  EXPECT_NE(texts("SELECT updated_at FROM elenco WHERE id = 'recv'")[0], kT);
  auto rows = outbox();
  // Two publications leave one row: a further change to the same set folds into the one already
  // waiting rather than adding another. The check after unpublishing relies on this when it reads
  // the first row again.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].operation, "actualizar");
  EXPECT_EQ(rows[0].data["es_publica"], true);
  ASSERT_TRUE(update_elenco_publica(pool(), "recv", kUser, false));
  EXPECT_EQ(outbox()[0].data["es_publica"], false);
  EXPECT_EQ(scalar("SELECT es_publica FROM elenco WHERE id = 'recv'"), 0);
}

// ---- membership ---------------------------------------------------------------------------

TEST_F(ElencoCommandsTest, OwnDancesJoinTheRootAndCannotLeaveIt) {
  set("mine", "Mine");
  danza("d-own");
  danza("d-ofi", "");
  // The test makes no root, so this first add has to create one, link the dance to it and link it
  // to the set.
  ASSERT_TRUE(add_danza_to_elenco(pool(), "mine", "d-own"));
  const std::string root = texts("SELECT id FROM elenco WHERE es_raiz = 1")[0];
  EXPECT_TRUE(linked("elenco_danza", root, "d-own"));
  EXPECT_EQ(outbox().size(), 3u);  // the root, its link, the set's link

  // Added again: nothing new for the set, but the missing root link comes back.
  run("DELETE FROM elenco_danza WHERE elenco_id = ?1", root);
  clear_outbox();
  ASSERT_TRUE(add_danza_to_elenco(pool(), "mine", "d-own"));
  // Only the root link is queued. The set's link was already there, and adding an existing member
  // is a success that writes nothing.
  EXPECT_EQ(outbox(), (std::vector<OutboxRow>{dance_link(root, "d-own", "crear")}));

  // An official dance stays out of the root.
  ASSERT_TRUE(add_danza_to_elenco(pool(), "mine", "d-ofi"));
  EXPECT_FALSE(linked("elenco_danza", root, "d-ofi"));

  clear_outbox();
  EXPECT_EQ(refusal(remove_danza_from_elenco(pool(), root, "d-own")),
            R"({"type":"Validation","message":"What is the user's own always stays in the root of their collection; delete it from the collection instead"})");
  ASSERT_TRUE(remove_danza_from_elenco(pool(), "mine", "d-own"));
  // Removing a dance that was not in the set also succeeds; the outbox below holds just the one
  // real removal.
  ASSERT_TRUE(remove_danza_from_elenco(pool(), "mine", "d-never"));
  EXPECT_EQ(outbox(), (std::vector<OutboxRow>{dance_link("mine", "d-own", "eliminar")}));
}

// For songs it is the pool row of the user that decides whether the root gets a link too, while
// for dances it is who owns them.
TEST_F(ElencoCommandsTest, PooledSongsJoinTheRootAndCatalogueSetsAreStoredButNotQueued) {
  set("mine", "Mine");
  // With the root already present, the outbox holds links only and no row for a newly created
  // root.
  root_of(kUser, "r");
  set("esc", "Escuela", of("escuela", std::nullopt));
  set("ofi", "Oficial", of("oficial", std::nullopt));
  set("recv", "Recibido", received());
  cancion("c-pooled");
  cancion("c-free");
  pool_song(kUser, "c-pooled");

  ASSERT_TRUE(add_cancion_to_elenco(pool(), "mine", "c-pooled"));
  ASSERT_TRUE(add_cancion_to_elenco(pool(), "mine", "c-free"));
  EXPECT_TRUE(linked("elenco_cancion", "r", "c-pooled"));
  EXPECT_FALSE(linked("elenco_cancion", "r", "c-free"));
  EXPECT_EQ(as_set(outbox()), (std::set<OutboxRow>{song_link("mine", "c-pooled", "crear"),
                                                   song_link("r", "c-pooled", "crear"),
                                                   song_link("mine", "c-free", "crear")}));
  clear_outbox();

  // A school set without an owner accepts the song, and the link is stored; the empty outbox at
  // the end of this block shows that it stayed local.
  ASSERT_TRUE(add_cancion_to_elenco(pool(), "esc", "c-free"));
  EXPECT_TRUE(linked("elenco_cancion", "esc", "c-free"));
  EXPECT_EQ(refusal(add_cancion_to_elenco(pool(), "ofi", "c-free")),
            R"({"type":"Validation","message":"Cannot modify official elencos"})");
  EXPECT_EQ(refusal(add_cancion_to_elenco(pool(), "recv", "c-free")),
            R"({"type":"Validation","message":"A catalog received with an imported session is read-only"})");
  EXPECT_FALSE(linked("elenco_cancion", "recv", "c-free"));
  EXPECT_TRUE(outbox().empty());

  // The pooled song stays in the root; one outside the pool may leave it.
  link_song("r", "c-free");
  EXPECT_FALSE(remove_cancion_from_elenco(pool(), "r", "c-pooled"));
  ASSERT_TRUE(remove_cancion_from_elenco(pool(), "r", "c-free"));
  ASSERT_TRUE(remove_cancion_from_elenco(pool(), "mine", "c-pooled"));
  // Compared as an ordered list, so the rows must follow the order of the calls. The refused
  // removal of c-pooled from the root contributes none.
  EXPECT_EQ(outbox(), (std::vector<OutboxRow>{song_link("r", "c-free", "eliminar"),
                                              song_link("mine", "c-pooled", "eliminar")}));
}

TEST_F(ElencoCommandsTest, CollectionRemovalListingAndAdoption) {
  root_of(kUser, "r");
  set("b-set", "B");
  set("a-set", "A");
  set("recv", "Recibido", received());
  set("theirs", "Theirs", of("personalizado", std::string(kOther)));
  set("esc", "Escuela", of("escuela", std::string(kUser)));
  cancion("c-1");
  // The song sits in six sets, but only three of them count as the user's collection: the root and
  // the two personal sets. The received set, the other user's set and the school set are left out,
  // although the school set has kUser as owner.
  for (const char* e : {"r", "b-set", "a-set", "recv", "theirs", "esc"}) link_song(e, "c-1");

  // The root comes first whatever its name, then the others by name: A precedes B although b-set
  // was inserted earlier.
  const auto sets = list_elencos_with_cancion_for_user(pool(), "c-1").value();
  EXPECT_EQ(codec::write(sets).dump(),
            R"([{"elencoId":"r","nombre":"Mis Elencos","esRaiz":true},{"elencoId":"a-set","nombre":"A","esRaiz":false},)"
            R"({"elencoId":"b-set","nombre":"B","esRaiz":false}])");

  pool_song(kUser, "c-1");
  // Three links go, the same three sets that were listed above, which is why the listing is empty
  // afterwards.
  EXPECT_EQ(delete_cancion_from_my_collection(pool(), "c-1").value(), 3);
  EXPECT_TRUE(list_elencos_with_cancion_for_user(pool(), "c-1").value().empty());
  // The pool row is only marked as deleted. Adoption later in this test revives that same row, so
  // it is queued as an update and not as a creation.
  EXPECT_EQ(scalar("SELECT eliminado FROM usuario_cancion WHERE cancion_id = 'c-1'"), 1);

  // Adoption brings the pool row back (queued) and files the song into the root once.
  clear_outbox();
  // The target is the root itself, so the explicit filing and the automatic one are the same link,
  // and it may be queued only once.
  ASSERT_TRUE(adoptar_cancion_recibida(pool(), "c-1", std::string("r")));
  EXPECT_TRUE(linked("elenco_cancion", "r", "c-1"));
  // A revived row takes the source of the adoption. The last lines of the test show the other
  // case, a row that is still live and keeps its own source.
  EXPECT_EQ(texts("SELECT source FROM usuario_cancion WHERE cancion_id = 'c-1'")[0], "session_editor_quick_add");
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entity_type, "usuario_cancion");
  EXPECT_EQ(rows[0].operation, "actualizar");
  EXPECT_EQ(rows[0].data["eliminado"], false);
  // The whole membership row, its keys in byte order.
  std::vector<std::string> pool_keys;
  for (const auto& [key, value] : rows[0].data.items()) pool_keys.push_back(key);
  // The full key list is compared, so a column dropped from the queued row, or a new one added to
  // it, fails here.
  EXPECT_EQ(pool_keys, (std::vector<std::string>{"added_at", "cancion_id", "created_at", "eliminado", "eliminado_at",
                                                 "file_managed_by_app", "file_size_bytes", "path_relative", "source",
                                                 "sync_version", "updated_at", "usuario_id"}));
  EXPECT_EQ(rows[0].data["source"], "session_editor_quick_add");
  EXPECT_EQ(rows[0].data["path_relative"], nullptr);
  EXPECT_EQ(rows[0].data["file_managed_by_app"], false);
  EXPECT_EQ(rows[1], song_link("r", "c-1", "crear"));

  // A received or foreign set is no place to file into, and the refusal leaves nothing behind.
  cancion("c-2");
  const std::string not_own =
      R"({"type":"Validation","message":"A new song can only be filed into one of the user's own catalogs"})";
  // esc belongs to kUser and is still refused, because the type of the set counts as well as its
  // owner.
  for (const char* target : {"recv", "theirs", "esc"})
    EXPECT_EQ(refusal(adoptar_cancion_recibida(pool(), "c-2", std::string(target))), not_own) << target;
  // A refused target must not leave the song half adopted, in the pool but in no set.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM usuario_cancion WHERE cancion_id = 'c-2'"), 0);

  // Into an own set: the root too, and a song already in the pool keeps its source.
  pool_song(kUser, "c-2", "spotify_search");
  ASSERT_TRUE(adoptar_cancion_recibida(pool(), "c-2", std::string("a-set")));
  EXPECT_TRUE(linked("elenco_cancion", "r", "c-2"));
  EXPECT_TRUE(linked("elenco_cancion", "a-set", "c-2"));
  EXPECT_EQ(texts("SELECT source FROM usuario_cancion WHERE cancion_id = 'c-2'")[0], "spotify_search");
}

// ---- deletion -----------------------------------------------------------------------------

// The set "s" of u-1 holds dances and songs that are exclusive to it, shared with another set
// "o", in the root "r" too, used by session items, official or from the catalogue.
class ElencoDeletionTest : public ElencoCommandsTest {
 protected:
  // Every member of s stands for one case. A dance or song is used by a live item, used only by a
  // deleted item, shared with o, or official or from the catalogue; d-rootonly is also in the
  // root, and c-noartist is a song without an artist. Changing a row here changes the expected
  // lists of both deletion modes.
  void SetUp() override {
    ElencoCommandsTest::SetUp();
    root_of(kUser, "r");
    set("s", "Doomed");
    set("o", "Other");
    for (const char* d : {"d-used", "d-unused", "d-shared", "d-rootonly"}) link_dance("s", danza(d));
    link_dance("s", danza("d-ofi", ""));
    link_dance("o", "d-shared");
    link_dance("r", "d-rootonly");
    item(std::string("d-used"), std::nullopt);

    NewSong no_artist;
    no_artist.artist = false;
    NewSong catalogue;
    catalogue.code = "CAT-1";
    for (const char* c : {"c-used", "c-unused", "c-shared"}) link_song("s", cancion(c));
    link_song("s", cancion("c-cat", catalogue));
    link_song("s", cancion("c-noartist", no_artist));
    link_song("o", "c-shared");
    // Of the songs only these two are pooled and in the root, so only they can produce pool
    // removals and root link removals.
    for (const char* c : {"c-used", "c-unused"}) {
      link_song("r", c);
      pool_song(kUser, c);
    }
    item(std::nullopt, std::string("c-used"));
    // The item is itself deleted, so it must not count as use: d-unused and c-unused are treated
    // as if no session referred to them.
    item(std::string("d-unused"), std::string("c-unused"), /*deleted=*/true);
    // The tests compare the whole outbox, so it has to be empty before the deletion starts.
    clear_outbox();
  }

  // Uses now_, so it gives the right row only after delete_with has run. A dance or song carries
  // just the two deletion fields, unlike the set, whose whole row is queued.
  OutboxRow soft_deleted(const std::string& type, const std::string& id) {
    json data = json::object();
    data["eliminado"] = true;
    data["eliminado_at"] = now_;
    return {type, id, "eliminar", data};
  }
  OutboxRow pool_removed(const std::string& song) { return pool_row_removed(kUser, song, now_); }
  // Rows for s itself: five dance links, one link for each song given, and the set. The caller
  // passes the songs that outlive the deletion; a deleted song has its link row listed next to its
  // own deletion in the test.
  std::vector<OutboxRow> set_unlinked(std::vector<std::string> songs) {
    std::vector<OutboxRow> out;
    for (const char* d : {"d-used", "d-unused", "d-shared", "d-rootonly", "d-ofi"}) out.push_back(dance_link("s", d, "eliminar"));
    for (const auto& c : songs) out.push_back(song_link("s", c, "eliminar"));
    // The set's deletion carries its row as it stands, deleted.
    const json data = json::parse(
        R"({"autor_logo_url":null,"autor_nombre":null,"cadena_autoria":null,"catalog_version":1,"created_at":")" +
        std::string(kT) + R"(","descripcion":null,"descripcion_publica":null,"eliminado":true,"eliminado_at":")" + now_ +
        R"(","es_publica":false,"es_raiz":false,"etiqueta":null,"id":"s","importada_de_id":null,"is_installed":true,)"
        R"("nombre":"Doomed","permiso_fecha":null,"permiso_url":null,"recibido_de_nombre":null,)"
        R"("recibido_de_usuario_id":null,"tipo":"personalizado","uninstalled_at":null,"updated_at":")" + now_ +
        R"(","usuario_id":"u-1"})");
    // The same now_ stands in eliminado_at and updated_at, so the command must use one time for
    // both fields and for the contents it deletes.
    out.push_back({"elenco", "s", "eliminar", data});
    return out;
  }
  // Ids that begin with eight zeros are filtered out, so the expected sets need to name only what
  // the fixture created. The table name is joined into the SQL because a name cannot be bound as a
  // parameter.
  std::set<std::string> live_of(const std::string& table) {
    auto v = texts("SELECT id FROM " + table + " WHERE eliminado = 0 AND id NOT LIKE '00000000%'");
    return {v.begin(), v.end()};
  }

  // Shared steps of the successful deletions. A failed ASSERT_TRUE leaves only this helper, not
  // the calling test, which then goes on with an empty now_ and reports further failures.
  void delete_with(DeleteElencoMode mode) {
    ASSERT_TRUE(delete_elenco(pool(), "s", kUser, mode));
    // The command chooses its own time, so it is read back from the set's row and used to build
    // the expected rows.
    now_ = texts("SELECT eliminado_at FROM elenco WHERE id = 's'")[0];
    // The set's own deletion must be queued last, after the rows about its contents.
    EXPECT_EQ(outbox().back().entity_id, "s");
    EXPECT_EQ(refusal(get_elenco_delete_info(pool(), "s")), R"({"type":"NotFound","message":"Elenco not found: s"})");
    // Links are removed for good, not marked: the count has no filter on a deletion flag. Neither
    // count can be negative, so a sum of 0 means both are 0.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 's'") +
                  scalar("SELECT COUNT(*) FROM elenco_danza WHERE elenco_id = 's'"),
              0);
  }

  // The time of the last deletion, empty until delete_with has run.
  std::string now_;
};

TEST_F(ElencoDeletionTest, TheInfoCountsLiveItemsAndTheirUse) {
  // Of five dances and five songs one each is in use, d-used and c-used. The deleted item with
  // d-unused and c-unused adds nothing to either count.
  const auto info = get_elenco_delete_info(pool(), "s").value();
  EXPECT_EQ(codec::write(info).dump(),
            R"({"elenco_id":"s","total_danzas":5,"total_canciones":5,"danzas_in_sessions":1,"canciones_in_sessions":1})");
  // The info call refuses the root just as the deletion does, so a caller learns of it before
  // attempting to delete.
  EXPECT_EQ(refusal(get_elenco_delete_info(pool(), "r")),
            R"({"type":"Validation","message":"Cannot delete root elenco 'Mis Elencos'"})");
  set("ofi", "Oficial", of("oficial", std::nullopt));
  EXPECT_EQ(refusal(delete_elenco(pool(), "ofi", kUser, DeleteElencoMode::DeleteAll)),
            R"({"type":"Validation","message":"Cannot delete official elencos"})");
  EXPECT_EQ(refusal(delete_elenco(pool(), "r", kUser, DeleteElencoMode::MoveToRoot)),
            R"({"type":"Validation","message":"Cannot delete root elenco 'Mis Elencos'"})");
  EXPECT_TRUE(outbox().empty());
}

TEST_F(ElencoDeletionTest, MoveToRootKeepsWhatSessionsUseAndQueuesEveryDeletion) {
  delete_with(DeleteElencoMode::MoveToRoot);

  // d-rootonly goes although the root holds it too: the root does not count as another set that
  // keeps a dance alive. d-unused goes because its only item is deleted.
  EXPECT_EQ(live_of("danza"), (std::set<std::string>{"d-used", "d-shared", "d-ofi"}));
  // The catalogue song stays although nothing uses it and no other set holds it, while c-unused
  // and c-noartist are deleted.
  EXPECT_EQ(live_of("cancion"), (std::set<std::string>{"c-used", "c-shared", "c-cat"}));
  EXPECT_TRUE(linked("elenco_danza", "r", "d-used"));
  EXPECT_FALSE(linked("elenco_danza", "r", "d-ofi"));
  EXPECT_TRUE(linked("elenco_cancion", "r", "c-used"));
  EXPECT_FALSE(linked("elenco_cancion", "r", "c-unused"));
  EXPECT_FALSE(linked("elenco_cancion", "r", "c-cat"));
  EXPECT_EQ(scalar("SELECT eliminado FROM usuario_cancion WHERE cancion_id = 'c-used'"), 0);
  EXPECT_EQ(scalar("SELECT eliminado FROM usuario_cancion WHERE cancion_id = 'c-unused'"), 1);

  // Ten rows here and nine from set_unlinked make 19. c-used was already in the root, yet its root
  // link is queued as a creation. A deleted pooled song needs its own deletion, both links and the
  // pool removal; c-noartist was neither pooled nor in the root and needs just two rows.
  std::vector<OutboxRow> expected = {
      dance_link("r", "d-used", "crear"),
      soft_deleted("danza", "d-unused"),
      soft_deleted("danza", "d-rootonly"),
      song_link("r", "c-used", "crear"),
      soft_deleted("cancion", "c-unused"),
      soft_deleted("cancion", "c-noartist"),
      song_link("r", "c-unused", "eliminar"),
      song_link("s", "c-unused", "eliminar"),
      pool_removed("c-unused"),
      song_link("s", "c-noartist", "eliminar"),
  };
  for (auto& r : set_unlinked({"c-used", "c-shared", "c-cat"})) expected.push_back(r);
  EXPECT_EQ(as_set(outbox()), as_set(expected));
  // The set comparison would hide a row queued twice; the count does not.
  EXPECT_EQ(outbox().size(), expected.size());
}

// Use in a session protects nothing in this mode, so d-used and c-used go as well. What another
// set holds and what is official or from the catalogue still stays.
TEST_F(ElencoDeletionTest, DeleteAllTakesWhatNoOtherSetHoldsEvenWhenUsed) {
  delete_with(DeleteElencoMode::DeleteAll);

  EXPECT_EQ(live_of("danza"), (std::set<std::string>{"d-shared", "d-ofi"}));
  // c-noartist survives here although MoveToRoot deletes it, so its link to s is passed to
  // set_unlinked below.
  EXPECT_EQ(live_of("cancion"), (std::set<std::string>{"c-shared", "c-cat", "c-noartist"}));
  EXPECT_FALSE(linked("elenco_danza", "r", "d-used"));
  EXPECT_FALSE(linked("elenco_cancion", "r", "c-used"));
  // The two pool rows of c-used and c-unused.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM usuario_cancion WHERE eliminado = 1"), 2);

  // Eleven rows here and nine from set_unlinked make 20. No root link is created, since nothing is
  // moved.
  std::vector<OutboxRow> expected = {
      soft_deleted("danza", "d-used"),        soft_deleted("danza", "d-unused"),
      soft_deleted("danza", "d-rootonly"),    soft_deleted("cancion", "c-used"),
      soft_deleted("cancion", "c-unused"),    song_link("r", "c-used", "eliminar"),
      song_link("s", "c-used", "eliminar"),   pool_removed("c-used"),
      song_link("r", "c-unused", "eliminar"), song_link("s", "c-unused", "eliminar"),
      pool_removed("c-unused"),
  };
  for (auto& r : set_unlinked({"c-shared", "c-cat", "c-noartist"})) expected.push_back(r);
  EXPECT_EQ(as_set(outbox()), as_set(expected));
  EXPECT_EQ(outbox().size(), expected.size());
}

TEST_F(ElencoDeletionTest, MoveToRootCreatesAMissingRootFirst) {
  // A soft-deleted root does not count as one, so the command has to make another before it can
  // move anything.
  run("UPDATE elenco SET eliminado = 1 WHERE id = 'r'");
  delete_with(DeleteElencoMode::MoveToRoot);
  const auto rows = outbox();
  // The root's creation must come before the links that name it; otherwise whoever works through
  // the queue in order would meet a link to an unknown set.
  EXPECT_EQ(rows.front().entity_type, "elenco");
  EXPECT_EQ(rows.front().operation, "crear");
  const std::string root = rows.front().entity_id;
  EXPECT_TRUE(linked("elenco_danza", root, "d-used"));
  EXPECT_TRUE(linked("elenco_cancion", root, "c-used"));
}

TEST_F(ElencoDeletionTest, AnotherUsersDanceLeavesTheSetWithoutADeletionRecord) {
  // The extra dance is exclusive to s but owned by kOther. Locally it is deleted like the user's
  // own.
  link_dance("s", danza("d-foreign", kOther));
  delete_with(DeleteElencoMode::DeleteAll);
  EXPECT_FALSE(live("danza", "d-foreign"));
  const auto rows = outbox();
  // Only a record about the dance itself would have the bare dance id as entity_id; the link row
  // checked next is keyed differently and does not match.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const OutboxRow& r) { return r.entity_id == "d-foreign"; }), 0);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), dance_link("s", "d-foreign", "eliminar")), 1);
  // The counterexample: the user's own dance does get its deletion record in the same run.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), soft_deleted("danza", "d-used")), 1);
}

TEST_F(ElencoDeletionTest, AFailurePartWayLeavesEverythingAsItWas) {
  // The set's row is changed after its contents have been dealt with, so the trigger fails the
  // command late. In SQLite, RAISE(ABORT) undoes only the failing statement and leaves the
  // transaction open, so the earlier deletions disappear only if the command rolls back.
  exec("CREATE TRIGGER refuse_set_delete BEFORE UPDATE OF eliminado ON elenco WHEN NEW.id = 's' "
       "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  const auto r = delete_elenco(pool(), "s", kUser, DeleteElencoMode::DeleteAll);
  EXPECT_EQ(refusal(r), R"({"type":"Database","message":"disk says no"})");
  // All five dances, five songs and five song links are back, and the outbox is empty: queued rows
  // belong to the same transaction as the data they describe.
  EXPECT_EQ(live_of("danza").size(), 5u);
  EXPECT_EQ(live_of("cancion").size(), 5u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 's'"), 5);
  EXPECT_TRUE(outbox().empty());
}

TEST_F(ElencoDeletionTest, TheModeIsReadByItsExactName) {
  EXPECT_EQ(codec::read<DeleteElencoMode>(json("MoveToRoot")).value(), DeleteElencoMode::MoveToRoot);
  // The object form, with the variant name as key and null as value, is accepted as well as the
  // plain string.
  EXPECT_EQ(codec::read<DeleteElencoMode>(json::parse(R"({"DeleteAll":null})")).value(), DeleteElencoMode::DeleteAll);
  // Matching is case-sensitive, and the message repeats the text it was given together with the
  // accepted names.
  EXPECT_EQ(codec::read<DeleteElencoMode>(json("moveToRoot")).error(),
            "unknown variant `moveToRoot`, expected `MoveToRoot` or `DeleteAll`");
  EXPECT_FALSE(codec::read<DeleteElencoMode>(json(1)));
}

// ---- listing and folders ------------------------------------------------------------------

TEST_F(ElencoCommandsTest, ListsShowWhatTheUserMaySeeWithTheirCounts) {
  NewSet tagged;
  tagged.etiqueta = "E. 1";
  set("p-b", "B", tagged);
  set("p-a", "A", tagged);
  set("p-none", "0 no label");
  set("ofi", "Oficial", of("oficial", std::string(kOther)));
  set("esc-in", "Escuela", of("escuela", std::nullopt));
  NewSet uninstalled = of("comunidad", std::nullopt);
  uninstalled.installed = false;
  set("com-out", "Comunidad", uninstalled);
  // Uninstalled like com-out, but owned by the user. Ownership is enough to keep it in the list,
  // while com-out is expected to be missing from it.
  NewSet mine_uninstalled = of("comunidad");
  mine_uninstalled.installed = false;
  set("com-mine", "Mine uninstalled", mine_uninstalled);
  set("theirs", "Theirs", of("personalizado", std::string(kOther)));
  set("recv-old", "Old", received());
  NewSet recent = received();
  recent.updated_at = "2024-06-01T00:00:00.000Z";
  set("recv-new", "New", recent);
  set("gone", "Gone");
  run("UPDATE elenco SET eliminado = 1 WHERE id = 'gone'");

  // Songs of p-a: offline (with links too), streaming only (its file is missing), unplayable,
  // and a deleted one that counts nowhere.
  NewSong streaming;
  streaming.spotify = "spotify:track:1";
  // Every song but c-none gets the streaming link, including c-off, which must still be counted
  // once, as offline.
  for (const char* c : {"c-off", "c-stream", "c-none", "c-gone"})
    link_song("p-a", cancion(c, std::string(c) == "c-none" ? NewSong{} : streaming));
  run("UPDATE cancion SET eliminado = 1 WHERE id = 'c-gone'");
  // Leaves esta_disponible to its default, which counts as available and makes c-off an offline
  // song.
  run("INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, created_at) VALUES ('f1', 'c-off', '/m/1.mp3', ?1)",
      std::string(kT));
  // The file is recorded but marked as not available, so c-stream falls back to its streaming
  // link.
  run("INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, esta_disponible, created_at) "
      "VALUES ('f2', 'c-stream', '/m/2.mp3', 0, ?1)",
      std::string(kT));
  link_dance("p-a", danza("d-1"));
  link_dance("p-a", danza("d-gone"));
  run("UPDATE danza SET eliminado = 1 WHERE id = 'd-gone'");
  run("INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_elenco_id, created_at, "
      "updated_at) VALUES ('as-1', 'd-1', 'c-off', 'oficial', 'p-a', ?1, ?1)",
      std::string(kT));

  const auto items = list_elencos(pool(), kUser).value();
  std::vector<std::string> order;
  for (const auto& i : items) order.push_back(i.elenco.id);
  // The user's personal sets come first, those with a label ahead of p-none, whose name would
  // otherwise sort before A. Official, school and community sets follow in that order. Received,
  // deleted and other users' personal sets do not appear.
  EXPECT_EQ(order, (std::vector<std::string>{"p-a", "p-b", "p-none", "ofi", "esc-in", "com-mine"}));
  // Cuts off the set's own fields and compares the counts alone. The three playability counts
  // split the songs without overlap: 1 + 1 + 1 = 3, with c-gone in none of them.
  EXPECT_EQ(codec::write(items[0]).dump().substr(codec::write(items[0]).dump().find("\"danza_count\"")),
            R"("danza_count":1,"cancion_count":3,"offline_count":1,"streaming_only_count":1,"unplayable_count":1,"asociacion_count":1})");
  // A set without songs must report zeros and still be listed.
  EXPECT_EQ(items[1].cancion_count + items[1].offline_count + items[1].streaming_only_count + items[1].unplayable_count, 0);

  const auto recv = list_elencos_recibidos(pool(), kUser).value();
  ASSERT_EQ(recv.size(), 2u);
  EXPECT_EQ(recv[0].elenco.id, "recv-new");
  EXPECT_EQ(recv[1].elenco.id, "recv-old");
  // Another user's lists and personal sets are theirs alone.
  const std::string not_the_user =
      std::string(R"({"type":"Unauthorized","message":"Not the signed-in user: )") + kOther + R"("})";
  EXPECT_EQ(refusal(list_elencos_recibidos(pool(), kOther)), not_the_user);
  EXPECT_EQ(refusal(list_elencos(pool(), kOther)), not_the_user);
  // Reading someone else's personal set gives the same answer as a set that does not exist,
  // whereas an attempt to change one is answered as Unauthorized.
  EXPECT_EQ(refusal(get_elenco(pool(), "theirs")), R"({"type":"NotFound","message":"Elenco not found: theirs"})");
  EXPECT_EQ(get_elenco(pool(), "ofi").value().tipo, "oficial");
  EXPECT_EQ(refusal(get_elenco(pool(), "gone")), R"({"type":"NotFound","message":"Elenco not found: gone"})");
}

TEST_F(ElencoCommandsTest, FoldersComeInOrderWithTheirLiveSongs) {
  set("esc", "Escuela", of("escuela", std::nullopt));
  for (const char* c : {"c-1", "c-2", "c-gone"}) cancion(c);
  run("UPDATE cancion SET eliminado = 1 WHERE id = 'c-gone'");
  // The folders are inserted in reverse, and the songs below with positions 5, 1 and 3, so
  // insertion order cannot pass for sorting by orden.
  run("INSERT INTO elenco_carpeta (id, elenco_id, orden, numero, nombre, nombre_original) VALUES "
      "('f-b', 'esc', 2, NULL, 'Dos', NULL), ('f-a', 'esc', 1, 7, 'Uno', 'UNO')");
  // c-1 appears twice in f-a, at positions 3 and 5, and both entries must come back with their own
  // number.
  run("INSERT INTO elenco_carpeta_cancion (carpeta_id, orden, cancion_id, numero, nota) VALUES "
      "('f-a', 5, 'c-1', 2, NULL), ('f-a', 1, 'c-2', 1, 'nota'), ('f-a', 3, 'c-1', NULL, NULL), "
      "('f-b', 1, 'c-gone', 1, NULL)");
  // The set row is not consulted: a deleted set still answers its folders.
  run("UPDATE elenco SET eliminado = 1 WHERE id = 'esc'");

  // f-b held only a deleted song. The folder is still returned, with an empty list of songs.
  EXPECT_EQ(codec::write(list_elenco_carpetas(pool(), "esc").value()).dump(),
            R"([{"id":"f-a","orden":1,"numero":7,"nombre":"Uno","nombre_original":"UNO","canciones":[)"
            R"({"cancion_id":"c-2","orden":1,"numero":1,"nota":"nota"},)"
            R"({"cancion_id":"c-1","orden":3,"numero":null,"nota":null},)"
            R"({"cancion_id":"c-1","orden":5,"numero":2,"nota":null}]},)"
            R"({"id":"f-b","orden":2,"numero":null,"nombre":"Dos","nombre_original":null,"canciones":[]}])");
  // An unknown set is not an error here; the answer is a successful empty list.
  EXPECT_TRUE(list_elenco_carpetas(pool(), "nope").value().empty());
}

}  // namespace
}  // namespace marvolt::commands
