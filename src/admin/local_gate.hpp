// The gate of the administrator's local tools and the confinement of the paths they are given.
//
// The gate reads the stored administrator token on every call, so a sign-out closes it at once,
// and takes it only while it is the signed-in user's own (admin/tokens.hpp);
// it never calls the server and never renews a token.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "security/jwt.hpp"

namespace marvolt::admin {

// The session checks with the audience "marvolt-admin".
security::JwtValidation admin_validation();

Result<security::JwtClaims> decode_admin_claims(std::string_view token);

// Passes when an administrator token is stored, valid and of the role "admin"; Unauthorized
// with `missing_session` when none is stored.
Result<security::JwtClaims> require_local_admin(std::string_view missing_session);

// The candidate's canonical parent joined with its own file name, refused (Validation) when it
// leaves the canonical base. A leaf that already exists is resolved too and must stay under the
// base, so a link planted in the folder cannot lead a read or a write outside it.
Result<std::filesystem::path> confine_path(const std::filesystem::path& base, const std::filesystem::path& candidate);

// A path from `confine_path` with every link resolved, for reading what is already there: a
// link that leads outside the canonical base is refused (Validation "path traversal blocked: …"),
// one that stays inside gives its target. A path that cannot be resolved (none there) comes
// back unchanged, so that opening it reports the system's error.
Result<std::filesystem::path> resolve_confined(const std::filesystem::path& base,
                                               const std::filesystem::path& confined);

// An existing directory (links followed) that the process may list and enter; never the empty
// path.
bool readable_directory(const std::string& path);

// The whole file, opened without following a link at its last component; the error is the
// system's text.
Result<std::string> read_file_nofollow(const std::filesystem::path& path);

}  // namespace marvolt::admin
