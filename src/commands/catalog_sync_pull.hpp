// The catalogue pull: one background task at a time fetches the current publication when it
// is newer than the installed one, proves it, and applies it. It sits with the command
// families because it refreshes the session and starts the media prefetch, which live there.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "catalog_sync/envelope.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::catalog_sync {

inline constexpr const char* CATALOG_APPLIED_EVENT = "catalog-applied";
inline constexpr const char* kCatalogPath = "/api/catalog/current";

struct VerifiedPull {
  CatalogResponse response;
  CatalogEnvelope envelope;
  // Whether the document was read and applied and its version recorded.
  bool applied = false;
};

// The verified answer, or none when there is nothing to do (current, none published, signed
// out, or the session not accepted), or the failure. A verified document that cannot be read
// or applied is logged and changes nothing; the pull still answers the verified response.
Result<std::optional<VerifiedPull>> pull_catalog(const std::filesystem::path& data_dir, db::DbPool& pool);

// Starts the task unless one is running; returns at once.
void spawn_catalog_pull(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<db::DbPool> pool,
                        std::filesystem::path data_dir);

// The task's body: the pull, its log line, "catalog-applied" {"version": n} once the new
// publication is recorded, and the media prefetch after every pull that did not fail.
void catalog_pull_task(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<db::DbPool> pool,
                       const std::filesystem::path& data_dir);

// Whether a pull task is running (tests).
bool catalog_pull_running();

}  // namespace marvolt::catalog_sync
