// Whether the server still accepts this version of the program, and where a current build is.
// Versions are read strictly as semantic versions; build metadata is ranked last, so a minimum
// that only adds build metadata still asks for an update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::session {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0 or >0 as a ranks below, equal to or above b.
int compare_semver(const SemVer& a, const SemVer& b);

struct UpdateRequirement {
  bool update_required = false;
  std::string download_url;
};

// Whether `current` ranks strictly below `minimum`; false when either does not parse.
bool update_required(std::string_view current, std::string_view minimum);

// Never fails: whatever goes wrong, no update is required.
Result<UpdateRequirement> get_update_requirement();

}  // namespace marvolt::session

MV_RECORD(marvolt::session::UpdateRequirement, update_required, download_url);
