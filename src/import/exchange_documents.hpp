// The two ".biodanza" exchange documents as the import reads them: a class session with its
// items and tags, and a personal song set with its dances and songs. The readers take the
// whole text and check every value the writer puts in, also those the import does not use;
// a refusal is the reader's description with line and column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/queries/item_playback.hpp"

namespace marvolt::import {

// The session as the document gives it (the values the import keeps).
struct ExchangeSesion {
  std::string id;  // its id where it was written, to place it in the package's collections
  std::string titulo;
  std::optional<std::string> descripcion;
  std::optional<std::string> fecha;
  std::optional<int32_t> linea_vivencial_principal_id;
  std::optional<int32_t> nivel_id;
  std::optional<std::string> notas_generales;
};

struct ExchangeItem {
  int32_t posicion = 0;
  std::optional<std::string> danza_nombre;
  std::optional<std::string> cancion_fingerprint;
  bool es_sin_musica = false;
  std::optional<std::string> notas;
  db::ItemPlayback playback;
};

struct SessionDocument {
  ExchangeSesion sesion;
  std::vector<ExchangeItem> items;
  std::vector<std::string> tags;
};

struct ElencoDocument {
  std::string elenco_nombre;
  std::optional<std::string> elenco_descripcion;
  std::vector<std::string> danza_nombres;
  std::vector<std::optional<std::string>> cancion_fingerprints;
};

// Whether the text is a song-set document: one JSON value that is an object whose
// "export_type" is exactly "elenco". Every other value is a session document. Refuses text that
// is not one JSON value.
Result<bool> is_elenco_document(std::string_view text);

Result<SessionDocument> parse_session_document(std::string_view text);
Result<ElencoDocument> parse_elenco_document(std::string_view text);

}  // namespace marvolt::import
