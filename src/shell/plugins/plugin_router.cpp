/*
 * Keeps one table from full call names to operations and moves an invocation into the one that
 * matches. The synchronous and blocking registrations both wrap their function so that its result
 * goes through answer; they differ only in the thread that runs it.
 */
#include "shell/plugins/plugin_router.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "runtime/runtime.hpp"

namespace marvolt::shell::plugins {

namespace {

// A plugin rejects with its error's bare text, never the error's JSON form.
void answer(Responder& reply, Result<json> r) {
  if (r) {
    reply.resolve(std::move(*r));
  } else {
    reply.reject(json(r.error().message()));
  }
}

}  // namespace

void PluginRouter::add(std::string_view ns, std::string_view op, Op fn) {
  // The search keeps the list in registration order and names a namespace once, however many
  // operations it has.
  if (std::find(namespaces_.begin(), namespaces_.end(), ns) == namespaces_.end()) namespaces_.emplace_back(ns);
  // Namespace "os" with operation "info" is stored as "plugin:os|info"; adding the same pair again
  // replaces the earlier function.
  ops_[fmt::format("{}{}|{}", kPluginPrefix, ns, op)] = std::move(fn);
}

void PluginRouter::add_sync(std::string_view ns, std::string_view op, SyncOp fn) {
  add(ns, op, [fn = std::move(fn)](Invocation&& inv) { answer(inv.reply, fn(inv.args)); });
}

void PluginRouter::add_blocking(std::string_view ns, std::string_view op, SyncOp fn) {
  add(ns, op, [fn = std::move(fn)](Invocation&& inv) {
    // fn is copied because the operation can be called again, while the invocation moves into the
    // task so that its reply lives until the answer.
    runtime::Runtime::global().spawn_blocking(
        [fn, inv = std::move(inv)]() mutable { answer(inv.reply, fn(inv.args)); });
  });
}

bool PluginRouter::handle(Invocation& inv) const {
  if (!inv.cmd.starts_with(kPluginPrefix)) return false;
  const auto it = ops_.find(inv.cmd);
  if (it == ops_.end()) return false;
  // Only this path moves from inv; after either false return the caller still holds it whole.
  it->second(std::move(inv));
  return true;
}

Result<std::string> arg_text(const json& args, std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return fail(AppError::validation(fmt::format("missing text argument `{}`", key)));
  return it->get<std::string>();
}

std::optional<std::string> arg_opt_text(const json& args, std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool arg_flag(const json& args, std::string_view key, bool fallback) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

}  // namespace marvolt::shell::plugins
