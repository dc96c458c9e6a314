#include "diagnostic/bundle.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include "build_config.hpp"
#include "config/environment.hpp"
#include "config/paths.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/queries/store_counts.hpp"
#include "diagnostic/http_recent.hpp"
#include "http/test_hooks.hpp"
#include "log/redact.hpp"
#include "platform/private_temp.hpp"
#include "security/keychain.hpp"

namespace marvolt::diagnostic {

namespace fs = std::filesystem;

namespace {

constexpr zip_uint16_t kDosDate1980 = 0x0021;  // 1980-01-01
constexpr zip_uint16_t kDosTimeMidnight = 0;

// "2024-05-01T10:00:00.123+00:00", with as many fraction digits as the reading needs.
std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
  const auto nanos = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count());
  const std::string iso = format_utc_iso(secs.count(), 0);  // "…T10:00:00.000Z"
  std::string out = iso.substr(0, 19);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
    else out += fmt::format(".{:09}", nanos);
  }
  return out + "+00:00";
}

std::optional<std::string> redacted(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return log::redact_secrets(*text);
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

std::string meta_json(const BundleFacts& f) {
  json meta = json::object();
  meta["bundle_id"] = f.bundle_id;
  meta["ts"] = rfc3339_now();
  meta["user_id"] = optional_text(f.user_id);
  meta["email"] = optional_text(f.email);
  meta["app_version"] = f.app_version;
  meta["os"] = f.os;
  meta["os_version"] = f.os_version;
  meta["locale"] = f.locale;
  meta["env"] = f.env;
  meta["last_error_variant"] = optional_text(f.last_error_variant);
  meta["last_error_message"] = optional_text(f.last_error_message);
  meta["note"] = optional_text(f.note);
  meta["triggered_automatically"] = f.triggered_automatically;
  return meta.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<int64_t> outbox_length(db::DbPool& pool) {
  auto conn = pool.get();
  if (!conn) return std::nullopt;
  auto n = db::count_outbox_rows(**conn);
  if (!n) return std::nullopt;
  return std::max<int64_t>(*n, 0);
}

std::string errno_text(int e) { return std::strerror(e); }

std::string zip_error_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// The log files to carry, in listing order.
Result<std::vector<fs::path>> log_files(const fs::path& log_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(log_dir, ec))) return out;
  fs::directory_iterator it(log_dir, ec);
  if (ec) return fail(AppError::io(fmt::format("{}: {}", log_dir.string(), ec.message())));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(AppError::io(fmt::format("{}: {}", log_dir.string(), ec.message())));
    std::error_code sec;
    const auto st = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with("marvolt.log")) continue;
    out.push_back(it->path());
  }
  return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io(errno_text(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// An archive assembled in memory, then written to the private file in one pass: libzip's own
// file output writes a temporary file beside the target and renames it, which would give up
// the exclusive 0600 creation.
class MemoryArchive {
 public:
  MemoryArchive() {
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source_ == nullptr) {
      error_ = zip_error_strerror(&error);
      zip_error_fini(&error);
      return;
    }
    zip_source_keep(source_);
    archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
    if (archive_ == nullptr) error_ = zip_error_strerror(&error);
    zip_error_fini(&error);
  }
  ~MemoryArchive() {
    if (archive_ != nullptr) zip_discard(archive_);
    if (source_ != nullptr) zip_source_free(source_);
  }
  MemoryArchive(const MemoryArchive&) = delete;
  MemoryArchive& operator=(const MemoryArchive&) = delete;

  Result<void> ready() const {
    if (archive_ == nullptr) return fail(AppError::io(error_));
    return {};
  }

  // The bytes must stay alive until `finish`.
  Result<void> add(const std::string& name, std::string_view bytes) {
    zip_source_t* src = zip_source_buffer(archive_, bytes.data(), bytes.size(), 0);
    if (src == nullptr) return fail(AppError::io(zip_error_text(archive_)));
    return add_source(name, src);
  }

  // The open file is read while the archive is finished, and closed with it.
  Result<void> add_file(const std::string& name, std::FILE* file) {
    zip_source_t* src = zip_source_filep(archive_, file, 0, -1);
    if (src == nullptr) {
      std::fclose(file);
      return fail(AppError::io(zip_error_text(archive_)));
    }
    return add_source(name, src);
  }

  Result<void> add_source(const std::string& name, zip_source_t* src) {
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(src);
      return fail(AppError::io(zip_error_text(archive_)));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, 0) < 0 ||
        zip_file_set_dostime(archive_, i, kDosTimeMidnight, kDosDate1980, 0) < 0 ||
        zip_file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_DOS, 0) < 0)
      return fail(AppError::io(zip_error_text(archive_)));
    return {};
  }

  // Closes the archive and writes its bytes to the descriptor.
  Result<void> finish(int fd) {
    if (zip_close(archive_) < 0) return fail(AppError::io(zip_error_text(archive_)));
    archive_ = nullptr;
    if (zip_source_open(source_) < 0) return fail(AppError::io(zip_error_strerror(zip_source_error(source_))));
    char buf[1 << 16];
    Result<void> written;
    for (;;) {
      const zip_int64_t n = zip_source_read(source_, buf, sizeof buf);
      if (n < 0) {
        written = fail(AppError::io(zip_error_strerror(zip_source_error(source_))));
        break;
      }
      if (n == 0) break;
      written = write_all(fd, std::string_view(buf, static_cast<size_t>(n)));
      if (!written) break;
    }
    zip_source_close(source_);
    return written;
  }

 private:
  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
  std::string error_;
};

}  // namespace

std::string generate_bundle_id() {
  // 256 is a multiple of 32, so the low five bits of a random byte are uniform.
  const std::vector<uint8_t> random = random_bytes(6);
  std::string id = "BUNDLE-";
  for (uint8_t b : random) id += kBundleIdAlphabet[b & 31];
  return id;
}

Result<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(AppError::io(fmt::format("{}: {}", path.string(), errno_text(errno))));
  // Read straight into the answer (a bundle is megabytes: no copy through a buffer, no zeroing
  // first), with room past the stated size so that the read which finds the end needs no
  // growth, and twice the room whenever the file turns out longer than it said.
  struct stat st {};
  const size_t stated = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  std::string out;
  size_t have = 0;
  int error = 0;
  for (bool ended = false; !ended;) {
    out.resize_and_overwrite(std::max(out.size() * 2, stated + (1 << 16)), [&](char* p, size_t room) {
      while (have < room) {
        const ssize_t n = ::read(fd, p + have, room - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error = n < 0 ? errno : 0;
          ended = true;
          break;
        }
        have += static_cast<size_t>(n);
      }
      return have;
    });
  }
  ::close(fd);
  if (error != 0) return fail(AppError::io(fmt::format("{}: {}", path.string(), errno_text(error))));
  return out;
}

std::string bundle_file_name(std::string_view bundle_id) { return fmt::format("bundle-{}.zip", bundle_id); }

Result<BundlePlaces> process_bundle_places() {
  BundlePlaces places;
  if (const fs::path* dir = config::APP_DATA_DIR.get()) places.data_dir = *dir;
  places.temp_dir = MV_TRY(platform::private_temp_dir());
  return places;
}

std::optional<uint64_t> disk_free_mb(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  const unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
  return static_cast<uint64_t>(bytes >> 20);
}

std::string db_stats_json(db::DbPool& pool) {
  std::map<std::string, int64_t> counts;
  if (auto conn = pool.get()) {
    auto names = db::list_store_table_names(**conn);
    if (names) {
      for (const auto& name : *names) {
        auto n = db::count_table_rows(**conn, name);
        if (n) counts[name] = *n;
      }
    }
  }
  json tables = json::object();
  for (const auto& [name, n] : counts) tables[name] = n;
  return json{{"tables", std::move(tables)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool probe_online(std::chrono::milliseconds timeout) {
  auto settings = http::program_client_settings(build::API_CA_FILE, timeout);
  if (!settings) return false;
  settings->timeout = timeout;
  const http::Client client(std::move(*settings));
  http::Request request;
  request.method = "GET";
  request.url = http::test_overrides().server_url.value_or(build::API_BASE_URL_PRODUCTION) + "/health";
  const auto reply = client.send(std::move(request));
  return reply && reply->status >= 200 && reply->status <= 299;
}

Result<CollectedBundle> collect_bundle(const SendDiagnosticBundleArgs& args, db::DbPool& pool,
                                       const BundlePlaces& places, std::string bundle_id,
                                       const TokenRenewal& renew_token) {
  if (!places.data_dir) return fail(AppError::io("app_data_dir not initialised"));
  const fs::path& data_dir = *places.data_dir;

  const std::string env = config::APP_ROOT_DIR.get() == nullptr ? "production"
                          : config::current_environment(*config::APP_ROOT_DIR.get()) == config::Environment::Staging
                              ? "staging"
                              : "production";
  bool has_token = false;
  if (auto stored = security::keychain_get(security::SESSION_ACCESS)) has_token = stored->has_value();

  const std::optional<uint64_t> free_mb = disk_free_mb(data_dir);
  const std::optional<int64_t> queued = outbox_length(pool);

  json app_state = json::object();
  app_state["has_valid_tokens"] = has_token;
  app_state["disk_free_mb"] = free_mb ? json(*free_mb) : json(nullptr);
  app_state["sync_queue_length"] = queued ? json(*queued) : json(nullptr);

  BundleFacts facts;
  facts.bundle_id = std::move(bundle_id);
  facts.app_version = build::VERSION;
  facts.os = args.os;
  facts.os_version = args.os_version;
  facts.locale = args.locale;
  facts.env = env;
  facts.log_dir = data_dir / "logs";
  // The facts are redacted like log lines: request paths and the caller's texts can carry
  // what a server or an error message put there.
  facts.app_state_json = log::redact_secrets(app_state.dump());
  facts.db_stats_json = log::redact_secrets(db_stats_json(pool));
  facts.http_recent_json = log::redact_secrets(http_recent_to_json(http_recent_snapshot()));
  facts.network_json = json{{"online", probe_online(places.probe_timeout)}}.dump();
  facts.temp_dir = places.temp_dir;
  facts.user_id = security::user_id_from_session();
  facts.email = args.email;
  facts.last_error_variant = redacted(args.last_error_variant);
  facts.last_error_message = redacted(args.last_error_message);
  facts.note = redacted(args.note);
  facts.triggered_automatically = args.triggered_automatically.value_or(false);

  // A lapsed access token is renewed first, or every bundle of a user away for a while would
  // be refused with 401. A failed renewal leaves the stored token, which the server judges.
  if (renew_token) renew_token(pool);
  CollectedBundle out{std::move(facts), std::nullopt};
  if (auto stored = security::keychain_get(security::SESSION_ACCESS); stored && stored->has_value())
    out.token = std::move(**stored);
  return out;
}

Result<fs::path> write_bundle_zip(const BundleFacts& facts) {
  const fs::path path = facts.temp_dir / bundle_file_name(facts.bundle_id);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(AppError::io(fmt::format("{}: {}", path.string(), errno_text(errno))));
  ::fchmod(fd, 0600);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  MemoryArchive archive;
  MV_TRYV(archive.ready());
  const std::string meta = meta_json(facts);
  MV_TRYV(archive.add("meta.json", meta));
  MV_TRYV(archive.add("app-state.json", facts.app_state_json));
  MV_TRYV(archive.add("db-stats.json", facts.db_stats_json));
  MV_TRYV(archive.add("http-recent.json", facts.http_recent_json));
  MV_TRYV(archive.add("network.json", facts.network_json));

  // Each log file is opened now, so one that cannot be read fails the bundle here, and
  // streamed into the archive as it is finished.
  for (const auto& log_path : MV_TRY(log_files(facts.log_dir))) {
    const int log_fd = ::open(log_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (log_fd < 0) return fail(AppError::io(fmt::format("{}: {}", log_path.string(), errno_text(errno))));
    std::FILE* file = ::fdopen(log_fd, "rb");
    if (file == nullptr) {
      const int e = errno;
      ::close(log_fd);
      return fail(AppError::io(fmt::format("{}: {}", log_path.string(), errno_text(e))));
    }
    MV_TRYV(archive.add_file("logs/" + log_path.filename().string(), file));
  }
  MV_TRYV(archive.finish(fd));
  return path;
}

}  // namespace marvolt::diagnostic
