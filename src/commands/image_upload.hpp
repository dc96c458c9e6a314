// Session cover pictures: the server stores the picture, the local row keeps the uploaded bytes
// and the address the server gave them. Each command talks to the server at once and changes
// the row only after the server has accepted; nothing is queued or recorded in the outbox.
//
// Only the signed-in user's own live sessions have their cover changed; with nobody signed in
// the request itself answers (no token: Unauthorized and "session-expired-irrecoverable").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/image_kind.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

using marvolt::MAX_PHOTO_BYTES;

// The reply of an image upload.
struct ImageUploadResponse {
  std::string imagen_url;
};

// Checks, in this order: at most MAX_PHOTO_BYTES; the extension (as passed, lower case) one of
// jpg, jpeg, png, webp; the bytes a JPEG, PNG or WebP picture of that kind ("jpeg" counts as
// "jpg"). Validation errors otherwise.
Result<void> validate_photo(std::string_view bytes, std::string_view extension);

using marvolt::detect_image_extension;

// The lowercased text after the last dot of the path's file name, "" for a name ending in a dot,
// "jpg" when the name has no extension.
std::string photo_extension(const std::filesystem::path& path);

// Uploads the picture file as the session's cover and stores it on the row; the new address.
Result<std::string> upload_sesion_imagen_file(shell::AppHandle& app, db::DbPool& pool, std::string_view sesion_id,
                                              const std::filesystem::path& file_path);

Result<std::string> upload_sesion_imagen(shell::AppHandle& app, db::DbPool& pool, std::string sesion_id,
                                         std::string file_path);
// The picture arrives as base64 text with its extension; it is sent from memory, no file is
// written.
Result<std::string> upload_sesion_imagen_from_base64(shell::AppHandle& app, db::DbPool& pool, std::string sesion_id,
                                                     std::string data_base64, std::string extension);
Result<void> remove_sesion_imagen(shell::AppHandle& app, db::DbPool& pool, std::string sesion_id);

void register_image_upload(dispatch::CommandTable& t);

}  // namespace marvolt::commands

MV_RECORD(marvolt::commands::ImageUploadResponse, imagen_url);
