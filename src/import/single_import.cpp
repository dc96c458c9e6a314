#include "import/single_import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "audio/fingerprint.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/migrations.hpp"
#include "db/write_transaction.hpp"
#include "db/queries/archivos_audio.hpp"
#include "db/queries/cancion_pool.hpp"
#include "db/queries/elencos.hpp"
#include "db/queries/folder_import.hpp"
#include "db/queries/song_imports.hpp"
#include "core/durable.hpp"
#include "db/queries/streaming_canciones.hpp"
#include "db/outbox.hpp"
#include "import/local_file_match.hpp"
#include "import/log_target.hpp"
#include "import/single_enrichment.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "song_pool/placement.hpp"

namespace marvolt::import {

namespace fs = std::filesystem;

namespace {

// Whether two files hold the same bytes.
bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto size_a = fs::file_size(a, ec);
  if (ec) return false;
  const auto size_b = fs::file_size(b, ec);
  if (ec || size_a != size_b) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
      return false;
  }
  return fa.eof() && fb.eof();
}

// The copies that imports running now have made in a music folder, each with the number of
// imports using it: the one that made it and those that reuse it as their earlier copy. When
// the last of them lets go without having stored it, the copy is removed; while that removal
// runs, no import takes the copy up again. A name is claimed here before the folder is asked to
// give it, so that a name is given to one copy only; the folder itself is asked with no lock
// held, since a folder that stopped answering would hold every import behind the one that
// waits on it.
class RunningCopies {
 public:
  // Gives this import's staged copy the name when it is free; the copy is then running. A name
  // another import is giving, holding or removing counts as taken.
  Result<bool> publish(durable::StagedCopy& copy, const fs::path& path) {
    const auto claim = std::make_shared<Entry>();
    {
      std::lock_guard lock(mutex_);
      if (!copies_.emplace(path.string(), claim).second) return false;
    }
    auto given = copy.publish(path.filename().string());
    std::lock_guard lock(mutex_);
    if (given && *given) {
      claim->state = State::Running;
    } else {
      claim->state = State::Ended;
      copies_.erase(path.string());
    }
    return given;
  }

  // Whether `candidate` holds the source's bytes and may be reused: a running copy is then held
  // for this import too; a copy being named or removed is not reused. The bytes are compared
  // with no lock held: when the candidate changed hands meanwhile, it is not reused.
  enum class Reuse { No, Yes, YesRunning };
  Reuse reuse(const fs::path& source, const fs::path& candidate) {
    std::shared_ptr<Entry> seen;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = copies_.find(candidate.string()); it != copies_.end()) {
        if (it->second->state != State::Running) return Reuse::No;
        seen = it->second;
      }
    }
    if (!same_content(source, candidate)) return Reuse::No;
    std::lock_guard lock(mutex_);
    const auto it = copies_.find(candidate.string());
    if (it == copies_.end()) {
      // No running copy, then or now: a file of the folder, or a copy that stayed.
      return !seen || seen->kept ? Reuse::Yes : Reuse::No;
    }
    if (it->second != seen || seen->state != State::Running) return Reuse::No;
    ++seen->users;
    return Reuse::YesRunning;
  }

  // One import is done with the copy. True when it was the last and none of them stored it:
  // the copy is then marked for removal, and the caller ends it with remove or keep.
  bool let_go(const fs::path& path, bool stored) {
    std::lock_guard lock(mutex_);
    const auto it = copies_.find(path.string());
    if (it == copies_.end()) return false;
    Entry& e = *it->second;
    e.stored = e.stored || stored;
    if (--e.users > 0) return false;
    if (e.stored) {
      end(it, true);
      return false;
    }
    e.state = State::Removing;
    return true;
  }

  void remove(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) MV_WARN(kLogTarget, "A failed import's copy could not be removed", log::kv("path", path.string()),
                    log::text("e", ec.message()));
    std::lock_guard lock(mutex_);
    // A copy that could not be removed stays as any file of the folder does.
    if (const auto it = copies_.find(path.string()); it != copies_.end()) end(it, bool(ec));
  }

  void keep(const fs::path& path) {
    std::lock_guard lock(mutex_);
    if (const auto it = copies_.find(path.string()); it != copies_.end()) end(it, true);
  }

 private:
  enum class State { Naming, Running, Removing, Ended };
  struct Entry {
    State state = State::Naming;
    int users = 1;
    bool stored = false;
    bool kept = false;  // ended with its file in place
  };
  using Entries = std::unordered_map<std::string, std::shared_ptr<Entry>>;

  void end(Entries::iterator it, bool kept) {
    it->second->state = State::Ended;
    it->second->kept = kept;
    copies_.erase(it);
  }

  std::mutex mutex_;
  Entries copies_;
};

RunningCopies& running_copies() {
  static RunningCopies copies;
  return copies;
}

std::string extension_of(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2 || !is_valid_utf8(ext)) return "unknown";
  return to_lower_unicode(std::string_view(ext).substr(1));
}

std::string title_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  if (stem.empty() || !is_valid_utf8(stem)) return "Unknown";
  return stem;
}

int64_t size_of(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

Result<void> insert_file_row(db::Connection& c, std::string_view cancion_id, const std::string& recorded,
                             int64_t size_bytes, std::string_view now) {
  const bool principal = !MV_TRY(db::count_principal_audio_files(c, cancion_id));
  return db::insert_local_audio_file(c, new_uuid_v4(), cancion_id, recorded, principal, extension_of(recorded),
                                     size_bytes, now);
}

// Background work outlives the command, so it reports through the program's published handle.
std::shared_ptr<EventEmitter> published_handle(EventEmitter& app) {
  if (const auto* h = EVENT_EMITTER.get(); h && h->get() == &app) return *h;
  return nullptr;
}

}  // namespace

namespace {

// A file at the copy's name that a row records whole while a power cut left only its beginning
// is made whole again from the source; true when so.
bool mend_if_cut(db::DbPool& pool, const fs::path& source, const fs::path& candidate) {
  std::optional<int64_t> recorded;
  if (auto conn = pool.get(); log::log_if_failed(kLogTarget, "A copy's file row: no DB connection", conn)) {
    auto size = db::recorded_local_file_size(**conn, candidate.string());
    if (log::log_if_failed(kLogTarget, "A copy's file row could not be read", size)) recorded = *size;
  }
  if (!recorded || !song_pool::is_cut_copy_of(candidate, *recorded, source)) return false;
  if (auto mended = song_pool::mend_cut_copy(source, candidate); !mended) {
    MV_WARN(kLogTarget, "A cut copy could not be made whole; the import copies beside it",
            log::kv("path", candidate.string()), log::text("e", mended.error().message()));
    return false;
  }
  MV_WARN(kLogTarget, "A cut copy in the music folder was replaced with the whole file",
          log::kv("path", candidate.string()));
  return true;
}

}  // namespace

Result<PlacedFile> place_single_file(db::DbPool& pool, const std::string& file_path, const std::string& music_folder) {
  const fs::path source(file_path);
  if (music_folder.empty() || song_pool::path_inside(source, music_folder)) return PlacedFile{source, false};
  const fs::path name = source.filename();
  if (name.empty() || name == "." || name == "..") return fail(AppError::validation("Invalid file path"));

  RunningCopies& copies = running_copies();
  bool running = false;
  const auto taken = [&](const fs::path& candidate) -> std::optional<fs::path> {
    // A re-import meets its own earlier copy: the same bytes are used again.
    switch (copies.reuse(source, candidate)) {
      case RunningCopies::Reuse::No: break;
      case RunningCopies::Reuse::Yes: return candidate;
      case RunningCopies::Reuse::YesRunning: running = true; return candidate;
    }
    if (mend_if_cut(pool, source, candidate)) return candidate;
    return std::nullopt;
  };
  const auto publish = [&](durable::StagedCopy& copy, const fs::path& candidate) {
    return copies.publish(copy, candidate);
  };
  const auto failure = [&](const fs::path& destination, const std::string& why) {
    return AppError::io(fmt::format("Failed to copy {} to {}: {}", file_path, destination.string(), why));
  };
  const song_pool::FolderCopy copy =
      MV_TRY(song_pool::copy_to_free_name(source, music_folder, name.string(), failure, taken, publish));
  return PlacedFile{copy.path, copy.copied || running};
}

void let_go_of_placed_file(db::DbPool& pool, const PlacedFile& placed, bool stored) {
  if (!placed.running_copy) return;
  RunningCopies& copies = running_copies();
  if (!copies.let_go(placed.path, stored)) return;
  // A row already recording the path (a file that went missing and is back) keeps the copy.
  // When that cannot be read, the copy goes: the picked file stays where it was either way.
  std::optional<std::string> recorded;
  if (auto conn = pool.get(); log::log_if_failed(kLogTarget, "A failed import's copy: no DB connection", conn)) {
    auto found = db::find_cancion_by_local_path(**conn, placed.path.string());
    if (log::log_if_failed(kLogTarget, "A failed import's copy: its file row could not be read", found))
      recorded = *found;
  }
  if (recorded)
    copies.keep(placed.path);
  else
    copies.remove(placed.path);
}

Result<void> link_imported_song_to_set(db::Connection& c, std::string_view elenco_id, std::string_view cancion_id) {
  if (!MV_TRY(db::add_elenco_cancion_link(c, elenco_id, cancion_id))) return {};
  const auto tipo = db::live_elenco_tipo(c, elenco_id);
  if (tipo && *tipo == "personalizado")
    MV_TRYV(db::enqueue_elenco_join(c, "elenco_cancion", elenco_id, cancion_id, db::SyncOperation::Create));
  return {};
}

Result<std::string> create_imported_cancion(db::Connection& c, std::string_view fingerprint, double duration,
                                            const std::string& recorded_path, int64_t size_bytes,
                                            const std::optional<std::string>& elenco_id) {
  const std::string id = new_uuid_v4();
  const std::string now = utc_now_iso();
  const std::string titulo = title_of(recorded_path);
  MV_TRYV(db::in_write_transaction(c, [&]() -> Result<void> {
    MV_TRYV(db::insert_analysed_cancion(c, id, titulo, fingerprint, duration, now));
    MV_TRYV(db::insert_principal_credit(c, id, db::kUnknownArtistId));
    MV_TRYV(insert_file_row(c, id, recorded_path, size_bytes, now));
    if (elenco_id) MV_TRYV(link_imported_song_to_set(c, *elenco_id, id));
    return {};
  }));
  return id;
}

namespace {

struct StoredFile {
  std::string cancion_id;
  bool new_song = false;
};

// The database's part of the import, for the file at its recorded path.
Result<StoredFile> store_placed_file(const SingleImportServices& services, const std::string& recorded,
                                     const std::optional<std::string>& elenco_id,
                                     std::optional<audio::FingerprintResult>& fp) {
  // The set link of a known file and of a matched one is queued as a new song's is.
  auto link_known = [&](db::Connection& c, const std::string& cancion_id) -> Result<StoredFile> {
    if (elenco_id)
      MV_TRYV(db::in_write_transaction(c, [&] { return link_imported_song_to_set(c, *elenco_id, cancion_id); }));
    return StoredFile{cancion_id, false};
  };
  {
    auto conn = MV_TRY(services.pool->get());
    if (const auto known = MV_TRY(db::find_cancion_by_local_path(*conn, recorded))) return link_known(*conn, *known);
  }

  // Fingerprinting takes seconds, and the folder may stop answering: no connection is held
  // meanwhile, nor while the file's size is read for its row.
  fp = MV_TRY(audio::generate_fingerprint(recorded));
  const int64_t size_bytes = size_of(recorded);

  auto conn = MV_TRY(services.pool->get());
  // The catalogue is read before the write lock is taken, so other writers wait no longer for it.
  const auto catalog = MV_TRY(db::load_fingerprint_catalog(*conn));
  const auto matched = find_catalog_match(catalog, fp->fingerprint, fp->duration_secs);
  return db::in_write_transaction(*conn, [&]() -> Result<StoredFile> {
    // Another import of the same path may have stored it while this one fingerprinted.
    if (const auto known = MV_TRY(db::find_cancion_by_local_path(*conn, recorded))) return link_known(*conn, *known);
    if (matched) {
      MV_TRYV(insert_file_row(*conn, *matched, recorded, size_bytes, utc_now_iso()));
      return link_known(*conn, *matched);
    }
    return StoredFile{
        MV_TRY(create_imported_cancion(*conn, fp->fingerprint, fp->duration_secs, recorded, size_bytes, elenco_id)),
        true};
  });
}

}  // namespace

Result<std::string> import_audio_file(const SingleImportServices& services, const std::string& file_path,
                                      const std::string& music_folder, const std::optional<std::string>& elenco_id) {
  std::error_code ec;
  const auto status = fs::status(file_path, ec);
  if (file_path.empty() || ec || !fs::exists(status))
    return fail(AppError::validation(fmt::format("File not found: {}", file_path)));
  if (!song_pool::is_audio_file(file_path))
    return fail(AppError::validation(fmt::format("Not a supported audio file: {}", file_path)));
  const PlacedFile placed = MV_TRY(place_single_file(*services.pool, file_path, music_folder));
  const std::string recorded = placed.path.string();

  std::optional<audio::FingerprintResult> fp;
  const auto stored = store_placed_file(services, recorded, elenco_id, fp);
  let_go_of_placed_file(*services.pool, placed, stored.has_value());
  if (!stored) return fail(stored.error());
  if (stored->new_song && services.limiters)
    spawn_import_enrichment(ImportEnrichmentJob{services.app, services.pool, stored->cancion_id, recorded,
                                                fp->fingerprint, fp->fingerprint_compressed, fp->duration_secs},
                            *services.limiters);
  return stored->cancion_id;
}

Result<std::string> import_single_audio_file(shell::AppHandle& app, db::DbPool& pool, std::string file_path,
                                             std::optional<std::string> elenco_id, std::string music_folder) {
  SingleImportServices services{app.state().get<db::DbPool>(), published_handle(app), &external::process_limiters()};
  if (!services.pool || services.pool.get() != &pool)
    services.pool = std::shared_ptr<db::DbPool>(std::shared_ptr<void>{}, &pool);
  return import_audio_file(services, file_path, music_folder, elenco_id);
}

}  // namespace marvolt::import
