// Group pictures: the server keeps the picture, the local row its bytes and the address the
// server gave them. Each command talks to the server first and changes the row only after the
// server accepted; nothing is recorded in the outbox. No pooled connection is held while a
// request is on its way.
//
// The picture travels from memory: no copy of it is ever written to a temporary file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::commands {

// Checks the bytes under the extension, uploads them as the group's picture and stores them
// with the answered address; the address.
Result<std::string> upload_grupo_imagen_bytes(shell::AppHandle& app, db::DbPool& pool, std::string_view grupo_id,
                                              std::string_view bytes, std::string_view extension);

Result<std::string> upload_grupo_imagen(shell::AppHandle& app, db::DbPool& pool, std::string grupo_id,
                                        std::string file_path);
Result<std::string> upload_grupo_imagen_from_base64(shell::AppHandle& app, db::DbPool& pool, std::string grupo_id,
                                                    std::string data_base64, std::string extension);
// Uploads the picture stored on the device for a group that has no address yet.
Result<std::string> upload_grupo_imagen_from_blob(shell::AppHandle& app, db::DbPool& pool, std::string grupo_id);
Result<void> remove_grupo_imagen(shell::AppHandle& app, db::DbPool& pool, std::string grupo_id);
// At most 50 of the user's live groups with stored bytes and no address.
Result<std::vector<std::string>> list_grupos_pending_image_backfill(db::DbPool& pool);

}  // namespace marvolt::commands
