// The user's reminder settings and the local reminder notifications, each written at most once
// per user and key. Reminders are local: they are never recorded in the outbox.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

// The user's live preferences by key.
Result<std::unordered_map<std::string, std::string>> preferencias_de_usuario(db::Connection& c,
                                                                             std::string_view usuario_id);
std::string id_aviso(std::string_view usuario_id, std::string_view clave);
// True when the reminder was written, false when it existed already (left as it was).
Result<bool> insertar_aviso(db::Connection& c, std::string_view usuario_id, std::string_view clave,
                            std::string_view referencia_tipo, std::string_view referencia_id, std::string_view titulo,
                            const json& datos);

}  // namespace marvolt::bookkeeping
