/*
 * Runs the artist queries against a shared read-only catalogue and compares whole results, so an
 * extra row, a missing row or a changed order fails. The list is narrowed by text, by an
 * allow-list of sets and by limit and offset. Single-artist reads tell a missing artist from a
 * missing photo, and the derived dances show which association stands for a dance that several
 * lead to.
 */
#include <gtest/gtest.h>

#include "commands/artistas.hpp"
#include "core/json_codec.hpp"
#include "support/catalog_fixture.hpp"

namespace marvolt::commands {
namespace {

using marvolt::testing::CatalogIds;
using Ids = std::vector<std::string>;

// Keeps the order of the rows, so comparing the result with a literal list checks the sorting too.
template <class T>
Ids ids_of(const std::vector<T>& rows) {
  Ids out;
  for (const auto& r : rows) {
    // Derived dances carry danza_id and artists carry id. The choice is made at compile time, so
    // the branch that is not taken need not compile for that row type.
    if constexpr (requires { r.danza_id; }) out.push_back(r.danza_id);
    else out.push_back(r.id);
  }
  return out;
}

class ArtistasTest : public marvolt::testing::CatalogReadTest {
 protected:
  // An error is recorded as a failure and then answered with an empty list. A test that expects no
  // rows therefore still fails when the query itself broke.
  Ids listed(std::optional<std::string> texto, std::optional<Ids> sets = std::nullopt,
             std::optional<int64_t> limit = std::nullopt, std::optional<int64_t> offset = std::nullopt) {
    auto r = list_artistas(pool(), std::move(texto), std::move(sets), limit, offset);
    EXPECT_TRUE(r) << r.error().display();
    return r ? ids_of(*r) : Ids{};
  }
};

TEST_F(ArtistasTest, TheListShowsArtistsCreditedOnSongsOfInstalledSets) {
  const Ids all = {CatalogIds::JOBIM, CatalogIds::LUIS, CatalogIds::MARTA, CatalogIds::VINICIUS};
  EXPECT_EQ(listed(std::nullopt), all);
  EXPECT_EQ(listed("  \u3000"), all);  // blank text: the list by name
  // An empty allow-list is not the same as none: nullopt lifts the restriction, while an empty
  // list lets nothing through, with or without a search text.
  EXPECT_EQ(listed(std::nullopt, Ids{}), Ids{});
  EXPECT_EQ(listed("luis", Ids{}), Ids{});
  EXPECT_EQ(listed(std::nullopt, Ids{CatalogIds::COMUNIDAD}), Ids{});
  EXPECT_EQ(listed(std::nullopt, Ids{CatalogIds::OFICIAL}), (Ids{CatalogIds::JOBIM, CatalogIds::MARTA, CatalogIds::VINICIUS}));
  // Limit 2 and offset 1 skip JOBIM and stop before VINICIUS in the list of four.
  EXPECT_EQ(listed(std::nullopt, std::nullopt, 2, 1), (Ids{CatalogIds::LUIS, CatalogIds::MARTA}));
  // Without a text, a negative offset reads from the start. With a text, further down, the same -1
  // gives no rows at all.
  EXPECT_EQ(listed(std::nullopt, std::nullopt, std::nullopt, -1), all);
  // Capitals and the accent in the search text do not prevent the match.
  EXPECT_EQ(listed("PÉREZ"), (Ids{CatalogIds::LUIS}));
  EXPECT_EQ(listed("luna"), Ids{});  // only on songs of sets that are not installed
  EXPECT_EQ(listed("pool"), Ids{});  // only on a song of someone's pool
  EXPECT_EQ(listed("luis", std::nullopt, std::nullopt, -1), Ids{});
  EXPECT_EQ(listed("luis", std::nullopt, 0), Ids{});
}

TEST_F(ArtistasTest, OneArtistAndItsPhoto) {
  auto jobim = get_artista(pool(), CatalogIds::JOBIM).value();
  // Comparing the written text pins the key order, the nulls and the booleans as well as the
  // values.
  EXPECT_EQ(codec::write(jobim).dump(),
            R"({"id":"a-tom-jobim","code":"ART-JOBIM","nombre":"Antônio Jobim","nombre_normalizado":"antonio jobim",)"
            R"("foto_url":"https://img.example/jobim.jpg","fuente":"catalogo","musicbrainz_id":null,"es_desconocido":false,)"
            R"("has_foto":true,"created_at":"2024-01-01T00:00:00.000Z","updated_at":"2024-01-01T00:00:00.000Z"})");
  EXPECT_FALSE(get_artista(pool(), CatalogIds::MARTA)->has_foto);  // an empty blob is no photo
  EXPECT_TRUE(get_artista(pool(), "00000000-0000-0000-0000-000000000001")->es_desconocido);
  auto gone = get_artista(pool(), CatalogIds::GONE);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), AppError::not_found("Artista not found: a-gone"));

  EXPECT_EQ(codec::write(*get_artista_foto(pool(), CatalogIds::JOBIM)).dump(), "[137,80,78,71,13,10,26,10]");
  // Three outcomes stay apart: an empty blob is an empty array, no blob is nullopt, and an unknown
  // id is an error.
  EXPECT_EQ(codec::write(*get_artista_foto(pool(), CatalogIds::MARTA)).dump(), "[]");
  EXPECT_EQ(*get_artista_foto(pool(), CatalogIds::VINICIUS), std::nullopt);
  EXPECT_EQ(*get_artista_foto_url(pool(), CatalogIds::JOBIM), "https://img.example/jobim.jpg");
  EXPECT_EQ(*get_artista_foto_url(pool(), CatalogIds::MARTA), std::nullopt);
  // Unlike get_artista, which answers not_found with the id, the two photo reads report a missing
  // row as a database error.
  for (const char* id : {CatalogIds::GONE, "nope"}) {
    EXPECT_EQ(get_artista_foto(pool(), id).error(), AppError::database("Query returned no rows"));
    EXPECT_EQ(get_artista_foto_url(pool(), id).error(), AppError::database("Query returned no rows"));
  }
}

TEST_F(ArtistasTest, DerivedDancesTakeOneAssociationPerDance) {
  auto jobim = get_artista_derived_danzas(pool(), CatalogIds::JOBIM, std::nullopt).value();
  EXPECT_EQ(ids_of(jobim), (Ids{CatalogIds::CAMINAR, CatalogIds::RONDA}));
  // CAMINAR comes through a personal association, so the row names the user and has no set. RONDA
  // below has it the other way round.
  EXPECT_EQ(jobim[0].association_id, CatalogIds::AS_CAMINAR_BEBER);
  EXPECT_FALSE(jobim[0].origen_elenco);
  EXPECT_EQ(jobim[0].origen_usuario_id, CatalogIds::U1);

  // RONDA is reached through an official and a personal association: the official one wins.
  auto vinicius = get_artista_derived_danzas(pool(), CatalogIds::VINICIUS, std::nullopt).value();
  ASSERT_EQ(ids_of(vinicius), (Ids{CatalogIds::CAMINAR, CatalogIds::AGUA, CatalogIds::RONDA}));
  EXPECT_EQ(codec::write(vinicius[2]).dump(),
            R"({"association_id":"as-ronda-beber","danza_id":"d-ronda","danza_nombre":"Ronda de integración",)"
            R"("lineas_vivencia":["Afectividad","Vitalidad"],"niveles":["Iniciación","INTERMEDIO"],)"
            R"("fases_curva":["Fase I – Inicio"],"agrupaciones":["Colectivo"],"origen_tipo":"oficial",)"
            R"("origen_elenco":{"id":"el-2009","nombre":"Elenco 2009","tipo":"oficial","etiqueta":"E. 2009",)"
            R"("recibido_de_nombre":null},"origen_usuario_id":null,"contador_social":3})");

  // With an allow-list both the dance and the song must be in one of the sets.
  EXPECT_EQ(ids_of(*get_artista_derived_danzas(pool(), CatalogIds::VINICIUS, Ids{CatalogIds::ESCUELA})),
            (Ids{CatalogIds::AGUA}));
  EXPECT_TRUE(get_artista_derived_danzas(pool(), CatalogIds::VINICIUS, Ids{})->empty());
  // No associations and an unknown artist give the same empty list; neither is an error here.
  EXPECT_TRUE(get_artista_derived_danzas(pool(), CatalogIds::NUEVA, std::nullopt)->empty());
  EXPECT_TRUE(get_artista_derived_danzas(pool(), "nope", std::nullopt)->empty());
}

}  // namespace
}  // namespace marvolt::commands
