#include "db/queries/derived_ids.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"

namespace marvolt::db {

std::string sesion_favorita_id(std::string_view usuario_id, std::string_view sesion_id) {
  return uuid_v5(NS_SESION_FAVORITA, fmt::format("{}|{}", usuario_id, sesion_id));
}

std::string favorito_id(std::string_view usuario_id, std::string_view tipo, std::string_view referencia_id) {
  return uuid_v5(NS_FAVORITO, fmt::format("{}|{}|{}", usuario_id, tipo, referencia_id));
}

std::string user_tag_id(std::string_view usuario_id, std::string_view texto_normalizado) {
  return uuid_v5(NS_TAG, fmt::format("{}|{}", usuario_id, texto_normalizado));
}

std::string asociacion_personal_id(std::string_view usuario_id, std::string_view danza_id, std::string_view cancion_id) {
  return uuid_v5(NS_ASOCIACION_PERSONAL, fmt::format("{}|{}|{}", usuario_id, danza_id, cancion_id));
}

}  // namespace marvolt::db
