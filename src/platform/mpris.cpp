/*
 * Controls the Spotify desktop player over the D-Bus session bus through its MPRIS interfaces. The
 * SpotifyMpris operations take a reference to one cached connection from session_bus and send
 * their requests through call, which turns a GLib error into an AppError. Positions cross the bus
 * as whole microseconds and are seconds for callers, with seconds_to_micros and get_state
 * converting. Only play starts the player when it is absent; the D-Bus calls themselves are sent
 * without auto-start.
 */
#include "platform/mpris.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>
#include <unistd.h>

#include "platform/process.hpp"

namespace marvolt::platform {

namespace {

constexpr int kCallTimeoutMs = 10000;
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr std::string_view kSpotifyTrackPath = "/com/spotify/track/";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
using Bus = std::unique_ptr<GDBusConnection, ObjectUnref>;

// Takes over the GError and frees it, so the caller must not use it again. The text is copied
// first.
std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

AppError dbus_error(std::string_view cause) { return AppError::audio(fmt::format("Spotify D-Bus error: {}", cause)); }

// One connection to the session bus, made again when the bus address changes or it closed.
std::mutex g_bus_mutex;
GDBusConnection* g_bus = nullptr;
std::string g_bus_address;

// Returns a reference of the caller's own, so replacing the cached connection does not take it
// away from a call still under way. The mutex is held while connecting, so threads that arrive
// together do not each open one.
Result<Bus> session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return fail(AppError::audio(fmt::format("Failed to reach the session bus: {}", take_message(error))));
  const std::string addr(address);
  g_free(address);
  std::lock_guard lock(g_bus_mutex);
  if (g_bus && g_bus_address == addr && !g_dbus_connection_is_closed(g_bus))
    return Bus(G_DBUS_CONNECTION(g_object_ref(g_bus)));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      addr.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) return fail(AppError::audio(fmt::format("Failed to reach the session bus: {}", take_message(error))));
  // With exit-on-close set, GIO would end the whole process when the bus connection goes away.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  if (g_bus) g_object_unref(g_bus);
  g_bus = bus;
  g_bus_address = addr;
  return Bus(G_DBUS_CONNECTION(g_object_ref(g_bus)));
}

// A params value fresh from g_variant_new is floating and is consumed by the call, so callers do
// not unref it. A reply whose type differs from reply_type comes back as an error, so those who
// name a type can unpack without checking. A null reply_type accepts any reply.
Result<Variant> call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
                     GVariant* params, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, params,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (!reply) return fail(dbus_error(take_message(error)));
  return Variant(reply);
}

Result<Variant> call_spotify(GDBusConnection* bus, const char* iface, const char* method, GVariant* params = nullptr,
                             const char* reply_type = nullptr) {
  return call(bus, SPOTIFY_MPRIS_NAME, kPath, iface, method, params, reply_type);
}

Result<bool> name_has_owner(GDBusConnection* bus) {
  auto reply = MV_TRY(call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", SPOTIFY_MPRIS_NAME), "(b)"));
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

Result<Variant> player_properties(GDBusConnection* bus) {
  auto reply = MV_TRY(call_spotify(bus, "org.freedesktop.DBus.Properties", "GetAll",
                                   g_variant_new("(s)", kPlayerInterface), "(a{sv})"));
  // The child holds its own reference, so it outlives the reply tuple.
  return Variant(g_variant_get_child_value(reply.get(), 0));
}

// Reads position and length in whichever of four integer types they arrive. An unsigned 64-bit
// value above the signed maximum is clamped to it, where a plain cast would turn negative.
std::optional<int64_t> integer_of(GVariant* v) {
  if (!v) return std::nullopt;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64))
    return static_cast<int64_t>(std::min<uint64_t>(g_variant_get_uint64(v), std::numeric_limits<int64_t>::max()));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
  return std::nullopt;
}

// Copies the text, since the string belongs to the GVariant, which callers pass as a temporary.
std::string text_of(GVariant* v) {
  if (v && (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)))
    return g_variant_get_string(v, nullptr);
  return {};
}

// A null dict gives a null result, so a missing Metadata passes through, and integer_of and
// text_of then report nothing.
Variant lookup(GVariant* dict, const char* key) { return Variant(dict ? g_variant_lookup_value(dict, key, nullptr) : nullptr); }

// The object path of the current track, which SetPosition must name.
Result<std::string> current_track_path(GDBusConnection* bus) {
  const auto props = MV_TRY(player_properties(bus));
  const auto metadata = lookup(props.get(), "Metadata");
  const std::string id = text_of(lookup(metadata.get(), "mpris:trackid").get());
  // The id may arrive as a plain string, and g_variant_new accepts only a valid object path for
  // 'o'.
  if (!id.empty() && g_variant_is_object_path(id.c_str())) return id;
  return std::string(kNoTrack);
}

Result<void> set_position(GDBusConnection* bus, double secs) {
  const std::string track = MV_TRY(current_track_path(bus));
  MV_TRY(call_spotify(bus, kPlayerInterface, "SetPosition", g_variant_new("(ox)", track.c_str(), seconds_to_micros(secs))));
  return {};
}

Result<void> simple(const char* method) {
  const Bus bus = MV_TRY(session_bus());
  MV_TRY(call_spotify(bus.get(), kPlayerInterface, method));
  return {};
}

bool executable_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    // An empty entry is skipped instead of meaning the current directory.
    if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

// Converts with rounding and saturation: casting NaN or a double outside the int64_t range is
// undefined. The bound is 2^63, a value int64_t cannot hold, hence >= in the first test. 1.5 gives
// 1500000.
int64_t seconds_to_micros(double secs) {
  if (std::isnan(secs)) return 0;
  const double micros = std::round(secs * 1e6);
  if (micros >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (micros <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(micros);
}

// Rounds to whole percent and clamps to 0..100: 0.456 gives 46, 1.2 gives 100, and NaN gives 0
// before the cast.
int32_t volume_percent(double volume) {
  const double scaled = std::round(volume * 100.0);
  if (std::isnan(scaled) || scaled < 1) return 0;
  if (scaled > 100) return 100;
  return static_cast<int32_t>(scaled);
}

// Turns "/com/spotify/track/abc" into "spotify:track:abc"; other text, including empty, is
// returned as it is.
std::string spotify_track_uri(std::string_view id) {
  if (id.starts_with(kSpotifyTrackPath)) return fmt::format("spotify:track:{}", id.substr(kSpotifyTrackPath.size()));
  return std::string(id);
}

SpotifyMpris::SpotifyMpris(std::chrono::milliseconds start_wait) : start_wait_(start_wait) {}

Result<void> SpotifyMpris::play(const std::string& uri, std::optional<double> start_secs) {
  // g_variant_new needs valid UTF-8 for 's', and c_str would end the uri at an embedded zero byte.
  // This is checked before anything is started.
  if (!g_utf8_validate(uri.data(), static_cast<gssize>(uri.size()), nullptr) || uri.find('\0') != std::string::npos)
    return fail(dbus_error("the uri is not valid text"));
  const Bus bus = MV_TRY(session_bus());
  if (!MV_TRY(name_has_owner(bus.get()))) {
    if (auto started = spawn_detached("spotify", {}); !started)
      return fail(dbus_error(fmt::format("cannot start spotify: {}", started.error().message())));
    const auto deadline = std::chrono::steady_clock::now() + start_wait_;
    // The name is asked for before the deadline is tested, so a zero start_wait_ still gets one
    // check. A bus error ends the wait at once.
    while (!MV_TRY(name_has_owner(bus.get()))) {
      if (std::chrono::steady_clock::now() >= deadline)
        return fail(dbus_error(fmt::format("{} did not appear on the session bus", SPOTIFY_MPRIS_NAME)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Raising is optional for a player (CanRaise); the track still plays without it.
  (void)call_spotify(bus.get(), kRootInterface, "Raise");
  MV_TRY(call_spotify(bus.get(), kPlayerInterface, "OpenUri", g_variant_new("(s)", uri.c_str())));
  if (start_secs) {
    // set_position names the track the player reports at that moment, so the pause gives it time
    // to move on to the new uri.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    MV_TRYV(set_position(bus.get(), *start_secs));
  }
  return {};
}

Result<void> SpotifyMpris::pause() { return simple("Pause"); }
Result<void> SpotifyMpris::resume() { return simple("Play"); }

Result<void> SpotifyMpris::seek(double secs) {
  const Bus bus = MV_TRY(session_bus());
  return set_position(bus.get(), secs);
}

Result<void> SpotifyMpris::set_volume(double volume) {
  const Bus bus = MV_TRY(session_bus());
  MV_TRY(call_spotify(bus.get(), "org.freedesktop.DBus.Properties", "Set",
                      g_variant_new("(ssv)", kPlayerInterface, "Volume", g_variant_new_double(volume_percent(volume) / 100.0))));
  return {};
}

// Reads everything from one GetAll reply, so the fields belong together. Missing values become 0
// or empty text; 2500000 microseconds gives 2.5 seconds, and "Playing" becomes "playing".
Result<MprisPlaybackState> SpotifyMpris::get_state() {
  const Bus bus = MV_TRY(session_bus());
  const auto props = MV_TRY(player_properties(bus.get()));
  const auto metadata = lookup(props.get(), "Metadata");
  MprisPlaybackState s;
  s.position_secs = static_cast<double>(integer_of(lookup(props.get(), "Position").get()).value_or(0)) / 1e6;
  s.duration_secs = static_cast<double>(integer_of(lookup(metadata.get(), "mpris:length").get()).value_or(0)) / 1e6;
  s.state = text_of(lookup(props.get(), "PlaybackStatus").get());
  for (char& c : s.state)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  s.track_id = spotify_track_uri(text_of(lookup(metadata.get(), "mpris:trackid").get()));
  return s;
}

Result<bool> SpotifyMpris::is_running() {
  const Bus bus = MV_TRY(session_bus());
  return name_has_owner(bus.get());
}

// Looks for a program named spotify on PATH, then for a desktop entry in the user's and the
// system's data directories, which also finds a Flatpak install.
bool spotify_is_installed() {
  if (executable_on_path("spotify")) return true;
  std::vector<std::filesystem::path> dirs;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) dirs.emplace_back(home);
  else if (const char* h = std::getenv("HOME"); h && *h) dirs.push_back(std::filesystem::path(h) / ".local/share");
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    // An empty entry would give a relative path, checked against the working directory.
    if (colon != 0) dirs.emplace_back(std::string(rest.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  dirs.emplace_back("/var/lib/flatpak/exports/share");
  // With an error_code, exists does not throw; a directory that cannot be read counts as no match.
  std::error_code ec;
  for (const auto& d : dirs)
    for (const char* entry : {"spotify.desktop", "com.spotify.Client.desktop"})
      if (std::filesystem::exists(d / "applications" / entry, ec)) return true;
  return false;
}

}  // namespace marvolt::platform
