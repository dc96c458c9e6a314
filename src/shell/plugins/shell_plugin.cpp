/*
 * Checks a request against its scope before acting on it: an address against a compiled pattern
 * before the opener gets it, a program name against a map before a child is started. Only opening
 * addresses is registered with the router; execute is for C++ callers.
 */
#include "shell/plugins/shell_plugin.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "shell/plugins/plugin_router.hpp"

namespace marvolt::shell::plugins {

OpenScope::OpenScope(std::string_view pattern, Opener opener)
    : pattern_(std::make_unique<re2::RE2>(pattern)), opener_(std::move(opener)) {}
// Defined here because the header only declares RE2, and unique_ptr needs the complete type to
// delete it.
OpenScope::~OpenScope() = default;

bool OpenScope::allows(std::string_view address) const {
  // A pattern that did not compile allows nothing.
  return pattern_->ok() && re2::RE2::PartialMatch(address, *pattern_) && address.find('\n') == std::string_view::npos;
}

Result<void> OpenScope::open(const std::string& address) const {
  if (!allows(address)) return fail(AppError::validation(fmt::format("address not allowed by the shell scope: {}", address)));
  if (auto opened = opener_(address); !opened) return fail(AppError::validation(opened.error().message()));
  return {};
}

ProgramScope ProgramScope::configured() {
  ProgramScope scope;
  // A program that is not found is left out of the map, so execute refuses its name.
  if (auto program = platform::program_beside_executable("essentia_analyze"))
    scope.programs["essentia_analyze"] = std::move(*program);
  return scope;
}

Result<platform::ChildOutput> execute(const ProgramScope& scope, std::string_view name,
                                      const std::vector<std::string>& args) {
  const auto it = scope.programs.find(std::string(name));
  if (it == scope.programs.end())
    return fail(AppError::validation(fmt::format("program not allowed by the shell scope: {}", name)));
  // The path comes from the scope; the caller chooses only the name and the arguments.
  return platform::run_child(it->second, args);
}

void register_shell_plugin(PluginRouter& router, std::shared_ptr<const OpenScope> open_scope) {
  router.add_sync("shell", "open", [open_scope](const json& args) -> Result<json> {
    const std::string address = MV_TRY(arg_text(args, "address"));
    MV_TRYV(open_scope->open(address));
    return json(nullptr);
  });
}

}  // namespace marvolt::shell::plugins
