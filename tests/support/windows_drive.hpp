// A FAT or exFAT drive of a few MiB for the tests: an image made in a temporary folder, mounted
// there with the kernel's driver where this machine has it, else through FUSE (fusefat,
// exfat-fuse), and unmounted and removed again by the destructor, whatever the test did.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace marvolt::testing {

enum class DriveFormat { Fat, Exfat };
// "Fat" or "Exfat", as a test's parameter name.
inline const char* format_label(DriveFormat f) { return f == DriveFormat::Fat ? "Fat" : "Exfat"; }

class WindowsDrive {
 public:
  explicit WindowsDrive(DriveFormat format);
  ~WindowsDrive();
  WindowsDrive(const WindowsDrive&) = delete;
  WindowsDrive& operator=(const WindowsDrive&) = delete;

  // Empty when the drive could not be mounted; skip_reason() says why.
  const std::filesystem::path& root() const { return root_; }
  const std::string& skip_reason() const { return skip_reason_; }
  // "FAT" or "exFAT", and the driver that serves it ("vfat", "fusefat", ...).
  std::string name() const;

 private:
  // Runs the installed program argv[0]; false (and why) when it is missing or fails.
  bool run(std::vector<std::string> argv, std::string* why = nullptr, std::string* out = nullptr);

  DriveFormat format_;
  TempDir dir_;
  std::filesystem::path image_;
  std::filesystem::path root_;
  std::string loop_device_;
  std::string driver_;
  std::string skip_reason_;
};

}  // namespace marvolt::testing
