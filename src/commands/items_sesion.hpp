// The commands on a session's items: list, append, delete, reorder, and edit their playback
// settings, excerpt and content.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/items_sesion.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

Result<std::vector<db::ItemSesionView>> list_items_sesion(db::DbPool& pool, std::string sesion_id);
Result<db::ItemSesion> create_item_sesion(db::DbPool& pool, db::CreateItemSesionInput input);
// The session argument is the caller's idea of the item's session; the item's own is used.
Result<void> delete_item_sesion(db::DbPool& pool, std::string item_id, std::string sesion_id);
Result<void> reorder_items_sesion(db::DbPool& pool, std::string sesion_id, std::vector<std::string> item_ids);
Result<db::ItemSesion> update_item_audio(db::DbPool& pool, std::string item_id, std::string sesion_id,
                                         db::UpdateItemAudioInput input);
Result<db::ItemSesion> update_item_muestra(db::DbPool& pool, std::string item_id, db::UpdateItemMuestraInput input);
Result<db::ItemSesion> update_item_sesion(db::DbPool& pool, std::string item_id, std::string sesion_id,
                                          db::UpdateItemSesionInput input);

void register_items_sesion(dispatch::CommandTable& t);

}  // namespace marvolt::commands
