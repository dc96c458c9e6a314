// The front end's file access ("fs"), limited to a scope: the application data directory and
// the files and folders the user picked in a dialog during this run.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace marvolt::shell::plugins {

class PluginRouter;

class FsScope {
 public:
  // The folder and everything below it.
  void allow_tree(const std::filesystem::path& dir);
  // One file, or a folder's direct entries when the path is a folder.
  void allow_path(const std::filesystem::path& path);

  // The path with "..", "." and symbolic links resolved, when the scope grants it; otherwise
  // Validation with the rejection text. Only absolute paths are accepted.
  Result<std::filesystem::path> resolve(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> trees_;
  std::vector<std::filesystem::path> paths_;
};

void register_fs_plugin(PluginRouter& router, std::shared_ptr<FsScope> scope);

}  // namespace marvolt::shell::plugins
