/*
 * Turns the text of a catalogue document into a CatalogPayload or a refusal. The stages run from
 * cheap to specific: bracket depth on the raw text, JSON syntax, an object at the root, the
 * version, the record fields, and last the rules on songs that the field tables do not express.
 * The first stage to fail ends the read and sets the error code, so later faults in the same
 * document go unreported.
 */
#include "catalog_sync/payload_reader.hpp"

#include <fmt/format.h>

#include "core/json_tree.hpp"

namespace marvolt::catalog_sync {

namespace {

// The general parser allows one level more than the catalogue does; this pass over the text
// finds the first bracket that goes too deep, outside strings, before any tree is built.
std::optional<std::string> nesting_fault(std::string_view text) {
  size_t depth = 0, line = 1, column = 0;
  bool in_string = false, escaped = false;
  for (const char ch : text) {
    if (ch == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') in_string = false;
      continue;
    }
    if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > kMaxPayloadDepth) return fmt::format("recursion limit exceeded at line {} column {}", line, column);
    } else if ((ch == ']' || ch == '}') && depth > 0) {
      // A closer at depth 0 is passed over, because the unsigned count would wrap; the syntax
      // error is left to parse_json.
      --depth;
    }
  }
  return std::nullopt;
}

// The scan does not stop at the first match: a repeated key yields its last value, the same one
// members_in_key_order keeps. The pointer refers into `object` and lives no longer than it; null
// means the key is absent.
const json* last_member(const json& object, std::string_view key) {
  const auto& members = static_cast<const json::object_t::Container&>(object.get_ref<const json::object_t&>());
  const json* found = nullptr;
  for (const auto& m : members)
    if (m.first == key) found = &m.second;
  return found;
}

// 1 and 2 pass and 3 is unsupported, while 0, -1, 1.5 and "2" are invalid. An absent or null
// version passes here and is left to the record reader.
std::optional<CatalogApplyError> version_fault(const json& root) {
  const json* v = last_member(root, "version");
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto invalid = [](const std::string& shown) {
    return CatalogApplyError{CatalogErrorCode::InvalidPayloadVersion,
                             fmt::format("payload.version must be a positive integer, got {}", shown)};
  };
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u == 0) return invalid("0");
    if (u <= static_cast<uint64_t>(kMaxPayloadVersion)) return std::nullopt;
    // A number beyond the signed 64-bit range counts as malformed, not as a newer version.
    if (u > static_cast<uint64_t>(INT64_MAX)) return invalid(v->dump());
    return CatalogApplyError{
        CatalogErrorCode::UnsupportedPayloadVersion,
        fmt::format("payload.version={} is newer than this client's max known version ({}). Upgrade the client to "
                    "consume this catalog.",
                    u, kMaxPayloadVersion)};
  }
  if (v->is_number_integer()) return invalid(fmt::format("{}", v->get<int64_t>()));
  return invalid(v->dump());
}

// Reports the first fault in document order; the indexes in the text start at 0.
std::optional<std::string> song_fault(const std::vector<PayloadCancion>& canciones) {
  for (size_t i = 0; i < canciones.size(); ++i) {
    const auto& c = canciones[i];
    if (c.artistas.empty()) return fmt::format("cancion[{}] (code={}) must have at least one artista (R1)", i, c.code);
    for (size_t j = 0; j < c.artistas.size(); ++j) {
      const auto& rol = c.artistas[j].rol;
      if (rol != "principal" && rol != "feat" && rol != "compositor")
        return fmt::format("cancion[{}].artistas[{}] has invalid rol '{}' (must be principal|feat|compositor)", i, j,
                           rol);
    }
  }
  return std::nullopt;
}

}  // namespace

ApplyResult<CatalogPayload> parse_catalog_payload(std::string_view text) {
  if (auto deep = nesting_fault(text)) return refuse(CatalogErrorCode::InvalidPayloadJson, std::move(*deep));
  auto tree = parse_json(text);
  if (!tree) return refuse(CatalogErrorCode::InvalidPayloadJson, std::move(tree).error());
  if (!tree->is_object()) return refuse(CatalogErrorCode::InvalidPayloadShape, "payload must be a JSON object");
  // The version is judged before the fields, so a newer document with a changed layout asks for an
  // upgrade instead of reporting a wrong shape.
  if (auto fault = version_fault(*tree)) return std::unexpected(std::move(*fault));
  auto payload = reader::read_value<CatalogPayload>(*tree);
  if (!payload) return refuse(CatalogErrorCode::InvalidPayloadShape, std::move(payload).error());
  if (auto fault = song_fault(payload->canciones)) return refuse(CatalogErrorCode::InvalidPayloadShape, std::move(*fault));
  return std::move(*payload);
}

}  // namespace marvolt::catalog_sync
