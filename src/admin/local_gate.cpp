#include "admin/local_gate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "admin/tokens.hpp"
#include "security/keychain.hpp"

namespace marvolt::admin {

namespace fs = std::filesystem;

namespace {

// The path's components after the platform's rules: repeated and trailing separators go, so does
// every "." but a leading one; ".." stays. The root, when there is one, is the first component.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!text.empty() && text[0] == '/') {
    out.emplace_back("/");
    while (i < text.size() && text[i] == '/') ++i;
  }
  while (i < text.size()) {
    const size_t end = std::min(text.find('/', i), text.size());
    std::string piece = text.substr(i, end - i);
    if (!piece.empty() && !(piece == "." && !out.empty())) out.push_back(std::move(piece));
    i = end;
    while (i < text.size() && text[i] == '/') ++i;
  }
  return out;
}

bool under(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator of the base
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

AppError blocked(const fs::path& path, const fs::path& base) {
  return AppError::validation(fmt::format("path traversal blocked: {} is not under {}", path.string(), base.string()));
}

Result<fs::path> canonical_base_of(const fs::path& base) {
  std::error_code ec;
  fs::path canonical = fs::canonical(base, ec);
  if (ec)
    return fail(AppError::validation(fmt::format("could not canonicalize base path {}: {}", base.string(), ec.message())));
  return canonical;
}

}  // namespace

security::JwtValidation admin_validation() {
  security::JwtValidation v = security::jwt_validation();
  v.audience = "marvolt-admin";
  return v;
}

Result<security::JwtClaims> decode_admin_claims(std::string_view token) {
  return security::decode_jwt_claims(token, admin_validation());
}

Result<security::JwtClaims> require_local_admin(std::string_view missing_session) {
  // Another user's administrator session opens nothing.
  const auto token = MV_TRY(usable_admin_token());
  if (!token) return fail(AppError::unauthorized(std::string(missing_session)));
  auto claims = decode_admin_claims(token->view());
  if (!claims) return fail(AppError::unauthorized("admin session expired or invalid; please re-login"));
  if (claims->auth_role != "admin") return fail(AppError::unauthorized("admin role required for this command"));
  return claims;
}

Result<fs::path> confine_path(const fs::path& base, const fs::path& candidate) {
  const fs::path canonical_base = MV_TRY(canonical_base_of(base));
  std::error_code ec;

  const std::vector<std::string> parts = components(candidate.string());
  if (parts.empty() || parts.back() == "/")
    return fail(AppError::validation(fmt::format("candidate has no parent directory: {}", candidate.string())));
  const std::string& name = parts.back();
  if (name == ".." || name == ".")
    return fail(AppError::validation(fmt::format("candidate has no file name: {}", candidate.string())));
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    return fail(AppError::validation(fmt::format("invalid leaf component in write target: {}", name)));

  fs::path parent;
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  const fs::path canonical_parent = parent.empty() ? fs::path() : fs::canonical(parent, ec);
  if (parent.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec)
    return fail(
        AppError::validation(fmt::format("could not canonicalize parent path {}: {}", parent.string(), ec.message())));

  const fs::path confined = canonical_parent / name;
  if (!under(confined, canonical_base)) return fail(blocked(confined, canonical_base));

  // An entry already at the leaf (a link among them) is followed to where it really leads.
  struct stat st {};
  if (::lstat(confined.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    const fs::path resolved = fs::canonical(confined, ec);
    if (ec || !under(resolved, canonical_base)) return fail(blocked(ec ? confined : resolved, canonical_base));
  }
  return confined;
}

Result<fs::path> resolve_confined(const fs::path& base, const fs::path& confined) {
  const fs::path canonical_base = MV_TRY(canonical_base_of(base));
  std::error_code ec;
  const fs::path resolved = fs::canonical(confined, ec);
  if (ec) return confined;
  if (!under(resolved, canonical_base)) return fail(blocked(resolved, canonical_base));
  return resolved;
}

bool readable_directory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec) && ::access(path.c_str(), R_OK | X_OK) == 0;
}

Result<std::string> read_file_nofollow(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io(std::strerror(errno)));
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(AppError::io(std::strerror(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace marvolt::admin
