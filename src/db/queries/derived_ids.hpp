// The ids of the user's rows that stand for one thing each (a favourite mark, a tag's text, an
// association of a dance with a song): derived from what makes the row unique, as a name-based
// UUID, so that two devices that make the same row before they meet make it under one id, and
// the server keeps the user's latest write of it rather than two rows for one thing.
//
// Rows made before carry random ids; the pull settles those that meet another row of the same
// thing (sync/same_thing.cpp).
#pragma once

#include <string>
#include <string_view>

namespace marvolt::db {

// The fixed namespaces; rows already synced carry ids made with them.
inline constexpr std::string_view NS_SESION_FAVORITA = "6b1e4f2a-930c-4e71-a55d-2e8b1c407b01";
inline constexpr std::string_view NS_FAVORITO = "6b1e4f2a-930c-4e71-a55d-2e8b1c407b02";
inline constexpr std::string_view NS_TAG = "6b1e4f2a-930c-4e71-a55d-2e8b1c407b03";
inline constexpr std::string_view NS_ASOCIACION_PERSONAL = "6b1e4f2a-930c-4e71-a55d-2e8b1c407b04";

// The user's favourite mark on a session.
std::string sesion_favorita_id(std::string_view usuario_id, std::string_view sesion_id);
// The user's favourite dance or song.
std::string favorito_id(std::string_view usuario_id, std::string_view tipo, std::string_view referencia_id);
// The user's tag of a normalised text.
std::string user_tag_id(std::string_view usuario_id, std::string_view texto_normalizado);
// The user's own association of a dance with a song.
std::string asociacion_personal_id(std::string_view usuario_id, std::string_view danza_id, std::string_view cancion_id);

}  // namespace marvolt::db
