// The user's personal collection as a whole: every personal set of the user, the root set
// among them. Its counts, and the dance and song lists a share of it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

struct RootElencoCounts {
  int32_t danza_count = 0;       // live dances of the user's own personal sets (received ones left out)
  int32_t cancion_count = 0;     // live songs of those sets, or of the user's song pool
  int32_t asociacion_count = 0;  // live associations from the user's live personal sets, received ones included
  bool operator==(const RootElencoCounts&) const = default;
};

struct RootDanzaEntry {
  std::string id;
  std::string nombre;
};

// One row per song and principal artist: a song with two is listed twice.
struct RootCancionEntry {
  std::string id;
  std::string titulo;
  std::optional<std::string> artista;
};

Result<RootElencoCounts> root_elenco_counts(Connection& c, std::string_view usuario_id);

// The distinct live dances of every live personal set of the user, received ones included, by
// name.
Result<std::vector<RootDanzaEntry>> list_root_danzas(Connection& c, std::string_view usuario_id);
// The live songs of those sets with their principal artists, by title.
Result<std::vector<RootCancionEntry>> list_root_canciones(Connection& c, std::string_view usuario_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::RootElencoCounts, danza_count, cancion_count, asociacion_count);
MV_RECORD(marvolt::db::RootDanzaEntry, id, nombre);
MV_RECORD(marvolt::db::RootCancionEntry, id, titulo, artista);
