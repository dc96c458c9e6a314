/*
 * Reads a user's preferences into a map and writes reminders under an id computed from the user
 * and the key, so a second write for the same pair meets the id of the first. Failed queries go
 * back to the caller as errors.
 */
#include "bookkeeping/reminders.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bookkeeping/ids.hpp"
#include "core/time.hpp"
#include "db/queries/cuentas_avisos.hpp"
#include "db/queries/preferencias.hpp"

namespace marvolt::bookkeeping {

Result<std::unordered_map<std::string, std::string>> preferencias_de_usuario(db::Connection& c,
                                                                             std::string_view usuario_id) {
  std::unordered_map<std::string, std::string> out;
  const json preferencias = MV_TRY(db::live_preferencias(c, usuario_id));
  // Each value has to be a JSON string: get throws on any other type and gives no error Result.
  for (const auto& [clave, valor] : preferencias.items()) out.insert_or_assign(clave, valor.get<std::string>());
  return out;
}

std::string id_aviso(std::string_view usuario_id, std::string_view clave) {
  // A version 5 UUID is a hash of its input, so user "u1" with key "k" hashes "u1|k" and gets the
  // same id on every call.
  return uuid_v5(NS_AVISO, fmt::format("{}|{}", usuario_id, clave));
}

Result<bool> insertar_aviso(db::Connection& c, std::string_view usuario_id, std::string_view clave,
                            std::string_view referencia_tipo, std::string_view referencia_id, std::string_view titulo,
                            const json& datos) {
  const int64_t n = MV_TRY(db::insert_aviso_grupos(c, id_aviso(usuario_id, clave), usuario_id, titulo, datos.dump(),
                                                   referencia_tipo, referencia_id, utc_now_iso()));
  return n > 0;
}

}  // namespace marvolt::bookkeeping
