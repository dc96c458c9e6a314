// The ZIP packages of the export, each built whole in memory: the exchange files of many
// sessions with their index, their playlists, and the user's personal data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "export/package_lists.hpp"

namespace marvolt::exports {

struct BuiltPackage {
  std::string bytes;
  BulkExportResult result;
};

// "sesiones/{title}.biodanza" per session (all of the store's for the user, or those of the
// collection and its subcollections), "index.json" and, when songs lack a local file,
// "sin_match.txt".
Result<BuiltPackage> build_bulk_biodanza_package(db::Connection& c, std::string_view usuario_id,
                                                 const std::optional<std::string>& coleccion_id);

// "playlists/{title}.m3u" per session and, when songs lack a local file, "sin_match.txt".
Result<BuiltPackage> build_bulk_playlist_package(db::Connection& c, std::string_view usuario_id,
                                                 const std::optional<std::string>& coleccion_id);

// ---- the personal-data package -------------------------------------------------------------

// The fixed explanation stored as "README.txt".
extern const std::string_view kPersonalDataReadme;

// The seven entries "sesiones.json" (the user's own sessions), "colecciones.json",
// "favoritos.json", "notas_personales.json", "grupos.json", "configuracion.json" and
// "README.txt".
Result<std::string> build_personal_data_package(db::Connection& c, std::string_view usuario_id);

}  // namespace marvolt::exports
