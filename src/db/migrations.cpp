#include "db/migrations.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/migration_scripts.hpp"
#include "db/queries/catalog_apply.hpp"
#include "log/log.hpp"

namespace marvolt::db {

namespace {

// Scripts that rebuild a table other tables reference start with this line. Foreign keys are
// switched off around their transaction (the pragma does nothing inside one), so dropping the
// old table neither fails on its children nor cascades into them; a foreign-key check before
// COMMIT proves the rebuild left every reference intact.
constexpr std::string_view kForeignKeysOff = "-- foreign_keys: off";

Result<int64_t> stored_version(Connection& c) {
  auto v = query_scalar<int64_t>(c, "PRAGMA user_version");
  if (!v) return fail(AppError::database(v.error().message()));
  return *v;
}

// The first violation PRAGMA foreign_key_check reports, if any.
Result<std::optional<std::string>> foreign_key_violation(Connection& c) {
  const auto found = MV_TRY(query_optional(c, "PRAGMA foreign_key_check", read_row<ForeignKeyViolation>));
  if (!found) return std::optional<std::string>{};
  return fmt::format("foreign key check failed: {} row {} references {}", found->table,
                     found->rowid ? std::to_string(*found->rowid) : std::string("?"), found->parent);
}

constexpr const char* kLogTarget = "marvolt_lib::db::migrations";

// What became of one script.
struct Applied {
  bool ran = false;
  // The version found inside the script's transaction when it was not the one expected:
  // another connection (another process) had already brought the database there.
  int64_t found = 0;
};

// One script and its version step, all or nothing. The version is read again inside the
// transaction, which holds the write lock, so a script that another connection applied in the
// meantime is not run a second time, and the version never goes down.
Result<Applied> apply(Connection& c, const MigrationScript& script, int position, std::string_view extra_sql) {
  const auto failed = [&](std::string_view what) {
    return fail(AppError::migration(fmt::format("{}: {}", script.name, what)));
  };
  const bool fk_off = script.sql.starts_with(kForeignKeysOff);
  bool fk_was_on = false;
  if (fk_off) {
    auto fk = query_scalar<int64_t>(c, "PRAGMA foreign_keys");
    if (!fk) return failed(fk.error().message());
    fk_was_on = *fk != 0;
    if (auto r = c.exec("PRAGMA foreign_keys = OFF"); !r) return failed(r.error().message());
  }
  auto result = [&]() -> Result<Applied> {
    auto tx = Transaction::begin(c, Transaction::Kind::Immediate);
    if (!tx) return failed(tx.error().message());
    auto current = query_scalar<int64_t>(c, "PRAGMA user_version");
    if (!current) return fail(AppError::database(current.error().message()));
    if (*current >= position) return Applied{false, *current};  // rolled back: nothing was done
    if (auto r = c.exec(script.sql); !r) return failed(r.error().message());
    if (!extra_sql.empty()) {
      if (auto r = c.exec(extra_sql); !r) return failed(r.error().message());
    }
    if (fk_off) {
      auto violation = foreign_key_violation(c);
      if (!violation) return failed(violation.error().message());
      if (*violation) return failed(**violation);
    }
    if (auto r = c.exec(fmt::format("PRAGMA user_version = {}", position)); !r)
      return fail(AppError::migration(fmt::format("user_version update: {}", r.error().message())));
    if (auto r = tx->commit(); !r) return failed(r.error().message());
    return Applied{true, position};
  }();
  if (fk_off && fk_was_on) {
    if (auto r = c.exec("PRAGMA foreign_keys = ON"); !r && result) return failed(r.error().message());
  }
  return result;
}

}  // namespace

namespace {

// A newer build wrote this database: nothing is run, and it opens as it is.
void warn_newer(int64_t version, int64_t last) {
  MV_WARN(kLogTarget,
          fmt::format("database version {} is newer than this build's {}; no migrations run", version, last),
          log::kv("database_version", version), log::kv("supported_version", last));
}

}  // namespace

Result<int> detail::run_migrations(Connection& c, const MigrationRun& run) {
  const auto scripts = migration_scripts();
  const auto last = static_cast<int64_t>(scripts.size());
  const int64_t version = MV_TRY(stored_version(c));
  if (version > last) {
    warn_newer(version, last);
    return 0;
  }
  const int64_t up_to = run.up_to > 0 ? std::min<int64_t>(run.up_to, last) : last;
  int applied = 0;
  for (int64_t position = version + 1; position <= up_to; ++position) {
    const auto& script = scripts[static_cast<size_t>(position - 1)];
    const std::string_view extra = position == run.extra_at ? run.extra_sql : std::string_view();
    const Applied done = MV_TRY(apply(c, script, static_cast<int>(position), extra));
    if (done.ran) {
      ++applied;
      continue;
    }
    if (done.found > last) {
      warn_newer(done.found, last);
      break;
    }
    position = done.found;  // carry on after what is already there
  }
  return applied;
}

Result<int> run_migrations(Connection& c) { return detail::run_migrations(c, {}); }

Result<void> seed_unknown_artist(Connection& c) {
  auto r = execute(c,
                   "INSERT OR IGNORE INTO artista (id, nombre, nombre_normalizado, fuente, es_desconocido, "
                   "created_at, updated_at) VALUES (?1, 'Artista desconocido', 'artista desconocido', "
                   "'desconocido', 1, ?2, ?2)",
                   kUnknownArtistId, utc_now_iso());
  if (!r) return fail(AppError::migration(fmt::format("artista desconocido seed: {}", r.error().message())));
  return {};
}

}  // namespace marvolt::db
