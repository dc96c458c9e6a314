/*
 * Turns apply errors into text and SQLite failures into apply errors, going by the extended result
 * code and not by the wording of the message.
 */
#include "catalog_sync/apply_error.hpp"

#include <fmt/format.h>

namespace marvolt::catalog_sync {

std::string_view catalog_error_code_name(CatalogErrorCode code) {
  switch (code) {
    case CatalogErrorCode::InvalidPayloadJson: return "INVALID_PAYLOAD_JSON";
    case CatalogErrorCode::InvalidPayloadShape: return "INVALID_PAYLOAD_SHAPE";
    case CatalogErrorCode::InvalidPayloadVersion: return "INVALID_PAYLOAD_VERSION";
    case CatalogErrorCode::UnsupportedPayloadVersion: return "UNSUPPORTED_PAYLOAD_VERSION";
    case CatalogErrorCode::FkViolation: return "FK_VIOLATION";
    case CatalogErrorCode::UniqueViolation: return "UNIQUE_VIOLATION";
    case CatalogErrorCode::DbError: return "DB_ERROR";
  }
  // Reached only by a value outside the enumerators; with no default in the switch, a compiler can
  // warn when a new one is left out.
  return "DB_ERROR";
}

std::string CatalogApplyError::display() const { return fmt::format("{}: {}", catalog_error_code_name(code), detail); }

CatalogApplyError catalog_apply_error_from_sqlite(int extended_code, const AppError& error) {
  // The plain constraint code 19 sits in the low byte of all three (787 = 3 * 256 + 19), so only
  // the extended code tells them apart.
  constexpr int kForeignKey = 787, kPrimaryKey = 1555, kUnique = 2067;
  CatalogErrorCode code = CatalogErrorCode::DbError;
  if (extended_code == kForeignKey) code = CatalogErrorCode::FkViolation;
  else if (extended_code == kPrimaryKey || extended_code == kUnique) code = CatalogErrorCode::UniqueViolation;
  return {code, error.message()};
}

}  // namespace marvolt::catalog_sync
