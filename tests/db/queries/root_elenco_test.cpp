// The personal collection's counts and lists on a small fixture: own, received and deleted
// sets, deleted dances and songs, the song pool and associations.
#include <gtest/gtest.h>

#include "commands/elencos_fixture.hpp"
#include "commands/root_elenco_share.hpp"
#include "db/queries/root_elenco.hpp"

namespace marvolt::db {
namespace {

using testing::ElencosDb;
using testing::NewSet;
using testing::NewSong;

class RootElencoTest : public ElencosDb {
 protected:
  void SetUp() override {
    ElencosDb::SetUp();
    root_of(kUser, "root");
    set("own", "Verano");
    NewSet received;
    received.received_from = kOther;
    set("recv", "De Dos", received);
    set("gone", "Borrado");
    exec("UPDATE elenco SET eliminado = 1 WHERE id = 'gone'");
    set("theirs", "Ajeno", NewSet{.owner = std::string(kOther)});

    for (const char* d : {"d-ronda", "d-agua", "d-recv", "d-dead", "d-gone", "d-theirs"}) danza(d);
    exec("UPDATE danza SET nombre = 'Ronda' WHERE id = 'd-ronda'; UPDATE danza SET nombre = 'Agua' WHERE id = 'd-agua';"
         "UPDATE danza SET eliminado = 1 WHERE id = 'd-dead'");
    link_dance("root", "d-ronda");
    link_dance("own", "d-ronda");  // in two sets, counted once
    link_dance("own", "d-agua");
    link_dance("own", "d-dead");
    link_dance("recv", "d-recv");
    link_dance("gone", "d-gone");
    link_dance("theirs", "d-theirs");

    for (const char* c : {"c-b", "c-a", "c-recv", "c-dead", "c-pool", "c-gone"}) cancion(c, NewSong{.artist = false});
    exec("UPDATE cancion SET titulo = 'Bosque' WHERE id = 'c-b'; UPDATE cancion SET titulo = 'Alba' WHERE id = 'c-a';"
         "UPDATE cancion SET titulo = 'Cima' WHERE id = 'c-recv'; UPDATE cancion SET eliminado = 1 WHERE id = 'c-dead'");
    exec(R"sql(
      INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) VALUES
        ('ar-1', 'Uno', 'uno', 'catalogo', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
        ('ar-2', 'Dos', 'dos', 'catalogo', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
      INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES
        ('c-b', 'ar-1', 'principal', 0), ('c-b', 'ar-2', 'principal', 1), ('c-a', 'ar-2', 'feat', 0);
    )sql");
    link_song("root", "c-b");
    link_song("own", "c-a");
    link_song("own", "c-dead");
    link_song("recv", "c-recv");
    link_song("gone", "c-gone");
    pool_song(kUser, "c-pool");
    pool_song(kUser, "c-a");  // in a set and in the pool, counted once

    association("a-own", "own", false);
    association("a-recv", "recv", false);
    association("a-dead", "own", true);
    association("a-gone", "gone", false);
  }

  void association(const std::string& id, const std::string& elenco, bool deleted) {
    run("INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_elenco_id, eliminado, "
        "created_at, updated_at) VALUES (?1, 'd-agua', ?2, 'oficial', ?3, ?4, ?5, ?5)",
        id, id == "a-own" ? "c-a" : id == "a-recv" ? "c-recv" : id == "a-dead" ? "c-b" : "c-gone", elenco,
        deleted ? 1 : 0, std::string(kT));
  }
};

TEST_F(RootElencoTest, CountsLeaveReceivedSetsAndDeletedRowsOutAndAddThePool) {
  auto c = pool().get().value();
  // Dances: ronda and agua (dead, received, deleted-set and other users' left out). Songs: b
  // and a from the sets, pool from the pool. Associations: own and received.
  EXPECT_EQ(root_elenco_counts(*c, kUser).value(), (RootElencoCounts{2, 3, 2}));
  EXPECT_EQ(root_elenco_counts(*c, "nobody").value(), (RootElencoCounts{0, 0, 0}));
}

TEST_F(RootElencoTest, ListsTakeReceivedSetsButNoDeletedRows) {
  auto c = pool().get().value();
  const auto danzas = list_root_danzas(*c, kUser).value();
  std::vector<std::string> names;
  for (const auto& d : danzas) names.push_back(d.nombre);
  EXPECT_EQ(names, (std::vector<std::string>{"Agua", "Ronda", "d-recv"}));

  const auto canciones = list_root_canciones(*c, kUser).value();
  std::vector<std::string> rows;
  for (const auto& s : canciones) rows.push_back(s.titulo + "/" + s.artista.value_or("-"));
  std::sort(rows.begin() + 1, rows.end());  // the two rows of one title come in either order
  // A song with two principal artists is listed twice; a featured artist is not principal;
  // the deleted song stays out.
  EXPECT_EQ(rows, (std::vector<std::string>{"Alba/-", "Bosque/Dos", "Bosque/Uno", "Cima/-"}));
}

TEST(RootShareSnapshotTest, IsCompactWithEveryObjectsKeysInByteOrder) {
  const std::string snapshot = commands::root_share_snapshot(
      "root-1", RootElencoCounts{1, 2, 9}, {{"d-1", "Ronda \"Mayor\""}},
      {{"c-1", "Canción", std::string("Ñu")}, {"c-2", "Sin", std::nullopt}});
  EXPECT_EQ(snapshot,
            R"({"cancion_count":2,"canciones":[{"artista":"Ñu","id":"c-1","titulo":"Canción"},)"
            R"({"artista":null,"id":"c-2","titulo":"Sin"}],"danza_count":1,"danzas":[{"id":"d-1",)"
            R"("nombre":"Ronda \"Mayor\""}],"elenco":{"autor_nombre":null,"descripcion_publica":null,)"
            R"("etiqueta":null,"id":"root-1","nombre":"Mi Colección Personal","tipo":"personalizado"},)"
            R"("nombre":"Mi Colección Personal"})");
  EXPECT_EQ(commands::root_share_snapshot("r", {}, {}, {}),
            R"({"cancion_count":0,"canciones":[],"danza_count":0,"danzas":[],"elenco":{"autor_nombre":null,)"
            R"("descripcion_publica":null,"etiqueta":null,"id":"r","nombre":"Mi Colección Personal",)"
            R"("tipo":"personalizado"},"nombre":"Mi Colección Personal"})");
}

}  // namespace
}  // namespace marvolt::db
