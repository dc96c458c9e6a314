// The level filter: comma-separated directives, each a bare level ("info"), a target with a
// level ("marvolt_lib::sync=debug") or a bare target (everything of that target). A target
// matches every target that begins with its text; the longest matching directive wins and a
// bare level is the least specific. "off" silences.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace marvolt::log {

// The built-in filter: the program at information level, the noisy components at warnings.
inline constexpr std::string_view DEFAULT_LOG_DIRECTIVES =
    "info,pool=warn,http_client=warn,tls=warn,http=warn,h2=warn,http_service=warn,"
    "window=warn,webview=warn,framework=warn,audio_decoder=warn,audio_output=warn";

// The variable that holds the filter. Our facility has no standard name of its own.
inline constexpr const char* LOG_FILTER_VARIABLE = "MARVOLT_LOG";

class Filter {
 public:
  // Nullopt when any directive does not parse. An empty text is valid and silences everything.
  static std::optional<Filter> parse(std::string_view text);
  // The variable's filter when it is present and parses, else the built-in default.
  static Filter from_environment();
  static Filter defaults();

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive lets through; nullopt when nothing passes.
  std::optional<Level> max_level() const { return max_level_; }

 private:
  struct Directive {
    std::string target;           // empty: every target
    std::optional<Level> level;   // nullopt: off
  };
  std::vector<Directive> directives_;  // longest target first
  std::optional<Level> max_level_;
};

// False when the text is not a level name; "off" gives an empty level.
bool parse_level(std::string_view text, std::optional<Level>& out);

}  // namespace marvolt::log
