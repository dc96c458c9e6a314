// The one order of a session's items, which every statement that lists, plays, copies or
// writes them out uses.
#pragma once

#include <string_view>

namespace marvolt::db {

// By position, and items that share a position by id. Two devices that each add an item to a
// session before they meet give both the same position; the id is the one thing every device
// holds alike for a row that tells the two apart, so every device shows, plays and exports
// them in the same order. The statement names `item_sesion` `i`.
inline constexpr std::string_view ITEM_SESION_ORDER = "i.posicion ASC, i.id ASC";

}  // namespace marvolt::db
