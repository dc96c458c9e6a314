// Songs: the song list, one song and its detail, its association pages and its local files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/archivos_audio.hpp"
#include "db/queries/asociaciones.hpp"
#include "db/queries/canciones.hpp"

namespace marvolt::dispatch {
// Declared by name because the reference parameter below needs no more, which spares includers the
// dispatch header.
class CommandTable;
}

namespace marvolt::commands {

Result<std::vector<db::CancionView>> list_canciones(db::DbPool& pool, std::optional<db::CancionFilter> filter);
// Takes the same path as get_cancion_detail but asks the loader for the view without detail.
Result<db::CancionView> get_cancion(db::DbPool& pool, std::string id);
Result<db::CancionView> get_cancion_detail(db::DbPool& pool, std::string id);
Result<std::vector<db::DerivedDanzaView>> get_cancion_associations(db::DbPool& pool, std::string cancion_id,
                                                                   std::optional<std::string> idioma,
                                                                   std::optional<std::vector<std::string>> elenco_ids);
// Has no elenco_ids parameter, unlike get_cancion_associations: the NotInstalled scope is always
// queried without a set filter.
Result<std::vector<db::DerivedDanzaView>> get_cancion_associations_not_installed(db::DbPool& pool,
                                                                                 std::string cancion_id,
                                                                                 std::optional<std::string> idioma);
Result<std::vector<db::ArchivoLocalView>> list_archivos_de_cancion(db::DbPool& pool, std::string cancion_id);
// Answers with the full file list of the song that owns archivo_id, so a caller can replace its
// list without a second request.
Result<std::vector<db::ArchivoLocalView>> elegir_archivo_de_cancion(db::DbPool& pool, std::string archivo_id);

void register_canciones(dispatch::CommandTable& t);

}  // namespace marvolt::commands
