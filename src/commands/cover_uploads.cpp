#include "commands/cover_uploads.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "audio/cover.hpp"
#include "session/authed_requests.hpp"
#include "dispatch/command_table.hpp"
#include "commands/image_upload.hpp"
#include "core/digest.hpp"
#include "core/fs_util.hpp"
#include "db/queries/cola_pendiente.hpp"
#include "db/queries/sesion_portada_pendiente.hpp"
#include "db/queries/sesiones.hpp"
#include "external/external_client.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "marvolt_lib::commands::music_library";

std::atomic<bool> run_under_way{false};

// Clears the run flag however the run ends.
struct RunFlag {
  bool acquired = !run_under_way.exchange(true);
  ~RunFlag() {
    if (acquired) run_under_way = false;
  }
};

AppError not_converted(std::string_view why) {
  return AppError::validation(fmt::format("cover could not be converted: {}", why));
}

// libvips, once per process, without its operation cache (it would keep images of earlier
// calls alive).
bool image_library_ready() {
  static const bool ready = [] {
    if (VIPS_INIT("marvolt") != 0) return false;
    vips_cache_set_max(0);
    // Its complaints about damaged pictures belong in the log, not on the console.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
                        MV_DEBUG(kLogTarget, "libvips", log::text("message", message ? message : ""));
                      },
                      nullptr);
    return true;
  }();
  return ready;
}

std::string take_vips_error() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "damaged or unsupported image" : text;
}

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// Replaces the image by the result of one operation; false (the error left in libvips) on failure.
template <class Op>
bool step(Image& image, Op&& op) {
  VipsImage* out = nullptr;
  if (op(image.get(), &out) != 0) return false;
  image.reset(out);
  return true;
}

enum class Kind { Jpeg, Png, Webp, Tiff, Unknown };

Kind sniff(std::string_view b) {
  if (b.starts_with("\xFF\xD8\xFF")) return Kind::Jpeg;
  if (b.starts_with("\x89PNG")) return Kind::Png;
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return Kind::Webp;
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) return Kind::Tiff;
  return Kind::Unknown;
}

// Only the loader of the sniffed kind runs: no other of libvips' many loaders ever sees the
// bytes. Loading reads the header only.
int load(Kind kind, const std::string& bytes, VipsImage** out) {
  void* data = const_cast<char*>(bytes.data());
  switch (kind) {
    case Kind::Jpeg: return vips_jpegload_buffer(data, bytes.size(), out, "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
    case Kind::Png: return vips_pngload_buffer(data, bytes.size(), out, "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
    case Kind::Webp: return vips_webpload_buffer(data, bytes.size(), out, "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
    case Kind::Tiff: return vips_tiffload_buffer(data, bytes.size(), out, "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
    case Kind::Unknown: break;
  }
  return -1;
}

using PendingCover = db::SesionPortadaPendiente;

Result<void> purge_dead_sessions(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  const auto files = MV_TRY(db::purge_dead_sesion_portadas(*conn));
  std::error_code ignored;
  for (const auto& f : files) fs::remove(f, ignored);
  return {};
}

Result<bool> sesion_pending_in_outbox(db::DbPool& pool, std::string_view sesion_id) {
  auto conn = MV_TRY(pool.get());
  return db::sesion_change_waiting(*conn, sesion_id);
}

// Sends and stores one converted cover; its failure is the row's.
Result<void> upload_one(shell::AppHandle& app, db::DbPool& pool, const PendingCover& cover, const std::string& jpeg) {
  const std::string url = MV_TRY(upload_sesion_imagen_bytes(app, pool, cover.sesion_id, jpeg));
  auto conn = MV_TRY(pool.get());
  return db::update_sesion_imagen(*conn, cover.sesion_id, db::Blob(jpeg.begin(), jpeg.end()), url);
}

Result<void> record_failure(db::DbPool& pool, std::string_view sesion_id, std::string_view text) {
  auto conn = MV_TRY(pool.get());
  return db::record_sesion_portada_failure(*conn, sesion_id, text);
}

Result<uint32_t> work_through_queue(shell::AppHandle& app, db::DbPool& pool) {
  MV_TRYV(purge_dead_sessions(pool));
  std::vector<PendingCover> queue;
  {
    auto conn = MV_TRY(pool.get());
    queue = MV_TRY(db::list_sesion_portadas_due(*conn, kMaxCoverAttempts));
  }
  uint32_t uploaded = 0;
  for (const PendingCover& cover : queue) {
    // The server takes the image only once it holds the session.
    if (MV_TRY(sesion_pending_in_outbox(pool, cover.sesion_id))) continue;
    Result<std::string> jpeg;
    {
      runtime::BlockingScope converting;
      jpeg = convert_session_cover(cover.ruta_archivo);
    }
    // A picture that cannot be converted is the row's failure, whatever its text says.
    if (!jpeg) {
      MV_TRYV(record_failure(pool, cover.sesion_id, jpeg.error().display()));
      continue;
    }
    const auto outcome = upload_one(app, pool, cover, *jpeg);
    if (outcome) {
      auto conn = MV_TRY(pool.get());
      MV_TRYV(db::delete_sesion_portada(*conn, cover.sesion_id));
      std::error_code ignored;
      fs::remove(cover.ruta_archivo, ignored);
      ++uploaded;
      continue;
    }
    const std::string text = outcome.error().display();
    if (text.find("Rate limited") != std::string::npos) {
      MV_INFO(kLogTarget, "cover uploads stopped by the server's rate limit", log::text("sesion_id", cover.sesion_id));
      break;
    }
    MV_TRYV(record_failure(pool, cover.sesion_id, text));
  }
  if (uploaded > 0) app.emit("sync-applied", json{{"entity_types", json::array({"sesion"})}});
  return uploaded;
}

}  // namespace

Result<std::string> convert_session_cover(const fs::path& source) {
  const auto bytes = read_file(source);
  if (!bytes) return fail(AppError::io(fmt::format("read: {}", bytes.error().message())));
  const Kind kind = sniff(*bytes);
  if (kind == Kind::Unknown) return fail(not_converted("unknown image format"));
  if (kind == Kind::Png && !audio::png_is_whole(*bytes)) return fail(not_converted("the PNG file is cut off"));
  if (!image_library_ready()) return fail(not_converted(take_vips_error()));

  // The stated size is checked before any pixel is decoded.
  VipsImage* loaded = nullptr;
  if (load(kind, *bytes, &loaded) != 0) return fail(not_converted(take_vips_error()));
  Image image(loaded);
  const int width = vips_image_get_width(image.get()), height = vips_image_get_height(image.get());
  if (width <= 0 || height <= 0) return fail(not_converted("empty picture"));
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxSessionCoverPixels)
    return fail(not_converted(fmt::format("the picture has too many pixels ({} x {})", width, height)));

  // 8-bit sRGB (CMYK and grey included), transparency over white, then fitted into the box.
  bool ok = step(image, [](VipsImage* in, VipsImage** out) {
    return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (ok && vips_image_hasalpha(image.get()))
    ok = step(image, [](VipsImage* in, VipsImage** out) {
      VipsArrayDouble* white = vips_array_double_newv(3, 255.0, 255.0, 255.0);
      const int r = vips_flatten(in, out, "background", white, nullptr);
      vips_area_unref(VIPS_AREA(white));
      return r;
    });
  if (ok) ok = step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  if (ok && vips_image_get_bands(image.get()) > 3)
    ok = step(image, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); });
  if (ok && std::max(width, height) > kCoverSide) {
    const double scale = static_cast<double>(kCoverSide) / std::max(width, height);
    ok = step(image, [&](VipsImage* in, VipsImage** out) {
      return vips_resize(in, out, scale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
    });
  }
  // Decoding happens here, so a damaged picture fails as such.
  if (ok) ok = step(image, [](VipsImage* in, VipsImage** out) { return (*out = vips_image_copy_memory(in)) ? 0 : -1; });
  void* out = nullptr;
  size_t size = 0;
  if (!ok || vips_jpegsave_buffer(image.get(), &out, &size, "Q", 85, "strip", TRUE, nullptr) != 0)
    return fail(not_converted(take_vips_error()));
  std::string jpeg(static_cast<const char*>(out), size);
  g_free(out);
  return jpeg;
}

Result<std::string> upload_sesion_imagen_bytes(shell::AppHandle& app, db::DbPool& pool, std::string_view sesion_id,
                                               std::string_view bytes) {
  if (bytes.size() > MAX_PHOTO_BYTES)
    return fail(AppError::validation(fmt::format("Photo file is too large (max {} bytes)", MAX_PHOTO_BYTES)));
  const std::string_view extension = MV_TRY(detect_image_extension(bytes));
  json body = json::object();
  body["data"] = base64_encode(bytes);
  body["extension"] = extension;
  // The id goes into the path as one segment, whatever it holds.
  const auto reply = MV_TRY(session::authed_post<ImageUploadResponse>(
      app, pool, fmt::format("/api/sesiones/{}/image", external::percent_encode(sesion_id)), body));
  return reply.imagen_url;
}

Result<uint32_t> upload_pending_session_covers(shell::AppHandle& app, db::DbPool& pool) {
  RunFlag flag;
  if (!flag.acquired) return 0u;
  return work_through_queue(app, pool);
}

Result<uint32_t> music_library_upload_pending_covers(shell::AppHandle& app, db::DbPool& pool) {
  return upload_pending_session_covers(app, pool);
}

void register_cover_uploads(dispatch::CommandTable& t) {
  t.family(kLogTarget).async("music_library_upload_pending_covers", music_library_upload_pending_covers, {});
}

}  // namespace marvolt::commands
