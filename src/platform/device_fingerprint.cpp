#include "platform/device_fingerprint.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <limits.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/text.hpp"

namespace marvolt::platform {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::string_view trim_ascii(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::optional<std::string> raw_host_name() {
  long limit = ::sysconf(_SC_HOST_NAME_MAX);
  const size_t size = static_cast<size_t>(std::max<long>(255, limit)) + 1;
  std::vector<char> buf(size, '\0');
  if (::gethostname(buf.data(), size - 1) != 0) return std::nullopt;
  return std::string(buf.data());
}

}  // namespace

std::string cpu_brand_piece(const std::optional<std::string>& cpuinfo) {
  if (cpuinfo) {
    std::istringstream lines(*cpuinfo);
    std::string line;
    while (std::getline(lines, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      if (trim_ascii(std::string_view(line).substr(0, colon)) != "model name") continue;
      std::string_view value = std::string_view(line).substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
      if (is_blank(value)) break;  // the first processor's brand is blank
      return std::string(value);
    }
  }
  return "unknown-cpu";
}

std::string ram_piece(uint64_t memory_bytes) { return fmt::format("ram-{}gb", memory_bytes >> 30); }

std::string platform_uuid_piece(const std::optional<std::string>& machine_id) {
  if (machine_id) {
    const std::string_view id = trim_ascii(*machine_id);
    if (!id.empty()) return std::string(id);
  }
  return "unknown-os-uuid";
}

std::string disk_uuid_piece(const std::optional<std::string>& disk_uuid) {
  if (disk_uuid) return std::string(trim_ascii(*disk_uuid));
  return "unknown-disk";
}

std::string host_piece(const std::optional<std::string>& host_name) {
  if (!host_name || !is_valid_utf8(*host_name) || is_blank(*host_name)) return "host-unknown-host";
  return "host-" + *host_name;
}

std::string fingerprint_of(const FingerprintFacts& f) {
  const std::string joined =
      fmt::format("{}|{}|{}|{}|{}", cpu_brand_piece(f.cpuinfo), ram_piece(f.memory_bytes),
                  platform_uuid_piece(f.machine_id), disk_uuid_piece(f.disk_uuid), host_piece(f.host_name));
  return sha256_hex(joined);
}

std::optional<std::string> disk_uuid_of_device(const std::filesystem::path& by_uuid_dir, uint64_t dev) {
  std::error_code ec;
  std::vector<std::filesystem::path> links;
  for (const auto& entry : std::filesystem::directory_iterator(by_uuid_dir, ec)) links.push_back(entry.path());
  if (ec) return std::nullopt;
  std::sort(links.begin(), links.end());  // the same answer whatever order the folder lists
  for (const auto& link : links) {
    struct stat st {};
    if (::stat(link.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    if (static_cast<uint64_t>(st.st_rdev) == dev) return link.filename().string();
  }
  return std::nullopt;
}

FingerprintFacts read_fingerprint_facts() {
  FingerprintFacts f;
  f.cpuinfo = read_file("/proc/cpuinfo");
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) f.memory_bytes = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  f.machine_id = read_file("/etc/machine-id");
  struct stat root {};
  if (::stat("/", &root) == 0) f.disk_uuid = disk_uuid_of_device("/dev/disk/by-uuid", static_cast<uint64_t>(root.st_dev));
  f.host_name = raw_host_name();
  return f;
}

std::string compute_device_fingerprint() { return fingerprint_of(read_fingerprint_facts()); }

std::string device_host_name() {
  auto name = raw_host_name();
  if (!name || !is_valid_utf8(*name)) return "Linux";
  return *name;
}

}  // namespace marvolt::platform
