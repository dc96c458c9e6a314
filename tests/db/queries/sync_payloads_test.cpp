/*
 * Checks the sync payloads of favourites and of dance and song associations, built from row
 * structs alone, with no database.
 */
#include <gtest/gtest.h>

#include "db/queries/sync_payloads.hpp"

namespace marvolt::db {
namespace {

TEST(SyncPayloadsTest, FavouritesListTheirSixKeysInByteOrder) {
  const FavoritoRow danza{"f1", "u1", "danza", "d1", "2024-01-01T00:00:00.000Z", "2024-01-02T00:00:00.000Z"};
  FavoritoRow cancion = danza;
  cancion.tipo = "cancion";
  cancion.referencia_id = "c1";
  EXPECT_EQ(favorito_sync_payload(danza).value().dump(),
            R"({"created_at":"2024-01-01T00:00:00.000Z","id":"f1","referencia_id":"d1","tipo":"danza",)"
            R"("updated_at":"2024-01-02T00:00:00.000Z","usuario_id":"u1"})");
  // The diff holds one operation per changed value, here tipo and referencia_id, so no other key
  // depends on the kind.
  json diff = json::diff(favorito_sync_payload(danza).value(), favorito_sync_payload(cancion).value());
  EXPECT_EQ(diff.size(), 2u);
}

TEST(SyncPayloadsTest, AssociationsKeepAbsentTextsAsNullAndTheCounterAsAnInteger) {
  AsociacionRow row;
  row.id = "a1";
  row.danza_id = "d1";
  row.cancion_id = "c1";
  row.origen_tipo = "personal";
  row.created_at = row.updated_at = "2024-01-01T00:00:00.000Z";
  const json p = asociacion_sync_payload(row).value();
  EXPECT_EQ(p.size(), 12u);
  int nulls = 0;
  for (const auto& [k, v] : p.items()) nulls += v.is_null();
  // Of the 12 fields, six are set above and the counter defaults to 0, which leaves 5 as null.
  EXPECT_EQ(nulls, 5);
  // The type is checked apart, because 0.0 would also compare equal to 0.
  EXPECT_TRUE(p["contador_social"].is_number_integer());
  EXPECT_EQ(p["contador_social"], 0);
  row.contador_social = -3;
  EXPECT_EQ(asociacion_sync_payload(row).value()["contador_social"], -3);
  EXPECT_EQ(p.begin().key(), "cancion_id");
  EXPECT_EQ(std::prev(p.end()).key(), "updated_at");
}

}  // namespace
}  // namespace marvolt::db
