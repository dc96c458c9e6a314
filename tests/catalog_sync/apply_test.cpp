// The catalogue apply on a real encrypted store: the steps and their counts, the version
// guards, the foreign-key report with its rollback, and the user's data through every path
// that removes catalogue rows.
#include <gtest/gtest.h>

#include "catalog_sync/apply.hpp"
#include "catalog_sync/payload_reader.hpp"
#include "db/queries/elencos.hpp"
#include "support/catalog_sync_payload.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::catalog_sync {
namespace {

namespace cat = testing::catalog;
using json = nlohmann::ordered_json;
using testing::count;
using testing::exec_ok;

// Sends the document through its text and the real payload reader, so each test applies what the
// parser makes of the JSON and not a struct filled by hand. A document that does not parse marks
// the test as failed and yields an empty payload, so the caller still runs on; look at this
// failure first when later checks fail with it.
CatalogPayload parsed(const json& doc) {
  auto p = parse_catalog_payload(doc.dump());
  EXPECT_TRUE(p) << p.error().display();
  return p.value_or(CatalogPayload{});
}

class CatalogApplyTest : public ::testing::Test {
 protected:
  // Applies on a connection borrowed for this call alone. The version is passed apart from the
  // document, so a test can apply the same document again under a higher number; a second apply
  // with the same number is refused by the version guard.
  ApplyResult<CatalogApplyStats> apply(const json& doc, int32_t version) {
    auto c = db_.conn();
    return apply_catalog_transaction(*c, parsed(doc), version);
  }
  void sql(const std::string& text) {
    auto c = db_.conn();
    exec_ok(*c, text);
  }
  int64_t n(const std::string& text) {
    auto c = db_.conn();
    return count(*c, text);
  }
  // Reads one value as text, whatever its column type, so numbers and strings are compared alike:
  // an integer 1 reads "1". The query is wrapped as a scalar subquery, so it must select a single
  // column, only its first row counts, and both a null value and a query without rows read "NULL".
  // A failed query does not read "NULL": the outer value() is taken without a check.
  std::string one(const std::string& text) {
    auto c = db_.conn();
    return db::query_scalar<std::optional<std::string>>(*c, "SELECT CAST((" + text + ") AS TEXT)").value().value_or("NULL");
  }
  // The rollback tests take this text before a failing apply and again after it; equal texts are
  // their proof that nothing was left half written.
  std::string dump() {
    auto c = db_.conn();
    return cat::catalog_dump(*c);
  }

  // Two artists, a cover, four songs (the last two retired later), two dances with content,
  // an official and a school set, a folder, translations and one association.
  json small(bool with_retired) {
    // Applying small(true) and then small(false) is how a test retires rows: the second document
    // no longer lists c3, c4, d2 and as2 and is otherwise the same. Whatever is added here to one
    // form only will be seen as retired or new by those tests.
    json doc = cat::document();
    doc["artistas"] = json::array({cat::artista("a1", "uno"), cat::artista("a2", "dos")});
    doc["portadasAlbum"] = json::array({cat::portada("p1", "Disco", "a1")});
    json c1 = cat::cancion("c1", "tema-1", "a1");
    c1["album"] = "Disco";
    json c2 = cat::cancion("c2", "tema-2", "a2");
    // c2 and c4 carry the same fingerprint, which makes c2 the twin that c4 is merged into once c4
    // is retired. c3 gets none here, so it has no twin and takes the other path. Giving c3 this
    // fingerprint would remove that case from the tests.
    c2["fingerprints"] = json::array({{{"fingerprint", "FP-TWIN"}, {"duracionSegundos", 200.0}}});
    json c3 = cat::cancion("c3", "tema-3", "a2");
    json c4 = cat::cancion("c4", "tema-4", "a2");
    c4["fingerprints"] = json::array({{{"fingerprint", "FP-TWIN"}}});
    doc["canciones"] = with_retired ? json::array({c1, c2, c3, c4}) : json::array({c1, c2});
    json d1 = cat::danza("d1", "ronda");
    d1["niveles"] = json::array({{{"danzaId", "d1"}, {"nivelId", 1}}});
    // The source set e-src is described only inside this content and is missing from the list of
    // sets below, so the apply has to create it from here. The two blocks need different keys: a
    // test repeats "resumen" on the second one to provoke a uniqueness error.
    d1["contenidosFuente"] = json::array({{{"id", "f1"},
                                          {"danzaId", "d1"},
                                          {"elencoId", "e-src"},
                                          {"syncVersion", 1},
                                          {"createdAt", cat::kAt},
                                          {"updatedAt", cat::kAt},
                                          {"elenco", {{"id", "e-src"}, {"nombre", "Fuente"}, {"etiqueta", "F"}}},
                                          {"bloques", json::array({{{"clave", "resumen"}, {"contenido", "R"}, {"orden", 0}},
                                                                   {{"clave", "objetivos"}, {"contenido", "O"}, {"orden", 1}}})}}});
    json d2 = cat::danza("d2", "vals");
    doc["danzas"] = with_retired ? json::array({d1, d2}) : json::array({d1});
    doc["elencos"] = json::array({cat::elenco("e-of", "Oficial", "oficial", true),
                                  cat::elenco("e-esc", "Escuela", "escuela", true)});
    doc["elencoDanzas"] = json::array({{{"elencoId", "e-of"}, {"danzaId", "d1"}}, {{"elencoId", "e-esc"}, {"danzaId", "d1"}}});
    doc["elencoCanciones"] =
        json::array({{{"elencoId", "e-of"}, {"cancionId", "c1"}}, {{"elencoId", "e-esc"}, {"cancionId", "c2"}}});
    // The folder holds c1 twice, at orders 1 and 2, so a song may repeat within a folder as long
    // as its position differs.
    doc["elencoCarpetas"] = json::array(
        {{{"id", "k1"}, {"elencoId", "e-of"}, {"orden", 1}, {"nombre", "Uno"},
          {"canciones", json::array({{{"orden", 1}, {"cancionId", "c1"}}, {{"orden", 2}, {"cancionId", "c1"}}})}}});
    json asociaciones = json::array({cat::asociacion("as1", "d1", "c1", "e-of")});
    if (with_retired) asociaciones.push_back(cat::asociacion("as2", "d2", "c3", "e-of"));
    doc["asociaciones"] = asociaciones;
    // The second block translation names the key "nada", which f1 does not have. It is there to
    // show that such a translation is skipped and left out of the count, and does not fail the
    // apply.
    doc["traducciones"] = {
        {"danzas", json::array({{{"danzaId", "d1"}, {"idioma", "en"}, {"nombre", "Round"}}})},
        {"contenidos", json::array({{{"contenidoFuenteId", "f1"}, {"clave", "resumen"}, {"idioma", "en"}, {"contenido", "S"}},
                                    {{"contenidoFuenteId", "f1"}, {"clave", "nada"}, {"idioma", "en"}, {"contenido", "X"}}})},
        {"enums", json::array({{{"tabla", "nivel"}, {"idEnum", 1}, {"idioma", "en"}, {"nombre", "Level"}}})}};
    return doc;
  }

  // The order of these two matters: user_ is built from db_, so the store must be declared first,
  // and it is destroyed last.
  testing::TestDb db_;
  testing::SignedInUser user_{db_};
};

TEST_F(CatalogApplyTest, ASmallCatalogueInstallsWithItsCountsAndBundle) {
  auto stats = apply(small(true), 1);
  ASSERT_TRUE(stats) << stats.error().display();
  EXPECT_EQ(stats->artistas, 2u);
  EXPECT_EQ(stats->elencos, 3u) << "two listed sets and the content-source set";
  EXPECT_EQ(stats->danzas, 2u);
  EXPECT_EQ(stats->canciones, 4u);
  EXPECT_EQ(stats->asociaciones, 2u);
  EXPECT_EQ(stats->contenido_fuentes, 1u);
  EXPECT_EQ(stats->danza_traducciones, 1u);
  EXPECT_EQ(stats->bloque_traducciones, 1u) << "the translation of a missing block is passed over";
  EXPECT_EQ(stats->enum_traducciones, 1u);
  // Three sets are stored but one bundle is counted. The bundle read below belongs to the school
  // set e-esc, and its JSON is compared as exact text, so a change in key order or spacing fails
  // the test too.
  EXPECT_EQ(stats->bundles, 1u);
  EXPECT_EQ(stats->carpetas, 1u);
  EXPECT_EQ(one("SELECT valor FROM configuracion_local WHERE clave = 'catalog_publication_version'"), "1");
  EXPECT_EQ(one("SELECT bundle_json FROM catalog_bundle WHERE elenco_id = 'e-esc'"),
            R"({"cancionIds":["c2"],"danzaIds":["d1"],"elenco":{"etiqueta":null,"id":"e-esc","nombre":"Escuela","tipo":"escuela"},"version":2})");
  EXPECT_EQ(one("SELECT is_installed FROM elenco WHERE id = 'e-esc'"), "0") << "a new school set arrives uninstalled";
  // The link of e-esc to c2 is held only in the bundle read above until the set is installed,
  // while the official set has its link to c1 as a row at once.
  EXPECT_EQ(n("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 'e-esc'"), 0) << "no links into an uninstalled set";
  EXPECT_EQ(n("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 'e-of'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM danza_contenido_bloque WHERE id LIKE 'dcb-%'"), 2);
  // One row for c2 and one for c4: the same fingerprint text on two songs is allowed, and is
  // stored once for each song.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion_fingerprint WHERE id LIKE 'cfp-%'"), 2);
  EXPECT_EQ(one("SELECT portada_album_id FROM cancion WHERE id = 'c1'"), "p1") << "derived from the main artist's album";
  // The payload gives this nested set no type, so "oficial" is what the apply fills in for a set
  // known only from a content source.
  EXPECT_EQ(one("SELECT nombre || '|' || etiqueta || '|' || tipo FROM elenco WHERE id = 'e-src'"), "Fuente|F|oficial");
}

TEST_F(CatalogApplyTest, AnArtistAndACoverWhoseCodeMovedTakeTheirSongsAlong) {
  ASSERT_TRUE(apply(small(false), 1));
  json next = small(false);
  // The new artist a9 keeps the code "uno" of a1, and only the id changes. The song's credit and
  // the cover are pointed at a9 as well, since a1 is no longer in the document. The old rows must
  // then be gone and c1 must hang from a9 and p9, with no reference left behind.
  next["artistas"][0] = cat::artista("a9", "uno");
  next["canciones"][0]["artistas"][0]["artistaId"] = "a9";
  next["portadasAlbum"] = json::array({cat::portada("p9", "Disco", "a9")});
  auto r = apply(next, 2);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(n("SELECT COUNT(*) FROM artista WHERE id = 'a1'"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM portada_album WHERE id = 'p1'"), 0);
  EXPECT_EQ(one("SELECT artista_id FROM cancion_artista WHERE cancion_id = 'c1'"), "a9");
  EXPECT_EQ(one("SELECT portada_album_id FROM cancion WHERE id = 'c1'"), "p9");
  EXPECT_EQ(n("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

TEST_F(CatalogApplyTest, RetiredSongsInUseAreKeptAndFiledOrMergedIntoTheirTwin) {
  ASSERT_TRUE(apply(small(true), 1));
  {
    auto c = db_.conn();
    const std::string sesion = testing::add_sesion(*c, user_.id());
    // The values handed to add_item are SQL literals, hence the quotes inside the string. This
    // item is what keeps c3 in use; c4 is held only by the pool row inserted next.
    testing::add_item(*c, sesion, 0, {{"cancion_id", "'c3'"}});
    exec_ok(*c, "INSERT INTO usuario_cancion (usuario_id, cancion_id, source) VALUES ('" + user_.id() +
                    "', 'c4', 'local_file')");
    // Empties the queue of what the setup itself put there, so the row counted for c3 after the
    // second apply can only come from that apply.
    testing::clear_outbox(*c);
  }
  auto stats = apply(small(false), 2);
  ASSERT_TRUE(stats) << stats.error().display();
  // c3: no twin, in a live item: it stays without its code, pending, in the user's pool and root set.
  EXPECT_EQ(one("SELECT COALESCE(code, 'NULL') || '|' || pending_reconciliation || '|' || client_provisional_id FROM "
                "cancion WHERE id = 'c3'"),
            "NULL|1|c3");
  // The user had no pool row for c3, only the session item. The apply adds one with this source,
  // so the kept song can still be found among the user's songs.
  EXPECT_EQ(n("SELECT COUNT(*) FROM usuario_cancion WHERE cancion_id = 'c3' AND eliminado = 0 AND source = "
              "'session_editor_quick_add'"),
            1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id WHERE ec.cancion_id = 'c3' "
              "AND e.es_raiz = 1"),
            1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_tipo = 'usuario_cancion' AND entidad_id LIKE '%:c3'"),
            1)
      << "the new pool row is queued";
  // c4 shared its fingerprint with c2: merged, its pool row moved.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion WHERE id = 'c4'"), 0);
  // The user's only pool row was on c4, so a row on c2 shows that it was moved and not dropped
  // along with the merged song.
  EXPECT_EQ(n("SELECT COUNT(*) FROM usuario_cancion WHERE cancion_id = 'c2'"), 1);
  // d2 retired with its official association; the association of a retired song is gone too.
  EXPECT_EQ(n("SELECT COUNT(*) FROM danza WHERE id = 'd2'"), 0);
  // as1 is the one left. as2 joined d2 and c3, and it goes even though the row of c3 itself is
  // kept.
  EXPECT_EQ(n("SELECT COUNT(*) FROM asociacion_danza_cancion"), 1);
}

TEST_F(CatalogApplyTest, OnlyANewerPublicationIsApplied) {
  struct Case {
    int32_t installed, incoming;
    std::string error;  // empty: applied
  };
  const std::string rollback =
      "INVALID_PAYLOAD_VERSION: catalog rollback rejected: incoming publication version {} is not newer than "
      "installed {}. This may indicate a downgrade attack or a stale CDN serving an old (but legitimately-signed) "
      "catalog.";
  // Fills the two places in order: once the first "{}" is replaced, the next search finds the
  // second. The incoming version comes first, so fill(rollback, 6, 7) reads "version 6 is not
  // newer than installed 7". The template must hold both places, as replace throws when the search
  // finds none.
  auto fill = [](std::string t, int a, int b) {
    t.replace(t.find("{}"), 2, std::to_string(a));
    t.replace(t.find("{}"), 2, std::to_string(b));
    return t;
  };
  // With 7 installed, 7 and 6 are refused as not newer and 8 is applied. 0 and -3 are also below
  // 7, yet they get the other message, which fixes the order of the two guards: the range of the
  // number is checked before it is compared with the installed one.
  const std::vector<Case> cases = {
      {7, 7, fill(rollback, 7, 7)},
      {7, 6, fill(rollback, 6, 7)},
      {7, 8, ""},
      {7, 0, "INVALID_PAYLOAD_VERSION: publication version must be ≥ 1, got 0"},
      {7, -3, "INVALID_PAYLOAD_VERSION: publication version must be ≥ 1, got -3"},
  };
  for (const auto& c : cases) {
    // Puts the installed version back before each case, so a case does not depend on the one
    // before it; without this the applied 8 would stay for the cases that follow.
    sql("INSERT OR REPLACE INTO configuracion_local (clave, valor) VALUES ('catalog_publication_version', '" +
        std::to_string(c.installed) + "')");
    auto r = apply(cat::document(), c.incoming);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().display();
      EXPECT_EQ(one("SELECT valor FROM configuracion_local WHERE clave = 'catalog_publication_version'"),
                std::to_string(c.incoming));
    } else {
      ASSERT_FALSE(r) << c.incoming;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST_F(CatalogApplyTest, StoredVersionTextsThatAreNoVersionReadAsNone) {
  // The whole text has to be a number that fits the type: "1 " fails on its trailing space and
  // "99999999999" is above the 32-bit limit of 2147483647. A leading plus is accepted, a negative
  // number is not. What cannot be read gives 0, which lies below 1, the least version an apply
  // takes.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"abc", 0}, {"", 0}, {"+", 0}, {"-3", 0}, {"99999999999", 0}, {"+12", 12}, {"12", 12}, {"1 ", 0}};
  for (const auto& [text, want] : cases) {
    sql("INSERT OR REPLACE INTO configuracion_local (clave, valor) VALUES ('catalog_publication_version', '" + text + "')");
    auto c = db_.conn();
    EXPECT_EQ(read_catalog_publication_version(*c).value(), want) << text;
  }
}

TEST_F(CatalogApplyTest, ABrokenReferenceRollsBackEverythingWipeIncluded) {
  ASSERT_TRUE(apply(small(true), 1));
  const std::string before = dump();
  json doc = small(true);
  // The wipe is asked for together with the broken folder, so the failure comes in an apply that
  // also clears the catalogue. Only if the wipe shares the transaction with the rest can the dump
  // at the end equal the first one.
  doc["requiresLocalWipe"] = true;
  json songs = json::array();
  // 21 is one more than the report spells out, so this count reaches the "...+1 more" tail. All 21
  // are reported together, which means the apply does not stop at the first orphan but gathers
  // them.
  for (int i = 0; i < 21; ++i) songs.push_back({{"orden", i}, {"cancionId", "missing-" + std::to_string(i)}});
  doc["elencoCarpetas"][0]["canciones"] = songs;
  auto r = apply(doc, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CatalogErrorCode::DbError);
  EXPECT_TRUE(r.error().detail.starts_with("FK_VIOLATION (21 rows): elenco_carpeta_cancion row Some(")) << r.error().detail;
  EXPECT_TRUE(r.error().detail.ends_with("; ...+1 more")) << r.error().detail;
  // Twenty lines joined by "; " have 19 separators, and one more stands before the tail, which
  // makes 20. A different count would mean that lines were lost or that other rows were orphaned
  // too.
  EXPECT_EQ(std::count(r.error().detail.begin(), r.error().detail.end(), ';'), 20);
  EXPECT_EQ(dump(), before);
}

TEST(CatalogSyncFkReport, LinesAndTail) {
  EXPECT_EQ(format_foreign_key_violation("elenco_carpeta_cancion", 41, 0, "cancion"),
            "elenco_carpeta_cancion row Some(41) has orphan FK #0 -> cancion");
  // The row number is optional because SQLite reports none for a row of a table declared WITHOUT
  // ROWID; it is then written as None in place of Some(n).
  EXPECT_EQ(format_foreign_key_violation("t", std::nullopt, 2, "p"), "t row None has orphan FK #2 -> p");
  EXPECT_EQ(foreign_key_report({"a"}).display(), "DB_ERROR: FK_VIOLATION (1 rows): a");
  // Exactly 20 lines are still shown in full, with no tail. With the 21st the tail appears and "y"
  // itself is not shown: the text ends with the last "x" and "+1 more".
  std::vector<std::string> twenty(20, "x");
  EXPECT_EQ(foreign_key_report(twenty).detail.find("more"), std::string::npos);
  twenty.push_back("y");
  EXPECT_TRUE(foreign_key_report(twenty).detail.ends_with("x; ...+1 more"));
}

TEST_F(CatalogApplyTest, AConstraintBreakNamesItsCodeAndChangesNothing) {
  ASSERT_TRUE(apply(small(true), 1));
  const std::string before = dump();
  json doc = small(true);
  // Both blocks of f1 now have the key "resumen", and a content may hold each key only once. The
  // error has its own code, so a caller can tell a duplicate from other failures of the store.
  doc["danzas"][0]["contenidosFuente"][0]["bloques"][1]["clave"] = "resumen";
  auto r = apply(doc, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CatalogErrorCode::UniqueViolation) << r.error().display();
  doc = small(true);
  // A value the store refuses for a reason other than a duplicate gives the general code. The
  // document is built anew first, so the repeated block key is not the cause, and version 2 can be
  // used again because the failed apply left 1 installed.
  doc["canciones"][0]["duracionOrigen"] = "otro";
  r = apply(doc, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CatalogErrorCode::DbError) << r.error().display();
  EXPECT_EQ(dump(), before);
}

// A re-apply leaves the credits and the joined artist names exactly as writing every credit
// again would: changed credits are written, a stale joined name is made again, unchanged ones
// stay, and a credit given twice still fails the apply.
TEST_F(CatalogApplyTest, AReapplyLeavesEachSongsCreditsAsWritingThemAgainWould) {
  json doc = small(true);
  // Gives c2 two credits, a2 at order 0 and a1 at order 1. The joined name must follow that order,
  // "Artista dos Artista uno", while the credits query below sorts by artist id and so lists a1
  // first.
  doc["canciones"][1]["artistas"].push_back({{"artistaId", "a1"}, {"rol", "feat"}, {"orden", 1}});
  ASSERT_TRUE(apply(doc, 1));
  const auto credits = [&](const char* id) {
    return one(std::string("SELECT group_concat(artista_id || ':' || rol || ':' || orden, ',') FROM (SELECT * FROM "
                           "cancion_artista WHERE cancion_id = '") + id + "' ORDER BY artista_id, rol)");
  };
  const auto names = [&](const char* id) {
    return one(std::string("SELECT artistas_concat FROM cancion WHERE id = '") + id + "'");
  };
  EXPECT_EQ(names("c2"), "Artista dos Artista uno");
  // Spoils the joined name of c3 behind the apply's back. Its credit in the next document is the
  // same as the stored one, so an apply that rebuilt names only for songs with changed credits
  // would leave "stale" in place. c4 is the opposite case: its credit really changes, from a2 to
  // a1.
  sql("UPDATE cancion SET artistas_concat = 'stale' WHERE id = 'c3'");
  doc["canciones"][2]["artistas"] = json::array({{{"artistaId", "a2"}, {"rol", "principal"}, {"orden", 0}}});
  doc["canciones"][3]["artistas"] = json::array({{{"artistaId", "a1"}, {"rol", "principal"}, {"orden", 0}}});
  ASSERT_TRUE(apply(doc, 2));
  EXPECT_EQ(credits("c1"), "a1:principal:0");
  EXPECT_EQ(names("c1"), "Artista uno");
  EXPECT_EQ(credits("c2"), "a1:feat:1,a2:principal:0");
  EXPECT_EQ(names("c2"), "Artista dos Artista uno");
  EXPECT_EQ(credits("c3"), "a2:principal:0");
  EXPECT_EQ(names("c3"), "Artista dos") << "a stale joined name is made again";
  EXPECT_EQ(credits("c4"), "a1:principal:0");
  EXPECT_EQ(names("c4"), "Artista uno");
  // The search index has to follow the names. "uno" now occurs in c1, c2 and c4; the helper takes
  // the first row, so the lowest matching row number is compared with that of c1. This relies on
  // the index and the song table sharing their row numbers.
  EXPECT_EQ(one("SELECT rowid FROM fts_cancion WHERE fts_cancion MATCH 'artistas_concat:uno' ORDER BY rowid"),
            one("SELECT rowid FROM cancion WHERE id = 'c1'"));
  const std::string before = dump();
  // The same artist and role twice for c1, with orders 0 and 1. It still counts as a duplicate, so
  // a credit is unique by song, artist and role and its order does not tell two apart.
  doc["canciones"][0]["artistas"].push_back({{"artistaId", "a1"}, {"rol", "principal"}, {"orden", 1}});
  auto r = apply(doc, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CatalogErrorCode::UniqueViolation) << r.error().display();
  EXPECT_EQ(dump(), before);
}

// The user's rows on a song and a dance whose catalogue rows a later publication removes: by
// moving their code to other ids, by no longer listing them, or by a wipe that rebuilds the
// catalogue. Each apply commits and each row still points at a live song or dance.
TEST_F(CatalogApplyTest, UserDataSurvivesEveryRemovalPath) {
  enum class Path { MovedCode, Retired, Wipe };
  // Each path gets a store and a user of its own, so rows moved or merged by one cannot help the
  // next to pass.
  for (Path path : {Path::MovedCode, Path::Retired, Path::Wipe}) {
    testing::TestDb db;
    testing::SignedInUser user(db);
    auto c = db.conn();
    json base = cat::document();
    base["artistas"] = json::array({cat::artista("a1", "uno")});
    base["canciones"] = json::array({cat::cancion("s-old", "tema", "a1"), cat::cancion("s-keep", "otro", "a1")});
    base["danzas"] = json::array({cat::danza("d-old", "ronda"), cat::danza("d-keep", "vals")});
    base["elencos"] = json::array({cat::elenco("e-of", "Oficial", "oficial", true)});
    base["asociaciones"] = json::array({cat::asociacion("as-of", "d-old", "s-old", "e-of")});
    ASSERT_TRUE(apply_catalog_transaction(*c, parsed(base), 1));

    const std::string u = user.id();
    const std::string sesion = testing::add_sesion(*c, u);
    testing::add_item(*c, sesion, 0, {{"cancion_id", "'s-old'"}, {"danza_id", "'d-old'"}});
    const std::string root = db::get_or_create_root_elenco(*c, u, cat::kAt).value();
    // One row for each kind of thing a user can attach to a catalogue song or dance. The personal
    // association joins the same pair as the official one, so removing the official row must not
    // take it along. A new table that refers to songs or dances needs a row here and a check
    // below.
    for (const std::string& stmt : std::vector<std::string>{
             "INSERT INTO usuario_cancion (usuario_id, cancion_id, source) VALUES ('" + u + "', 's-old', 'local_file')",
             "INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at) VALUES ('fav-c', '" + u +
                 "', 'cancion', 's-old', 't', 't')",
             "INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at) VALUES ('fav-d', '" + u +
                 "', 'danza', 'd-old', 't', 't')",
             "INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('" + root + "', 's-old')",
             "INSERT INTO elenco_danza (elenco_id, danza_id) VALUES ('" + root + "', 'd-old')",
             "INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_usuario_id, created_at,"
             " updated_at) VALUES ('as-p', 'd-old', 's-old', 'personal', '" + u + "', 't', 't')",
             "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, created_at) VALUES ('f1', 's-old', '/m/a.mp3', 't')",
             "INSERT INTO nota_personal_danza (id, usuario_id, danza_id, titulo, created_at, updated_at) VALUES ('n1', '" + u +
                 "', 'd-old', 'Nota', 't', 't')",
             // A personal dance with its note, which no apply may take.
             "INSERT INTO danza (id, nombre, code, es_oficial, creado_por_usuario_id, created_at, updated_at) VALUES "
             "('usr-d', 'Mía', 'usr-mia', 0, '" + u + "', 't', 't')",
             "INSERT INTO nota_personal_danza (id, usuario_id, danza_id, titulo, created_at, updated_at) VALUES ('n2', '" + u +
                 "', 'usr-d', 'Mía', 't', 't')"})
      exec_ok(*c, stmt);

    json next = base;
    // A moved code means a new id under the same code, so the association has to be pointed at the
    // new ids or the document would contradict itself. Retiring drops the first song and dance,
    // and with them the association that names them. The wipe keeps the document as it was and
    // only rebuilds the rows.
    if (path == Path::MovedCode) {
      next["canciones"][0]["id"] = "s-new";
      next["danzas"][0]["id"] = "d-new";
      next["asociaciones"][0]["danzaId"] = "d-new";
      next["asociaciones"][0]["cancionId"] = "s-new";
    } else if (path == Path::Retired) {
      next["canciones"].erase(0);
      next["danzas"].erase(0);
      next["asociaciones"] = json::array();
    } else {
      next["requiresLocalWipe"] = true;
    }
    auto r = apply_catalog_transaction(*c, parsed(next), 2);
    ASSERT_TRUE(r) << static_cast<int>(path) << ": " << r.error().display();

    // Only a moved code changes the id the user's rows must end on. A retired song or dance that
    // is in use stays under its old id, and the wipe brings the same ids back.
    const std::string song = path == Path::MovedCode ? "s-new" : "s-old";
    const std::string dance = path == Path::MovedCode ? "d-new" : "d-old";
    // Each query counts the user's row together with its song or dance, so a row left pointing at
    // nothing counts 0, like a lost one. Favourites need this most: referencia_id names a song or
    // a dance according to tipo, so the query looks it up in the matching table.
    const std::vector<std::pair<std::string, std::string>> checks = {
        {"item song", "SELECT COUNT(*) FROM item_sesion i JOIN cancion x ON x.id = i.cancion_id WHERE i.cancion_id = '" + song + "'"},
        {"item dance", "SELECT COUNT(*) FROM item_sesion i JOIN danza x ON x.id = i.danza_id WHERE i.danza_id = '" + dance + "'"},
        {"pool row", "SELECT COUNT(*) FROM usuario_cancion u JOIN cancion x ON x.id = u.cancion_id WHERE u.eliminado = 0 AND "
                     "u.cancion_id = '" + song + "'"},
        {"song favourite", "SELECT COUNT(*) FROM favorito WHERE tipo = 'cancion' AND referencia_id IN (SELECT id FROM cancion "
                           "WHERE id = '" + song + "')"},
        {"dance favourite", "SELECT COUNT(*) FROM favorito WHERE tipo = 'danza' AND referencia_id IN (SELECT id FROM danza "
                            "WHERE id = '" + dance + "')"},
        {"personal set song", "SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = '" + root + "' AND cancion_id = '" + song + "'"},
        {"personal set dance", "SELECT COUNT(*) FROM elenco_danza WHERE elenco_id = '" + root + "' AND danza_id = '" + dance + "'"},
        {"personal association", "SELECT COUNT(*) FROM asociacion_danza_cancion a JOIN danza d ON d.id = a.danza_id JOIN cancion "
                                 "x ON x.id = a.cancion_id WHERE a.origen_tipo = 'personal' AND a.cancion_id = '" + song +
                                     "' AND a.danza_id = '" + dance + "'"},
        {"local file", "SELECT COUNT(*) FROM archivo_audio_local l JOIN cancion x ON x.id = l.cancion_id WHERE l.cancion_id = '" +
                           song + "'"},
        {"note", "SELECT COUNT(*) FROM nota_personal_danza n JOIN danza d ON d.id = n.danza_id WHERE n.id = 'n1' AND "
                 "n.danza_id = '" + dance + "'"},
        {"personal dance and its note", "SELECT COUNT(*) FROM nota_personal_danza n JOIN danza d ON d.id = n.danza_id WHERE "
                                        "n.id = 'n2' AND d.id = 'usr-d'"},
    };
    // Exactly 1 is asked for, so a row that was copied to the new id and also left behind, or
    // written twice, fails as well as a lost one. The path number in the message follows the enum:
    // 0 moved code, 1 retired, 2 wipe.
    for (const auto& [name, query] : checks)
      EXPECT_EQ(count(*c, query), 1) << "path " << static_cast<int>(path) << ": " << name;
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  }
}

TEST_F(CatalogApplyTest, TheOfficial2018SetFollowsTheCurrentUser) {
  // A second user who has no installation of the set. Without one, the test could not tell a
  // lookup of the signed-in user from one that takes just some row of usuario.
  sql("INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('00000000-0000-4000-8000-000000000000', "
      "'a@example.com', 'Primera', 't', 't')");
  json doc = cat::document();
  doc["elencos"] = json::array({cat::elenco("e18", "Elenco Oficial 2018", "oficial", false)});
  ASSERT_TRUE(apply(doc, 1));
  EXPECT_EQ(one("SELECT is_installed FROM elenco WHERE id = 'e18'"), "0");
  sql("INSERT INTO usuario_catalogo_instalado (usuario_id, elenco_id, installed_at, updated_at) VALUES ('" + user_.id() +
      "', 'e18', 't', 't')");
  // last_user_id is how the store knows the current user. The set's flag is worked out again at
  // each apply from that user's installation row, so it goes from 0 to 1 here and back to 0 once
  // the row is marked as deleted.
  sql("INSERT OR REPLACE INTO configuracion_local (clave, valor) VALUES ('last_user_id', '" + user_.id() + "')");
  ASSERT_TRUE(apply(doc, 2));
  EXPECT_EQ(one("SELECT is_installed FROM elenco WHERE id = 'e18'"), "1") << "the signed-in user's installation, not the first row's";
  sql("UPDATE usuario_catalogo_instalado SET eliminado = 1");
  ASSERT_TRUE(apply(doc, 3));
  EXPECT_EQ(one("SELECT is_installed FROM elenco WHERE id = 'e18'"), "0");
}

TEST_F(CatalogApplyTest, LocalStateOfSongsDancesAndSetsSurvivesAReapply) {
  json doc = small(true);
  doc["canciones"][0]["waveformData"] = "AAEC";
  // A waveform that cannot be decoded is stored as null and the song is still installed: one bad
  // waveform does not fail the whole apply.
  doc["canciones"][1]["waveformData"] = "not base64!";
  // The keys are given as b, a and expected back as a, b without spaces. The document type keeps
  // the order of insertion, so the sorting is done on the way into the store.
  doc["canciones"][0]["essentiaData"] = {{"b", 1}, {"a", json::array({true, nullptr})}};
  ASSERT_TRUE(apply(doc, 1));
  EXPECT_EQ(one("SELECT hex(waveform_data) FROM cancion WHERE id = 'c1'"), "000102");
  EXPECT_EQ(one("SELECT waveform_data FROM cancion WHERE id = 'c2'"), "NULL");
  EXPECT_EQ(one("SELECT essentia_data FROM cancion WHERE id = 'c1'"), R"({"a":[true,null],"b":1})");
  // Both sets are marked as uninstalled on the device, to show that they are treated differently:
  // the next apply leaves the school set so and turns the official one on again.
  sql("UPDATE elenco SET is_installed = 0, uninstalled_at = 't' WHERE id = 'e-of'");
  sql("UPDATE elenco SET is_installed = 0, uninstalled_at = 't' WHERE id = 'e-esc'");
  sql("UPDATE cancion SET pending_reconciliation = 1 WHERE id = 'c1'");
  const std::string blocks = one("SELECT group_concat(id) FROM danza_contenido_bloque");
  // The two fields of c1 follow opposite rules. A waveform already stored wins over a different
  // one in the payload, while analysis data missing from the payload is cleared. The missing list
  // of levels is a third case: absence leaves the links as they are.
  doc["canciones"][0]["waveformData"] = "AQID";
  doc["canciones"][0].erase("essentiaData");
  doc["danzas"][0].erase("niveles");
  ASSERT_TRUE(apply(doc, 2));
  EXPECT_EQ(one("SELECT hex(waveform_data) FROM cancion WHERE id = 'c1'"), "000102") << "a stored waveform stays";
  EXPECT_EQ(one("SELECT essentia_data FROM cancion WHERE id = 'c1'"), "NULL");
  EXPECT_EQ(one("SELECT pending_reconciliation FROM cancion WHERE id = 'c1'"), "1");
  EXPECT_EQ(one("SELECT is_installed FROM elenco WHERE id = 'e-esc'"), "0") << "an uninstalled school set stays so";
  EXPECT_EQ(one("SELECT is_installed FROM elenco WHERE id = 'e-of'"), "1") << "an official set follows the payload";
  EXPECT_EQ(n("SELECT COUNT(*) FROM danza_nivel WHERE danza_id = 'd1'"), 1) << "an absent list keeps the links";
  EXPECT_NE(one("SELECT group_concat(id) FROM danza_contenido_bloque"), blocks) << "blocks get new ids";
  EXPECT_EQ(n("SELECT COUNT(*) FROM danza_contenido_bloque"), 2);
}

// Associations of one payload that collide with each other, on their id or on their dance, song
// and source set: a later one replaces every earlier one it meets, whether the table was empty
// when the apply began (the rows are then inserted plainly until one collides) or already held
// associations (every row is written as a replace).
TEST_F(CatalogApplyTest, CollidingAssociationsReplaceEachOtherInAnEmptyOrAFilledTable) {
  struct Case {
    const char* name;
    json asociaciones;
    const char* rows;  // id:danza:cancion of the official rows, by id
  };
  // In the last case the third row shares its id with the first and its dance, song and set with
  // the second. Both give way to it, so three rows end as one, as1:d1:c2. The order within the
  // payload decides, so the rows cannot be sorted or grouped before writing without changing these
  // results.
  const Case cases[] = {
      {"no collision", json::array({cat::asociacion("as1", "d1", "c1", "e-of"), cat::asociacion("as2", "d1", "c2", "e-of")}),
       "as1:d1:c1,as2:d1:c2"},
      {"the same id twice", json::array({cat::asociacion("as1", "d1", "c1", "e-of"), cat::asociacion("as1", "d1", "c2", "e-of")}),
       "as1:d1:c2"},
      {"the same dance, song and set under two ids",
       json::array({cat::asociacion("as1", "d1", "c1", "e-of"), cat::asociacion("as2", "d1", "c1", "e-of")}), "as2:d1:c1"},
      {"one row meeting two earlier ones",
       json::array({cat::asociacion("as1", "d1", "c1", "e-of"), cat::asociacion("as2", "d1", "c2", "e-of"),
                    cat::asociacion("as1", "d1", "c2", "e-of")}),
       "as1:d1:c2"},
  };
  const json unrelated = cat::asociacion("as0", "d2", "c1", "e-of");
  for (const auto& k : cases) {
    for (bool filled : {false, true}) {
      testing::TestDb db;
      auto c = db.conn();
      json doc = small(true);
      // The first apply leaves as0 in the table, so the second one starts with a table that is not
      // empty. as0 is listed again in the second document, or it would be retired, and it shares
      // neither id nor pair with the other rows, so it must come through untouched.
      if (filled) {
        doc["asociaciones"] = json::array({unrelated});
        ASSERT_TRUE(apply_catalog_transaction(*c, parsed(doc), 1)) << k.name;
      }
      doc["asociaciones"] = k.asociaciones;
      if (filled) doc["asociaciones"].push_back(unrelated);
      auto r = apply_catalog_transaction(*c, parsed(doc), 2);
      ASSERT_TRUE(r) << k.name << (filled ? " (filled)" : " (empty)") << ": " << r.error().display();
      // The query sorts by id and as0 comes before as1 and as2, so the unrelated row is always the
      // prefix of the expected text.
      const std::string expected = filled ? std::string("as0:d2:c1,") + k.rows : std::string(k.rows);
      EXPECT_EQ(db::query_scalar<std::string>(*c,
                                              "SELECT group_concat(id || ':' || danza_id || ':' || cancion_id, ',') FROM "
                                              "(SELECT * FROM asociacion_danza_cancion WHERE origen_tipo = 'oficial' ORDER BY id)")
                    .value(),
                expected)
          << k.name << (filled ? " (filled)" : " (empty)");
    }
  }
}

// Every live song without a cover is considered for one of its main artist's covers: of its
// album first, then one without album. Only songs with such a cover get one, and the two log
// counts are the songs each pass considered, found or not, also when there is no cover at all.
TEST_F(CatalogApplyTest, DerivedCoversGoToTheSongsThatHaveOneAndTheLogCountsEverySongConsidered) {
  const auto song = [](const char* id, std::optional<const char*> album, const char* artista, const char* rol) {
    json s = cat::cancion(id, std::string("tema-") + id, artista);
    s["artistas"][0]["rol"] = rol;
    if (album) s["album"] = *album;
    return s;
  };
  for (bool with_covers : {true, false}) {
    testing::TestDb db;
    auto c = db.conn();
    json doc = cat::document();
    doc["artistas"] = json::array({cat::artista("a1", "uno"), cat::artista("a2", "dos")});
    if (with_covers)
      doc["portadasAlbum"] = json::array({cat::portada("p-disco", "Disco", "a1"), cat::portada("p-suelta", "", "a1")});
    json dada = song("s-dada", "Disco", "a1", "principal");
    // The payload gives this song p-suelta although its album has a cover of its own, p-disco. It
    // must keep p-suelta: a cover is derived only where none is given.
    if (with_covers) dada["portadaAlbumId"] = "p-suelta";
    json borrada = song("s-borrada", "Disco", "a1", "principal");
    borrada["eliminado"] = true;
    // The songs that end without a cover each fail for one reason: s-feat has a1 only as a guest
    // and so no main artist, s-dos has a main artist without covers, and s-borrada is deleted.
    // s-otro has an album with no cover and falls back to the one without album, as s-sin does.
    doc["canciones"] = json::array({song("s-disco", "Disco", "a1", "principal"), song("s-otro", "Otro", "a1", "principal"),
                                    song("s-sin", std::nullopt, "a1", "principal"), song("s-feat", "Disco", "a1", "feat"),
                                    song("s-dos", "Disco", "a2", "principal"), dada, borrada});
    // The captured log is shared by the whole process, so it is cleared before each round;
    // otherwise the second round would find the first one's line as well.
    testing::LogCapture::instance().clear();
    auto r = apply_catalog_transaction(*c, parsed(doc), 1);
    ASSERT_TRUE(r) << r.error().display();
    const std::pair<const char*, const char*> expected[] = {
        {"s-disco", "p-disco"}, {"s-otro", "p-suelta"}, {"s-sin", "p-suelta"}, {"s-feat", "NULL"},
        {"s-dos", "NULL"},      {"s-dada", "p-suelta"}, {"s-borrada", "NULL"}};
    for (const auto& [id, portada] : expected)
      EXPECT_EQ(db::query_scalar<std::optional<std::string>>(
                    *c, std::string("SELECT portada_album_id FROM cancion WHERE id = '") + id + "'")
                    .value()
                    .value_or("NULL"),
                with_covers ? portada : "NULL")
          << id << (with_covers ? "" : " (no cover)");
    const auto logged = testing::LogCapture::instance().find("derived missing cancion→portada FKs");
    ASSERT_EQ(logged.size(), 1u);
    // With covers: the four live songs with an album and no cover, then those still without
    // one and the one without album. Without: the song that had one joins them.
    EXPECT_EQ(logged[0].fields.value("with_album", -1), with_covers ? 4 : 5);
    // With covers s-disco was served by the first pass, which leaves s-otro, s-feat and s-dos, and
    // s-sin joins them: 4. Without covers the first pass serves no one, so its 5 songs and s-sin
    // make 6.
    EXPECT_EQ(logged[0].fields.value("null_album_fallback", -1), with_covers ? 4 : 6);
  }
}

}  // namespace
}  // namespace marvolt::catalog_sync
