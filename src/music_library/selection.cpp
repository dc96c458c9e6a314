/*
 * Turns the two tagged answers, SessionNameChoice and LooseDestination, to and from JSON. Reading
 * first resolves "kind" to an index into a list of names, then fetches the one text the chosen
 * variant needs; a failure at either step ends the read with its error text. Writing emits that
 * text only for the variant that carries it.
 */
#include "music_library/selection.hpp"

namespace marvolt::codec {

using music_library::LooseDestination;
using music_library::SessionNameChoice;

ReadResult<const json*> unique_member(const json& obj, std::string_view key) {
  // The members as parsed: a key given twice is two members.
  const auto& members = static_cast<const json::object_t::Container&>(obj.get_ref<const json::object_t&>());
  const json* found = nullptr;
  // The scan goes on past the first match, since a later repeat must turn the read into an error.
  // The pointer returned points into obj and lives no longer than it.
  for (const auto& m : members) {
    if (m.first != key) continue;
    if (found) return mismatch(fmt::format("duplicate field `{}`", key));
    found = &m.second;
  }
  return found;
}

namespace {

// The variant named by "kind" among `names`, as its index.
ReadResult<size_t> read_kind(const json& v, std::string_view type, const std::vector<std::string_view>& names) {
  if (!v.is_object()) return mismatch(invalid_type(v, fmt::format("internally tagged enum {}", type)));
  const json* kind = MV_TRY(unique_member(v, "kind"));
  if (!kind) return mismatch("missing field `kind`");
  if (!kind->is_string()) return mismatch(invalid_type(*kind, "a string"));
  const auto& text = kind->get_ref<const std::string&>();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  return mismatch(unknown_variant(text, names));
}

// Expects an object, which read_kind has checked by the time this is called.
ReadResult<std::string> required_text(const json& v, std::string_view key) {
  const json* member = MV_TRY(unique_member(v, key));
  if (!member) return mismatch(fmt::format("missing field `{}`", key));
  return Codec<std::string>::read(*member);
}

}  // namespace

ReadResult<SessionNameChoice> Codec<SessionNameChoice>::read(const json& v) {
  const size_t kind = MV_TRY(read_kind(v, "SessionNameChoice", {"rename", "skip"}));
  // The index follows the order of the list above: 0 is rename, 1 is skip. Skip returns before
  // "title" is looked at, so {"kind":"skip","title":5} still reads as Skip.
  if (kind == 1) return SessionNameChoice{SessionNameChoice::Kind::Skip, {}};
  return SessionNameChoice{SessionNameChoice::Kind::Rename, MV_TRY(required_text(v, "title"))};
}

json Codec<SessionNameChoice>::write(const SessionNameChoice& c) {
  if (c.kind == SessionNameChoice::Kind::Skip) return json{{"kind", "skip"}};
  return json{{"kind", "rename"}, {"title", c.title}};
}

ReadResult<LooseDestination> Codec<LooseDestination>::read(const json& v) {
  const size_t kind = MV_TRY(read_kind(v, "LooseDestination", {"new_collection", "existing", "no_collection"}));
  if (kind == 0) return LooseDestination{LooseDestination::Kind::NewCollection, {}};
  if (kind == 2) return LooseDestination{LooseDestination::Kind::NoCollection, {}};
  // Only index 1, "existing", gets here, and it alone requires an id.
  return LooseDestination{LooseDestination::Kind::Existing, MV_TRY(required_text(v, "coleccion_id"))};
}

json Codec<LooseDestination>::write(const LooseDestination& d) {
  switch (d.kind) {
    case LooseDestination::Kind::NewCollection:
      return json{{"kind", "new_collection"}};
    case LooseDestination::Kind::Existing:
      return json{{"kind", "existing"}, {"coleccion_id", d.coleccion_id}};
    case LooseDestination::Kind::NoCollection:
      break;
  }
  return json{{"kind", "no_collection"}};
}

}  // namespace marvolt::codec
