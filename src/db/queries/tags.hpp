// A user's tags and their links to sessions. Tags belong to the user, one row per key; the key
// folds case, the Spanish accents and surrounding blanks, so "Canción " and "cancion" are one
// tag. The collections use the same keys and rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The tag key: Unicode lower case, then á é í ó ú ü ñ as a e i o u u n, then trimmed.
std::string normalize_tag_text(std::string_view text);

// Sessions carry at most this many tags.
inline constexpr int kMaxTagsPerSesion = 10;

// The outbox records of a tag differ by the writer: the session tags record a tag without its
// `updated_at`, the collection tags with it. A deleted tag is recorded as that record, deleted.
enum class TagRecords { Sesion, Coleccion };

// The id of the user's live tag with the key of `texto` (trimmed), made when the user has
// none and revived when it was soft-deleted; either change is recorded in the outbox.
Result<std::string> ensure_user_tag(Connection& c, std::string_view usuario_id, std::string_view texto,
                                    TagRecords records = TagRecords::Sesion);

// The id of the user's live tag with the key of `texto`; none when there is none.
Result<std::optional<std::string>> find_live_tag(Connection& c, std::string_view usuario_id, std::string_view texto);

// Soft-deletes the tag and records it once neither a session nor a collection uses it.
Result<void> retire_tag_if_unused(Connection& c, std::string_view tag_id, TagRecords records = TagRecords::Sesion);

// Which links of live sessions and collections keep a deleted tag in use: any, or only those
// whose creation the server has not taken yet (waiting to be sent, or refused).
enum class TagHolders { AnyLink, UnsentLinks };

// Makes the tag live again when it is held deleted while such a link names it; the revival is
// stamped above the deletion and recorded. True when it did.
Result<bool> revive_tag_held_by(Connection& c, std::string_view tag_id, TagHolders holders);

// Whether the tag is held deleted by a deletion of this device's own (not one pulled).
Result<bool> tag_deleted_by_this_device(Connection& c, std::string_view tag_id);

// Links the tag to the session unless they are linked already; a new link is recorded in the
// outbox.
Result<void> link_tag_to_sesion(Connection& c, std::string_view sesion_id, std::string_view tag_id);

// Links the user's tag of the text to the session (at most kMaxTagsPerSesion links) and marks
// the session as changed; answers the trimmed text.
Result<std::string> attach_tag_to_sesion(Connection& c, std::string_view sesion_id, std::string_view texto,
                                         std::string_view usuario_id);

// Unlinks the user's tag of the text's key from the session and soft-deletes the tag once
// neither a session nor a collection uses it; marks the session as changed.
Result<void> detach_tag_from_sesion(Connection& c, std::string_view sesion_id, std::string_view texto,
                                    std::string_view usuario_id);

// At most 20 texts of the user's live tags whose key begins with the prefix's key.
Result<std::vector<std::string>> autocomplete_user_tags(Connection& c, std::string_view usuario_id,
                                                        std::string_view prefix);

}  // namespace marvolt::db
