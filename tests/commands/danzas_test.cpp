/*
 * Checks the dance queries against a shared catalog fixture: the filtered list, a single dance,
 * its written content and its song associations. Results are compared in order, and the larger
 * views as whole JSON text, so a change of sorting, member order or null handling shows up here.
 * Two rules run through the tests: lists follow the visibility of installed song sets, and a
 * requested language replaces texts one by one with a fallback for those not translated.
 */
#include <gtest/gtest.h>

#include "commands/danzas.hpp"
#include "core/json_codec.hpp"
#include "support/catalog_fixture.hpp"

namespace marvolt::commands {
namespace {

using marvolt::testing::CatalogIds;
using Ids = std::vector<std::string>;

class DanzasTest : public marvolt::testing::CatalogReadTest {
 protected:
  // Reduces a listing to its ids in result order. A failed query is recorded as a test failure and
  // gives an empty list, so it cannot pass for a case that expects no dances. EXPECT is needed
  // here because ASSERT cannot be used in a function that returns a value.
  Ids listed(db::DanzaFilter f, std::optional<std::string> idioma = std::nullopt) {
    auto r = list_danzas(pool(), std::move(f), std::move(idioma));
    EXPECT_TRUE(r) << r.error().display();
    Ids out;
    if (r)
      for (const auto& v : *r) out.push_back(v.danza.id);
    return out;
  }
};

TEST_F(DanzasTest, TheListShowsVisibleDancesNarrowedByEveryFilter) {
  // The order counts as well as the membership, since vectors are compared element by element; the
  // paging cases rely on it.
  const Ids all = {CatalogIds::CAMINAR, CatalogIds::AGUA, CatalogIds::MIA, CatalogIds::RONDA};
  struct Case {
    const char* name;
    db::DanzaFilter filter;
    Ids expected;
    // Unset asks for the source language, so a case names a language just when translation matters
    // to it.
    std::optional<std::string> idioma = std::nullopt;
  };
  // Values within one filter widen the result and separate filters narrow it: levels 1 or 2 give
  // AGUA and RONDA, and adding phase 4 leaves AGUA. An empty level list or an empty text filters
  // nothing, but a text of blanks matches nothing. For the page case, offset 1 skips CAMINAR and
  // limit 2 takes AGUA and MIA. A limit of 0 gives no rows, while a negative limit with a negative
  // offset gives the full list.
  const std::vector<Case> cases = {
      {"no filter", {}, all},
      {"line of vivencia", {.lineas_vivencia_ids = std::vector<int32_t>{1}}, {CatalogIds::CAMINAR, CatalogIds::RONDA}},
      {"empty level list", {.nivel_ids = std::vector<int32_t>{}}, all},
      {"either level", {.nivel_ids = std::vector<int32_t>{1, 2}}, {CatalogIds::AGUA, CatalogIds::RONDA}},
      {"level and phase",
       {.nivel_ids = std::vector<int32_t>{1, 2}, .fase_curva_ids = std::vector<int32_t>{4}},
       {CatalogIds::AGUA}},
      {"grouping", {.agrupacion_ids = std::vector<int32_t>{4}}, {CatalogIds::RONDA}},
      {"category", {.categoria_ids = std::vector<int32_t>{19}}, {CatalogIds::RONDA}},
      {"installed set", {.elenco_ids = Ids{CatalogIds::ESCUELA}}, {CatalogIds::AGUA}},
      {"uninstalled set keeps only visible dances", {.elenco_ids = Ids{CatalogIds::COMUNIDAD}}, {CatalogIds::RONDA}},
      {"not official", {.es_oficial = false}, {CatalogIds::AGUA, CatalogIds::MIA}},
      {"official", {.es_oficial = true}, {CatalogIds::CAMINAR, CatalogIds::RONDA}},
      {"name", {.texto_busqueda = "RONDA"}, {CatalogIds::RONDA}},
      {"summary without its accent", {.texto_busqueda = "circulo"}, {CatalogIds::RONDA}},
      {"alias prefix", {.texto_busqueda = "flu"}, {CatalogIds::AGUA}},
      {"through a song's title", {.texto_busqueda = "viva"}, {CatalogIds::AGUA, CatalogIds::RONDA}},
      {"through an artist", {.texto_busqueda = "jobim"}, {CatalogIds::CAMINAR, CatalogIds::RONDA}},
      {"without relations", {.texto_busqueda = "jobim", .incluir_relaciones = false}, {}},
      {"relations only through visible associations", {.texto_busqueda = "luna"}, {}},
      {"translation", {.texto_busqueda = "roda"}, {CatalogIds::RONDA}, "pt"},
      {"no source text in another language", {.texto_busqueda = "integracion"}, {}, "pt"},
      {"songs count in any language", {.texto_busqueda = "viva"}, {CatalogIds::AGUA, CatalogIds::RONDA}, "pt"},
      {"empty text", {.texto_busqueda = ""}, all},
      {"blank text", {.texto_busqueda = "  "}, {}},
      {"limit 0", {.limit = 0}, {}},
      {"page", {.limit = 2, .offset = 1}, {CatalogIds::AGUA, CatalogIds::MIA}},
      {"negative limit and offset", {.limit = -1, .offset = -2}, all},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.filter, c.idioma), c.expected) << c.name;
}

TEST_F(DanzasTest, ADanceViewInTheSourceLanguageAndTranslated) {
  auto es = get_danza(pool(), CatalogIds::RONDA, std::nullopt).value();
  // The full text fixes member order, nulls and sorting. Entries without a name in the language
  // show their code, as level 4 and category 19 do, and the categories are not sorted by id, since
  // 19 comes before 1.
  EXPECT_EQ(codec::write(es).dump(),
            R"({"danza":{"id":"d-ronda","code":"RONDA-INT","nombre":"Ronda de integración","alias":"Ronda inicial",)"
            R"("resumen":"Todos en círculo","extension_aplicacion":null,"es_oficial":true,"creado_por_usuario_id":null,)"
            R"("created_at":"2024-01-01T00:00:00.000Z","updated_at":"2024-01-02T00:00:00.000Z","is_canonical":true,)"
            R"("primera_fuente_elenco_id":null},)"
            R"("lineas_vivencia":[{"id":1,"codigo":"VITALIDAD","nombre":"Vitalidad","es_principal":false},)"
            R"({"id":2,"codigo":"AFECTIVIDAD","nombre":"Afectividad","es_principal":true}],)"
            R"("niveles":[{"id":1,"codigo":"INICIACION","nombre":"Iniciación"},{"id":4,"codigo":"INTERMEDIO","nombre":"INTERMEDIO"}],)"
            R"("fases_curva":[{"id":1,"codigo":"FASE_I","nombre":"Fase I – Inicio"}],)"
            R"("agrupaciones":[{"id":4,"codigo":"COLECTIVO","nombre":"Colectivo"}],)"
            R"("categorias":[{"id":19,"codigo":"ANIMALES","nombre":"ANIMALES"},{"id":1,"codigo":"RONDAS","nombre":"Rondas"}],)"
            R"("elencos":[{"id":"el-2009","nombre":"Elenco 2009","tipo":"oficial","etiqueta":"E. 2009","recibido_de_nombre":null}],)"
            R"("has_local_audio":true,"used_in_groups":true})");

  auto pt = get_danza(pool(), CatalogIds::RONDA, "pt").value();
  // Translation works field by field, so this view mixes Portuguese name and summary with a
  // Spanish alias.
  EXPECT_EQ(pt.danza.nombre, "Roda de integração");
  EXPECT_EQ(pt.danza.alias, "Ronda inicial");  // no translated alias: the source one stays
  EXPECT_EQ(pt.danza.resumen, "Todos em círculo");
  EXPECT_EQ(pt.lineas_vivencia[0].nombre, "Vitalidade");
  // Catalog entries fall back differently from the dance's own texts: without a Portuguese name
  // the code is shown, not the Spanish name "Afectividad".
  EXPECT_EQ(pt.lineas_vivencia[1].nombre, "AFECTIVIDAD");

  // Language codes are matched with their case. "ES" therefore finds no translations: the dance
  // keeps its source name, while the level drops from "Iniciación" to its code.
  auto upper = get_danza(pool(), CatalogIds::RONDA, "ES").value();  // not the source language
  EXPECT_EQ(upper.danza.nombre, "Ronda de integración");
  EXPECT_EQ(upper.niveles[0].nombre, "INICIACION");

  auto agua = get_danza(pool(), CatalogIds::AGUA, std::nullopt).value();
  EXPECT_FALSE(agua.has_local_audio);  // its songs have no playable principal file
  EXPECT_FALSE(agua.used_in_groups);
  EXPECT_EQ(agua.elencos.size(), 1u);

  // Opening by id applies no visibility rule.
  auto luna = get_danza(pool(), CatalogIds::LUNA, std::nullopt).value();
  // The dance opens although no song set is listed for it.
  EXPECT_TRUE(luna.elencos.empty());

  auto gone = get_danza(pool(), CatalogIds::BORRADA, std::nullopt);
  ASSERT_FALSE(gone);
  // A deleted dance is reported as not found, with the id in the message, so opening by id skips
  // the visibility rule but not the deletion mark.
  EXPECT_EQ(gone.error(), AppError::not_found("Danza not found: d-borrada"));
}

TEST_F(DanzasTest, ContentSourcesWithTheirBlocksInDisplayOrder) {
  auto es = get_danza_contenido(pool(), CatalogIds::RONDA, std::nullopt).value();
  // Blocks are sorted by their order number (2, 4, 999), not by id. A key without a known title,
  // "mi_clave", serves as its own title and comes last. The source that belongs to a song set
  // precedes the one that has just an author.
  EXPECT_EQ(codec::write(es).dump(),
            R"([{"id":"dcf-ronda-2009","danza_id":"d-ronda",)"
            R"("elenco":{"id":"el-2009","nombre":"Elenco 2009","tipo":"oficial","etiqueta":"E. 2009","recibido_de_nombre":null},)"
            R"("autor_nombre":null,"bloques":[)"
            R"({"id":"dcb-3","clave":"descripcion_consigna","titulo":"Descripción / Consigna","contenido":"Tomarse de las manos","orden":2},)"
            R"({"id":"dcb-1","clave":"objetivos","titulo":"Objetivos","contenido":"Integrar al grupo","orden":4},)"
            R"({"id":"dcb-2","clave":"mi_clave","titulo":"mi_clave","contenido":"Texto libre","orden":999}]},)"
            R"({"id":"dcf-ronda-ana","danza_id":"d-ronda","elenco":null,"autor_nombre":"Ana","bloques":[)"
            R"({"id":"dcb-4","clave":"observaciones","titulo":"Observaciones","contenido":"Con calma","orden":11}]}])");
  auto pt = get_danza_contenido(pool(), CatalogIds::RONDA, "pt").value();
  EXPECT_EQ(pt[0].bloques[0].contenido, "Tomarse de las manos");  // an empty translation keeps the source
  EXPECT_EQ(pt[0].bloques[1].contenido, "Integrar o grupo");
  EXPECT_EQ(pt[0].bloques[1].titulo, "Objetivos");
  // An unknown dance gives an empty list here, whereas get_danza answers with a not-found error.
  EXPECT_TRUE(get_danza_contenido(pool(), "nope", std::nullopt)->empty());
}

TEST_F(DanzasTest, TheDancePageShowsSongsWithArtistsInCreditOrder) {
  auto visible = get_danza_associations(pool(), CatalogIds::RONDA, std::nullopt).value();
  // Stops the test before the elements are indexed, which would be undefined on a shorter list.
  ASSERT_EQ(visible.size(), 2u);
  // The credits were stored composer, feat, principal: the names follow the credit order.
  EXPECT_EQ(codec::write(visible[0]).dump(),
            R"({"id":"as-ronda-beber","cancion_id":"c-beber","cancion_titulo":"Agua de beber",)"
            R"("artista_display":"Antônio Jobim, Marta Sol","album":"Bossa","duracion_segundos":180.5,)"
            R"("origen_tipo":"oficial","origen_elenco":{"id":"el-2009","nombre":"Elenco 2009","tipo":"oficial",)"
            R"("etiqueta":"E. 2009","recibido_de_nombre":null},"origen_usuario_id":null,"contador_social":3,)"
            R"("coleccion_referencia":null,"notas_asociacion":null,"musica_propuesta_por":null,"has_local_file":true,)"
            R"("has_unavailable_local_file":false,"uri_spotify":"spotify:track:beber","uri_apple_music":null,"uri_tidal":null})");
  EXPECT_EQ(visible[1].id, CatalogIds::AS_RONDA_VIVA);
  EXPECT_EQ(visible[1].artista_display, "Luis Pérez");
  // The two flags together tell a song whose local file is known but unavailable from one with no
  // file at all, for which both would be false.
  EXPECT_FALSE(visible[1].has_local_file);
  EXPECT_TRUE(visible[1].has_unavailable_local_file);

  // An empty set list is a real choice of nothing and differs from no list, which gave two
  // associations above. This is the opposite of the dance filter, where an empty level list is
  // ignored.
  EXPECT_TRUE(get_danza_associations(pool(), CatalogIds::RONDA, Ids{})->empty());
  EXPECT_EQ(get_danza_associations(pool(), CatalogIds::RONDA, Ids{CatalogIds::OFICIAL})->size(), 1u);
  EXPECT_EQ(get_danza_associations(pool(), CatalogIds::RONDA, Ids{CatalogIds::ESCUELA})->size(), 2u);

  // Complements the default view: the association left out of the two visible ones must turn up
  // here, with the set it comes from.
  auto hidden = get_danza_associations_not_installed(pool(), CatalogIds::RONDA).value();
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].id, CatalogIds::AS_RONDA_LUNA);
  EXPECT_EQ(hidden[0].origen_elenco->etiqueta, "Com. N");
  // A personal association without a set shows only while its song is in an installed set.
  auto caminar = get_danza_associations(pool(), CatalogIds::CAMINAR, std::nullopt).value();
  ASSERT_EQ(caminar.size(), 1u);
  // Just one association is visible for this dance, and it has no originating set, so
  // origen_elenco must stay empty instead of naming the set that made the song visible.
  EXPECT_EQ(caminar[0].id, CatalogIds::AS_CAMINAR_BEBER);
  EXPECT_FALSE(caminar[0].origen_elenco);
}

}  // namespace
}  // namespace marvolt::commands
