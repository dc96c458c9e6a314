#include "dispatch/command_table.hpp"

#include <chrono>

#include "diagnostic/perf.hpp"

namespace marvolt::dispatch {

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

void CommandTable::add(CommandEntry entry) {
  if (by_name_.contains(entry.name)) throw std::logic_error("command registered twice: " + entry.name);
  auto owned = std::make_unique<CommandEntry>(std::move(entry));
  by_name_.emplace(owned->name, owned.get());
  entries_.push_back(std::move(owned));
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : it->second;
}

std::vector<const CommandEntry*> CommandTable::entries() const {
  std::vector<const CommandEntry*> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.get());
  return out;
}

bool invoke_handler(const CommandTable& table, shell::Invocation& inv) {
  const CommandEntry* entry = table.find(inv.cmd);
  if (entry == nullptr) return false;
  entry->call(std::move(inv));
  return true;
}

void time_invoke(const CommandTable& table, shell::Invocation& inv) {
  const std::string name = inv.cmd;
  const auto start = std::chrono::steady_clock::now();
  const bool handled = invoke_handler(table, inv);
  diagnostic::report_main_thread_hold(name, std::chrono::steady_clock::now() - start);
  if (!handled) inv.reply.reject(json(command_not_found(name)));
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace marvolt::dispatch
