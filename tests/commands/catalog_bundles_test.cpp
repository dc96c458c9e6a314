/*
 * Checks the life of a catalogue bundle on the device: import, uninstall, reinstall, listing,
 * preview and the sets a dance comes from. Tests put a bundle row in place, call a command, then
 * read the tables directly, because what matters is the links, the install flag and the applied
 * version left behind. For refusals, a text snapshot of that state is taken before the call and
 * compared after it. A bundle must be stored before it can be imported or previewed, while a
 * reinstall also works without one.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/catalog_bundles.hpp"
#include "support/catalog_writes.hpp"

namespace marvolt::commands {
namespace {

using marvolt::testing::CatalogIds;

// The catalogue apply's bundle row for a set, as it stores one.
std::string bundle_json(const std::vector<std::string>& danzas, const std::vector<std::string>& canciones) {
  // The version inside the text stays 3 whatever version the row is stored with, so a test that
  // reads back another number knows it came from the row's column.
  return json{{"cancionIds", canciones}, {"danzaIds", danzas}, {"elenco", {{"id", "x"}}}, {"version", 3}}.dump();
}

// Adds helpers for storing bundles and for reading install state to the writable catalogue, on
// which each test may change rows.
class CatalogBundlesTest : public marvolt::testing::CatalogWriteTest {
 protected:
  // Inserts the bundle or replaces the one the set has. A replacement changes only the version and
  // the text: tipo, downloaded_at and applied_version keep their values, as when a newer
  // publication arrives for a set already imported.
  void store_bundle(const std::string& elenco_id, const std::string& tipo, const std::string& text, int version = 3) {
    auto c = pool_->get().value();
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO catalog_bundle (elenco_id, catalog_version, tipo, bundle_json, downloaded_at) "
                            "VALUES (?1, ?2, ?3, ?4, '2024-05-01T00:00:00.000Z') ON CONFLICT(elenco_id) DO UPDATE SET "
                            "catalog_version = excluded.catalog_version, bundle_json = excluded.bundle_json",
                            elenco_id, version, tipo, text));
  }
  // Everything an install may change, as one text to compare before and after.
  std::string install_state() {
    auto c = pool_->get().value();
    std::string out;
    // The assertion sits in a lambda that returns nothing, because a fatal gtest assertion cannot
    // be used directly in a function that returns a string.
    auto add = [&](const char* sql) {
      auto r = db::for_each_row(*c, sql, [&](const db::Row& row) {
        // A null column is written as "~" so that it differs from an empty text, and each value
        // ends with a bar.
        for (int i = 0; i < row.column_count(); ++i) out += row.is_null(i) ? "~" : row.get<std::string>(i), out += "|";
        out += "\n";
      });
      ASSERT_TRUE(r) << r.error().display();
    };
    add("SELECT elenco_id || ':' || danza_id FROM elenco_danza ORDER BY 1");
    add("SELECT elenco_id || ':' || cancion_id FROM elenco_cancion ORDER BY 1");
    // Joining text with a null gives null in SQL, which would hide the whole row; COALESCE keeps
    // the id and the flag visible.
    add("SELECT id || ':' || is_installed || ':' || COALESCE(uninstalled_at, '-') FROM elenco ORDER BY 1");
    add("SELECT elenco_id || ':' || COALESCE(applied_version, '-') FROM catalog_bundle ORDER BY 1");
    return out;
  }
  // Counts the dance and song links of a set together, including links to ids that have no row on
  // the device.
  int64_t links(const std::string& elenco_id) {
    return count(fmt::format("SELECT (SELECT COUNT(*) FROM elenco_danza WHERE elenco_id = '{0}') + "
                             "(SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = '{0}')",
                             elenco_id));
  }
};

TEST_F(CatalogBundlesTest, ImportLinksNewIdsOnceMarksTheSetInstalledAndRecordsTheVersion) {
  // d-luna and c-luna are linked already; one id repeats; the ghosts name nothing on the device.
  store_bundle(CatalogIds::COMUNIDAD, "comunidad",
               bundle_json({"d-luna", "d-agua", "d-agua", "d-ghost"}, {"c-luna", "c-viva", "c-ghost"}), 7);
  // Gives the set an uninstall time, so that the check below can see the import clear it.
  exec("UPDATE elenco SET uninstalled_at = '2024-02-02 10:00:00' WHERE id = 'el-comunidad'");

  const auto first = catalog_import_bundle(pool(), CatalogIds::COMUNIDAD).value();
  // Of four dance ids, d-luna is linked already and the second d-agua repeats the first, which
  // leaves d-agua and d-ghost: 2. Of three song ids, c-luna is linked already, which leaves c-viva
  // and c-ghost: 2.
  EXPECT_EQ(codec::write(first).dump(), R"({"elenco_id":"el-comunidad","danzas_linked":2,"canciones_linked":2})");
  // A link is written even when the dance is not on the device, and it counts as linked.
  EXPECT_EQ(count("SELECT COUNT(*) FROM elenco_danza WHERE elenco_id = 'el-comunidad' AND danza_id = 'd-ghost'"), 1);
  EXPECT_EQ(count("SELECT is_installed FROM elenco WHERE id = 'el-comunidad'"), 1);
  EXPECT_EQ(text("SELECT uninstalled_at FROM elenco WHERE id = 'el-comunidad'"), std::nullopt);
  // The recorded version is the 7 of the row, not the 3 inside the bundle text.
  EXPECT_EQ(count("SELECT applied_version FROM catalog_bundle WHERE elenco_id = 'el-comunidad'"), 7);

  // A second import finds the links in place and reports 0 for both kinds.
  const auto again = catalog_import_bundle(pool(), CatalogIds::COMUNIDAD).value();
  EXPECT_EQ(again.danzas_linked, 0);
  EXPECT_EQ(again.canciones_linked, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cola_sincronizacion"), 0) << "the install state is the device's own";
}

TEST_F(CatalogBundlesTest, AnEmptyBundleStillInstalls) {
  // Both lists must be present even when they are empty; a missing one is an error, as the next
  // test shows.
  store_bundle(CatalogIds::COMUNIDAD, "comunidad", R"({"danzaIds":[],"cancionIds":[]})", 2);
  const auto r = catalog_import_bundle(pool(), CatalogIds::COMUNIDAD).value();
  EXPECT_EQ(r.danzas_linked + r.canciones_linked, 0);
  EXPECT_EQ(count("SELECT is_installed FROM elenco WHERE id = 'el-comunidad'"), 1);
  EXPECT_EQ(count("SELECT applied_version FROM catalog_bundle WHERE elenco_id = 'el-comunidad'"), 2);
}

TEST_F(CatalogBundlesTest, AnUnreadableBundleChangesNothing) {
  struct Case {
    const char* stored;
    const char* reason;
  };
  // Two of these carry a valid d-agua next to a broken or missing song list: the text has to be
  // read in full before the first link is written. The repeated field is refused instead of
  // letting one of its two values win.
  const std::vector<Case> cases = {
      {R"({"cancionIds":["c-viva"]})", "missing field `danzaIds`"},
      {R"({"danzaIds":[],"danzaIds":["d-agua"],"cancionIds":[]})", "duplicate field `danzaIds`"},
      {R"({"danzaIds":[1],"cancionIds":[]})", "invalid type"},
      {R"({"danzaIds":["d-agua"],"cancionIds":"c-viva"})", "invalid type"},
      {R"({"danzaIds":["d-agua"],)", ""},
  };
  for (const auto& k : cases) {
    store_bundle(CatalogIds::COMUNIDAD, "comunidad", k.stored);
    // Taken after the bundle is stored, so the comparison covers just what the three commands do.
    const std::string before = install_state();
    const auto r = catalog_import_bundle(pool(), CatalogIds::COMUNIDAD);
    ASSERT_FALSE(r) << k.stored;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
    EXPECT_TRUE(r.error().message().starts_with("Failed to parse bundle_json for 'el-comunidad': ")) << r.error().message();
    EXPECT_NE(r.error().message().find(k.reason), std::string::npos) << r.error().message();
    // A reinstall must not fall back to flipping the flag when the bundle exists but cannot be
    // read.
    EXPECT_FALSE(catalog_reinstall_bundle(pool(), CatalogIds::COMUNIDAD)) << k.stored;
    EXPECT_FALSE(catalog_preview_bundle(pool(), CatalogIds::COMUNIDAD)) << k.stored;
    EXPECT_EQ(install_state(), before) << k.stored;
  }
  // A set without a bundle is a different failure, reported as not found and not as a database
  // error.
  const auto none = catalog_import_bundle(pool(), CatalogIds::OFICIAL);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Not found: No catalog bundle found for elenco_id 'el-2009'");
}

TEST_F(CatalogBundlesTest, UninstallKeepsTheLinksAndRefusesSetsThatAreNotOptional) {
  // Counted before the call, because the links must survive an uninstall.
  const int64_t escuela_links = links(CatalogIds::ESCUELA);
  ASSERT_TRUE(catalog_uninstall_bundle(pool(), CatalogIds::ESCUELA));
  EXPECT_EQ(count("SELECT is_installed FROM elenco WHERE id = 'el-escuela'"), 0);
  const auto at = text("SELECT uninstalled_at FROM elenco WHERE id = 'el-escuela'");
  ASSERT_TRUE(at);
  // The time has the form "2024-02-02 10:00:00": 19 characters with a space at index 10, unlike
  // the T and Z form of downloaded_at.
  EXPECT_EQ(at->size(), 19u) << *at;
  EXPECT_EQ((*at)[10], ' ');
  EXPECT_EQ(links(CatalogIds::ESCUELA), escuela_links);

  struct Case {
    const char* id;
    AppError::Kind kind;
    const char* display;
  };
  // The kind of the set decides, and the message names it. An unknown id fails earlier, when its
  // row is looked up, so it comes back as a database error and not as not found.
  const std::vector<Case> refused = {
      {CatalogIds::OFICIAL, AppError::Kind::Validation,
       "Validation error: No se puede desinstalar un elenco de tipo 'oficial'. Solo escuela y comunidad pueden "
       "desinstalarse."},
      {CatalogIds::PERSONAL, AppError::Kind::Validation,
       "Validation error: No se puede desinstalar un elenco de tipo 'personalizado'. Solo escuela y comunidad pueden "
       "desinstalarse."},
      {"el-nobody", AppError::Kind::Database, "Database error: Query returned no rows"},
  };
  for (const auto& k : refused) {
    const std::string before = install_state();
    const auto r = catalog_uninstall_bundle(pool(), k.id);
    ASSERT_FALSE(r) << k.id;
    EXPECT_EQ(r.error().kind(), k.kind);
    EXPECT_EQ(r.error().display(), k.display);
    EXPECT_EQ(install_state(), before);
  }
}

// The set was uninstalled while a publication added a song to its bundle: reinstalling writes
// that link too, where a bare flag flip would leave the set short of it.
TEST_F(CatalogBundlesTest, ReinstallOfASetWithABundleRunsTheImport) {
  store_bundle(CatalogIds::ESCUELA, "escuela", bundle_json({"d-agua"}, {"c-beber", "c-viva"}), 4);
  // This import applies version 4. Storing version 5 below leaves that applied version alone until
  // the reinstall runs.
  ASSERT_TRUE(catalog_import_bundle(pool(), CatalogIds::ESCUELA));
  ASSERT_TRUE(catalog_uninstall_bundle(pool(), CatalogIds::ESCUELA));
  store_bundle(CatalogIds::ESCUELA, "escuela", bundle_json({"d-agua"}, {"c-beber", "c-viva", "c-pool"}), 5);

  const auto r = catalog_reinstall_bundle(pool(), CatalogIds::ESCUELA);
  ASSERT_TRUE(r) << r.error().display();
  // c-pool is only in the second bundle, so this link proves that the import ran again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 'el-escuela' AND cancion_id = 'c-pool'"), 1);
  EXPECT_EQ(count("SELECT is_installed FROM elenco WHERE id = 'el-escuela'"), 1);
  EXPECT_EQ(text("SELECT uninstalled_at FROM elenco WHERE id = 'el-escuela'"), std::nullopt);
  EXPECT_EQ(count("SELECT applied_version FROM catalog_bundle WHERE elenco_id = 'el-escuela'"), 5);

  // Without a bundle it only flips the flag; an unknown id changes nothing and answers null.
  exec("UPDATE elenco SET is_installed = 0 WHERE id = 'el-2009'");
  // The flag was cleared with plain SQL because catalog_uninstall_bundle refuses a set of this
  // kind.
  ASSERT_TRUE(catalog_reinstall_bundle(pool(), CatalogIds::OFICIAL));
  EXPECT_EQ(count("SELECT is_installed FROM elenco WHERE id = 'el-2009'"), 1);
  const std::string before = install_state();
  EXPECT_TRUE(catalog_reinstall_bundle(pool(), "el-nobody"));
  EXPECT_EQ(install_state(), before);
}

TEST_F(CatalogBundlesTest, AvailableBundlesShowTheInstallFlagNewestFirst) {
  // Sets without a bundle are not listed, whether installed or not.
  EXPECT_TRUE(catalog_list_available_bundles(pool()).value().empty());
  store_bundle(CatalogIds::ESCUELA, "escuela", bundle_json({}, {}));
  store_bundle(CatalogIds::COMUNIDAD, "comunidad", bundle_json({}, {}));
  // store_bundle gives both rows the same download time; this makes the order certain, with
  // el-comunidad first.
  exec("UPDATE catalog_bundle SET downloaded_at = '2025-01-01T00:00:00.000Z' WHERE elenco_id = 'el-comunidad'");
  ASSERT_TRUE(catalog_uninstall_bundle(pool(), CatalogIds::ESCUELA));

  auto listed = codec::write(catalog_list_available_bundles(pool()).value());
  // applied_version is null in both because neither bundle was imported, and both sets are
  // uninstalled at this point.
  EXPECT_EQ(listed.dump(),
            R"([{"elenco_id":"el-comunidad","catalog_version":3,"tipo":"comunidad","nombre":"Comunidad Norte",)"
            R"("autor_nombre":null,"downloaded_at":"2025-01-01T00:00:00.000Z","applied_version":null,"installed":false},)"
            R"({"elenco_id":"el-escuela","catalog_version":3,"tipo":"escuela","nombre":"Escuela del Sur",)"
            R"("autor_nombre":null,"downloaded_at":"2024-05-01T00:00:00.000Z","applied_version":null,"installed":false}])");
  ASSERT_TRUE(catalog_reinstall_bundle(pool(), CatalogIds::ESCUELA));
  // Index 1 is still el-escuela: a reinstall changes the flag, not the download time that sorts
  // the list.
  EXPECT_TRUE(catalog_list_available_bundles(pool()).value()[1].installed);
}

// 40,000 ids of each kind, far past the engine's limit on bound values in one statement; only
// those on the device are answered, each once, and the counts count what is answered.
TEST_F(CatalogBundlesTest, PreviewOfALargeBundleAnswersTheDancesAndSongsOnTheDevice) {
  std::vector<std::string> danzas, canciones;
  for (int i = 0; i < 40'000; ++i) {
    danzas.push_back(fmt::format("d-missing-{}", i));
    canciones.push_back(fmt::format("c-missing-{}", i));
  }
  // The ids that exist are spread from near the start to the very last place, so a lookup that
  // stops early or loses its last part fails. d-agua stands 10,000 places apart from its repeat,
  // so repeats must be dropped across the whole list and not just among neighbours.
  danzas[10] = "d-ronda", danzas[20'000] = "d-agua", danzas[39'999] = "d-sombra", danzas[30'000] = "d-agua";
  canciones[5] = "c-beber", canciones[25'000] = "c-propia";
  // A second principal artist gives the song a second entry.
  exec("INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES ('c-beber', 'a-luis', 'principal', 1)");
  store_bundle(CatalogIds::COMUNIDAD, "comunidad", bundle_json(danzas, canciones));

  const auto p = catalog_preview_bundle(pool(), CatalogIds::COMUNIDAD);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(codec::write(p->elenco).dump(),
            R"({"id":"el-comunidad","nombre":"Comunidad Norte","tipo":"comunidad","etiqueta":"Com. N",)"
            R"("autor_nombre":null,"descripcion_publica":null})");
  // A map keyed by id would swallow a dance answered twice; the count of 3 checked after it would
  // not.
  std::map<std::string, std::vector<int32_t>> found;
  for (const auto& d : p->danzas) found[d.id] = d.lineas_vivencia;
  // d-sombra has no lines and is still answered, with an empty list.
  EXPECT_EQ(found, (std::map<std::string, std::vector<int32_t>>{{"d-agua", {4}}, {"d-ronda", {1, 2}}, {"d-sombra", {}}}));
  EXPECT_EQ(p->danza_count, 3);
  // A multiset keeps both entries of c-beber, one for each principal artist, and leaves their
  // order open.
  std::multiset<std::string> songs;
  for (const auto& c : p->canciones) songs.insert(c.id + "/" + c.artista.value_or("-"));
  EXPECT_EQ(songs, (std::multiset<std::string>{"c-beber/Antônio Jobim", "c-beber/Luis Pérez",
                                               "c-propia/Artista desconocido"}));
  // Counts entries, not distinct songs: two for c-beber and one for c-propia.
  EXPECT_EQ(p->cancion_count, 3);

  store_bundle(CatalogIds::ESCUELA, "escuela", R"({"danzaIds":[],"cancionIds":[]})");
  const auto empty = catalog_preview_bundle(pool(), CatalogIds::ESCUELA).value();
  EXPECT_EQ(empty.danza_count + empty.cancion_count, 0);
  EXPECT_EQ(catalog_preview_bundle(pool(), CatalogIds::OFICIAL).error().display(),
            "Not found: No catalog bundle found for elenco_id 'el-2009'");
}

TEST_F(CatalogBundlesTest, InstalledSetsAndDanceOrigins) {
  auto ids = [&](std::optional<std::string> filter) {
    std::vector<std::string> out;
    // The rows are moved into a local first; looping straight over value() of a temporary result
    // would leave the loop reading destroyed data.
    const auto rows = catalog_list_installed_elencos(pool(), filter).value();
    for (const auto& e : rows) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids("escuela"), std::vector<std::string>{"el-escuela"});
  EXPECT_EQ(ids(""), std::vector<std::string>{});
  // By kind, then label with none last, then name; neither the uninstalled nor the deleted set.
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"el-escuela", "el-2009", "el-raiz-bruno", "el-ana-favoritas",
                                                         "el-raiz-ana"}));

  struct Case {
    const char* danza;
    const char* origin;  // nullptr: none
  };
  // A dance can come from a set that is not installed, as LUNA does. An unknown dance answers with
  // no origin and not with an error.
  const std::vector<Case> cases = {
      {CatalogIds::AGUA, "el-escuela"}, {CatalogIds::LUNA, "el-comunidad"}, {CatalogIds::RONDA, nullptr},
      {CatalogIds::SOMBRA, nullptr},    {"d-nobody", nullptr},
  };
  exec("UPDATE danza SET primera_fuente_elenco_id = 'el-2009' WHERE id = 'd-ronda'");  // canonical all the same
  for (const auto& k : cases) {
    const auto o = catalog_get_danza_origin(pool(), k.danza).value();
    // Both sides become optional strings so that two missing origins compare equal and a null
    // pointer is never read as text.
    EXPECT_EQ(o ? std::optional<std::string>(o->elenco_id) : std::nullopt,
              k.origin ? std::optional<std::string>(k.origin) : std::nullopt)
        << k.danza;
  }
  // The origin carries the install flag of its set, so a caller can tell that el-comunidad is
  // known but not installed.
  EXPECT_FALSE(catalog_get_danza_origin(pool(), CatalogIds::LUNA).value()->is_installed);
}

}  // namespace
}  // namespace marvolt::commands
