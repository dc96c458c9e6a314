/*
 * Wraps the reason a session item failed to serialize in a sync error; the exception form passes
 * on what().
 */
#include "import/folder_errors.hpp"

#include <fmt/format.h>

namespace marvolt::import {

AppError map_item_sesion_serialize_error(std::string_view reason) {
  return AppError::sync(fmt::format("serialize item_sesion: {}", reason));
}

AppError map_item_sesion_serialize_error(const std::exception& e) { return map_item_sesion_serialize_error(e.what()); }

}  // namespace marvolt::import
