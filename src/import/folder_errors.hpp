// Failures the import and the writers of session items share, turned into the errors they
// answer.
#pragma once

#include <exception>
#include <string_view>

#include "core/error.hpp"

namespace marvolt::import {

// Sync "serialize item_sesion: {}": a session item could not be written as the JSON object the
// outbox records.
AppError map_item_sesion_serialize_error(std::string_view reason);
AppError map_item_sesion_serialize_error(const std::exception& e);

}  // namespace marvolt::import
