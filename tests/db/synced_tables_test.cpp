// The lists that name tables, held against the schema the migrations build: the tables the sync
// sends (the outbox's list), those whose change time never falls, and the tables a user switch
// wipes. A new table fails here until it
// is placed in one of them or named below as kept on the device, so neither list is forgotten.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "db/outbox.hpp"
#include "db/queries/user_data_wipe.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing {
namespace {

// The catalogue's songs, artists and covers: synced, and shared by every user of the device.
const std::set<std::string> kSyncedSharedTables = {"artista", "cancion", "cancion_artista", "portada_album"};

// Tables neither synced nor wiped: the published catalogue and its enumerations, which the
// catalogue bundle brings; what belongs to this device (its audio files, fingerprints, settings,
// caches of server state); and the full-text indexes, which follow their tables.
const std::set<std::string> kDeviceTables = {
    "agrupacion",          "categoria_danza",        "contenido_bloque_catalogo", "danza_agrupacion",
    "danza_categoria",     "danza_contenido_bloque_traduccion",                   "danza_fase_curva",
    "danza_linea_vivencia", "danza_nivel",           "danza_traduccion",          "enum_traduccion",
    "escuela",             "fase_curva",             "linea_vivencia",            "nivel",
    "catalog_bundle",      "elenco_carpeta",         "elenco_carpeta_cancion",    "archivo_audio_local",
    "archivo_no_asociado", "cancion_fingerprint",    "configuracion_local",       "server_state_cache",
    "sesion_portada_pendiente",
};

class SyncedTablesTest : public ::testing::Test {
 protected:
  TestDb db;

  std::set<std::string> tables() {
    auto c = db.conn();
    auto names = db::query(*c,
                           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                           "AND name NOT LIKE 'fts_%'",
                           [](const db::Row& r) { return r.get<std::string>(0); });
    EXPECT_TRUE(names) << names.error().display();
    return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{};
  }

  // Whether every foreign key of the table points at a wiped table and deletes with it.
  bool cascades_from_wiped(const std::string& table, const std::set<std::string>& wiped) {
    auto c = db.conn();
    auto keys = db::query(*c, "SELECT \"table\", on_delete FROM pragma_foreign_key_list(?1)",
                          [](const db::Row& r) { return std::pair{r.get<std::string>(0), r.get<std::string>(1)}; },
                          table);
    if (!keys || keys->empty()) return false;
    for (const auto& [parent, on_delete] : *keys)
      if (!wiped.contains(parent) || on_delete != "CASCADE") return false;
    return true;
  }
};

TEST_F(SyncedTablesTest, EveryTableIsSyncedWipedOrKeptOnTheDevice) {
  const std::set<std::string> schema = tables();
  ASSERT_GT(schema.size(), 50u);
  std::set<std::string> synced(db::SYNCABLE_ENTITY_TYPES.begin(), db::SYNCABLE_ENTITY_TYPES.end());
  std::set<std::string> wiped;
  for (const auto& step : db::user_data_wipe::kWipeSteps) wiped.insert(step.table);

  for (const auto& name : synced) EXPECT_TRUE(schema.contains(name)) << name << " is synced but is no table";
  for (const auto& name : wiped) EXPECT_TRUE(schema.contains(name)) << name << " is wiped but is no table";
  for (const auto& name : kDeviceTables) {
    EXPECT_TRUE(schema.contains(name)) << name << " is kept but is no table";
    EXPECT_FALSE(synced.contains(name) || wiped.contains(name)) << name << " is kept and also listed";
  }

  // A synced table holds a user's rows: the switch wipes it, or its rows go with the rows they
  // hang on, unless the catalogue shares it.
  for (const auto& name : synced) {
    if (wiped.contains(name) || kSyncedSharedTables.contains(name)) continue;
    EXPECT_TRUE(cascades_from_wiped(name, wiped)) << name << " is synced but a user switch leaves its rows";
  }

  for (const auto& name : schema) {
    EXPECT_TRUE(synced.contains(name) || wiped.contains(name) || kDeviceTables.contains(name))
        << name << " is neither synced, wiped nor kept on the device: place it in a list";
  }
}

// A synced table whose rows carry a change time keeps it from falling (its trigger) and the
// outbox sends no change of it below that time (its list), and no other table is in either.
TEST_F(SyncedTablesTest, EverySyncedTableWithAChangeTimeKeepsItFromFalling) {
  auto c = db.conn();
  for (const std::string_view type : db::SYNCABLE_ENTITY_TYPES) {
    const std::string name(type);
    const bool timed =
        db::query_scalar<int64_t>(*c, "SELECT count(*) FROM pragma_table_info(?1) WHERE name = 'updated_at'", name)
            .value() == 1;
    const bool floored = db::query_scalar<int64_t>(*c, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' "
                                                       "AND name = ?1 AND tbl_name = ?2",
                                                   name + "_change_time_floor", name)
                             .value() == 1;
    EXPECT_EQ(floored, timed) << name << (timed ? " carries updated_at without its trigger" : " has a trigger");
    EXPECT_EQ(db::carries_change_time(type), timed) << name;
  }
}

}  // namespace
}  // namespace marvolt::testing
