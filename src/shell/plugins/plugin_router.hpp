// The front end reaches the plugins through the same bridge as the commands, under names
// "plugin:<namespace>|<operation>"; this table routes them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "shell/invocation.hpp"

namespace marvolt::shell::plugins {

inline constexpr std::string_view kPluginPrefix = "plugin:";

class PluginRouter {
 public:
  // Answers the invocation itself, at once or later, from any thread.
  using Op = std::function<void(Invocation&&)>;
  // Runs on the calling (main) thread; the value resolves the call, the error's text rejects it.
  using SyncOp = std::function<Result<json>(const json& args)>;

  void add(std::string_view ns, std::string_view op, Op fn);
  void add_sync(std::string_view ns, std::string_view op, SyncOp fn);
  // Runs on the runtime's blocking pool, for operations that wait on files, processes or
  // the network.
  void add_blocking(std::string_view ns, std::string_view op, SyncOp fn);

  // True when the name is a plugin operation, which then has the invocation; false leaves it
  // to the host, which rejects the name as an unknown command.
  bool handle(Invocation& inv) const;

  // The namespaces in registration order.
  const std::vector<std::string>& namespaces() const { return namespaces_; }

 private:
  std::unordered_map<std::string, Op> ops_;
  std::vector<std::string> namespaces_;
};

// Argument readers for plugin operations: the error's text is the rejection.
Result<std::string> arg_text(const json& args, std::string_view key);
std::optional<std::string> arg_opt_text(const json& args, std::string_view key);
bool arg_flag(const json& args, std::string_view key, bool fallback = false);

}  // namespace marvolt::shell::plugins
