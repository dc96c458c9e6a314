// The outbox payloads of favourites and dance-song associations. Every writer of those rows
// records them through these builders, so the server always sees one shape for each.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/queries/asociaciones.hpp"

namespace marvolt::db {

// One `favorito` row as its writers read it.
struct FavoritoRow {
  std::string id;
  std::string usuario_id;
  std::string tipo;  // 'danza' or 'cancion'
  std::string referencia_id;
  std::string created_at;
  std::string updated_at;
};

// One `asociacion_danza_cancion` row; the association module's record is the same row.
using AsociacionRow = AsociacionDanzaCancion;

// {"created_at", "id", "referencia_id", "tipo", "updated_at", "usuario_id"}, keys sorted.
Result<json> favorito_sync_payload(const FavoritoRow& row);

// The association's twelve columns, absent optional texts as null, keys sorted.
Result<json> asociacion_sync_payload(const AsociacionRow& row);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::FavoritoRow, id, usuario_id, tipo, referencia_id, created_at, updated_at);
