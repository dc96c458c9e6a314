#include "catalog_sync/apply.hpp"

#include <charconv>

#include <fmt/format.h>

#include "catalog_sync/apply_steps.hpp"
#include "core/time.hpp"
#include "log/log.hpp"

namespace marvolt::catalog_sync {

namespace {

// "+12" and "12" read 12; anything else, a negative value included, reads 0.
int32_t parse_version_text(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value < 0) return 0;
  return value;
}

// Ends an open transaction after a failure; the first failure is what the caller reports.
void roll_back(db::Connection& c) {
  if (c.in_transaction()) (void)c.exec("ROLLBACK");
}

ApplyResult<std::vector<std::string>> foreign_key_lines(ApplyDb& db) {
  std::vector<std::string> lines;
  auto r = db.rows("PRAGMA foreign_key_check", [&](const db::Row& row) {
    std::optional<int64_t> rowid;
    if (!row.is_null(1))
      if (auto v = row.value(1); std::holds_alternative<int64_t>(v.v)) rowid = std::get<int64_t>(v.v);
    lines.push_back(format_foreign_key_violation(row.get<std::string>(0), rowid, row.get<int64_t>(3),
                                                 row.get<std::string>(2)));
  });
  if (!r) return std::unexpected(r.error());
  return lines;
}

ApplyResult<CatalogApplyStats> run_steps(steps::ApplyState& s) {
  using namespace steps;
  if (s.payload.requires_local_wipe.value_or(false)) {
    MV_WARN(kApplyLog, "server signaled requires_local_wipe=true — truncating local catalog before apply");
    if (auto r = wipe_local_catalog_only(s); !r) return std::unexpected(r.error());
  }
  for (auto step : {predelete_reassigned_codes, upsert_artistas, upsert_portadas, upsert_elencos, upsert_fuente_elencos,
                    upsert_danzas, upsert_canciones, apply_elenco_links, replace_elenco_carpetas, upsert_catalog_bundles,
                    upsert_asociaciones, apply_traducciones, derive_cancion_portadas, prune_retired_canciones,
                    prune_retired_danzas, prune_orphan_portadas, prune_orphan_artistas})
    if (auto r = step(s); !r) return std::unexpected(r.error());
  auto lines = foreign_key_lines(s.db);
  if (!lines) return std::unexpected(lines.error());
  if (!lines->empty()) return std::unexpected(foreign_key_report(*lines));
  return s.stats;
}

}  // namespace

std::string format_foreign_key_violation(const std::string& table, std::optional<int64_t> rowid, int64_t fk_index,
                                         const std::string& parent) {
  const std::string shown = rowid ? fmt::format("Some({})", *rowid) : std::string("None");
  return fmt::format("{} row {} has orphan FK #{} -> {}", table, shown, fk_index, parent);
}

CatalogApplyError foreign_key_report(const std::vector<std::string>& lines) {
  constexpr size_t kShown = 20;
  std::string text;
  for (size_t i = 0; i < lines.size() && i < kShown; ++i) {
    if (i) text += "; ";
    text += lines[i];
  }
  if (lines.size() > kShown) text += fmt::format("; ...+{} more", lines.size() - kShown);
  return {CatalogErrorCode::DbError, fmt::format("FK_VIOLATION ({} rows): {}", lines.size(), text)};
}

ApplyResult<int32_t> read_catalog_publication_version(db::Connection& c) {
  ApplyDb db(c);
  auto values = db.texts("SELECT valor FROM configuracion_local WHERE clave = ?1", kPublicationVersionKey);
  if (!values) return std::unexpected(values.error());
  if (values->empty()) return 0;
  return parse_version_text(values->front());
}

ApplyResult<CatalogApplyStats> apply_catalog_payload(db::Connection& c, const CatalogPayload& payload) {
  ApplyDb db(c);
  if (auto r = db.run("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  steps::ApplyState state{db, payload, utc_now_iso(), {}, {}, {}, {}};
  auto stats = [&]() -> ApplyResult<CatalogApplyStats> {
    if (auto r = db.run("PRAGMA defer_foreign_keys = ON"); !r) return std::unexpected(r.error());
    auto s = run_steps(state);
    if (!s) return s;
    if (auto r = db.run("COMMIT"); !r) return std::unexpected(r.error());
    return s;
  }();
  if (!stats) {
    roll_back(c);
    return stats;
  }
  if (auto r = rehome_retired_canciones(c, state.moved, state.kept); !r)
    MV_ERROR(kApplyLog, "re-homing retired canciones failed; they stay kept and pending",
             log::text("error", r.error().display()));
  return stats;
}

ApplyResult<CatalogApplyStats> apply_catalog_transaction(db::Connection& c, const CatalogPayload& payload,
                                                         int32_t publication_version) {
  if (publication_version < 1)
    return refuse(CatalogErrorCode::InvalidPayloadVersion,
                  fmt::format("publication version must be ≥ 1, got {}", publication_version));
  const int32_t installed = MV_TRY(read_catalog_publication_version(c));
  if (publication_version <= installed)
    return refuse(CatalogErrorCode::InvalidPayloadVersion,
                  fmt::format("catalog rollback rejected: incoming publication version {} is not newer than installed "
                              "{}. This may indicate a downgrade attack or a stale CDN serving an old (but "
                              "legitimately-signed) catalog.",
                              publication_version, installed));
  CatalogApplyStats stats = MV_TRY(apply_catalog_payload(c, payload));
  ApplyDb db(c);
  auto recorded = [&]() -> ApplyResult<void> {
    if (auto r = db.run("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
    if (auto r = db.run("INSERT INTO configuracion_local (clave, valor) VALUES (?1, ?2) ON CONFLICT(clave) DO UPDATE"
                        " SET valor = excluded.valor, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                        kPublicationVersionKey, std::to_string(publication_version));
        !r)
      return std::unexpected(r.error());
    if (auto r = db.run("COMMIT"); !r) return std::unexpected(r.error());
    return {};
  }();
  if (!recorded) {
    roll_back(c);
    return std::unexpected(recorded.error());
  }
  return stats;
}

}  // namespace marvolt::catalog_sync
