#include "commands/pool_commands.hpp"

#include <fmt/format.h>

#include "commands/acting_user.hpp"
#include "commands/cancion_pool.hpp"
#include "commands/media.hpp"
#include "core/time.hpp"
#include "db/queries/archivo_disponible.hpp"
#include "db/queries/archivos_audio.hpp"
#include "dispatch/command_table.hpp"
#include "log/log.hpp"
#include "song_pool/song_server.hpp"

namespace marvolt::commands {

namespace {

constexpr const char* kTarget = "marvolt_lib::commands::cancion_pool";

// Background work outlives the command, so it only reports through the program's published
// handle, which lives as long as the program.
std::shared_ptr<shell::AppHandle> published_handle(shell::AppHandle& app) {
  if (const auto* h = shell::APP_HANDLE.get(); h && h->get() == &app) return *h;
  return nullptr;
}

Result<void> file_added_song(db::DbPool& pool, const std::string& usuario_id, song_pool::CancionPoolSource source,
                             const song_pool::PoolAddOutcome& out, const std::optional<std::string>& elenco_id) {
  auto conn = MV_TRY(pool.get());
  if (source == song_pool::CancionPoolSource::LocalFile && out.local_path) {
    auto file = MV_TRY(db::find_available_audio_file(*conn, out.cancion_id, *out.local_path));
    if (file) MV_TRYV(db::set_principal_audio_file(*conn, out.cancion_id, *file));
  }
  return file_cancion_into_elenco(*conn, usuario_id, out.cancion_id, elenco_id, utc_now_iso());
}

}  // namespace

Result<AddToPoolResult> add_cancion_to_pool(shell::AppHandle& app, db::DbPool& pool, song_pool::CancionPoolSource source,
                                            std::optional<std::string> file_path,
                                            std::optional<song_pool::StreamingInput> streaming,
                                            std::optional<std::string> session_id,
                                            std::optional<int32_t> session_position,
                                            std::optional<std::string> elenco_id) {
  MV_INFO(kTarget, "add_cancion_to_pool invoked", log::kv("source", std::string(codec::enum_text(source))),
          log::kv("has_file_path", file_path.has_value()), log::kv("has_streaming", streaming.has_value()),
          log::kv("session_id", session_id ? json(*session_id) : json(nullptr)));
  auto user = require_signed_in_user("Add to pool requires a logged-in session");
  if (!user) return fail(user.error());

  // The add's own events go out during the call, through the handle the command was given.
  const std::shared_ptr<shell::AppHandle> background = published_handle(app);
  song_pool::PoolServices services{app.state().get<db::DbPool>(), app.state().get<audio::EssentiaQueue>(),
                              std::shared_ptr<shell::AppHandle>(std::shared_ptr<void>{}, &app), background};
  if (!services.pool || services.pool.get() != &pool)
    services.pool = std::shared_ptr<db::DbPool>(std::shared_ptr<void>{}, &pool);
  song_pool::PoolAddInput input{*user, source, std::move(file_path), std::move(streaming), std::move(session_id),
                           session_position};

  auto outcome = song_pool::add_cancion_to_pool_core(services, input);
  Result<void> filed = outcome ? file_added_song(pool, *user, source, *outcome, elenco_id) : fail(outcome.error());
  if (!filed) {
    MV_WARN(kTarget, "add_cancion_to_pool failed", log::text("error", filed.error().display()));
    return fail(filed.error());
  }
  const song_pool::PoolAddOutcome& o = *outcome;
  MV_INFO(kTarget, "add_cancion_to_pool ok", log::kv("cancion_id", o.cancion_id), log::kv("was_created", o.was_created),
          log::kv("uc_was_created", o.uc_was_created), log::kv("uc_was_resurrected", o.uc_was_resurrected));
  app.emit("sync-applied", json{{"entity_types", json::array({"portada_album", "cancion", "cancion_artista"})}});
  if (background && app.state().get<db::DbPool>()) spawn_media_prefetch(background, app.state().get<db::DbPool>());
  return AddToPoolResult{o.cancion_id,     o.was_created,    o.was_provisional,
                         o.match_step,     o.uc_was_created, o.uc_was_resurrected};
}

json resolve_batch_body(const std::vector<ResolveBatchItem>& items) {
  json list = json::array();
  for (const auto& it : items) {
    json e = json::object();
    e["source"] = std::string(codec::enum_text(it.source));
    auto put = [&](const char* key, const std::optional<std::string>& v) {
      if (v) e[key] = *v;
    };
    put("clientProvisionalId", it.client_provisional_id);
    put("title", it.title);
    put("artist", it.artist);
    if (it.duration_sec && std::isfinite(*it.duration_sec)) e["durationSec"] = *it.duration_sec;
    put("isrc", it.isrc);
    put("mbid", it.mbid);
    put("fingerprint", it.fingerprint);
    put("spotifyUri", it.spotify_uri);
    put("appleMusicUrl", it.apple_music_url);
    list.push_back(std::move(e));
  }
  return json{{"items", std::move(list)}};
}

ResolveBatchResult map_batch_entry(const json& entry) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = entry.find(key);
    if (it != entry.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };
  ResolveBatchResult r;
  if (!entry.is_object()) {
    r.error = "internal_error";
    r.message = "unexpected non-object result entry";
    return r;
  }
  if (auto error = text("error")) {
    r.error = std::move(error);
    r.code = text("code");
    r.message = text("message");
    return r;
  }
  if (auto id = text("cancionId"); id && !id->empty()) {
    r.cancion_id = std::move(*id);
    const auto created = entry.find("wasCreated");
    r.was_created = created != entry.end() && created->is_boolean() && created->get<bool>();
    r.match_step = text("matchStep").value_or("");
    return r;
  }
  r.error = "internal_error";
  r.message = "server response missing cancionId";
  return r;
}

Result<ResolveBatchResponse> resolve_canciones_batch(std::vector<ResolveBatchItem> items) {
  if (items.empty()) return fail(AppError::validation("resolve_canciones_batch requires at least one item"));
  const SecretString token = MV_TRY(song_pool::pool_access_token());
  const http::Response reply = MV_TRY(song_pool::post_once("resolve-batch", "/api/canciones/resolve-batch", token.view(),
                                                      resolve_batch_body(items).dump(), "application/json"));
  json value;
  try {
    if (reply.body_error) throw std::runtime_error(reply.body_error->text);
    value = json::parse(reply.body);
    if (!value.is_object()) throw std::runtime_error("expected an object");
    if (const auto& members = static_cast<const json::object_t::Container&>(value.get_ref<const json::object_t&>());
        std::count_if(members.begin(), members.end(), [](const auto& m) { return m.first == "results"; }) > 1)
      throw std::runtime_error("duplicate field `results`");
  } catch (const std::exception& e) {
    return fail(AppError::network(fmt::format("resolve-batch parse failed: {}", e.what())));
  }
  ResolveBatchResponse out;
  if (const auto it = value.find("results"); it != value.end()) {
    if (!it->is_array()) return fail(AppError::network("resolve-batch parse failed: results is not an array"));
    for (const auto& entry : *it) out.results.push_back(map_batch_entry(entry));
  }
  return out;
}

Result<void> upload_id3_portada(std::string cancion_id, std::vector<uint8_t> image_bytes) {
  return song_pool::upload_portada_from_id3(cancion_id, image_bytes);
}

void register_pool_commands(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::cancion_pool")
      .async("add_cancion_to_pool", add_cancion_to_pool,
             {"source", "filePath", "streaming", "sessionId", "sessionPosition", "elencoId"})
      .async("resolve_canciones_batch", resolve_canciones_batch, {"items"})
      .async("upload_id3_portada", upload_id3_portada, {"cancionId", "imageBytes"});
}

}  // namespace marvolt::commands
