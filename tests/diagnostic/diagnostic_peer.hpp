// A product server for the diagnostic tests: "/health" and the two upload paths, scripted per
// attempt; the handler reads each multipart body and keeps the identifier and the archive.
#pragma once

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostic/bundle.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"
#include "support/zip_reader.hpp"

namespace marvolt::testing {

// One scripted answer; "{id}" in the body stands for the identifier the attempt sent.
struct UploadStep {
  int status;
  std::string body;
};

// What a user sends from the help screen: the three texts only.
inline diagnostic::SendDiagnosticBundleArgs user_args() {
  diagnostic::SendDiagnosticBundleArgs a;
  a.os = "linux";
  a.os_version = "Debian 12";
  a.locale = "es-AR";
  return a;
}

inline std::string echo_id() { return R"({"bundleId":"{id}"})"; }

class TelemetryPeer {
 public:
  explicit TelemetryPeer(FakeServer& server, std::vector<UploadStep> script = {{200, echo_id()}})
      : script_(std::move(script)) {
    for (const char* path : {diagnostic_path, anonymous_path})
      server.route("POST", path, [this](const LoggedRequest& r) { return answer(r); });
  }
  static constexpr const char* diagnostic_path = "/api/telemetry/diagnostic-bundle";
  static constexpr const char* anonymous_path = "/api/telemetry/diagnostic-bundle-anon";

  std::vector<std::string> ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  std::vector<ZipArchive> archives() const {
    std::lock_guard lock(mutex_);
    std::vector<ZipArchive> out;
    for (const auto& a : archives_) out.push_back(read_zip(a));
    return out;
  }
  std::vector<FormPart> last_form() const {
    std::lock_guard lock(mutex_);
    return last_form_;
  }

 private:
  Reply answer(const LoggedRequest& r) {
    std::lock_guard lock(mutex_);
    last_form_ = r.form;
    const FormPart* id = r.form_part("bundleId");
    const FormPart* file = r.form_part("bundle");
    ids_.push_back(id ? id->content : "");
    if (file) archives_.push_back(file->content);
    const UploadStep step = script_[std::min(next_++, script_.size() - 1)];
    std::string body = step.body;
    if (const size_t at = body.find("{id}"); at != std::string::npos) body.replace(at, 4, ids_.back());
    return Reply::text(step.status, body, "application/json");
  }

  mutable std::mutex mutex_;
  std::vector<UploadStep> script_;
  size_t next_ = 0;
  std::vector<std::string> ids_;
  std::vector<std::string> archives_;
  std::vector<FormPart> last_form_;
};

// A data directory with a log folder, and a private temporary folder for the archives.
struct BundleDirs {
  TempDir data;
  TempDir temp;
  diagnostic::BundlePlaces places() const { return {data.path(), temp.path(), std::chrono::milliseconds(5000)}; }
  void write_log(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(data.path() / "logs");
    std::ofstream(data.path() / "logs" / name, std::ios::binary) << text;
  }
  // The archives left in the temporary folder.
  std::vector<std::string> archives_left() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(temp.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace marvolt::testing
