// A small catalogue written through SQL into a migrated database, for the tests of every reader
// of songs, dances, artists, song sets and associations. The ids are readable constants, so a
// test can name the row it expects.
//
// What it holds, and why each row is there:
//   users        U1 (the one tests sign in as) and U2 (someone else)
//   song sets    OFICIAL (installed, "E. 2009"), ESCUELA (installed, "Esc. A"),
//                COMUNIDAD (uninstalled), BORRADO (installed but deleted), U1's ROOT set and
//                U1's own PERSONAL set, and U2's root set OTRO
//   dances       RONDA (canonical, in OFICIAL and COMUNIDAD, classified, 'pt' translation,
//                described by OFICIAL and by an author, used in a group's session),
//                CAMINAR (canonical, in no set), AGUA (school dance in ESCUELA), LUNA (only in
//                the uninstalled set), SOMBRA (only in the deleted set), BORRADA (deleted),
//                MIA (U1's own dance, in ROOT)
//   songs        BEBER (OFICIAL and ESCUELA; principal, feat and composer credits; two
//                fingerprints, a waveform), VIVA (ESCUELA), LUNA_SONG (only in COMUNIDAD and
//                BORRADO), POOL (only in U1's pool),
//                BORRADA_SONG (deleted, in OFICIAL), PROPIA (in PERSONAL, credited to the
//                placeholder artist)
//   files        BEBER: principal+available and other+unavailable; VIVA: principal+unavailable
//                and other+available; POOL: other+available only
//   associations official ones of OFICIAL, ESCUELA, COMUNIDAD and BORRADO, U1's plain and
//                set-anchored personal ones, one of U2
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"

namespace marvolt::testing {

struct CatalogIds {
  static constexpr const char* U1 = "u-ana";
  static constexpr const char* U2 = "u-bruno";

  static constexpr const char* OFICIAL = "el-2009";
  static constexpr const char* ESCUELA = "el-escuela";
  static constexpr const char* COMUNIDAD = "el-comunidad";
  static constexpr const char* BORRADO = "el-borrado";
  static constexpr const char* ROOT = "el-raiz-ana";
  static constexpr const char* PERSONAL = "el-ana-favoritas";
  static constexpr const char* OTRO = "el-raiz-bruno";

  static constexpr const char* RONDA = "d-ronda";
  static constexpr const char* CAMINAR = "d-caminar";
  static constexpr const char* AGUA = "d-agua";
  static constexpr const char* LUNA = "d-luna";
  static constexpr const char* SOMBRA = "d-sombra";
  static constexpr const char* BORRADA = "d-borrada";
  static constexpr const char* MIA = "d-mia";

  static constexpr const char* BEBER = "c-beber";
  static constexpr const char* VIVA = "c-viva";
  static constexpr const char* LUNA_SONG = "c-luna";
  static constexpr const char* POOL = "c-pool";
  static constexpr const char* BORRADA_SONG = "c-borrada";
  static constexpr const char* PROPIA = "c-propia";

  static constexpr const char* JOBIM = "a-tom-jobim";        // principal of BEBER
  static constexpr const char* MARTA = "a-marta";        // feat of BEBER
  static constexpr const char* VINICIUS = "a-vinicius";  // composer of BEBER and VIVA
  static constexpr const char* LUIS = "a-luis";          // principal of VIVA
  static constexpr const char* NUEVA = "a-nueva";        // principal of LUNA_SONG only
  static constexpr const char* POOLER = "a-pooler";      // principal of POOL only
  static constexpr const char* GONE = "a-gone";          // deleted, feat of VIVA

  static constexpr const char* FILE_BEBER_MAIN = "f-beber-1";
  static constexpr const char* FILE_BEBER_LOST = "f-beber-2";
  static constexpr const char* FILE_VIVA_MAIN = "f-viva-1";
  static constexpr const char* FILE_VIVA_COPY = "f-viva-2";
  static constexpr const char* FILE_POOL = "f-pool-1";

  static constexpr const char* AS_RONDA_BEBER = "as-ronda-beber";      // oficial, OFICIAL
  static constexpr const char* AS_AGUA_VIVA = "as-agua-viva";          // oficial, ESCUELA
  static constexpr const char* AS_RONDA_LUNA = "as-ronda-luna";        // oficial, COMUNIDAD
  static constexpr const char* AS_CAMINAR_BORRADO = "as-caminar-borr";  // oficial, BORRADO
  static constexpr const char* AS_CAMINAR_BEBER = "as-caminar-beber";  // personal U1, no set
  static constexpr const char* AS_AGUA_PROPIA = "as-agua-propia";      // personal U1, PERSONAL
  static constexpr const char* AS_RONDA_VIVA = "as-ronda-viva";        // personal U2, no set

  static constexpr const char* SOURCE_RONDA = "dcf-ronda-2009";
  static constexpr const char* SOURCE_RONDA_AUTHOR = "dcf-ronda-ana";
};

// Writes the catalogue into a migrated database (one transaction).
Result<void> fill_catalog(db::Connection& conn);

// A fresh database in `dir` with the schema, the placeholder artist and the catalogue.
Result<std::shared_ptr<db::DbPool>> open_catalog_db(const std::filesystem::path& dir, size_t connections = 1);

// Makes `user_id` the device's signed-in user.
Result<void> sign_in_locally(db::Connection& conn, const std::string& user_id);

// Suites that only read share one catalogue database, made once per suite.
class CatalogReadTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  static db::DbPool& pool() { return *pool_; }

 private:
  static std::unique_ptr<class TempDir> dir_;
  static std::shared_ptr<db::DbPool> pool_;
};

}  // namespace marvolt::testing
