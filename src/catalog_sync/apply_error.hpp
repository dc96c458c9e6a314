// The one error of the catalogue document reader and of the apply: a code and a detail,
// shown as "CODE: detail".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marvolt::db {
class Connection;
}

namespace marvolt::catalog_sync {

enum class CatalogErrorCode {
  InvalidPayloadJson,
  InvalidPayloadShape,
  InvalidPayloadVersion,
  UnsupportedPayloadVersion,
  FkViolation,
  UniqueViolation,
  DbError,
};

std::string_view catalog_error_code_name(CatalogErrorCode code);

struct CatalogApplyError {
  CatalogErrorCode code = CatalogErrorCode::DbError;
  std::string detail;

  std::string display() const;
  bool operator==(const CatalogApplyError&) const = default;
};

template <class T>
using ApplyResult = std::expected<T, CatalogApplyError>;

inline std::unexpected<CatalogApplyError> refuse(CatalogErrorCode code, std::string detail) {
  return std::unexpected(CatalogApplyError{code, std::move(detail)});
}

// A failed statement as the apply reports it: the engine's extended result code picks the
// code (787 a foreign key, 1555 and 2067 a key or unique constraint, anything else DB_ERROR),
// the failure's own text is the detail. `extended_code` is 0 for a failure with no engine
// result behind it.
CatalogApplyError catalog_apply_error_from_sqlite(int extended_code, const AppError& error);

}  // namespace marvolt::catalog_sync
