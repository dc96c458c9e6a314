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
#include "db/queries/export_documents.hpp"

namespace marvolt::exports {

inline constexpr std::string_view kExportLog = "marvolt_lib::commands::export";

using UnmatchedSong = db::UnmatchedSong;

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

MV_RECORD(marvolt::exports::BulkExportResult, exported_count, unmatched_count);
