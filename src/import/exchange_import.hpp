// Turns read exchange documents into the user's own rows: a session document into a new
// session with its owner, items and tags; a song-set document into a new personal song set
// linked to the local dances and songs it names. Dances are found by exact live name, songs by
// the exact text of a catalogue fingerprint (the first candidate wins); what finds nothing is
// left out, never an error.
//
// Both run on the caller's connection and open no transaction: the caller wraps each document
// (or each package) in one, so that a failure part-way leaves neither rows nor outbox records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/archivos_audio.hpp"
#include "import/exchange_documents.hpp"
#include "import/local_file_match.hpp"

namespace marvolt::import {

// What the documents are matched against, read once per command: the fingerprint catalogue,
// the live dances by exact name (the first of a repeated name) and the songs' lengths. The
// imports also remember here the user's tags they made sure of, by key, and draw the ids of the
// sessions and items they make from here.
struct ExchangeCatalog {
  FingerprintCatalog fingerprints;
  std::unordered_map<std::string, std::string> danzas;
  std::unordered_map<std::string, double> song_lengths;  // songs with a length, deleted ones too
  std::unordered_map<std::string, std::string> tag_ids;
  UuidSource ids;
};
Result<ExchangeCatalog> load_exchange_catalog(db::Connection& c);

struct SessionImportResult {
  std::string sesion_id;
  std::string sesion_titulo;
  uint32_t matched_count = 0;    // items whose fingerprint found a song
  uint32_t unmatched_count = 0;  // items with a fingerprint that found none
};

struct ElencoImportResult {
  std::string elenco_id;
  std::string elenco_nombre;
  uint32_t danzas_imported = 0;    // dances of the document found by name, repeats included
  uint32_t canciones_linked = 0;   // songs whose fingerprint was found, repeats included
};

// The new session is the user's, private, with the document's texts, date, line and level, its
// items written in document order (placed 0 … n−1 in the order of the positions written, their
// pass counts and fades held to what plays) and its tags; its duration estimate is computed
// from the items. Every row is recorded in the outbox.
Result<SessionImportResult> import_session_document(db::Connection& c, const SessionDocument& doc,
                                                    std::string_view usuario_id, ExchangeCatalog& catalog);

// A new 'personalizado' set of the user marked "Importado de .biodanza"; a link that exists
// already is not written or recorded again.
Result<ElencoImportResult> import_elenco_document(db::Connection& c, const ElencoDocument& doc,
                                                  std::string_view usuario_id, ExchangeCatalog& catalog);

}  // namespace marvolt::import

MV_RECORD(marvolt::import::SessionImportResult, sesion_id, sesion_titulo, matched_count, unmatched_count);
MV_RECORD(marvolt::import::ElencoImportResult, elenco_id, elenco_nombre, danzas_imported, canciones_linked);
