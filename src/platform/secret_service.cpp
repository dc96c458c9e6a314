// The Secret Service store, through libsecret. Kept apart so that GLib's headers reach no other
// file.
//
// The store keeps a connection of its own to the service (not libsecret's shared one) and
// follows the owner of "org.freedesktop.secrets" on the bus: before each operation it asks the
// bus who serves the name, and a keyring that was restarted (KeePassXC closed and opened again,
// gnome-keyring after a crash) is connected to again, so its new instance serves the very first
// call. A call that fails because the service or its session went away meanwhile drops the
// connection, connects again and is tried once more. A keyring that stays away is told as not
// running, in our words rather than the bus's.
//
// An item of a locked keyring is unlocked before it is read, and the default collection before
// an item is stored in it: the keyring shows its own password prompt, and the call waits for it
// without a limit, since a person may take their time. After a short moment of waiting the
// program says, on standard error and in the log, that it waits for that keyring, and says again
// when the wait ends.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "core/fs_util.hpp"
#include "core/text.hpp"
#include "log/log.hpp"
#include "platform/keychain.hpp"
#include "runtime/clock.hpp"

namespace marvolt::platform {

namespace {

constexpr const char* kLogTarget = "marvolt_lib::platform::keychain";
constexpr const char* kSecretsName = "org.freedesktop.secrets";
// A question to the bus itself: answered at once by a bus that is there.
constexpr int kBusCallTimeoutMs = 10000;
// How long an unlock waits for the keyring's prompt before the program says that it waits.
constexpr std::chrono::milliseconds kUnlockNoticeAfter{2000};

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "org.freedesktop.Secret.Generic";
    out.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    out.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return &s;
}

// Owns a GError and gives its message.
struct ErrorSlot {
  GError* error = nullptr;
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { clear(); }
  void clear() {
    if (error != nullptr) g_error_free(error);
    error = nullptr;
  }
  std::string text() const { return error != nullptr && error->message != nullptr ? error->message : "unknown error"; }
};

// Owns one reference to a GObject.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* owned) : p(owned) {}
  Ref(const Ref& o) : p(o.p != nullptr ? static_cast<T*>(g_object_ref(o.p)) : nullptr) {}
  Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
  Ref& operator=(Ref o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~Ref() {
    if (p != nullptr) g_object_unref(p);
  }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The attributes that address one item.
struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& account)
      : table(secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr)) {}
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { g_hash_table_unref(table); }
};

// Whether a failure says that the service, or the session the connection holds with it, is gone:
// the bus knows no such name or owner any more, the owner died during the call, or the instance
// that answers knows nothing of our session and objects.
bool service_gone(const GError* e) {
  if (e == nullptr) return false;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        return true;
      default:
        return false;
    }
  }
  if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CLOSED) return true;
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT) return true;
  const std::string_view message = e->message != nullptr ? e->message : "";
  return message.find("org.freedesktop.Secret.Error.NoSession") != std::string_view::npos;
}

// The session bus, or null with `why` when there is none to reach.
Ref<GDBusConnection> session_bus(std::string* why) {
  ErrorSlot err;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.error);
  if (bus == nullptr) {
    if (why != nullptr) *why = err.text();
    return {};
  }
  // A session bus that goes away fails the keychain's calls from then on; it must not end the
  // program, as GLib would by default.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return Ref<GDBusConnection>(bus);
}

// One question to the bus about a name; null when it has no answer.
GVariant* ask_bus(GDBusConnection* bus, const char* method, const char* name, const char* reply_type) {
  ErrorSlot err;
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, g_variant_new("(s)", name), G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallTimeoutMs, nullptr, &err.error);
}

// The unique name that serves the Secret Service now; empty when none does.
std::string secrets_owner() {
  Ref<GDBusConnection> bus = session_bus(nullptr);
  if (!bus) return {};
  GVariant* reply = ask_bus(bus.get(), "GetNameOwner", kSecretsName, "(s)");
  if (reply == nullptr) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner != nullptr ? owner : "";
  g_variant_unref(reply);
  return out;
}

// The program behind a name of the bus ("gnome-keyring-daemon", "keepassxc"); empty when the bus
// or the system does not tell.
std::string program_of(const std::string& owner) {
  Ref<GDBusConnection> bus = session_bus(nullptr);
  if (!bus || owner.empty()) return {};
  GVariant* reply = ask_bus(bus.get(), "GetConnectionUnixProcessID", owner.c_str(), "(u)");
  if (reply == nullptr) return {};
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  if (pid == 0) return {};
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  if (!ec && !exe.filename().empty()) return exe.filename().string();
  // Another user's program (a keyring run as someone else) hides its file; its command does not.
  auto cmdline = read_file(fmt::format("/proc/{}/cmdline", pid));
  if (!cmdline || cmdline->empty()) return {};
  return std::filesystem::path(cmdline->c_str()).filename().string();
}

// One connection to one instance of the service, with its session.
struct Connection {
  Ref<SecretService> service;
  std::string owner;    // the unique name that served it
  std::string program;  // what runs behind that name, when known
};

std::expected<std::shared_ptr<const Connection>, std::string> open_connection() {
  std::string why;
  if (!session_bus(&why)) return std::unexpected(why);
  ErrorSlot err;
  // Opening a session makes the service answer, or fails when none is running or activatable.
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
  if (service == nullptr || err.error != nullptr) {
    if (service != nullptr) g_object_unref(service);
    return std::unexpected(err.text());
  }
  auto out = std::make_shared<Connection>();
  out->service = Ref<SecretService>(service);
  gchar* owner = g_dbus_proxy_get_name_owner(reinterpret_cast<GDBusProxy*>(service));
  if (owner != nullptr) {
    out->owner = owner;
    g_free(owner);
  }
  out->program = program_of(out->owner);
  return out;
}

// The keyring as a message names it: its collection's label and the program that serves it.
std::string keyring_name(const Connection& c, const std::string& label) {
  const std::string program = c.program.empty() ? "the Secret Service" : c.program;
  if (label.empty()) return fmt::format("the keyring of {}", program);
  return fmt::format("the keyring \"{}\" of {}", label, program);
}

std::string collection_label(SecretCollection* collection) {
  gchar* label = collection != nullptr ? secret_collection_get_label(collection) : nullptr;
  std::string out = label != nullptr ? label : "";
  g_free(label);
  return out;
}

// The label of the collection that holds an item (its object path's parent), as the service
// tells it; empty when it does not.
std::string label_of_item_collection(const Connection& c, SecretItem* item) {
  const std::string path = g_dbus_proxy_get_object_path(reinterpret_cast<GDBusProxy*>(item));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || c.owner.empty()) return {};
  const std::string collection = path.substr(0, slash);
  ErrorSlot err;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(reinterpret_cast<GDBusProxy*>(c.service.get())), c.owner.c_str(),
      collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Label"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallTimeoutMs, nullptr, &err.error);
  if (reply == nullptr) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string out;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(value, nullptr);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

void tell(log::Level level, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  log::emit(level, kLogTarget, message);
}

// While an unlock waits for the keyring's prompt: once it has waited a short moment, says that
// the program waits for the keyring, and when it ends, says so too. The wait has no limit.
class UnlockWait {
 public:
  explicit UnlockWait(std::string keyring) : state_(std::make_shared<State>()) {
    state_->keyring = std::move(keyring);
    std::thread([state = state_] {
      log::set_thread_name("keyring-wait");
      runtime::current_clock()->sleep_for(kUnlockNoticeAfter);
      std::lock_guard lock(state->mutex);
      if (state->ended) return;
      state->told = true;
      tell(log::Level::Warn, fmt::format("Marvolt is waiting for {} to be unlocked: enter its password in the "
                                         "keyring's own window",
                                         state->keyring));
    }).detach();
  }
  UnlockWait(const UnlockWait&) = delete;
  UnlockWait& operator=(const UnlockWait&) = delete;
  ~UnlockWait() { end("the wait for it ended"); }

  // `outcome` completes "<keyring> ...": "was unlocked", "was not unlocked".
  void end(const std::string& outcome) {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return;
    state_->ended = true;
    if (state_->told) tell(log::Level::Info, fmt::format("{} {}; Marvolt goes on", state_->keyring, outcome));
  }

 private:
  struct State {
    std::mutex mutex;
    std::string keyring;
    bool ended = false;
    bool told = false;
  };
  std::shared_ptr<State> state_;
};

// Unlocks the objects (items or collections) through the keyring's prompt: true when they were
// unlocked, false when the prompt was dismissed or could not be shown; `gone` when the service
// went away meanwhile.
std::expected<bool, std::string> unlock(const Connection& c, GList* objects, const std::string& keyring, bool& gone) {
  UnlockWait wait(keyring_name(c, keyring));
  ErrorSlot err;
  GList* unlocked = nullptr;
  const gint count = secret_service_unlock_sync(c.service.get(), objects, nullptr, &unlocked, &err.error);
  g_list_free_full(unlocked, g_object_unref);
  if (err.error != nullptr) {
    gone = service_gone(err.error);
    wait.end("was not unlocked (" + err.text() + ")");
    return std::unexpected(err.text());
  }
  wait.end(count > 0 ? "was unlocked" : "was not unlocked");
  return count > 0;
}

class SecretServiceStore final : public KeychainStore {
 public:
  explicit SecretServiceStore(std::shared_ptr<const Connection> first) : connection_(std::move(first)) {
    program_ = connection_->program;
  }

  const char* kind() const override { return "secret-service"; }
  std::string place() const override { return "the Secret Service"; }

 protected:
  Outcome<std::optional<SecretString>> do_get(std::string_view service, std::string_view account) override {
    if (auto bad = check_entry(service, account)) return std::unexpected(std::move(*bad));
    const std::string s(service), a(account);
    return with_service<std::optional<SecretString>>([&](const Connection& c, bool& gone) { return read(c, s, a, gone); });
  }

  Outcome<void> do_set(std::string_view service, std::string_view account, std::string_view secret) override {
    if (auto bad = check_entry(service, account)) return std::unexpected(std::move(*bad));
    if (secret.find('\0') != std::string_view::npos || !is_valid_utf8(secret))
      return failure("the secret is not a UTF-8 text");
    const std::string s(service), a(account);
    const SecretString text(secret);
    return with_service<void>([&](const Connection& c, bool& gone) { return store(c, s, a, text, gone); });
  }

  Outcome<bool> do_erase(std::string_view service, std::string_view account) override {
    if (auto bad = check_entry(service, account)) return std::unexpected(std::move(*bad));
    const std::string s(service), a(account);
    return with_service<bool>([&](const Connection& c, bool& gone) -> Outcome<bool> {
      const Attributes attributes(s, a);
      ErrorSlot err;
      const gboolean removed = secret_service_clear_sync(c.service.get(), schema(), attributes.table, nullptr, &err.error);
      if (err.error != nullptr) {
        gone = service_gone(err.error);
        return failure(err.text());
      }
      return removed != FALSE;
    });
  }

 private:
  static std::optional<Failure> check_entry(std::string_view service, std::string_view account) {
    if (!is_valid_utf8(service) || !is_valid_utf8(account) || service.find('\0') != std::string_view::npos ||
        account.find('\0') != std::string_view::npos)
      return Failure{"service and account must be UTF-8 texts", true};
    return std::nullopt;
  }

  // The item's text: an unlocked item is read at once; one in a locked keyring is unlocked
  // through the keyring's prompt first, and told as locked when that was dismissed.
  static Outcome<std::optional<SecretString>> read(const Connection& c, const std::string& s, const std::string& a,
                                                   bool& gone) {
    const Attributes attributes(s, a);
    ErrorSlot err;
    GList* items = secret_service_search_sync(c.service.get(), schema(), attributes.table, SECRET_SEARCH_ALL, nullptr,
                                              &err.error);
    const std::unique_ptr<GList, void (*)(GList*)> owned(items, [](GList* l) { g_list_free_full(l, g_object_unref); });
    if (err.error != nullptr) {
      gone = service_gone(err.error);
      return failure(err.text());
    }
    if (items == nullptr) return std::optional<SecretString>{};
    SecretItem* item = nullptr;
    for (GList* i = items; i != nullptr && item == nullptr; i = i->next)
      if (!secret_item_get_locked(static_cast<SecretItem*>(i->data))) item = static_cast<SecretItem*>(i->data);
    if (item == nullptr) {
      item = static_cast<SecretItem*>(items->data);
      GList one{item, nullptr, nullptr};
      auto unlocked = unlock(c, &one, label_of_item_collection(c, item), gone);
      if (!unlocked) return failure(unlocked.error());
      if (!*unlocked) return locked_failure("the keyring that holds it is locked");
    }
    if (!secret_item_load_secret_sync(item, nullptr, &err.error)) {
      gone = service_gone(err.error);
      return failure(err.text());
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) return failure("the keyring gave no secret for it");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretString out{std::string_view(bytes, length)};
    secret_value_unref(value);  // wipes as it frees
    return std::optional<SecretString>(std::move(out));
  }

  // Stores the item in the default collection, unlocking it through the keyring's prompt first.
  static Outcome<void> store(const Connection& c, const std::string& s, const std::string& a, const SecretString& text,
                             bool& gone) {
    ErrorSlot err;
    Ref<SecretCollection> target(secret_collection_for_alias_sync(c.service.get(), SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &err.error));
    if (err.error != nullptr) {
      gone = service_gone(err.error);
      return failure(err.text());
    }
    // Without a default collection the store below says why it cannot store.
    if (target && secret_collection_get_locked(target.get())) {
      GList one{target.get(), nullptr, nullptr};
      auto unlocked = unlock(c, &one, collection_label(target.get()), gone);
      if (!unlocked) return failure(unlocked.error());
      if (!*unlocked) return failure("the keyring is locked");
    }
    const Attributes attributes(s, a);
    const std::string label = fmt::format("{} ({})", a, s);
    SecretValue* value = secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain");
    const gboolean ok = secret_service_store_sync(c.service.get(), schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), value, nullptr, &err.error);
    secret_value_unref(value);
    if (err.error != nullptr) {
      gone = service_gone(err.error);
      return failure(err.text());
    }
    if (!ok) return failure("the keyring did not store it");
    return {};
  }

  // Runs `op` on the connection to the instance that serves the Secret Service now; when it fails
  // because that instance or its session went away, or another one has taken over meanwhile,
  // connects again and runs it once more.
  template <class T, class Op>
  Outcome<T> with_service(const Op& op) {
    auto c = current();
    if (!c) return failure(not_running());
    bool gone = false;
    Outcome<T> first = op(**c, gone);
    if (first || (!gone && secrets_owner() == (*c)->owner)) return first;
    c = reconnect(*c);
    if (!c) return failure(not_running());
    gone = false;
    Outcome<T> again = op(**c, gone);
    if (!again && gone) return failure(not_running());
    return again;
  }

  // The connection to the instance that serves the name now: the one held while its owner is
  // the same, else a new one (which starts a service the bus can start).
  std::expected<std::shared_ptr<const Connection>, std::string> current() {
    const std::string owner = secrets_owner();
    std::lock_guard lock(mutex_);
    if (connection_ && !owner.empty() && owner == connection_->owner) return connection_;
    return connect_locked();
  }

  // A new connection in place of `stale`, unless another thread has made one already.
  std::expected<std::shared_ptr<const Connection>, std::string> reconnect(const std::shared_ptr<const Connection>& stale) {
    std::lock_guard lock(mutex_);
    if (connection_ && connection_ != stale && connection_->owner == secrets_owner()) return connection_;
    return connect_locked();
  }

  std::expected<std::shared_ptr<const Connection>, std::string> connect_locked() {
    const bool had = connection_ != nullptr;
    connection_.reset();
    auto fresh = open_connection();
    if (!fresh) {
      if (had) MV_WARN(kLogTarget, "the Secret Service went away", log::text("error", fresh.error()));
      return fresh;
    }
    connection_ = *fresh;
    if (!connection_->program.empty()) program_ = connection_->program;
    if (had) MV_INFO(kLogTarget, "connected again to the Secret Service", log::text("program", program_));
    return connection_;
  }

  std::string not_running() {
    std::lock_guard lock(mutex_);
    return fmt::format("the keyring ({}) is not running: start it again, then retry",
                       program_.empty() ? "the Secret Service" : program_);
  }

  std::mutex mutex_;
  std::shared_ptr<const Connection> connection_;
  std::string program_;  // the program that served the name last, for the messages
};

// Only a bus that is already there counts: GLib would otherwise try to launch one.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code ec;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

std::shared_ptr<KeychainStore> connect_secret_service(std::string* why) {
  if (!session_bus_known()) {
    if (why != nullptr) *why = "no session bus";
    return nullptr;
  }
  auto connection = open_connection();
  if (!connection) {
    if (why != nullptr) *why = connection.error();
    return nullptr;
  }
  return std::make_shared<SecretServiceStore>(std::move(*connection));
}

}  // namespace marvolt::platform
