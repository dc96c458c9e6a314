/*
 * Plays the desktop's side of the keyring's password prompts over D-Bus. Calls from the keyring
 * arrive in on_call() on the loop thread, which queues each prompt in open. A test's answer() or
 * dismiss() runs answer_open() on that same thread and waits until it has replied to every queued
 * prompt. The constructor returns only once the bus has granted or refused the name, and the
 * destructor dismisses what is still open before it leaves the bus.
 */
#include "support/keyring_prompter.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>
#include <gio/gio.h>

#include "support/main_loop_thread.hpp"

namespace marvolt::testing {

namespace {

constexpr const char* kPrompterName = "org.gnome.keyring.SystemPrompter";
constexpr const char* kPrompterPath = "/org/gnome/keyring/Prompter";
constexpr const char* kCallbackInterface = "org.gnome.keyring.internal.Prompter.Callback";

constexpr const char* kPrompterIntrospection = R"(<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg type="o" name="callback" direction="in"/></method>
    <method name="PerformPrompt">
      <arg type="o" name="callback" direction="in"/>
      <arg type="s" name="type" direction="in"/>
      <arg type="a{sv}" name="properties" direction="in"/>
      <arg type="s" name="exchange" direction="in"/>
    </method>
    <method name="StopPrompting"><arg type="o" name="callback" direction="in"/></method>
  </interface>
</node>)";

}  // namespace

struct KeyringPrompter::Impl {
  // A prompt the keyring performs, waiting for the test's answer.
  struct Open {
    std::string caller, callback, type;
    // Holds one reference, released when the prompt is answered, dismissed or stopped. Copies of
    // Open share it, so only one of them may release it.
    GcrSecretExchange* exchange = nullptr;  // ours, answering the caller's
  };

  // Guards ready, owned, asked and open, which the loop thread writes and test threads read. The
  // bus connection and the exchanges are used on the loop thread only.
  mutable std::mutex mutex;
  std::condition_variable ready_cv;
  bool ready = false;
  bool owned = false;
  int asked = 0;
  std::vector<Open> open;
  GDBusConnection* bus = nullptr;
  std::unique_ptr<MainLoopThread> loop_thread;

  // Calls a method of the caller's callback object; its answer does not matter here.
  void call_back(const std::string& caller, const std::string& callback, const char* method, GVariant* args) {
    g_dbus_connection_call(bus, caller.c_str(), callback.c_str(), kCallbackInterface, method, args, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }

  // Returns a floating reference, which the g_variant_new() call in ready_for() takes over.
  static GVariant* no_properties() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

  // Tells the caller that its prompt has an outcome: "yes" or "no" after a prompt, or an empty
  // reply when prompting has just begun. The exchange text carries the secret and is empty when
  // there is none.
  void ready_for(const std::string& caller, const std::string& callback, const char* reply, const std::string& exchange) {
    call_back(caller, callback, "PromptReady",
              g_variant_new("(s@a{sv}s)", reply, no_properties(), exchange.c_str()));
  }

  // Runs on the loop thread, since the object is registered while that thread's context is the
  // default. Names other than the first two are handled as StopPrompting, the only other method in
  // the introspection data.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string name(method);
    if (name == "BeginPrompting") {
      const gchar* callback = nullptr;
      g_variant_get(params, "(&o)", &callback);
      // Copied because "&o" only lends a pointer into params, which may go away with the
      // invocation once it is answered.
      const std::string cb = callback;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Ready at once for the caller's first prompt.
      self->ready_for(sender, cb, "", "");
      return;
    }
    if (name == "PerformPrompt") {
      const gchar *callback = nullptr, *type = nullptr, *exchange = nullptr;
      GVariant* properties = nullptr;
      g_variant_get(params, "(&o&s@a{sv}&s)", &callback, &type, &properties, &exchange);
      g_variant_unref(properties);
      // Each prompt gets its own exchange. It has to receive the caller's half first, because the
      // reply in answer_open() is encrypted with the key agreed from both halves.
      Open prompt{sender, callback, type, gcr_secret_exchange_new(nullptr)};
      if (!gcr_secret_exchange_receive(prompt.exchange, exchange)) {
        g_object_unref(prompt.exchange);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "the exchange argument was invalid");
        return;
      }
      {
        // Queued and counted before the call is answered, so by the time the caller has its reply,
        // asked() and open() already include the prompt.
        std::lock_guard lock(self->mutex);
        ++self->asked;
        self->open.push_back(std::move(prompt));
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // StopPrompting: the caller is done; what it left open is gone with it.
    const gchar* callback = nullptr;
    g_variant_get(params, "(&o)", &callback);
    const std::string cb = callback;
    {
      std::lock_guard lock(self->mutex);
      // Both the caller and the callback path have to match, because two clients may use the same
      // path. Prompts of others stay open.
      std::erase_if(self->open, [&](Open& p) {
        if (p.callback != cb || p.caller != sender) return false;
        g_object_unref(p.exchange);
        return true;
      });
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->call_back(sender, cb, "PromptDone", g_variant_new("()"));
  }

  // Runs on the prompter's thread: answers every open prompt.
  void answer_open(const std::optional<std::string>& password) {
    std::vector<Open> answering;
    {
      std::lock_guard lock(mutex);
      // Taking the whole list under the lock leaves open empty at once and lets the replies go out
      // unlocked. A prompt that arrives later waits for the next answer.
      answering.swap(open);
    }
    for (Open& p : answering) {
      if (!password) {
        ready_for(p.caller, p.callback, "no", "");
      } else {
        // A prompt of another type, such as a confirmation, gets "yes" with no secret. The -1
        // means the password ends at its null character.
        gchar* reply = gcr_secret_exchange_send(p.exchange, p.type == "password" ? password->c_str() : nullptr, -1);
        ready_for(p.caller, p.callback, "yes", reply != nullptr ? reply : "");
        g_free(reply);
      }
      g_object_unref(p.exchange);
    }
  }

  // The body of the loop thread: connects, offers the object, runs the loop until the destructor
  // quits it, then undoes the steps in reverse.
  void serve(const std::string& address, GMainLoop* loop) {
    GError* error = nullptr;
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPrompterIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    guint object = 0, owner = 0;
    const auto settle = [](Impl* self, bool owned) {
      std::lock_guard lock(self->mutex);
      self->owned = owned;
      self->ready = true;
      self->ready_cv.notify_all();
    };
    if (bus != nullptr && node != nullptr) {
      // The object is registered before the name is requested, so a caller that sees the name can
      // already reach the object.
      object = g_dbus_connection_register_object(bus, kPrompterPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
      owner = g_bus_own_name_on_connection(
          bus, kPrompterName, G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            std::lock_guard lock(self->mutex);
            self->owned = true;
            self->ready = true;
            self->ready_cv.notify_all();
          },
          [](GDBusConnection*, const gchar*, gpointer data) {
            // Also called when the name is refused. The constructor still has to wake then, with
            // owned left false.
            auto* self = static_cast<Impl*>(data);
            std::lock_guard lock(self->mutex);
            self->ready = true;
            self->ready_cv.notify_all();
          },
          this, nullptr);
    } else {
      if (error != nullptr) g_error_free(error);
      // Without a connection there will be no name callback, so the wait in the constructor is
      // ended here.
      settle(this, false);
    }
    g_main_loop_run(loop);
    answer_open(std::nullopt);
    if (owner != 0) g_bus_unown_name(owner);
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      // Sends the dismissals and other queued messages before the connection closes.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

};

KeyringPrompter::KeyringPrompter(const std::string& bus_address) : impl_(std::make_unique<Impl>()) {
  impl_->loop_thread =
      std::make_unique<MainLoopThread>([this, bus_address](GMainLoop* loop) { impl_->serve(bus_address, loop); });
  std::unique_lock lock(impl_->mutex);
  // The predicate covers a thread that became ready before this wait began.
  impl_->ready_cv.wait(lock, [&] { return impl_->ready; });
}

// Quits the loop and joins the thread while impl_ is still whole, as serve() uses it to the end.
KeyringPrompter::~KeyringPrompter() { impl_->loop_thread.reset(); }

bool KeyringPrompter::serving() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->owned;
}

int KeyringPrompter::asked() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->asked;
}

int KeyringPrompter::open() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->open.size());
}

void KeyringPrompter::answer(const std::string& password) {
  // Capturing by reference is fine because run() returns only after the job is done. Calling this
  // from the loop thread's own jobs is not needed, as answer_open() is already there.
  impl_->loop_thread->run([&] { impl_->answer_open(password); });
}

void KeyringPrompter::dismiss() {
  impl_->loop_thread->run([&] { impl_->answer_open(std::nullopt); });
}

}  // namespace marvolt::testing
