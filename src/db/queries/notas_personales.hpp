// Private notes of a user on a dance (`nota_personal_danza`), queued as "nota_personal_danza".
// Every function acts only on the given user's live notes, on the caller's connection, whose
// transaction keeps each row change together with its outbox record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

struct NotaPersonalDanza {
  std::string id;
  std::string usuario_id;
  std::string danza_id;
  std::string titulo;
  std::optional<std::string> contenido;
  std::string created_at;
  std::string updated_at;
};

Result<std::vector<NotaPersonalDanza>> list_notas_danza_rows(Connection& c, std::string_view usuario_id,
                                                             std::string_view danza_id);
// The user's live notes on every dance, newest first.
Result<std::vector<NotaPersonalDanza>> list_all_notas_danza_rows(Connection& c, std::string_view usuario_id);
Result<NotaPersonalDanza> create_nota_danza_row(Connection& c, std::string_view usuario_id, std::string_view danza_id,
                                                std::string_view titulo, const std::optional<std::string>& contenido,
                                                std::string_view now);
// NotFound "Nota not found" unless the note is a live note of the user.
Result<NotaPersonalDanza> update_nota_danza_row(Connection& c, std::string_view id, std::string_view usuario_id,
                                                std::string_view titulo, const std::optional<std::string>& contenido,
                                                std::string_view now);
Result<void> delete_nota_danza_row(Connection& c, std::string_view id, std::string_view usuario_id,
                                   std::string_view now);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::NotaPersonalDanza, id, usuario_id, danza_id, titulo, contenido, created_at, updated_at);
