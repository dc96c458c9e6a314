#include "shell/plugins/deep_link_plugin.hpp"

#include <fmt/format.h>

#include "core/fs_util.hpp"
#include "core/text.hpp"
#include "log/log.hpp"
#include "platform/process.hpp"
#include "shell/plugins/plugin_router.hpp"

namespace marvolt::shell::plugins {

namespace fs = std::filesystem;

std::vector<std::string> deep_links_in(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> links;
  for (const auto& a : args) {
    if (a.size() <= scheme.size() + 1 || a[scheme.size()] != ':') continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size(); ++i)
      same = same && ascii_lower(a[i]) == scheme[i];
    if (same) links.push_back(a);
  }
  return links;
}

void DeepLinks::set_current(std::vector<std::string> links) {
  std::lock_guard lock(mutex_);
  current_ = std::move(links);
}

std::vector<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::string desktop_entry_text(std::string_view product, const fs::path& exe, std::string_view scheme) {
  // Exec quoting of the desktop entry format: the path in double quotes, with '"', '`', '$'
  // and '\' escaped.
  std::string quoted = "\"";
  for (char c : exe.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={} %u\nTerminal=false\nNoDisplay=true\n"
      "MimeType=x-scheme-handler/{};\n",
      product, quoted, scheme);
}

bool install_desktop_entry(const fs::path& applications_dir, std::string_view identifier, std::string_view product,
                           const fs::path& exe, std::string_view scheme) {
  const std::string name = fmt::format("{}.desktop", identifier);
  const fs::path file = applications_dir / name;
  const std::string text = desktop_entry_text(product, exe, scheme);
  if (auto current = read_file(file); current && *current == text) return false;
  if (auto w = write_file_atomically(file, text); !w) {
    MV_WARN("marvolt_lib::deep_link", "could not write the desktop entry", log::text("error", w.error().message()));
    return false;
  }
  if (auto r = platform::spawn_detached("xdg-mime", {"default", name, fmt::format("x-scheme-handler/{}", scheme)}); !r)
    MV_WARN("marvolt_lib::deep_link", "could not register the link handler", log::text("error", r.error().message()));
  return true;
}

void register_deep_link_plugin(PluginRouter& router, std::shared_ptr<DeepLinks> links) {
  router.add_sync("deep-link", "get_current", [links](const json&) -> Result<json> {
    auto current = links->current();
    if (current.empty()) return json(nullptr);
    return json(current);
  });
}

}  // namespace marvolt::shell::plugins
