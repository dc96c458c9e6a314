// A stable fingerprint of this machine for the sign-in: SHA-256 (lowercase hex) of
// "<cpu brand>|ram-<GiB>gb|<machine id>|<root disk UUID>|host-<name>". Every piece has a
// fallback, so it cannot fail; it reads files only and starts no program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::platform {

// What the pieces are made of; each absent when it could not be read.
struct FingerprintFacts {
  std::optional<std::string> cpuinfo;     // the text of /proc/cpuinfo
  uint64_t memory_bytes = 0;              // 0 when unknown
  std::optional<std::string> machine_id;  // the text of /etc/machine-id
  std::optional<std::string> disk_uuid;   // the root file system's UUID
  std::optional<std::string> host_name;   // raw bytes of the host name
};

// The five pieces in order, with their fallbacks.
std::string cpu_brand_piece(const std::optional<std::string>& cpuinfo);
std::string ram_piece(uint64_t memory_bytes);
std::string platform_uuid_piece(const std::optional<std::string>& machine_id);
std::string disk_uuid_piece(const std::optional<std::string>& disk_uuid);
std::string host_piece(const std::optional<std::string>& host_name);

std::string fingerprint_of(const FingerprintFacts& facts);

// The UUID whose link in `by_uuid_dir` leads to the block device holding `dev` (the root file
// system's device number), or none.
std::optional<std::string> disk_uuid_of_device(const std::filesystem::path& by_uuid_dir, uint64_t dev);

// The facts of this machine.
FingerprintFacts read_fingerprint_facts();
std::string compute_device_fingerprint();

// The host name as the system reports it, or "Linux" when it cannot be read or is not UTF-8.
std::string device_host_name();

}  // namespace marvolt::platform
