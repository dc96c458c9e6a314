#include "admin/media_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "admin/local_gate.hpp"
#include "admin/log_target.hpp"
#include "core/digest.hpp"
#include "core/fs_util.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::admin {

namespace fs = std::filesystem;

namespace {

bool web_address(const std::string& url) {
  const auto parts = http::parse_url(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

// The client's own settings, with its body limit and a redirect rule that stays on the web.
http::Client media_client(const http::Client& client) {
  http::ClientSettings settings = client.settings();
  if (!settings.body_limit || *settings.body_limit > kMaxMediaBytes) settings.body_limit = kMaxMediaBytes;
  http::RedirectPolicy inner = settings.redirect;
  settings.redirect = [inner](const std::vector<std::string>& visited, const std::string& next) {
    if (!web_address(next)) return http::RedirectDecision::Stop;
    return inner ? inner(visited, next) : http::RedirectDecision::Follow;
  };
  return http::Client(std::move(settings));
}

void progress(EventEmitter& app, std::string kind, uint32_t current, uint32_t total) {
  app.emit(kMediaExportProgress, codec::write(MediaExportProgress{std::move(kind), current, total}));
}

// The bytes into a new file beside the target (created exclusively, never through a link), then
// renamed over it. Images are not synced one by one: the index written last is the record of the
// run, and a lost image is fetched again by the next one.
Result<void> replace_file(const fs::path& target, std::string_view bytes) {
  const fs::path tmp = target.string() + ".part-" + hex_lower(random_bytes(6).data(), 6);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(AppError::io(std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string err = n < 0 ? std::strerror(errno) : "short write";
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(AppError::io(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail(AppError::io(err));
  }
  return {};
}

}  // namespace

Result<void> fetch_media_to_file(const http::Client& client, const std::string& url, const std::string& target) {
  if (!web_address(url)) return fail(AppError::io(fmt::format("HTTP GET {}: not an http or https address", url)));
  http::Request request;
  request.url = url;
  auto sent = client.send(std::move(request));
  if (!sent) return fail(AppError::io(fmt::format("HTTP GET {}: {}", url, sent.error().text)));
  if (sent->status < 200 || sent->status > 299)
    return fail(AppError::io(fmt::format("HTTP {} from {}", sent->status, url)));
  if (sent->body_error) return fail(AppError::io(fmt::format("read body of {}: {}", url, sent->body_error->text)));
  // Written beside the target and renamed over it: no link at the target is followed, and a
  // failed write keeps the earlier file.
  if (auto written = replace_file(target, sent->body); !written)
    return fail(AppError::io(fmt::format("write {}: {}", target, written.error().message())));
  return {};
}

namespace {

// One image to fetch: its place in the index, its address and the file it goes to.
struct MediaFetch {
  size_t entry = 0;
  std::string url;
  std::string target;
  std::string relative;
};

struct FetchOutcome {
  size_t fetch = 0;
  Result<void> stored;
};

// The fetches, at most kMediaFetchSlots at a time on threads of the run's own (each one waits on
// the image's server, the file write is short), every outcome handed to `done` on the calling
// thread in the order they end, so that events and log lines leave from one thread. Returns once
// every fetch has ended.
template <class Done>
void run_fetches(const http::Client& client, const std::vector<MediaFetch>& fetches, Done&& done) {
  if (fetches.empty()) return;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<FetchOutcome> finished;
  size_t next = 0;
  const auto work = [&] {
    for (;;) {
      size_t i = 0;
      {
        std::lock_guard lock(mutex);
        if (next >= fetches.size()) return;
        i = next++;
      }
      FetchOutcome outcome{i, {}};
      try {
        outcome.stored = fetch_media_to_file(client, fetches[i].url, fetches[i].target);
      } catch (const std::exception& e) {
        outcome.stored = fail(AppError::io(fmt::format("HTTP GET {}: {}", fetches[i].url, e.what())));
      } catch (...) {
        outcome.stored = fail(AppError::io(fmt::format("HTTP GET {}: unknown failure", fetches[i].url)));
      }
      std::lock_guard lock(mutex);
      finished.push_back(std::move(outcome));
      cv.notify_one();
    }
  };
  std::vector<std::thread> threads;
  const size_t slots = std::min(kMediaFetchSlots, fetches.size());
  threads.reserve(slots);
  for (size_t t = 0; t < slots; ++t) threads.emplace_back(work);
  for (size_t handled = 0; handled < fetches.size(); ++handled) {
    FetchOutcome outcome;
    {
      runtime::BlockingScope waiting;
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return !finished.empty(); });
      outcome = std::move(finished.front());
      finished.pop_front();
    }
    done(fetches[outcome.fetch], outcome.stored);
  }
  for (auto& t : threads) t.join();
}

// Runs the fetches and keeps, in the listed order, a copy of each entry whose file was stored,
// naming that file. `ended` hears of each fetch as it ends, on the calling thread, and answers
// whether the entry is kept.
template <class Entry, class Ended>
void fetch_and_keep(const http::Client& client, const std::vector<MediaFetch>& fetches,
                    const std::vector<Entry>& entries, std::vector<Entry>& kept, Ended&& ended) {
  std::vector<const MediaFetch*> stored(entries.size(), nullptr);
  run_fetches(client, fetches, [&](const MediaFetch& f, const Result<void>& fetched) {
    if (ended(f, fetched)) stored[f.entry] = &f;
  });
  for (size_t i = 0; i < entries.size(); ++i)
    if (stored[i]) {
      Entry copy = entries[i];
      copy.file = stored[i]->relative;
      kept.push_back(std::move(copy));
    }
}

}  // namespace

Result<MediaExportResult> export_media_to_folder(EventEmitter& app, const std::string& folder_path,
                                                 const MediaIndex& index, const http::Client& given) {
  if (!readable_directory(folder_path))
    return fail(AppError::validation(fmt::format("Carpeta no accesible: {}", folder_path)));
  const fs::path folder(folder_path);
  std::error_code ec;
  fs::create_directories(folder / "artistas", ec);
  if (ec) return fail(AppError::io(fmt::format("create artistas dir: {}", ec.message())));
  fs::create_directories(folder / "portadas", ec);
  if (ec) return fail(AppError::io(fmt::format("create portadas dir: {}", ec.message())));
  const http::Client client = media_client(given);

  MediaExportResult result;
  MediaIndex stored;
  stored.artistas.reserve(index.artistas.size());
  stored.portadas.reserve(index.portadas.size());

  // Each entry counts once in the progress, as it ends: refused before any request, or fetched.
  const auto artist_total = static_cast<uint32_t>(index.artistas.size());
  uint32_t artist_done = 0;
  std::vector<MediaFetch> fetches;
  fetches.reserve(artist_total);
  for (size_t i = 0; i < index.artistas.size(); ++i) {
    const MediaIndexArtista& entry = index.artistas[i];
    if (!entry.url) {
      ++result.artistas_failed;
      progress(app, "artistas", ++artist_done, artist_total);
      MV_WARN(kLogTarget, "artista entry without url, skipped", log::kv("code", entry.code));
      continue;
    }
    std::string relative = fmt::format("artistas/{}{}", entry.code, media_file_extension(entry.file));
    auto target = confine_path(folder, folder / relative);
    if (!target) {
      ++result.artistas_failed;
      progress(app, "artistas", ++artist_done, artist_total);
      MV_WARN(kLogTarget, "path validation failed", log::kv("code", entry.code),
              log::kv("error", target.error().display()));
      continue;
    }
    fetches.push_back({i, *entry.url, target->string(), std::move(relative)});
  }
  fetch_and_keep(client, fetches, index.artistas, stored.artistas, [&](const MediaFetch& f, const Result<void>& fetched) {
    progress(app, "artistas", ++artist_done, artist_total);
    if (!fetched) {
      ++result.artistas_failed;
      MV_WARN(kLogTarget, "artista download failed", log::kv("code", index.artistas[f.entry].code),
              log::kv("url", f.url), log::kv("error", fetched.error().display()));
      return false;
    }
    ++result.artistas_written;
    return true;
  });

  // A cover name already given in this run gets the cover's id, so two albums whose titles
  // slug alike never point at one image. Names are given before the fetches start, so a cover's
  // name does not depend on which downloads ended first.
  std::set<std::string> taken;
  const auto cover_total = static_cast<uint32_t>(index.portadas.size());
  uint32_t cover_done = 0;
  std::vector<MediaFetch> cover_fetches;
  cover_fetches.reserve(cover_total);
  for (size_t j = 0; j < index.portadas.size(); ++j) {
    const MediaIndexPortada& cover = index.portadas[j];
    if (!cover.url || !cover.artista_code) {
      ++result.portadas_failed;
      progress(app, "portadas", ++cover_done, cover_total);
      continue;
    }
    const std::string extension = media_file_extension(cover.file);
    const std::string slug = album_slug(cover.album);
    std::string relative = fmt::format("portadas/alb-{}-{}{}", *cover.artista_code, slug, extension);
    if (taken.contains(relative))
      relative = fmt::format("portadas/alb-{}-{}-{}{}", *cover.artista_code, slug, cover.id, extension);
    auto target = confine_path(folder, folder / relative);
    if (!target) {
      ++result.portadas_failed;
      progress(app, "portadas", ++cover_done, cover_total);
      MV_WARN(kLogTarget, "path validation failed", log::kv("id", cover.id), log::kv("error", target.error().display()));
      continue;
    }
    // Two fetches never write one file at once.
    if (!taken.insert(relative).second) {
      ++result.portadas_failed;
      progress(app, "portadas", ++cover_done, cover_total);
      MV_WARN(kLogTarget, "cover name given twice, skipped", log::kv("id", cover.id), log::kv("file", relative));
      continue;
    }
    cover_fetches.push_back({j, *cover.url, target->string(), std::move(relative)});
  }
  fetch_and_keep(client, cover_fetches, index.portadas, stored.portadas, [&](const MediaFetch& f, const Result<void>& fetched) {
    progress(app, "portadas", ++cover_done, cover_total);
    if (!fetched) {
      ++result.portadas_failed;
      MV_WARN(kLogTarget, "portada download failed", log::kv("id", index.portadas[f.entry].id), log::kv("url", f.url),
              log::kv("error", fetched.error().display()));
      return false;
    }
    ++result.portadas_written;
    return true;
  });

  stored.exported_at = utc_now_iso();
  const std::string text = media_index_to_pretty_json(stored);
  const fs::path index_path = folder / kMediaIndexFile;
  if (auto written = write_file_atomically(index_path, text); !written)
    return fail(AppError::io(fmt::format("write {}: {}", index_path.string(), written.error().message())));
  progress(app, "done", result.artistas_written + result.portadas_written, artist_total + cover_total);
  MV_INFO(kLogTarget, "Media export complete", log::kv("artistas_written", result.artistas_written),
          log::kv("artistas_failed", result.artistas_failed), log::kv("portadas_written", result.portadas_written),
          log::kv("portadas_failed", result.portadas_failed));
  result.index_path = to_valid_utf8(index_path.string());
  return result;
}

}  // namespace marvolt::admin
