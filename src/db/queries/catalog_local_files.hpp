// The local files of live songs as the administrator's export lists them: each with its song's
// code, title and length, its first fingerprint and its main artists.
#pragma once

#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// Every column as stored: the export itself decides which kinds it accepts.
struct LocalFileExportRow {
  Value code;
  Value titulo;
  Value duracion_segundos;
  Value ruta_local;
  Value tamano_bytes;
  Value formato;
  Value fingerprint;
  Value artistas;  // the main artists' names joined by ", "
};

// Ordered by title.
Result<std::vector<LocalFileExportRow>> list_local_file_export_rows(Connection& c);

}  // namespace marvolt::db

MV_ROW(marvolt::db::LocalFileExportRow, code, titulo, duracion_segundos, ruta_local, tamano_bytes, formato, fingerprint,
       artistas);
