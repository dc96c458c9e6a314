// The Secret Service store, through libsecret. Kept apart so that GLib's headers reach no other
// file.
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "core/text.hpp"
#include "platform/keychain.hpp"

namespace marvolt::platform {

namespace {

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
  ~ErrorSlot() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const { return error != nullptr && error->message != nullptr ? error->message : "unknown error"; }
};

// libsecret answers an item of a locked keyring as no item when it could not unlock it (no
// prompt can be shown, or the user dismissed it); a search that unlocks nothing tells them
// apart.
std::expected<bool, std::string> holds_locked_item(const std::string& service, const std::string& account) {
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
  ErrorSlot err;
  GList* items = secret_service_search_sync(nullptr, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &err.error);
  g_hash_table_unref(attributes);
  bool locked = false;
  for (GList* i = items; i != nullptr; i = i->next)
    if (secret_item_get_locked(static_cast<SecretItem*>(i->data))) locked = true;
  g_list_free_full(items, g_object_unref);
  if (err.error != nullptr) return std::unexpected(err.text());
  return locked;
}


class SecretServiceStore final : public KeychainStore {
 public:
  const char* kind() const override { return "secret-service"; }
  std::string place() const override { return "the Secret Service"; }

 protected:
  Outcome<std::optional<SecretString>> do_get(std::string_view service, std::string_view account) override {
    if (auto bad = check_entry(service, account)) return std::unexpected(std::move(*bad));
    const std::string s(service), a(account);
    ErrorSlot err;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &err.error, "service", s.c_str(), "account",
                                               a.c_str(), nullptr);
    if (err.error != nullptr) {
      if (found != nullptr) secret_password_free(found);
      return failure(err.text());
    }
    if (found == nullptr) {
      auto locked = holds_locked_item(s, a);
      if (!locked) return failure(locked.error());
      if (*locked) return locked_failure("the keyring that holds it is locked");
      return std::optional<SecretString>{};
    }
    SecretString out{std::string_view(found)};
    secret_password_free(found);  // wipes as it frees
    return std::optional<SecretString>(std::move(out));
  }

  Outcome<void> do_set(std::string_view service, std::string_view account, std::string_view secret) override {
    if (auto bad = check_entry(service, account)) return std::unexpected(std::move(*bad));
    if (secret.find('\0') != std::string_view::npos || !is_valid_utf8(secret))
      return failure("the secret is not a UTF-8 text");
    const std::string s(service), a(account);
    const std::string label = fmt::format("{} ({})", a, s);
    const SecretString text(secret);
    ErrorSlot err;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                   nullptr, &err.error, "service", s.c_str(), "account", a.c_str(),
                                                   nullptr);
    if (err.error != nullptr) return failure(err.text());
    if (!ok) return failure("the keyring did not store it");
    return {};
  }

  Outcome<bool> do_erase(std::string_view service, std::string_view account) override {
    if (auto bad = check_entry(service, account)) return std::unexpected(std::move(*bad));
    const std::string s(service), a(account);
    ErrorSlot err;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &err.error, "service", s.c_str(),
                                                        "account", a.c_str(), nullptr);
    if (err.error != nullptr) return failure(err.text());
    return removed != FALSE;
  }

 private:
  static std::optional<Failure> check_entry(std::string_view service, std::string_view account) {
    if (!is_valid_utf8(service) || !is_valid_utf8(account) || service.find('\0') != std::string_view::npos ||
        account.find('\0') != std::string_view::npos)
      return Failure{"service and account must be UTF-8 texts", true};
    return std::nullopt;
  }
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
  // A connection made before (to a bus or a daemon since gone) is not used again.
  secret_service_disconnect();
  ErrorSlot err;
  // Opening a session makes the service answer, or fails when none is running or activatable.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
  if (service == nullptr || err.error != nullptr) {
    if (service != nullptr) g_object_unref(service);
    if (why != nullptr) *why = err.text();
    return nullptr;
  }
  // A session bus that goes away fails the keychain's calls from then on; it must not end the
  // program, as GLib would by default.
  if (GDBusConnection* bus = g_dbus_proxy_get_connection(reinterpret_cast<GDBusProxy*>(service)))
    g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(service);
  return std::make_shared<SecretServiceStore>();
}

}  // namespace marvolt::platform
