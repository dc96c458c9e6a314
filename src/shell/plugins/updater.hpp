// Self-update: a manifest per target and architecture on the release host, signed with
// Ed25519; the file it names, signed too. Nothing that fails to verify is installed.
//
// The manifest's own signature is served beside it, at the manifest's address plus ".sig":
// the base64 Ed25519 signature of the manifest's exact bytes. The manifest's "signature" is
// the base64 signature of the downloaded file's bytes. Both verify against the configured
// public key (base64 of the raw 32-byte key).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::shell::plugins {

class PluginRouter;

struct UpdaterConfig {
  std::string endpoint;       // "https://releases.example"
  std::string manifest_path;  // "/beta/{{target}}-{{arch}}/latest.json"
  std::string public_key;
  std::string current_version;
  std::string target = "linux";
  std::string arch;
  std::filesystem::path executable;  // the file an install replaces
  // The longest the manifest, its signature or the update file may each take to arrive whole.
  std::chrono::milliseconds check_time_limit{std::chrono::seconds(30)};
  std::chrono::milliseconds download_time_limit{std::chrono::minutes(30)};

  // The build settings, this machine's architecture and the running executable.
  static UpdaterConfig configured();
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// True only when the signature (base64) of the message verifies against the key (base64).
bool verify_ed25519(std::string_view public_key_b64, std::string_view message, std::string_view signature_b64);

// Orders "1.2.3", "1.2.3-beta.1" and the like by semantic-version precedence: <0, 0, >0.
// nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

class Updater {
 public:
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

  std::string manifest_url() const;

  // The verified manifest when it offers a newer version, nullopt when it does not; an error
  // whose text says why when it cannot be fetched or does not verify.
  Result<std::optional<UpdateManifest>> check() const;

  // Downloads the manifest's file, verifies it and puts it in place of the executable.
  Result<void> download_and_install(const UpdateManifest& manifest) const;

 private:
  UpdaterConfig config_;
};

// "check" answers {version, notes, pub_date} or null; "download_and_install" checks again,
// installs and restarts the program.
void register_updater_plugin(PluginRouter& router, std::shared_ptr<const Updater> updater,
                             std::function<void()> before_exit);

}  // namespace marvolt::shell::plugins

MV_RECORD(marvolt::shell::plugins::UpdateManifest, version, notes, pub_date, url, signature);
