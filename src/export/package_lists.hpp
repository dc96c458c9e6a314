// What the bulk packages share: the lists of sessions to export, the songs left without a
// local file, the entry names made from session titles, the answer record and the logging of
// sessions a package passes over.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::exports {

inline constexpr std::string_view kExportLog = "marvolt_lib::commands::export";

// Every live session of the store by title, when a `usuario` row with the id exists; else none.
Result<std::vector<std::string>> list_sesion_ids_for_user(db::Connection& c, std::string_view usuario_id);

// The user's own live sessions (those with a `sesion_autor` row for the user) by title.
Result<std::vector<std::string>> list_authored_sesion_ids(db::Connection& c, std::string_view usuario_id);

// The live sessions filed in the collection or in one of its live direct subcollections, each
// once, by id.
Result<std::vector<std::string>> list_coleccion_sesion_ids(db::Connection& c, std::string_view coleccion_id);

struct UnmatchedSong {
  std::string sesion_titulo;
  std::string cancion_titulo;
  std::optional<std::string> artistas;
};

// One row per live item with music whose song has no local file, in item order.
Result<std::vector<UnmatchedSong>> query_unmatched_songs(db::Connection& c, std::string_view sesion_id);

// "{session}: {song} — {artists or ?}".
std::string unmatched_line(const UnmatchedSong& song);

// The header, the lines joined by LF, and a final LF.
std::string unmatched_text(std::string_view header, const std::vector<std::string>& lines);

// The title with quotation marks, asterisks, slashes, colons, angle brackets, question marks,
// backslashes, vertical bars and control characters each replaced by "_", then trimmed of
// white space at both ends.
std::string sanitize_export_filename(std::string_view title);

// Entry names of one package: a name already taken gets " (2)", " (3)", ... before its
// extension, so that two sessions of the same title are both exported.
class EntryNames {
 public:
  std::string claim(std::string_view folder, std::string_view stem, std::string_view extension);

 private:
  std::set<std::string> taken_;
};

struct BulkExportResult {
  uint32_t exported_count = 0;
  uint32_t unmatched_count = 0;
};

// One warning for a session a package leaves out, with its id and the cause.
void warn_skipped_sesion(std::string_view package, std::string_view sesion_id, const AppError& cause);

}  // namespace marvolt::exports

MV_RECORD(marvolt::exports::UnmatchedSong, sesion_titulo, cancion_titulo, artistas);
MV_RECORD(marvolt::exports::BulkExportResult, exported_count, unmatched_count);
