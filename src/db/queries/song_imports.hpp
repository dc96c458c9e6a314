// The statements of the imports that make or find personal songs: a file imported on its own
// and the pass that links songs to the outside services.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// The song of the file row that holds the path.
Result<std::optional<std::string>> find_cancion_by_local_path(Connection& c, std::string_view ruta_local);

// The size recorded for the file at this path (`tamano_bytes`): none when no row records the
// path or its row records no size.
Result<std::optional<int64_t>> recorded_local_file_size(Connection& c, std::string_view ruta_local);

// A new song whose length comes from the local analysis (no artist yet).
Result<void> insert_analysed_cancion(Connection& c, std::string_view id, std::string_view titulo,
                                     std::string_view fingerprint, double duracion_segundos, std::string_view now);

// A song the link pass looks up outside.
struct LinkCandidate {
  std::string id;
  std::string titulo;
  std::string fingerprint;
  std::optional<double> duracion_segundos;
  std::string artista_id;  // the first principal artist; "" when none
  std::optional<std::string> album;
  bool has_cover = false;
};

// Personal songs with a fingerprint and no recording id yet, their length from the local
// analysis. A catalogue song belongs to the catalogue, which would overwrite what the pass
// stores, and must never be merged away.
Result<std::vector<LinkCandidate>> list_link_candidates(Connection& c);

// The oldest other song without a local file that carries one of the given values.
Result<std::optional<std::string>> find_streaming_only_cancion(Connection& c, std::string_view cancion_id,
                                                               const std::optional<std::string>& isrc,
                                                               const std::optional<std::string>& uri_spotify,
                                                               const std::optional<std::string>& uri_apple_music);

}  // namespace marvolt::db

MV_ROW(marvolt::db::LinkCandidate, id, titulo, fingerprint, duracion_segundos, artista_id, album, has_cover);
