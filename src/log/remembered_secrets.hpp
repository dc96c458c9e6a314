// The program's own secrets as the log's redaction knows them: once remembered, a value is
// replaced by "<REDACTED>" in every text redact_secrets (log/redact.hpp) treats, before its
// rules run, as written and as a JSON string writes it, whatever surrounds it.
#pragma once

#include <cstddef>
#include <string_view>

namespace marvolt::log {

// Values shorter than this are not taken: they would match ordinary text.
inline constexpr size_t kMinRememberedSecret = 8;
// The most recent values kept; older ones (tokens long since replaced) are let go.
inline constexpr size_t kMaxRememberedSecrets = 32;

// A secret the program holds (its database key, a session or administrator token).
void remember_secret(std::string_view value);

}  // namespace marvolt::log
