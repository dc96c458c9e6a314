// The shell plugin: opening addresses with the desktop's opener, limited by the configured
// pattern, and starting programs, limited to the configured scope.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace re2 {
class RE2;
}

namespace marvolt::shell::plugins {

class PluginRouter;

class OpenScope {
 public:
  using Opener = std::function<Result<void>(const std::string&)>;

  // An RE2 pattern that an address must match (from its start) to be opened.
  explicit OpenScope(std::string_view pattern, Opener opener = platform::open_with_desktop);
  ~OpenScope();

  bool allows(std::string_view address) const;
  // Opens the address when the pattern allows it; the rejection is a validation error (the
  // window host logs its text).
  Result<void> open(const std::string& address) const;

 private:
  std::unique_ptr<re2::RE2> pattern_;
  Opener opener_;
};

// The programs the back end may start, by name.
struct ProgramScope {
  std::map<std::string, std::filesystem::path> programs;

  // The analysis program, shipped beside the executable.
  static ProgramScope configured();
};

// Runs a program of the scope to its end; a name outside the scope is refused (Validation).
Result<platform::ChildOutput> execute(const ProgramScope& scope, std::string_view name,
                                      const std::vector<std::string>& args);

void register_shell_plugin(PluginRouter& router, std::shared_ptr<const OpenScope> open_scope);

}  // namespace marvolt::shell::plugins
