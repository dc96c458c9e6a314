// The lists that name tables, held against the schema the migrations build: the tables the sync
// sends (the outbox's list), those whose change time never falls, and the tables a user switch
// wipes. A new table fails here until it
// is placed in one of them or named below as kept on the device, so neither list is forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "db/outbox.hpp"
#include "db/queries/user_data_wipe.hpp"
#include "support/test_db.hpp"
#include "sync/link_rows.hpp"
#include "sync/same_thing.hpp"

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

// The unique keys besides the id of synced tables that no two devices fill each with a row of
// their own, and why; every other such key is one the settle of two rows of one thing names
// (sync/same_thing.cpp).
struct KeyApart {
  std::string table;
  std::set<std::string> columns;
  const char* why;
};
const std::vector<KeyApart> kKeysApart = {
    {"artista", {"code"}, "the catalogue's and the server's artists: no device sends one"},
    {"artista", {"uri_spotify"}, "the catalogue's and the server's artists: no device sends one"},
    {"artista", {"uri_apple_music"}, "the catalogue's and the server's artists: no device sends one"},
    {"cancion", {"code"}, "catalogue codes: the catalogue and the server give them"},
    {"portada_album", {"album", "artista_id"}, "the catalogue's and the server's covers: no device sends one"},
    {"danza", {"code"}, "a personal dance's code is made of its id"},
    {"danza_contenido_fuente", {"danza_id", "elenco_id"}, "the pull leaves content sources out"},
    {"asociacion_danza_cancion", {"danza_id", "cancion_id", "origen_elenco_id"},
     "official associations come with the catalogue"},
    {"elenco", {"usuario_id"}, "one root set per user: two roots of one user fold into one (sync/root_fold.cpp)"},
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

  // The columns of each unique index of the table but its primary key.
  std::vector<std::set<std::string>> unique_keys_besides_primary(const std::string& table) {
    auto c = db.conn();
    auto indexes = db::query(*c, "SELECT name FROM pragma_index_list(?1) WHERE \"unique\" = 1 AND origin <> 'pk'",
                             [](const db::Row& r) { return r.get<std::string>(0); }, table);
    EXPECT_TRUE(indexes) << indexes.error().display();
    std::vector<std::set<std::string>> keys;
    for (const std::string& index : indexes ? *indexes : std::vector<std::string>{}) {
      auto columns = db::query(*c, "SELECT name FROM pragma_index_info(?1)",
                               [](const db::Row& r) { return r.get<std::string>(0); }, index);
      EXPECT_TRUE(columns) << columns.error().display();
      if (columns) keys.emplace_back(columns->begin(), columns->end());
    }
    return keys;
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

// Two devices can each make a row of a table with a unique key besides its id for one thing (a
// favourite, a tag's text) under ids of their own, as older builds did: such a key must be named
// by the settle of two rows of one thing, which every device applies alike, or the pulled row
// fails the key at every sync. A key named there is a key of its table.
TEST_F(SyncedTablesTest, EveryUniqueKeyBesidesTheIdIsSettledOrNamedApart) {
  std::set<std::string> settled;
  for (const sync::UniqueBesidesId* u : sync::every_unique_besides_id()) {
    std::set<std::string> columns;
    for (std::string_view column : u->columns)
      if (!column.empty()) columns.emplace(column);
    const auto keys = unique_keys_besides_primary(std::string(u->type));
    EXPECT_NE(std::find(keys.begin(), keys.end(), columns), keys.end())
        << u->type << " is settled by a key its table does not have";
    settled.emplace(u->type);
  }
  for (std::string_view type : db::SYNCABLE_ENTITY_TYPES) {
    const std::string table(type);
    if (sync::link_key_columns(type) || table == "cancion_artista") continue;  // keyed by their columns
    for (const std::set<std::string>& key : unique_keys_besides_primary(table)) {
      const bool apart = std::any_of(kKeysApart.begin(), kKeysApart.end(),
                                     [&](const KeyApart& k) { return k.table == table && k.columns == key; });
      const sync::UniqueBesidesId* u = sync::unique_besides_id(table);
      std::set<std::string> named;
      if (u)
        for (std::string_view column : u->columns)
          if (!column.empty()) named.emplace(column);
      EXPECT_TRUE(apart || (u && named == key))
          << table << " has a unique key (" << ::testing::PrintToString(key)
          << ") that two devices can fill: settle it (sync/same_thing.cpp) or name it apart here, with the reason";
    }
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
