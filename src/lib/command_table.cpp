/*
 * Keeps the registry that maps a command name to its handler. The process-wide table is built on
 * first use by `register_all_commands`, is read-only afterwards, and serves `invoke_handler` for
 * each incoming call.
 */
#include "lib/command_table.hpp"

#include "lib/commands.hpp"

namespace marvolt::lib {

// Every ASCII capital gains an underscore, even a leading one: "sessionId" gives "session_id",
// "Id" gives "_id".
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
  // The map keeps raw pointers, so entries live on the heap, where growing `entries_` or moving
  // the table leaves their addresses unchanged.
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

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_all_commands(t);
    return t;
  }();
  return table;
}

bool invoke_handler(shell::Invocation& inv) {
  const CommandEntry* entry = command_table().find(inv.cmd);
  // Returns before the move, so `inv` is still intact for the caller.
  if (entry == nullptr) return false;
  entry->call(std::move(inv));
  return true;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace marvolt::lib
