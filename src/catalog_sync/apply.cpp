/*
 * Installs a catalogue publication in two transactions: the first writes the payload through a
 * fixed list of steps sharing one ApplyState, the second stores the version number. The version
 * guard comes before both, so a refused publication changes no table. The first failing step ends
 * the run and the whole first transaction is rolled back. Songs that moved or were retired are
 * dealt with after the commit, from the lists the steps filled.
 */
#include "catalog_sync/apply.hpp"

#include <charconv>

#include <fmt/format.h>

#include "catalog_sync/apply_steps.hpp"
#include "core/time.hpp"
#include "db/queries/catalog_apply.hpp"
#include "db/queries/configuracion_local.hpp"
#include "log/log.hpp"

namespace marvolt::catalog_sync {

namespace {

// "+12" and "12" read 12; anything else, a negative value included, reads 0.
int32_t parse_version_text(const std::string& text) {
  std::string_view s = text;
  // from_chars accepts no leading plus, so it is cut off first; "+-5" then parses as -5 and the
  // range test makes it 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The parse must reach the last character, so "12a" reads 0 and not 12; a number too big for
  // int32_t sets ec and reads 0 too.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value < 0) return 0;
  return value;
}

ApplyResult<std::vector<std::string>> foreign_key_lines(ApplyDb& db) {
  std::vector<std::string> lines;
  for (const auto& v : MV_TRY(db.call(db::list_foreign_key_violations)))
    lines.push_back(format_foreign_key_violation(v.table, v.rowid, v.fk_index, v.parent));
  return lines;
}

ApplyResult<CatalogApplyStats> run_steps(steps::ApplyState& s) {
  using namespace steps;
  if (s.payload.requires_local_wipe.value_or(false)) {
    MV_WARN(kApplyLog, "server signaled requires_local_wipe=true — truncating local catalog before apply");
    MV_TRYV(wipe_local_catalog_only(s));
  }
  // The order carries dependencies: codes are freed before new rows claim them, upsert_elencos
  // fills bundle_elencos before the link and bundle steps read it, translations look up blocks
  // that upsert_danzas wrote, and the prunes run once the new rows are in.
  for (auto step : {predelete_reassigned_codes, upsert_artistas, upsert_portadas, upsert_elencos, upsert_fuente_elencos,
                    upsert_danzas, upsert_canciones, apply_elenco_links, replace_elenco_carpetas, upsert_catalog_bundles,
                    upsert_asociaciones, apply_traducciones, derive_cancion_portadas, prune_retired_canciones,
                    prune_retired_danzas, prune_orphan_portadas, prune_orphan_artistas})
    MV_TRYV(step(s));
  // With foreign keys deferred, rows may lack their parents between steps. Checking here names the
  // offending rows while a rollback is still possible; a failing commit would not say which they
  // are.
  const auto lines = MV_TRY(foreign_key_lines(s.db));
  if (!lines.empty()) return std::unexpected(foreign_key_report(lines));
  return s.stats;
}

}  // namespace

std::string format_foreign_key_violation(const std::string& table, std::optional<int64_t> rowid, int64_t fk_index,
                                         const std::string& parent) {
  // SQLite gives no rowid for a WITHOUT ROWID table, which prints as "None"; rowid 5 prints as
  // "Some(5)".
  const std::string shown = rowid ? fmt::format("Some({})", *rowid) : std::string("None");
  return fmt::format("{} row {} has orphan FK #{} -> {}", table, shown, fk_index, parent);
}

// With 23 lines the text holds the first 20 and ends in "; ...+3 more", while the count in front
// still says 23.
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
  const std::optional<std::string> value = MV_TRY(db.call(db::get_config_value, kPublicationVersionKey));
  if (!value) return 0;
  return parse_version_text(*value);
}

ApplyResult<CatalogApplyStats> apply_catalog_payload(db::Connection& c, const CatalogPayload& payload) {
  ApplyDb db(c);
  MV_TRYV(db.call(db::begin_catalog_apply));
  // The clock is read once, so the steps that stamp s.now write the same time.
  steps::ApplyState state{db, payload, utc_now_iso(), {}, {}, {}, {}};
  // The lambda gives the MV_TRY macros a place to return to, so a failure after the begin reaches
  // the one rollback below.
  auto stats = [&]() -> ApplyResult<CatalogApplyStats> {
    MV_TRYV(db.call(db::defer_catalog_foreign_keys));
    // The publication's rows are written as it gives them, no change of this device's.
    const db::ServerCopyScope publication(c);
    const CatalogApplyStats s = MV_TRY(run_steps(state));
    MV_TRYV(db.call(db::commit_catalog_apply));
    return s;
  }();
  if (!stats) {
    db::roll_back_catalog_apply(c);
    return stats;
  }
  // The catalogue is already committed, so a failure here is logged and the stats are still
  // returned as a success.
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
  // An equal version is refused too: with 7 installed, 6 and 7 are rejected and 8 goes on.
  if (publication_version <= installed)
    return refuse(CatalogErrorCode::InvalidPayloadVersion,
                  fmt::format("catalog rollback rejected: incoming publication version {} is not newer than installed "
                              "{}. This may indicate a downgrade attack or a stale CDN serving an old (but "
                              "legitimately-signed) catalog.",
                              publication_version, installed));
  // This commits before the version is recorded. If the recording then fails, the caller gets the
  // error, the old number stays, and the same publication passes the guard again on the next call.
  CatalogApplyStats stats = MV_TRY(apply_catalog_payload(c, payload));
  ApplyDb db(c);
  auto recorded = [&]() -> ApplyResult<void> {
    MV_TRYV(db.call(db::begin_catalog_apply));
    MV_TRYV(db.call(db::record_catalog_publication, kPublicationVersionKey, std::to_string(publication_version)));
    MV_TRYV(db.call(db::commit_catalog_apply));
    return {};
  }();
  if (!recorded) {
    db::roll_back_catalog_apply(c);
    return std::unexpected(recorded.error());
  }
  return stats;
}

}  // namespace marvolt::catalog_sync
