#include "import/single_import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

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
#include "db/queries/streaming_canciones.hpp"
#include "import/local_file_match.hpp"
#include "import/single_enrichment.hpp"
#include "song_pool/placement.hpp"
#include "db/outbox.hpp"

namespace marvolt::import {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNumberedNames = 9999;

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

// Copies the source into the new, exclusively created file; the errno of a failure.
int copy_bytes(const std::string& source, int out) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  char buffer[1 << 16];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    for (ssize_t done = 0; done < n && err == 0;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno != EINTR) err = errno;
      if (w > 0) done += w;
    }
    if (err) break;
  }
  ::close(in);
  return err;
}

std::string lower_extension(const fs::path& path) {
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
                             std::string_view now) {
  const bool principal = !MV_TRY(db::count_principal_audio_files(c, cancion_id));
  return db::insert_local_audio_file(c, new_uuid_v4(), cancion_id, recorded, principal, lower_extension(recorded),
                                     size_of(recorded), now);
}

// Background work outlives the command, so it reports through the program's published handle.
std::shared_ptr<EventEmitter> published_handle(EventEmitter& app) {
  if (const auto* h = EVENT_EMITTER.get(); h && h->get() == &app) return *h;
  return nullptr;
}

}  // namespace

Result<fs::path> place_single_file(const std::string& file_path, const std::string& music_folder) {
  const fs::path source(file_path);
  if (music_folder.empty() || song_pool::path_inside(source, music_folder)) return source;
  const fs::path name = source.filename();
  if (name.empty() || name == "." || name == "..") return fail(AppError::validation("Invalid file path"));

  const fs::path folder(music_folder);
  for (int n = 0; n <= kMaxNumberedNames; ++n) {
    const fs::path candidate = folder / song_pool::numbered_name(name.string(), n);
    const int out = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
      const int err = errno;
      if (err != EEXIST)
        return fail(AppError::io(
            fmt::format("Failed to copy {} to {}: {}", file_path, candidate.string(), std::strerror(err))));
      // A re-import meets its own earlier copy: the same bytes are used again.
      if (same_content(source, candidate)) return candidate;
      continue;
    }
    const int err = copy_bytes(file_path, out);
    const int closed = ::close(out) == 0 ? 0 : errno;
    if (err || closed) {
      // The name was created by this copy alone, so the partial file is ours to remove.
      std::error_code ignored;
      fs::remove(candidate, ignored);
      return fail(AppError::io(
          fmt::format("Failed to copy {} to {}: {}", file_path, candidate.string(), std::strerror(err ? err : closed))));
    }
    return candidate;
  }
  return fail(AppError::io(fmt::format("Failed to copy {} to {}: {}", file_path, (folder / name).string(),
                                       "no free file name")));
}

Result<void> link_imported_song_to_set(db::Connection& c, std::string_view elenco_id, std::string_view cancion_id) {
  if (!MV_TRY(db::add_elenco_cancion_link(c, elenco_id, cancion_id))) return {};
  const auto tipo = db::live_elenco_tipo(c, elenco_id);
  if (tipo && *tipo == "personalizado")
    MV_TRYV(db::enqueue_elenco_join(c, "elenco_cancion", elenco_id, cancion_id, db::SyncOperation::Create));
  return {};
}

Result<std::string> create_imported_cancion(db::Connection& c, std::string_view fingerprint, double duration,
                                            const std::string& recorded_path,
                                            const std::optional<std::string>& elenco_id) {
  const std::string id = new_uuid_v4();
  const std::string now = utc_now_iso();
  const std::string titulo = title_of(recorded_path);
  MV_TRYV(db::in_write_transaction(c, [&]() -> Result<void> {
    MV_TRYV(db::insert_analysed_cancion(c, id, titulo, fingerprint, duration, now));
    MV_TRYV(db::insert_principal_credit(c, id, db::kUnknownArtistId));
    MV_TRYV(insert_file_row(c, id, recorded_path, now));
    if (elenco_id) MV_TRYV(link_imported_song_to_set(c, *elenco_id, id));
    return {};
  }));
  return id;
}

Result<std::string> import_audio_file(const SingleImportServices& services, const std::string& file_path,
                                      const std::string& music_folder, const std::optional<std::string>& elenco_id) {
  std::error_code ec;
  const auto status = fs::status(file_path, ec);
  if (file_path.empty() || ec || !fs::exists(status))
    return fail(AppError::validation(fmt::format("File not found: {}", file_path)));
  if (!song_pool::is_audio_file(file_path))
    return fail(AppError::validation(fmt::format("Not a supported audio file: {}", file_path)));
  const std::string recorded = MV_TRY(place_single_file(file_path, music_folder)).string();

  // The set link of a known file and of a matched one is queued as a new song's is.
  auto link_known = [&](db::Connection& c, const std::string& cancion_id) -> Result<std::string> {
    if (elenco_id)
      MV_TRYV(db::in_transaction(c, [&] { return link_imported_song_to_set(c, *elenco_id, cancion_id); },
                                 db::Transaction::Kind::Deferred));
    return cancion_id;
  };
  {
    auto conn = MV_TRY(services.pool->get());
    if (const auto known = MV_TRY(db::find_cancion_by_local_path(*conn, recorded))) return link_known(*conn, *known);
  }

  // Fingerprinting takes seconds; no connection is held meanwhile.
  const audio::FingerprintResult fp = MV_TRY(audio::generate_fingerprint(recorded));

  std::string cancion_id;
  bool created = false;
  {
    auto conn = MV_TRY(services.pool->get());
    db::Connection& c = *conn;
    const auto catalog = MV_TRY(db::load_fingerprint_catalog(c));
    const auto matched = find_catalog_match(catalog, fp.fingerprint, fp.duration_secs);
    // Another import of the same path may have stored it while this one fingerprinted. The look
    // for it and the rows written share one transaction under the write lock, so that another
    // import cannot store it in between either: the file's path is unique, and the second
    // import would fail on it instead of linking the song the first one stored.
    cancion_id = MV_TRY(db::in_write_transaction(c, [&]() -> Result<std::string> {
      std::optional<std::string> known = MV_TRY(db::find_cancion_by_local_path(c, recorded));
      if (!known && matched) {
        MV_TRYV(insert_file_row(c, *matched, recorded, utc_now_iso()));
        known = *matched;
      }
      if (known) {
        if (elenco_id) MV_TRYV(link_imported_song_to_set(c, *elenco_id, *known));
        return std::move(*known);
      }
      created = true;
      return create_imported_cancion(c, fp.fingerprint, fp.duration_secs, recorded, elenco_id);
    }));
  }
  if (!created) return cancion_id;
  if (services.limiters)
    spawn_import_enrichment(ImportEnrichmentJob{services.app, services.pool, cancion_id, recorded, fp.fingerprint,
                                                fp.fingerprint_compressed, fp.duration_secs},
                            *services.limiters);
  return cancion_id;
}

Result<std::string> import_single_audio_file(shell::AppHandle& app, db::DbPool& pool, std::string file_path,
                                             std::optional<std::string> elenco_id, std::string music_folder) {
  SingleImportServices services{app.state().get<db::DbPool>(), published_handle(app), &external::process_limiters()};
  if (!services.pool || services.pool.get() != &pool)
    services.pool = std::shared_ptr<db::DbPool>(std::shared_ptr<void>{}, &pool);
  return import_audio_file(services, file_path, music_folder, elenco_id);
}

}  // namespace marvolt::import
