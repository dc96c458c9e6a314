/*
 * Checks how typed text becomes a full-text query and what the artist, song and dance lists answer
 * to it. The first tests compare the string from build_fts_match_query directly; the later ones go
 * through the list commands to a real database, where a badly quoted query would come back as an
 * error. The FtsSearchTest cases share one database, filled once before the first of them, and
 * only read it. The broad search test builds its own, with tens of thousands of extra rows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "commands/artistas.hpp"
#include "commands/canciones.hpp"
#include "commands/danzas.hpp"
#include "db/queries/catalogo.hpp"
#include "support/catalog_fixture.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::db {
namespace {

using marvolt::testing::CatalogIds;
using Names = std::set<std::string>;

TEST(FtsMatchQueryTest, EveryWordBecomesAQuotedPrefixPhrase) {
  struct Case {
    const char* text;
    const char* query;
  };
  // Words split at white space alone, Unicode spaces included, so say"hi" stays one word: its two
  // inner quotes are doubled, then the whole is wrapped in quotes and given a star. The quotes are
  // what keep OR, a colon or a caret from being read as FTS5 syntax.
  for (const auto& c : std::vector<Case>{
           {"", ""},
           {" \t\n\u00a0\u3000\u2028", ""},
           {"rosa  vals", "\"rosa\"* \"vals\"*"},
           {"  José Luis ", "\"José\"* \"Luis\"*"},
           {"say\"hi\"", "\"say\"\"hi\"\"\"*"},
           {"rock OR pop", "\"rock\"* \"OR\"* \"pop\"*"},
           {"(a) b:c ^d -e +f *", "\"(a)\"* \"b:c\"* \"^d\"* \"-e\"* \"+f\"* \"*\"*"},
           {"a\u200Bb", "\"a\u200Bb\"*"},  // a zero width space does not separate words
       })
    EXPECT_EQ(build_fts_match_query(c.text), c.query) << c.text;
}

// FTS5 reads a NUL as the end of the query text, so a NUL typed or pasted into a search box
// separates words instead of cutting the query short.
TEST(FtsMatchQueryTest, ANulSeparatesWords) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of each literal; a plain const char* would end at the
  // first NUL and the cases would test nothing.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\0b"sv, "\"a\"* \"b\"*"sv},
      {"\0"sv, ""sv},
      {"\0\0 x\0"sv, "\"x\"*"sv},
      {"say\0\"hi\""sv, "\"say\"* \"\"\"hi\"\"\"*"sv},
  };
  for (const auto& [text, query] : cases) EXPECT_EQ(build_fts_match_query(text), query) << text.size();
}

// Artists with awkward names, each credited on a song of an installed set, found through the
// artist search (the other searches build the same query).
class FtsSearchTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so a test that wrote to this database would change what the others
  // find.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<marvolt::testing::TempDir>();
    pool_ = marvolt::testing::open_catalog_db(dir_->path()).value();
    auto c = pool_->get().value();
    // Each new artist gets a credit on c-beber, picked by the x prefix of its id. In x6,
    // char(8203) is U+200B, the zero width space that one of the searches types.
    ASSERT_TRUE(c->exec(R"(
      INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) VALUES
        ('x1', 'jose luis perez', 'x', 'catalogo', 'x', 'x'), ('x2', 'Joséfa Luisa', 'x', 'catalogo', 'x', 'x'),
        ('x3', 'Rock-n-roll band', 'x', 'catalogo', 'x', 'x'), ('x4', 'He said "hi"', 'x', 'catalogo', 'x', 'x'),
        ('x5', 'rock or pop', 'x', 'catalogo', 'x', 'x'), ('x6', 'Zero' || char(8203) || 'width', 'x', 'catalogo', 'x', 'x'),
        ('x7', 'José', 'x', 'catalogo', 'x', 'x');
      INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden)
        SELECT 'c-beber', id, 'feat', 5 FROM artista WHERE id LIKE 'x%';)"));
  }
  // The pool goes first, while the directory that holds its database still exists.
  static void TearDownTestSuite() {
    pool_.reset();
    dir_.reset();
  }
  // Returns a set, so the order of the matches is not checked here. A failed search also gives an
  // empty set, and only the EXPECT_TRUE tells it from a search without matches. ASSERT_TRUE cannot
  // be used in a function that returns a value.
  Names found(const std::string& text) {
    auto r = commands::list_artistas(*pool_, text, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(r) << text << ": " << r.error().display();
    Names out;
    if (r)
      for (const auto& a : *r) out.insert(a.nombre);
    return out;
  }
  // Static because the suite set-up is static and each test runs on a new fixture object.
  static std::unique_ptr<marvolt::testing::TempDir> dir_;
  static std::shared_ptr<DbPool> pool_;
};
std::unique_ptr<marvolt::testing::TempDir> FtsSearchTest::dir_;
std::shared_ptr<DbPool> FtsSearchTest::pool_;

TEST_F(FtsSearchTest, TypedTextMatchesWordPrefixesWithCaseAndAccentsFolded) {
  // Both words must match, each as a prefix: Joséfa Luisa passes, while José alone has no word
  // starting with luis.
  EXPECT_EQ(found("José Luis"), (Names{"jose luis perez", "Joséfa Luisa"}));
  EXPECT_EQ(found("JOSE"), (Names{"jose luis perez", "Joséfa Luisa", "José"}));
  // The hyphenated text is one phrase, rock followed directly by a word starting with n, so "rock
  // or pop" stays out.
  EXPECT_EQ(found("rock-n"), (Names{"Rock-n-roll band"}));
  EXPECT_EQ(found("\"hi\""), (Names{"He said \"hi\""}));
  EXPECT_EQ(found("said\"hi"), (Names{"He said \"hi\""}));
  EXPECT_EQ(found("rock OR pop"), (Names{"rock or pop"}));  // an operator is a word like any other
  EXPECT_EQ(found("rock NOT"), Names{});
  EXPECT_EQ(found("rock -"), (Names{"Rock-n-roll band", "rock or pop"}));  // lone punctuation adds nothing
  // NEAR( still holds a word, near, which none of the artists has; the others leave no letter or
  // digit to look for.
  for (const char* noise : {"-", "( )", "*", "\"", ":", "NEAR(", "^"}) EXPECT_EQ(found(noise), Names{}) << noise;
  EXPECT_EQ(found("zero\u200Bwid"), (Names{"Zero\u200Bwidth"}));
  // The best match comes first: an exact name before longer ones that start with it.
  auto ranked = commands::list_artistas(*pool_, "jose", std::nullopt, std::nullopt, std::nullopt).value();
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].nombre, "José");
  // Limit 1 and offset 1 skip José, so the single row must be the second of the full ranking: the
  // page is cut after the sort.
  auto page = commands::list_artistas(*pool_, "jose", std::nullopt, 1, 1).value();
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].id, ranked[1].id);
}

TEST_F(FtsSearchTest, EverySearchAnswersATextWithANul) {
  // Nine bytes take in the closing NUL of the literal, so the text has one NUL in the middle and
  // one at the end. It searches for jos and luis as two prefixes.
  const std::string text("jos\0luis", 9);
  EXPECT_EQ(found(text), (Names{"jose luis perez", "Joséfa Luisa"}));
  auto songs = commands::list_canciones(*pool_, CancionFilter{.texto_busqueda = text});
  ASSERT_TRUE(songs) << songs.error().display();
  auto dances = commands::list_danzas(*pool_, DanzaFilter{.texto_busqueda = std::string("a\0b", 3)}, std::nullopt);
  ASSERT_TRUE(dances) << dances.error().display();
}

// Every list that searches the full-text tables answers any typed text; a text without a word
// (white space, NULs) answers as the blank search of that list does: the artist list lists
// as if there were no search, the song and dance lists answer the empty list.
TEST_F(FtsSearchTest, EveryFullTextSearchAnswersAnyTypedText) {
  using namespace std::string_view_literals;
  using Search = std::function<Result<std::vector<std::string>>(const std::string&)>;
  auto ids = [](const auto& rows, auto id_of) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(id_of(r));
    return out;
  };
  // Makes a search for one language and relations setting. Both are captured by copy because the
  // returned function outlives this call; ids lives until the end of the test and can be captured
  // by reference.
  auto danzas = [&](std::string idioma, bool relaciones) -> Search {
    return [&, idioma, relaciones](const std::string& text) -> Result<std::vector<std::string>> {
      auto rows = MV_TRY(commands::list_danzas(
          *pool_, DanzaFilter{.texto_busqueda = text, .incluir_relaciones = relaciones}, idioma));
      return ids(rows, [](const DanzaView& d) { return d.danza.id; });
    };
  };
  const std::vector<std::pair<std::string, Search>> searches = {
      {"artistas",
       [&](const std::string& text) -> Result<std::vector<std::string>> {
         auto rows = MV_TRY(commands::list_artistas(*pool_, text, std::nullopt, std::nullopt, std::nullopt));
         return ids(rows, [](const ArtistaView& a) { return a.id; });
       }},
      {"canciones",
       [&](const std::string& text) -> Result<std::vector<std::string>> {
         auto rows = MV_TRY(commands::list_canciones(*pool_, CancionFilter{.texto_busqueda = text}));
         return ids(rows, [](const CancionView& c) { return c.cancion.id; });
       }},
      {"danzas es", danzas("es", true)},
      {"danzas es sin relaciones", danzas("es", false)},
      {"danzas pt", danzas("pt", true)},
  };
  // The flag marks texts without a word. A lone quote or star is not white space, so it counts as
  // a word and need not equal the blank answer: the artist list finds nothing for a star but lists
  // everybody for blanks.
  const std::vector<std::pair<std::string_view, bool>> texts = {
      {"\0\0  "sv, true}, {"   "sv, true}, {"\0"sv, true}, {"\""sv, false}, {"*"sv, false},
      {"AND"sv, false},    {"a\"b"sv, false}, {"jose"sv, false},
  };
  for (const auto& [name, search] : searches) {
    // Taken anew for each list, since the lists differ in what they answer to a blank search.
    const auto blank = search("   ");
    ASSERT_TRUE(blank) << name << ": " << blank.error().display();
    for (const auto& [text, without_word] : texts) {
      const auto r = search(std::string(text));
      ASSERT_TRUE(r) << name << " [" << text.size() << " bytes]: " << r.error().display();
      if (without_word) {
        EXPECT_EQ(*r, *blank) << name << " [" << text.size() << " bytes]";
      }
    }
  }
  // The loop only shows that NULs and spaces answer alike. This compares them with a call that has
  // no search text, and the check for a non-empty list keeps two empty answers from passing as
  // equal.
  auto all = commands::list_artistas(*pool_, std::nullopt, std::nullopt, std::nullopt, std::nullopt).value();
  EXPECT_FALSE(all.empty());
  // Index 0 is the artist search, so it must stay first in the vector.
  EXPECT_EQ(searches[0].second(std::string("\0\0  ", 4)).value(), ids(all, [](const ArtistaView& a) { return a.id; }));
}

// A search that matches more rows than the engine accepts values in one statement still
// answers, in every list that searches.
TEST(BroadSearchTest, ASearchMatchingTensOfThousandsOfRowsAnswers) {
  marvolt::testing::TempDir dir;
  auto pool = marvolt::testing::open_catalog_db(dir.path()).value();
  {
    auto c = pool->get().value();
    // 33000 rows exceed SQLite's default limit of 32766 bound values, so a list that bound one
    // value per match would fail here. Artist and song are paired by number: substr(id, 7) drops
    // the six characters of eco-a-, turning eco-a-12 into 12 and the song id into eco-12. Only
    // song eco-32999 is linked to a dance.
    ASSERT_TRUE(c->exec(R"(
      BEGIN;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 33000)
        INSERT INTO cancion (id, titulo, created_at, updated_at) SELECT 'eco-' || i, 'eco ' || i, 'x', 'x' FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 33000)
        INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at)
        SELECT 'eco-a-' || i, 'Ecos ' || i, 'ecos', 'catalogo', 'x', 'x' FROM n;
      INSERT INTO cancion_artista (cancion_id, artista_id) SELECT 'eco-' || substr(id, 7), id FROM artista WHERE id LIKE 'eco-a-%';
      INSERT INTO elenco_cancion (elenco_id, cancion_id) SELECT 'el-2009', id FROM cancion WHERE id LIKE 'eco-%';
      INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_elenco_id, created_at, updated_at)
        VALUES ('as-eco', 'd-agua', 'eco-32999', 'oficial', 'el-2009', 'x', 'x');
      COMMIT;)"));
  }
  auto songs = commands::list_canciones(*pool, CancionFilter{.texto_busqueda = "eco", .limit = 3});
  ASSERT_TRUE(songs) << songs.error().display();
  ASSERT_EQ(songs->size(), 3u);
  EXPECT_EQ((*songs)[0].cancion.titulo, "eco 1");
  // The prefix query for eco also matches the word Ecos in all the new artist names; the limit
  // cuts them to two.
  auto artists = commands::list_artistas(*pool, "eco", std::nullopt, 2, std::nullopt);
  ASSERT_TRUE(artists) << artists.error().display();
  EXPECT_EQ(artists->size(), 2u);
  auto dances = commands::list_danzas(*pool, DanzaFilter{.texto_busqueda = "eco"}, std::nullopt);
  ASSERT_TRUE(dances) << dances.error().display();
  // The dance is reached through its song eco-32999, near the end of the inserted rows, so a
  // search that kept only the first matches could miss it.
  ASSERT_EQ(dances->size(), 1u);
  EXPECT_EQ((*dances)[0].danza.id, CatalogIds::AGUA);
}

}  // namespace
}  // namespace marvolt::db
