// The stored records of local files and the fingerprint catalogue they are matched against.
#include <gtest/gtest.h>

#include <cmath>

#include "db/queries/archivos_audio.hpp"
#include "db/queries/folder_import.hpp"
#include "import/local_file_match.hpp"
#include "support/sql_exec.hpp"

namespace marvolt::import {
namespace {

TEST(CatalogMatchTest, ExactTextAndDurationWithinSevenSeconds) {
  const FingerprintCatalog catalog = {
      {"AAA", {db::CatalogEntry{"too-long", 110.0}, db::CatalogEntry{"no-duration", std::nullopt}}},
      {"BBB", {db::CatalogEntry{"edge", 107.0}, db::CatalogEntry{"second", 100.0}}},
      {"CCC", {db::CatalogEntry{"just-past", 107.01}}},
  };
  struct Case {
    const char* print;
    double duration;
    std::optional<std::string> expected;
  } cases[] = {
      {"AAA", 100.0, "no-duration"},  // the first entry is 10 s away, the second has none
      {"BBB", 100.0, "edge"},         // exactly 7.0 s passes, and the first passing entry wins
      {"CCC", 100.0, std::nullopt},   // 7.01 s does not
      {"CCC", NAN, std::nullopt},
      {"AA", 100.0, std::nullopt},    // only the whole text is a key
      {"aaa", 100.0, std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(find_catalog_match(catalog, k.print, k.duration), k.expected) << k.print;
  EXPECT_EQ(find_catalog_match({}, "AAA", 1.0), std::nullopt);
}

TEST(LocalFileRecordsTest, CatalogueKnownPathsAndPrincipalCount) {
  testing::TestDb db;
  testing::exec_sql(
      db,
      "INSERT INTO cancion (id, titulo, fingerprint_chromaprint, duracion_segundos, eliminado, created_at, updated_at) "
      "VALUES ('same', 'a', 'P1', 60, 0, 'now', 'now'), ('legacy', 'b', 'L1', 61, 0, 'now', 'now'), "
      "('dead', 'c', 'D1', 62, 1, 'now', 'now');"
      "INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, created_at) VALUES "
      "('f1', 'same', 'P1', 60, 'now'), ('f2', 'legacy', 'P2', NULL, 'now'), ('f3', 'dead', 'D2', 1, 'now');"
      "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, created_at, esta_disponible) VALUES "
      "('a1', 'same', '/m/both.mp3', 1, 'now', 0);"
      "INSERT INTO archivo_no_asociado (ruta_local, fingerprint, scan_at) VALUES ('/m/both.mp3', 'X', 'now'), "
      "('/m/other.mp3', 'Y', 'now')");
  auto c = db.conn();
  const FingerprintCatalog catalog = db::load_fingerprint_catalog(*c).value();
  ASSERT_EQ(catalog.size(), 3u);  // P1 once, P2, and the differing legacy text L1; nothing of the deleted song
  EXPECT_EQ(catalog.at("P1").size(), 1u);
  EXPECT_EQ(catalog.at("L1")[0].cancion_id, "legacy");
  EXPECT_EQ(catalog.at("L1")[0].duracion_segundos, 61.0);
  EXPECT_EQ(catalog.at("P2")[0].duracion_segundos, std::nullopt);

  EXPECT_EQ(db::get_imported_paths(*c).value(), (std::unordered_set<std::string>{"/m/both.mp3", "/m/other.mp3"}));
  // An unavailable principal file still counts.
  EXPECT_TRUE(db::count_principal_audio_files(*c, "same").value());
  EXPECT_FALSE(db::count_principal_audio_files(*c, "legacy").value());
  EXPECT_EQ(db::clear_unmatched_files(*c).value(), 2u);
  EXPECT_EQ(db::clear_unmatched_files(*c).value(), 0u);
}

}  // namespace
}  // namespace marvolt::import
