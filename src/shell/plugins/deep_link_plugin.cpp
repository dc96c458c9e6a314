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

namespace {

// One argument of an Exec line as the desktop entry format wants it: in double quotes only when
// it holds a reserved character (some openers, xdg-open's generic mode among them, split the
// line on spaces and take quotes literally), with '"', '`', '$' and '\\' escaped inside the
// quotes; '%' doubled, as it would start a field code; then the string escapes of the key file.
std::string exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string word;
  if (quote) word += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) word += '\\';
    if (c == '%') word += '%';
    word += c;
  }
  if (quote) word += '"';
  std::string value;
  for (char c : word) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

}  // namespace

std::string desktop_entry_text(std::string_view product, const fs::path& exe, std::string_view scheme) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={} %u\nTerminal=false\nNoDisplay=true\n"
      "MimeType=x-scheme-handler/{};\n",
      product, exec_argument(exe.string()), scheme);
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
