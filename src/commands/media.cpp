/*
 * Fills in missing cover and artist images in the background and answers queries about the stored
 * ones. The command looks up the shared application handle and pool, starts a task on the runtime
 * and returns; the task then works through the covers, and after them the artist photos, one image
 * at a time. A failed image is counted and logged and the phase goes on, while failing to build
 * the client or read a work list ends the run. Since nobody waits for the task, it reports through
 * progress events and the log.
 */
#include "commands/media.hpp"

#include <fmt/format.h>

#include "audio/cover.hpp"
#include "dispatch/command_table.hpp"
#include "http/media_fetch.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::commands {

namespace {

constexpr const char* kLog = "media::prefetch";
constexpr uint64_t kProgressEvery = 10;

// The tally of one phase. Every item ends up in exactly one of done and failed, so their sum
// climbs from 0 to total.
struct PhaseCounts {
  uint64_t total = 0;
  uint64_t done = 0;
  uint64_t failed = 0;
};

// Downloads one image and stores it in its stored form. A body that is not a picture (an error
// page served with 200, say) is a failure, so it never becomes a permanent cover.
Result<void> fetch_and_store(const http::Client& client, db::DbPool& pool, db::MediaKind kind,
                             const db::MediaWorkItem& item) {
  const std::string body = MV_TRY(http::fetch_media(client, item.url));
  const db::Blob downloaded(body.begin(), body.end());
  // This decides whether the body is a picture at all, and the resized result is what gets stored,
  // not the download.
  auto resized = audio::resize_cover(downloaded);
  if (!resized) return fail(AppError::network(fmt::format("not an image: {}", resized.error().message())));
  // Taken only now, so that no connection is held during the download and the resizing.
  auto conn = MV_TRY(pool.get());
  return db::store_media_bytes(*conn, kind, item.id, *resized);
}

Result<std::vector<db::MediaWorkItem>> work_list(db::DbPool& pool, db::MediaKind kind) {
  auto conn = MV_TRY(pool.get());
  return db::list_media_to_download(*conn, kind);
}

// One phase; `progress_after_loop` sends the phase's closing event.
PhaseCounts run_phase(shell::AppHandle& app, const http::Client& client, db::DbPool& pool, db::MediaKind kind,
                      const std::vector<db::MediaWorkItem>& items, bool progress_after_loop) {
  // Any kind other than Cover is labelled as artists; run_prefetch passes only Cover and Artist.
  const char* phase = kind == db::MediaKind::Cover ? "covers" : "artistas";
  const char* failure = kind == db::MediaKind::Cover ? "cover download failed" : "artist photo download failed";
  PhaseCounts n;
  n.total = items.size();
  for (const auto& item : items) {
    // Each item stands alone: an error is logged with its id and address, and the loop moves on to
    // the next one.
    if (auto stored = fetch_and_store(client, pool, kind, item)) {
      ++n.done;
    } else {
      ++n.failed;
      MV_WARN(kLog, failure, log::kv("id", item.id), log::kv("url", item.url),
              log::kv("error", stored.error().display()));
    }
    // Failures count towards the step as well, so progress keeps moving when many downloads fail.
    // With 23 covers, events go out after 10 and 20, and the closing one below reports 23.
    if ((n.done + n.failed) % kProgressEvery == 0) emit_media_prefetch_progress(app, phase, n.total, n.done, n.failed);
  }
  // Also sent for an empty list, with all counts at zero.
  if (progress_after_loop) emit_media_prefetch_progress(app, phase, n.total, n.done, n.failed);
  return n;
}

Result<void> run_prefetch(shell::AppHandle& app, db::DbPool& pool) {
  auto client = http::build_media_client();
  if (!client) return fail(AppError::network(fmt::format("build media-fetch client: {}", client.error().message())));

  const auto covers = MV_TRY(work_list(pool, db::MediaKind::Cover));
  MV_INFO(kLog, "covers to download", log::kv("total", covers.size()));
  // The covers send a closing event of their own. The artist phase below does not, because the
  // "done" event follows it directly.
  const PhaseCounts c = run_phase(app, *client, pool, db::MediaKind::Cover, covers, true);

  // Read after the covers are finished, so the list reflects the database at that moment and not
  // at the start of the run.
  const auto artists = MV_TRY(work_list(pool, db::MediaKind::Artist));
  MV_INFO(kLog, "artist photos to download", log::kv("total", artists.size()));
  const PhaseCounts a = run_phase(app, *client, pool, db::MediaKind::Artist, artists, false);

  // Sums both phases: 12 covers with 1 failure and 5 photos without any give total 17, done 16,
  // failed 1. A run that ends early on an error never gets here and sends no "done".
  emit_media_prefetch_progress(app, "done", c.total + a.total, c.done + a.done, c.failed + a.failed);
  MV_INFO(kLog, "media prefetch complete", log::kv("covers_done", c.done), log::kv("covers_failed", c.failed),
          log::kv("artistas_done", a.done), log::kv("artistas_failed", a.failed));
  return {};
}

}  // namespace

void emit_media_prefetch_progress(shell::AppHandle& app, std::string_view phase, uint64_t total, uint64_t done,
                                  uint64_t failed) {
  app.emit("media-prefetch-progress",
           json{{"phase", std::string(phase)}, {"total", total}, {"done", done}, {"failed", failed}});
}

void prefetch_media_task(shell::AppHandle& app, db::DbPool& pool) {
  // The end of the line for errors: the task has no caller to return them to.
  if (auto r = run_prefetch(app, pool); !r) MV_WARN(kLog, "media prefetch aborted", log::kv("error", r.error().display()));
}

void spawn_media_prefetch(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<db::DbPool> pool) {
  // Without either object there is nothing to run with, and the call does nothing.
  if (!app || !pool) return;
  // The task owns both pointers, so the handle and the pool live at least until the run ends.
  runtime::Runtime::global().spawn([app = std::move(app), pool = std::move(pool)] { prefetch_media_task(*app, *pool); });
}

// The pool argument is left unnamed because a plain reference cannot keep the pool alive for the
// task; the shared one comes from the application's state.
Result<void> prefetch_media(shell::AppHandle& app, db::DbPool&) {
  const auto* shared_app = shell::APP_HANDLE.get();
  auto pool = app.state().get<db::DbPool>();
  if (shared_app == nullptr || !pool) {
    MV_WARN(kLog, "media prefetch not started: the application is not set up yet");
    // Still a success: the caller learns nothing from the reply, only the log tells that no run
    // was started.
    return {};
  }
  spawn_media_prefetch(*shared_app, std::move(pool));
  return {};
}

Result<db::AvailableMedia> list_available_media(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return db::list_available_media_ids(*conn);
}

Result<std::optional<std::string>> get_portada_url(db::DbPool& pool, std::string id) {
  // Reads only what is stored; neither this nor get_portada starts a download.
  auto conn = MV_TRY(pool.get());
  return db::read_portada_url(*conn, id);
}

Result<std::optional<db::Blob>> get_portada(db::DbPool& pool, std::string id) {
  auto conn = MV_TRY(pool.get());
  return db::read_portada_imagen(*conn, id);
}

// Two families are used, so the image lookups are registered under a different target from the
// prefetch and the availability list.
void register_media(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::media")
      .sync("prefetch_media", prefetch_media, {})
      .async("list_available_media", list_available_media, {});
  t.family("marvolt_lib::commands::images")
      .async("get_portada_url", get_portada_url, {"id"})
      .async("get_portada", get_portada, {"id"});
}

}  // namespace marvolt::commands
