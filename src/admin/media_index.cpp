#include "admin/media_index.hpp"

#include <fmt/format.h>

#include "core/json_tree.hpp"

namespace marvolt::admin {

namespace {

struct Place {
  size_t line = 1;
  size_t column = 1;
};

// Line and column (both from 1) of the byte at `offset`.
Place place_of(std::string_view text, size_t offset) {
  Place p;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

// The parser's own words without its prefix, and the place it names ("at line 2, column 5").
std::string parse_fault(std::string_view text, const std::string& error) {
  std::string_view what = error;
  if (what.starts_with("[json.exception.")) {
    if (const size_t close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  Place p = place_of(text, text.size());
  const size_t at = what.find(" at line ");
  std::string words(what);
  if (at != std::string_view::npos) {
    size_t line = 0, column = 0;
    if (std::sscanf(std::string(what.substr(at)).c_str(), " at line %zu, column %zu", &line, &column) == 2) {
      p = Place{line, column};
      const size_t colon = what.find(": ", at);
      words = std::string(what.substr(0, at));
      if (colon != std::string_view::npos) words += std::string(what.substr(colon));
    }
  }
  return fmt::format("{} at line {} column {}", words, p.line, p.column);
}

std::string dump(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string media_index_to_json(const MediaIndex& index) { return dump(codec::write(index), -1); }

std::string media_index_to_pretty_json(const MediaIndex& index) { return dump(codec::write(index), 2); }

Result<MediaIndex> read_media_index(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail(AppError::validation("expected value, found a byte-order mark at line 1 column 1"));
  auto doc = parse_json(text);
  if (!doc) return fail(AppError::validation(parse_fault(text, doc.error())));
  const codec::FailurePath failed_at;
  auto index = codec::read<MediaIndex>(*doc);
  if (!index) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r'))
      --end;
    const Place p = place_of(text, end == 0 ? 0 : end - 1);
    // The value at fault is named by its path, as argument errors name theirs.
    std::string path = failed_at.below("");
    if (path.starts_with('.')) path.erase(0, 1);
    const std::string words = path.empty() ? index.error() : fmt::format("`{}`: {}", path, index.error());
    return fail(AppError::validation(fmt::format("{} at line {} column {}", words, p.line, p.column)));
  }
  return std::move(*index);
}

std::string media_file_extension(std::string_view file) {
  const size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return ".jpg";
  const std::string_view suffix = file.substr(dot);
  if (suffix.size() >= 7) return ".jpg";
  for (const char c : suffix.substr(1))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return ".jpg";
  return std::string(suffix);
}

std::string album_slug(const std::optional<std::string>& album) {
  if (!album || album->empty()) return "no-album";
  std::string out;
  bool dash = false;
  const std::string& s = *album;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // One character of UTF-8 is one mapped character, whatever its length.
    size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    i += len;
    char mapped = '-';
    if (c >= 'A' && c <= 'Z') mapped = static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) mapped = static_cast<char>(c);
    if (mapped == '-') {
      dash = !out.empty();
      continue;
    }
    if (dash) out.push_back('-');
    dash = false;
    out.push_back(mapped);
  }
  return out.empty() ? "no-album" : out;
}

}  // namespace marvolt::admin
