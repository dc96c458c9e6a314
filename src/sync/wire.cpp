/*
 * Helpers for the sync messages: one recognizes a refusal by its wording, the other prints a
 * pulled row for the logs.
 */
#include "sync/wire.hpp"

#include <fmt/format.h>

#include "core/error.hpp"

namespace marvolt::sync {

bool is_not_served_detail(const std::optional<std::string>& detail) {
  // Matches by substring, so text around either phrase does not matter; an absent detail answers
  // false.
  return detail && (detail->find("no es syncable") != std::string::npos ||
                    detail->find("Handler no registrado") != std::string::npos);
}

std::string debug_form(const PullEntity& e) {
  return fmt::format("PullEntity {{ entity_type: {}, entity_id: {}, data: {}, sync_version: {}, eliminado: {}, updated_at: {} }}",
                     debug_quote(e.entity_type), debug_quote(e.entity_id), e.data.dump(), e.sync_version, e.eliminado,
                     debug_quote(e.updated_at));
}

}  // namespace marvolt::sync
