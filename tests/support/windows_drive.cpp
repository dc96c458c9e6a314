#include "support/windows_drive.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/child_process.hpp"

namespace marvolt::testing {

namespace fs = std::filesystem;

namespace {

constexpr auto kCommandWait = std::chrono::seconds(30);

// The program's path in the system's folders; empty when it is not installed.
std::string installed(const std::string& program) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    if (const fs::path p = fs::path(dir) / program; ::access(p.c_str(), X_OK) == 0) return p.string();
  return {};
}

// Whether the mount table has a mount at `dir`.
bool mounted_at(const fs::path& dir) {
  std::ifstream table("/proc/self/mounts");
  for (std::string device, point, rest; table >> device >> point && std::getline(table, rest);)
    if (point == dir.string()) return true;
  return false;
}

}  // namespace

bool WindowsDrive::run(std::vector<std::string> argv, std::string* why, std::string* out) {
  const std::string program = argv[0];
  argv[0] = installed(program);
  if (argv[0].empty()) {
    if (why) *why = program + " is not installed (scripts/setup installs it)";
    return false;
  }
  ChildProcess child(argv, {});
  const auto status = child.wait_exit(kCommandWait);
  if (out) *out = child.out();
  if (status == 0) return true;
  if (why) *why = program + " failed: " + child.err() + child.out();
  return false;
}

WindowsDrive::WindowsDrive(DriveFormat format) : format_(format) {
  image_ = dir_ / "drive.img";
  const fs::path mount_point = dir_ / "mnt";
  fs::create_directories(mount_point);
  if (::geteuid() != 0) {
    skip_reason_ = "mounting a drive image needs root";
    return;
  }
  if (!run({"truncate", "-s", "16M", image_.string()}, &skip_reason_)) return;
  const bool fat = format_ == DriveFormat::Fat;
  if (!run(fat ? std::vector<std::string>{"mkfs.vfat", image_.string()}
               : std::vector<std::string>{"mkfs.exfat", image_.string()},
           &skip_reason_))
    return;
  // The kernel's driver where it has one, as a desktop mounts a stick.
  if (run({"mount", "-t", fat ? "vfat" : "exfat", "-o", "loop,utf8", image_.string(), mount_point.string()}) ||
      run({"mount", "-t", fat ? "vfat" : "exfat", "-o", "loop", image_.string(), mount_point.string()})) {
    driver_ = fat ? "vfat" : "exfat";
  } else if (fat) {
    std::string why;
    if (!run({"fusefat", "-o", "rw+", image_.string(), mount_point.string()}, &why)) {
      skip_reason_ = "this machine mounts no FAT image (no vfat in the kernel; " + why + ")";
      return;
    }
    driver_ = "fusefat";
  } else {
    // exfat-fuse run by root wants a block device: the image goes on a loop device.
    std::string why, device;
    if (!run({"losetup", "-f", "--show", image_.string()}, &why, &device)) {
      skip_reason_ = "this machine mounts no exFAT image (no exfat in the kernel; " + why + ")";
      return;
    }
    loop_device_ = device.substr(0, device.find('\n'));
    if (!run({"mount.exfat-fuse", loop_device_, mount_point.string()}, &why)) {
      skip_reason_ = "this machine mounts no exFAT image (no exfat in the kernel; " + why + ")";
      return;
    }
    driver_ = "exfat-fuse";
  }
  if (!mounted_at(mount_point)) {
    skip_reason_ = "the " + driver_ + " mount did not appear in the mount table";
    return;
  }
  root_ = mount_point;
}

WindowsDrive::~WindowsDrive() {
  const fs::path mount_point = dir_ / "mnt";
  if (mounted_at(mount_point) && !run({"umount", mount_point.string()})) run({"umount", "-l", mount_point.string()});
  if (!loop_device_.empty()) run({"losetup", "-d", loop_device_});
}

std::string WindowsDrive::name() const {
  return std::string(format_ == DriveFormat::Fat ? "FAT" : "exFAT") + (driver_.empty() ? "" : " (" + driver_ + ")");
}

}  // namespace marvolt::testing
