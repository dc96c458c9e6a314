#include "session/update_check.hpp"

#include <algorithm>
#include <charconv>

#include "build_config.hpp"
#include "http/client.hpp"

namespace marvolt::session {

namespace {

struct VersionRequirementResponse {
  std::string min_version;
  std::string download_url;
};

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_leading_zero_ok) {
  std::vector<std::string> out;
  for (std::string_view id : split_dots(s)) {
    if (!identifier_chars(id)) return std::nullopt;
    if (!numeric_leading_zero_ok && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
  }
  return out;
}

// Digit-only identifiers as numbers (whatever their length), below the others, which compare
// in ASCII order. With `zeros_rank`, equal values rank the one with fewer leading zeros lower.
int compare_identifier(const std::string& a, const std::string& b, bool zeros_rank) {
  const bool da = all_digits(a), db = all_digits(b);
  if (da && db) {
    const auto sa = a.find_first_not_of('0'), sb = b.find_first_not_of('0');
    const std::string_view va = sa == std::string::npos ? "" : std::string_view(a).substr(sa);
    const std::string_view vb = sb == std::string::npos ? "" : std::string_view(b).substr(sb);
    if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
    if (const int c = va.compare(vb); c != 0) return c < 0 ? -1 : 1;
    if (zeros_rank && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
  }
  if (da != db) return da ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b, bool zeros_rank) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (const int c = compare_identifier(a[i], b[i], zeros_rank); c != 0) return c;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

}  // namespace

}  // namespace marvolt::session

MV_RECORD(marvolt::session::VersionRequirementResponse, min_version, download_url);

namespace marvolt::session {

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  std::optional<std::string_view> pre, build;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  const auto nums = split_dots(core);
  if (nums.size() != 3) return std::nullopt;
  const auto ma = number(nums[0]), mi = number(nums[1]), pa = number(nums[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  if (pre) {
    auto ids = identifiers(*pre, false);
    if (!ids) return std::nullopt;
    v.pre = std::move(*ids);
  }
  if (build) {
    auto ids = identifiers(*build, true);
    if (!ids) return std::nullopt;
    v.build = std::move(*ids);
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (const int c = compare_lists(a.pre, b.pre, false); c != 0) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_lists(a.build, b.build, true);
}

bool update_required(std::string_view current, std::string_view minimum) {
  const auto c = parse_semver(current), m = parse_semver(minimum);
  return c && m && compare_semver(*c, *m) < 0;
}

Result<UpdateRequirement> get_update_requirement() {
  UpdateRequirement answer{false, build::UPDATER_ENDPOINT};
  auto reply = http::get_json_public<VersionRequirementResponse>("/api/app/version");
  if (!reply) return answer;
  answer.download_url = reply->download_url;
  answer.update_required = update_required(build::VERSION, reply->min_version);
  return answer;
}

}  // namespace marvolt::session
