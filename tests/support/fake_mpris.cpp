/*
 * Writes a configuration, launches a dbus-daemon from it, and exports a player object there whose
 * callbacks log what clients do. The daemon's printed address goes into the environment and into
 * the connections opened here, so the bus has to exist before the player and outlive it. The
 * player's GLib work runs on its own loop thread, while the test thread reads the log; one mutex
 * guards what both touch. The player's constructor returns only after the loop thread has reported
 * that its setup has ended.
 */
#include "support/fake_mpris.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gio/gio.h>
#include <signal.h>

#include "support/main_loop_thread.hpp"

namespace marvolt::testing {

PrivateSessionBus::PrivateSessionBus(const std::vector<std::filesystem::path>& service_dirs) {
  // The flag is kept beside the text because a variable that was unset must be removed again at
  // the end, while one that was set to an empty string must be set again.
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    had_old_ = true;
    old_address_ = old;
  }
  // The system's session configuration would add the standard service folders, and with them
  // whatever the machine has installed.
  std::string dirs;
  // A folder /a adds one line, "  <servicedir>/a</servicedir>"; an empty list adds nothing, so the
  // bus can start no service on demand.
  for (const auto& d : service_dirs) dirs += "  <servicedir>" + d.string() + "</servicedir>\n";
  // With unix:dir the daemon picks the socket's name inside the temporary folder itself, so the
  // address is known only once the daemon has printed it. The policy lets any client own any name
  // and send to any destination, which the fake player needs to claim its name.
  const std::string config =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:dir=" + dir_.path().string() + "</listen>\n"
      "  <auth>EXTERNAL</auth>\n" + dirs +
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  const auto config_path = dir_.path() / "session.conf";
  // When the file cannot be opened nothing is thrown here: the daemon then finds no configuration,
  // prints nothing, and the check on the address below throws.
  if (FILE* f = std::fopen(config_path.c_str(), "w")) {
    std::fputs(config.c_str(), f);
    std::fclose(f);
  }
  // Because of --fork the launched process exits once the daemon is in the background, so pclose
  // returns instead of waiting for the bus to end. Both prints go to descriptor 1, the pipe read
  // below.
  const std::string command =
      "dbus-daemon --config-file=" + config_path.string() + " --fork --print-address=1 --print-pid=1";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("dbus-daemon did not start");
  char line[1024];
  // The address comes first and the process id second, so these two reads must keep their order.
  // fgets leaves the newline in: strtol stops at it, and the loop below strips it from the
  // address.
  if (std::fgets(line, sizeof line, p)) address_ = line;
  if (std::fgets(line, sizeof line, p)) pid_ = std::strtol(line, nullptr, 10);
  ::pclose(p);
  while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  // Thrown before the environment is changed, since the destructor that would restore it does not
  // run for an object whose constructor threw.
  if (address_.empty() || pid_ <= 0) throw std::runtime_error("dbus-daemon gave no address");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

namespace {

// Opens a connection of its own rather than GLib's shared session one, so closing it disturbs
// nobody else in the process. Null on failure, with the error set.
GDBusConnection* open_bus(const std::string& address, GError** error) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

// One call to the bus itself about a name; null when it fails.
GVariant* ask_bus(const std::string& address, const char* method, const std::string& name, const char* reply_type) {
  GError* error = nullptr;
  // The reply belongs to the caller, who must unref it. A failed connection leaves it null and
  // sets the error, so both failures are cleaned up by the same lines; a bus that stays silent is
  // given up on after 5000 ms.
  GDBusConnection* bus = open_bus(address, &error);
  GVariant* reply = nullptr;
  if (bus != nullptr)
    reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        method, g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE(reply_type),
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (bus != nullptr) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  return reply;
}

}  // namespace

// A failed query counts as no owner, so false may also mean that the bus did not answer.
bool PrivateSessionBus::has_owner(const std::string& name) const {
  GVariant* reply = ask_bus(address_, "NameHasOwner", name, "(b)");
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The bus answers a name without an owner with an error, which arrives here as a null reply and
// becomes 0.
uint32_t PrivateSessionBus::owner_pid(const std::string& name) const {
  GVariant* reply = ask_bus(address_, "GetConnectionUnixProcessID", name, "(u)");
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid;
}

// The daemon has detached itself and is no child to wait for, so a signal is all that is sent. It
// goes out before dir_, which holds the socket, is destroyed.
PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ > 0) ::kill(static_cast<pid_t>(pid_), SIGTERM);
  if (had_old_) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address_.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

namespace {

// GDBus checks requests against this text before calling the handlers: a method not listed, or a
// write to a property other than Volume, gets an error from GDBus and never shows up in the calls.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Play"/>
    <method name="Pause"/>
    <method name="OpenUri"><arg type="s" name="Uri" direction="in"/></method>
    <method name="SetPosition"><arg type="o" name="TrackId" direction="in"/><arg type="x" name="Position" direction="in"/></method>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
  </interface>
</node>)";

}  // namespace

struct FakeMprisPlayer::Impl {
  FakePlayerState state;
  double volume = 1.0;
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::condition_variable ready_cv;
  bool ready = false;
  // Declared last and so destroyed first, because the callbacks on that thread use the members
  // above.
  std::unique_ptr<MainLoopThread> loop_thread;

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }

  // Logs the method name followed by its typed arguments: Play gives "Play()", and SetPosition
  // with /t and 5 gives "SetPosition(objectpath '/t', int64 5)". The empty reply fits because no
  // method in the introspection has an out argument.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    gchar* text = g_variant_print(params, TRUE);
    self->record(std::string(method) + text);
    g_free(text);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    const std::string name(property);
    if (name == "PlaybackStatus") return g_variant_new_string(self->state.status.c_str());
    if (name == "Position") return g_variant_new_int64(self->state.position_us);
    if (name == "Volume") return g_variant_new_double(self->volume);
    // Metadata is what remains after the three names above; GDBus asks only for properties
    // declared readable.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(self->state.track_id.c_str()));
    g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(self->state.length_us));
    return g_variant_builder_end(&b);
  }

  static gboolean on_set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                         GVariant* value, GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    gchar* text = g_variant_print(value, TRUE);
    // A write of 0.5 is logged as "Set Volume 0.5". record takes the mutex itself, so the lock for
    // the volume is taken only afterwards; holding it across this call would deadlock.
    self->record(std::string("Set ") + property + " " + text);
    g_free(text);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
      std::lock_guard lock(self->mutex);
      self->volume = g_variant_get_double(value);
    }
    return TRUE;
  }

  void serve(const std::string& address, GMainLoop* loop) {
    GError* error = nullptr;
    GDBusConnection* bus = open_bus(address, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, on_set, {}};
    std::vector<guint> objects;
    guint owner = 0;
    if (bus && node) {
      // The objects are registered before the name is requested, so a client that sees the name
      // can call the player at once.
      for (GDBusInterfaceInfo** i = node->interfaces; *i; ++i)
        objects.push_back(
            g_dbus_connection_register_object(bus, "/org/mpris/MediaPlayer2", *i, &vtable, this, nullptr, nullptr));
      owner = g_bus_own_name_on_connection(
          bus, "org.mpris.MediaPlayer2.spotify", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            std::lock_guard lock(self->mutex);
            self->ready = true;
            self->ready_cv.notify_all();
          },
          nullptr, this, nullptr);
    } else {
      // Readiness is reported on failure too, or the constructor would wait for ever.
      if (error) g_error_free(error);
      std::lock_guard lock(mutex);
      ready = true;
      ready_cv.notify_all();
    }
    // Blocks until the loop is quit, then undoes the setup in reverse. The flush comes before the
    // close so that the release of the name still reaches the bus.
    g_main_loop_run(loop);
    if (owner) g_bus_unown_name(owner);
    for (const guint id : objects) g_dbus_connection_unregister_object(bus, id);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
};

FakeMprisPlayer::FakeMprisPlayer(const std::string& bus_address, FakePlayerState state) : impl_(std::make_unique<Impl>()) {
  // Set before the thread exists, so no lock is needed; the state is not changed after that.
  impl_->state = std::move(state);
  impl_->loop_thread =
      std::make_unique<MainLoopThread>([this, bus_address](GMainLoop* loop) { impl_->serve(bus_address, loop); });
  std::unique_lock lock(impl_->mutex);
  // The predicate covers a loop thread that became ready before this wait began.
  impl_->ready_cv.wait(lock, [&] { return impl_->ready; });
}

// Ends the loop thread while the rest of Impl, which its callbacks use, is still alive.
FakeMprisPlayer::~FakeMprisPlayer() { impl_->loop_thread.reset(); }

std::vector<std::string> FakeMprisPlayer::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

// Empties the log only; a volume written earlier stays.
void FakeMprisPlayer::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->calls.clear();
}

}  // namespace marvolt::testing
