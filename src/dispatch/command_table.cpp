/*
 * Finds a command by name, runs it and times it, and does the steps of argument reading that do
 * not depend on a parameter's type. A call made by Family::make_call walks its parameters with one
 * CallContext: next_argument looks up the current key, failed_argument names it in an error, and
 * argument_read records it and moves on. The collected fields then pass to CallSpan.
 */
#include "dispatch/command_table.hpp"

#include <chrono>

#include "diagnostic/perf.hpp"

namespace marvolt::dispatch {

// Lower-cases ASCII capitals and puts an underscore before each, so "sesionId" gives "sesion_id"
// and "URL" gives "_u_r_l"; other bytes pass unchanged.
std::string camel_to_snake(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace detail {

bool missing_app(CallContext& c) {
  c.error = fmt::format("command {} needs the application handle", c.inv.cmd);
  return false;
}

bool missing_state(CallContext& c, std::string_view state_name) {
  c.error = fmt::format("command {} needs the {} state, which the application has not set up", c.inv.cmd, state_name);
  return false;
}

// Leaves next_key where it is, since failed_argument still needs the key. A key given as null
// counts as present and goes to the codec.
bool next_argument(CallContext& c, bool optional, const json*& value) {
  static const json kAbsent(nullptr);
  const std::string& key = c.keys[c.next_key];
  const auto it = c.inv.args.find(key);
  if (it != c.inv.args.end()) {
    value = c.argument = &*it;
    return true;
  }
  c.argument = nullptr;
  if (!optional) {
    c.error = fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, c.inv.cmd,
                          c.inv.cmd, key);
    return false;
  }
  value = &kAbsent;
  return true;
}

bool failed_argument(CallContext& c, const codec::FailurePath& failed_at, const std::string& reason) {
  c.error = fmt::format("invalid args `{}` for command `{}`: {}", failed_at.below(c.keys[c.next_key]), c.inv.cmd,
                        reason);
  return false;
}

void argument_read(CallContext& c) {
  // Advances even without a span; otherwise the next argument would be read under this key again.
  const std::string& key = c.keys[c.next_key++];
  if (!c.with_span) return;
  c.span_fields.push_back(
      log::Field{camel_to_snake(key), c.argument ? log::redact_json(*c.argument) : json(nullptr), false});
}

CallSpan::CallSpan(SpanLevel level, const std::string& target, CallContext& c) {
  if (level == SpanLevel::None) return;
  guard_ = std::make_unique<log::SpanGuard>(level == SpanLevel::Info ? log::Level::Info : log::Level::Debug, target,
                                            c.inv.cmd, std::move(c.span_fields));
}

CallSpan::~CallSpan() = default;

void CallSpan::close() { guard_.reset(); }

}  // namespace detail

void CommandTable::Family::check_key_count(std::string_view name, size_t keys, size_t arguments) {
  if (keys != arguments)
    throw std::logic_error(fmt::format("command {} lists {} keys for {} arguments", name, keys, arguments));
}

void CommandTable::add(std::string_view name, Mode mode, CommandFn call,
                       std::initializer_list<std::string_view> keys) {
  if (mode == Mode::Async) {
    // The body is copied for each call because the entry may be invoked again; mutable lets the
    // captured invocation be moved on.
    call = [body = std::move(call)](shell::Invocation&& inv) {
      runtime::Runtime::global().spawn([body, inv = std::move(inv)]() mutable { body(std::move(inv)); });
    };
  }
  CommandEntry entry{std::string(name), mode, std::move(call), {keys.begin(), keys.end()}};
  if (by_name_.contains(entry.name)) throw std::logic_error("command registered twice: " + entry.name);
  auto owned = std::make_unique<CommandEntry>(std::move(entry));
  // The map points at the object the unique_ptr owns, so growth of entries_ does not invalidate
  // it.
  by_name_.emplace(owned->name, owned.get());
  entries_.push_back(std::move(owned));
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : it->second;
}

bool invoke_handler(const CommandTable& table, shell::Invocation& inv) {
  const CommandEntry* entry = table.find(inv.cmd);
  if (entry == nullptr) return false;
  entry->call(std::move(inv));
  return true;
}

void time_invoke(const CommandTable& table, shell::Invocation& inv) {
  // Copied first, since the call moves the invocation away. For an asynchronous command the time
  // covers only the hand-over to the runtime.
  const std::string name = inv.cmd;
  const auto start = std::chrono::steady_clock::now();
  const bool handled = invoke_handler(table, inv);
  diagnostic::report_main_thread_hold(name, std::chrono::steady_clock::now() - start);
  // The reply is still usable here because a miss leaves the invocation unmoved.
  if (!handled) inv.reply.reject(json(command_not_found(name)));
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace marvolt::dispatch
