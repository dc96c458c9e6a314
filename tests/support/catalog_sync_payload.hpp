// Small catalogue documents for the catalogue sync tests, one record builder per kind, a dump
// of every catalogue table to compare a store before and after, and a check of every full-text
// index against its table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"

namespace marvolt::testing::catalog {

using json = nlohmann::ordered_json;

inline constexpr const char* kAt = "2026-01-01T00:00:00.000Z";

inline json artista(const std::string& id, const std::string& code) {
  return {{"id", id},         {"code", code},        {"nombre", "Artista " + code}, {"nombreNormalizado", code},
          {"fuente", "catalogo"}, {"esDesconocido", false}, {"syncVersion", 1}, {"eliminado", false},
          {"createdAt", kAt},  {"updatedAt", kAt}};
}

inline json cancion(const std::string& id, const std::string& code, const std::string& artista_id) {
  return {{"id", id},           {"code", code},       {"titulo", "Canción " + code},
          {"syncVersion", 1},   {"eliminado", false}, {"createdAt", kAt},
          {"updatedAt", kAt},   {"artistas", json::array({{{"artistaId", artista_id}, {"rol", "principal"}, {"orden", 0}}})}};
}

inline json danza(const std::string& id, const std::string& code) {
  return {{"id", id},          {"code", code},       {"nombre", "Danza " + code}, {"esOficial", true},
          {"syncVersion", 1},  {"eliminado", false}, {"createdAt", kAt},          {"updatedAt", kAt},
          {"isCanonical", true}};
}

inline json elenco(const std::string& id, const std::string& nombre, const std::string& tipo, bool installed) {
  return {{"id", id},          {"nombre", nombre},  {"tipo", tipo},   {"isInstalled", installed},
          {"createdAt", kAt},  {"updatedAt", kAt}};
}

inline json asociacion(const std::string& id, const std::string& danza_id, const std::string& cancion_id,
                       const std::string& elenco_id) {
  return {{"id", id},
          {"danzaId", danza_id},
          {"cancionId", cancion_id},
          {"origenTipo", "oficial"},
          {"origenElencoId", elenco_id},
          {"contadorSocial", 0},
          {"syncVersion", 1},
          {"createdAt", kAt},
          {"updatedAt", kAt}};
}

inline json portada(const std::string& id, const std::string& album, const std::string& artista_id) {
  return {{"id", id},        {"album", album},      {"artistaId", artista_id}, {"fuente", "catalogo"},
          {"syncVersion", 1}, {"eliminado", false}, {"createdAt", kAt},        {"updatedAt", kAt}};
}

// The four required lists, empty.
inline json document() {
  return {{"version", 2}, {"danzas", json::array()}, {"canciones", json::array()}, {"artistas", json::array()},
          {"asociaciones", json::array()}};
}

// Every row of every catalogue table and the installed version, as one text.
std::string catalog_dump(db::Connection& c);

// The full-text tables of the schema, each with its content table, found from their definitions.
std::vector<std::pair<std::string, std::string>> search_indexes(db::Connection& c);

// What differs between each full-text index and its content table: the engine's own check of
// the index against the content, and each row whose indexed words (word, column, position)
// differ from those the same tokenizer makes of the row's text now, or whose words are indexed
// more than once. Empty when every index holds exactly its table.
std::vector<std::string> search_index_differences(db::Connection& c);

}  // namespace marvolt::testing::catalog
