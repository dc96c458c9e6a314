// A session with the facts derived from its items, tags and groups: the element of every
// session read (the session list, one session, the exchange export, the session PDF), and the
// filtered list of sessions built from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/item_playback.hpp"
#include "db/queries/sesiones.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct SesionGrupoRef {
  std::string grupo_id;
  std::string nombre;  // the group's name, or its id when the group is not known here
};

struct SesionSummary {
  Sesion sesion;
  std::optional<std::string> linea_vivencial_nombre;  // the line's code, not a display name
  std::optional<std::string> nivel_nombre;            // the level's code
  std::vector<std::string> tags;
  int32_t item_count = 0;
  int32_t incomplete_item_count = 0;
  std::vector<SesionGrupoRef> grupos;
  std::vector<std::string> vivencia_codes;
  std::vector<double> energy_curve;
  int32_t offline_count = 0;
  int32_t streaming_only_count = 0;
  int32_t unplayable_count = 0;
};

struct SesionAvailability {
  int32_t offline = 0;
  int32_t streaming_only = 0;
  int32_t unplayable = 0;
};

// The summary that contains the session.
Result<SesionSummary> build_sesion_summary(Connection& c, Sesion sesion);
// The summaries of the sessions, in their order, read a few statements for them all.
Result<std::vector<SesionSummary>> build_sesion_summaries(Connection& c, std::vector<Sesion> sesiones);

// The codes of a table of codes (linea_vivencia, nivel) by id.
Result<std::unordered_map<int32_t, std::string>> codes_by_id(Connection& c, std::string_view table);

// What a statement gives for each session of a JSON list of session ids, by session id; a session
// it gives nothing for is absent.
template <class T>
using PorSesion = std::unordered_map<std::string, std::vector<T>>;
// Where a statement over a JSON list of session ids puts what it gives for one session: the place
// for the session of that id, or nullptr for a session not wanted. It is asked once for each
// session the statement gives rows for, and not for the others.
template <class T>
using SesionSlot = std::function<T*(std::string_view sesion_id)>;
// The texts of each session's live tags in byte order.
Result<PorSesion<std::string>> load_tags_of_sesiones(Connection& c, const std::string& ids);
// The same, added to each session's place.
Result<void> load_tags_of_sesiones(Connection& c, const std::string& ids,
                                   const SesionSlot<std::vector<std::string>>& slot);

// What a session's live items give its summary.
struct SesionItemFacts {
  int32_t item_count = 0;
  int32_t incomplete_item_count = 0;
  std::vector<std::string> vivencia_codes;  // of the items' dances, by line id
  std::vector<double> energy_curve;         // one value per item in position order
  SesionAvailability disponibles;           // of the items whose song is live
};
// The facts of each session of a JSON list of ids that has live items, in one walk of them.
Result<std::unordered_map<std::string, SesionItemFacts>> read_item_facts(Connection& c, const std::string& ids);
// The same, added to each session's place, with the codes of the lines (codes_by_id) given.
Result<void> read_item_facts(Connection& c, const std::string& ids, const std::unordered_map<int32_t, std::string>& lineas,
                             const SesionSlot<SesionItemFacts>& slot);

// The texts of the session's live tags in byte order.
Result<std::vector<std::string>> load_sesion_tags(Connection& c, std::string_view sesion_id);
// The value a curve-phase code stands for when the song has no energy of its own.
double energy_for_phase(const std::optional<std::string>& codigo);

// One item row of the exchange file (the export owns the statement that yields these rows).
struct BiodanzaExportItem {
  int32_t posicion = 0;
  std::optional<std::string> danza_nombre;
  std::optional<std::string> cancion_titulo;
  std::optional<std::string> cancion_artista;
  std::optional<std::string> cancion_fingerprint;
  bool es_sin_musica = false;
  std::optional<std::string> notas;
  ItemPlayback playback;
};

BiodanzaExportItem map_sesion_export_item_row(const Row& r);

// The filter of the session list; every field is optional.
struct SesionFilter {
  std::optional<std::string> orden;
  std::optional<std::string> coleccion_id;
  std::optional<std::string> texto_busqueda;
  std::optional<int32_t> linea_vivencial_id;
  std::optional<std::string> tag_texto;
  std::optional<bool> sin_coleccion;
  std::optional<std::string> fecha_desde;
  std::optional<std::string> fecha_hasta;
  std::optional<bool> solo_favoritas;
  std::optional<std::string> usuario_id_favoritas;
  std::optional<int32_t> nivel_id;
  std::optional<std::string> grupo_id;
  std::optional<int64_t> offset;
  std::optional<int64_t> limit;
};

struct SesionListQuery {
  std::string sql;
  std::vector<Value> values;  // in placeholder order
};

// The list statement of the sessions the reader may read: one condition per field that is
// set, every value bound; the reader's condition comes last.
SesionListQuery build_sesion_list_query(const SesionFilter& filter, std::string_view reader);

// The matching live sessions the reader may read, each with its summary, in the filter's order.
Result<std::vector<SesionSummary>> list_sesion_summaries(Connection& c, const SesionFilter& filter,
                                                         std::string_view reader);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::SesionGrupoRef, grupo_id, nombre);
MV_ROW(marvolt::db::SesionAvailability, offline, streaming_only, unplayable);
// The 16 columns of the exchange export's item statement, in field order (the playback's nine
// last), which is also the member order of the exchange file.
MV_RECORD(marvolt::db::BiodanzaExportItem, posicion, danza_nombre, cancion_titulo, cancion_artista, cancion_fingerprint,
          es_sin_musica, notas, (playback, kInline));
MV_RECORD(marvolt::db::SesionSummary, sesion, linea_vivencial_nombre, nivel_nombre, tags, item_count,
          incomplete_item_count, grupos, vivencia_codes, energy_curve, offline_count, streaming_only_count,
          unplayable_count);
MV_RECORD(marvolt::db::SesionFilter, orden, coleccion_id, texto_busqueda, linea_vivencial_id, tag_texto, sin_coleccion,
          fecha_desde, fecha_hasta, solo_favoritas, usuario_id_favoritas, nivel_id, grupo_id, offset, limit);
