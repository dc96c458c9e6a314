/*
 * Tallies the results of an import and converts the reason for leaving a track out to and from
 * JSON. Both directions use one table of texts, so a reason written from it reads back as the same
 * kind; the unknown error carries free text and has an object form of its own.
 */
#include "streaming/import_outcome.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "song_pool/pool_add.hpp"

namespace marvolt::streaming {

namespace {

using Kind = UnimportableReason::Kind;

// Every reason but the last is written as its text.
constexpr std::array<std::pair<Kind, std::string_view>, 7> kReasonTexts{{
    {Kind::cloud_only_not_downloaded, "cloud_only_not_downloaded"},
    {Kind::drm_protected_apple_music, "drm_protected_apple_music"},
    {Kind::am_not_connected, "am_not_connected"},
    {Kind::no_catalog_id, "no_catalog_id"},
    {Kind::library_local_without_catalog, "library_local_without_catalog"},
    {Kind::no_isrc, "no_isrc"},
    {Kind::isrc_no_match_in_apple_music, "isrc_no_match_in_apple_music"},
}};

}  // namespace

// Each add raises exactly one of the three counters, by what happened to the user's pool row. The
// review list depends on the song instead, so one add can count as newly created and be listed as
// well.
void ImportOutcome::count_pool_add(const std::string& title, const std::optional<std::string>& artist,
                                   const song_pool::PoolAddOutcome& added) {
  if (added.uc_was_created) ++created_new;
  else if (added.uc_was_resurrected) ++linked_existing;
  else ++already_in_destination;
  if (added.was_created) created_review.push_back({title, artist, added.cancion_id, added.match_step});
}

void ImportOutcome::add_track_error(const std::string& title, const std::string& error_text) {
  errors.push_back(fmt::format("Track \"{}\": {}", title, error_text));
}

}  // namespace marvolt::streaming

namespace marvolt::codec {

using streaming::UnimportableReason;

ReadResult<UnimportableReason> Codec<UnimportableReason>::read(const json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    for (const auto& [kind, text] : streaming::kReasonTexts)
      if (text == s) return UnimportableReason{kind, {}};
    return mismatch(fmt::format("unknown variant `{}`", s));
  }
  // Accepts an object with this single key and a string value, such as {"unknown_error":
  // "timeout"}. The bare string "unknown_error" is not in the table and was refused above.
  if (v.is_object() && v.size() == 1 && v.contains("unknown_error") && v["unknown_error"].is_string())
    return UnimportableReason::unknown_error(v["unknown_error"].get<std::string>());
  return mismatch(invalid_type(v, "enum UnimportableReason"));
}

json Codec<UnimportableReason>::write(const UnimportableReason& r) {
  if (r.kind == UnimportableReason::Kind::unknown_error) return json{{"unknown_error", r.text}};
  for (const auto& [kind, text] : streaming::kReasonTexts)
    if (kind == r.kind) return std::string(text);
  // Reached by a kind without a row in the table. The reader refuses null, so a new kind needs its
  // row there to survive a round trip.
  return nullptr;
}

}  // namespace marvolt::codec
