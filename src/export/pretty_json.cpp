/*
 * Turns the JSON library's exception for text that is not UTF-8 into a returned failure.
 */
#include "export/pretty_json.hpp"

namespace marvolt::exports {

Result<std::string> to_pretty_json(const json& value) {
  try {
    return value.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return fail(AppError::io(e.what()));
  }
}

}  // namespace marvolt::exports
