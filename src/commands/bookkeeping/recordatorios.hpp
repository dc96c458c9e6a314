// Reminder marks on dues, the click-to-chat link of a reminder, and showing a saved file in its
// folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace marvolt::commands::bookkeeping {

Result<int64_t> marcar_recordadas(db::DbPool& pool, std::vector<std::string> ids);

// The chat number of a phone: its digits (an international one as written, "00" pairs dropped),
// a national one after the prefix's digits ("34" by default); none for fewer than six digits.
std::optional<std::string> numero_de_chat(std::string_view telefono, const std::optional<std::string>& prefijo);
Result<std::optional<std::string>> enlace_whatsapp(std::string telefono, std::string mensaje,
                                                   std::optional<std::string> prefijo);

// The "file://" address of the folder that holds the path.
std::string direccion_de_carpeta(const std::string& ruta);
Result<void> mostrar_en_carpeta(std::string ruta);

}  // namespace marvolt::commands::bookkeeping
