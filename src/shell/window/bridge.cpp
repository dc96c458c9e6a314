#include "shell/window/bridge.hpp"

#include <webkit2/webkit2.h>

#include "core/digest.hpp"
#include "core/json_codec.hpp"
#include "core/json_tree.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/window/schemes.hpp"

namespace marvolt::shell::window {

namespace {

// The reply travels as the JSON text of {"ok": bool, "value": …}; the script turns it into
// the promise's resolution or rejection. The message handler is visible to any page the view
// shows, so each call carries the token that only the script, injected into the program's own
// pages, knows.
const char* const kScript = R"js((() => {
  if (window.__MARVOLT__) return;
  const handler = window.webkit.messageHandlers.marvolt;
  const token = '@TOKEN@';
  const invoke = (cmd, args) =>
    handler.postMessage(JSON.stringify({ token, cmd: String(cmd), args: args === undefined ? {} : args }))
      .then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.value;
      });
  const listeners = new Map();
  let nextListener = 1;
  const listen = (event, callback) => {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    return Promise.resolve(() => {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
    });
  };
  const deliver = (event, payload) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const callback of [...forEvent.values()]) {
      try { callback({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const plugin = (ns, op, args) => invoke(`plugin:${ns}|${op}`, args);
  let osInfo = null;
  const os = (key) => (osInfo ??= plugin('os', 'info')).then((info) => info[key]);
  const deepLink = Object.freeze({
    getCurrent: () => plugin('deep-link', 'get_current'),
    onOpenUrl: (callback) => listen('deep-link://new-url', (e) => callback(e.payload)),
  });
  window.__MARVOLT__ = Object.freeze({
    invoke,
    listen,
    fs: Object.freeze({
      readTextFile: (path) => plugin('fs', 'read_text_file', { path }),
      readFile: (path) => plugin('fs', 'read_file', { path }).then((bytes) => new Uint8Array(bytes)),
      writeTextFile: (path, contents) => plugin('fs', 'write_text_file', { path, contents }),
      writeFile: (path, contents) => plugin('fs', 'write_file', { path, contents: Array.from(contents) }),
      exists: (path) => plugin('fs', 'exists', { path }),
      readDir: (path) => plugin('fs', 'read_dir', { path }),
      mkdir: (path, options) => plugin('fs', 'mkdir', { path, recursive: !!(options && options.recursive) }),
      remove: (path, options) => plugin('fs', 'remove', { path, recursive: !!(options && options.recursive) }),
    }),
    dialog: Object.freeze({
      open: (options) => plugin('dialog', 'open', options || {}),
      save: (options) => plugin('dialog', 'save', options || {}),
      message: (message, options) => plugin('dialog', 'message', { message: String(message), ...(options || {}) }),
      confirm: (message, options) => plugin('dialog', 'confirm', { message: String(message), ...(options || {}) }),
    }),
    shell: Object.freeze({ open: (address) => plugin('shell', 'open', { address: String(address) }) }),
    os: Object.freeze({
      platform: () => os('platform'), type: () => os('os_type'), family: () => os('family'),
      version: () => os('version'), arch: () => os('arch'), eol: () => os('eol'),
      exeExtension: () => os('exe_extension'),
    }),
    updater: Object.freeze({
      check: () => plugin('updater', 'check'),
      downloadAndInstall: () => plugin('updater', 'download_and_install'),
    }),
    process: Object.freeze({
      exit: (code) => plugin('process', 'exit', { code: code === undefined ? 0 : code }),
      relaunch: () => plugin('process', 'restart'),
    }),
    deepLink,
    'deep-link': deepLink,
  });
  Object.defineProperty(window, '__MARVOLT_IPC__', { value: Object.freeze({ event: deliver }) });
})();
)js";

struct BridgeData {
  std::shared_ptr<AppHandle> app;
  Dispatch dispatch;
};

const std::string& token() {
  static const std::string t = [] {
    const auto bytes = random_bytes(16);
    return hex_lower(bytes.data(), bytes.size());
  }();
  return t;
}

// Answers on the main thread, where WebKit objects live, with the reply's text.
void send_reply_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* v = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, json value) {
  send_reply_text(reply, context,
                  json{{"ok", ok}, {"value", std::move(value)}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The text of {"ok": true, "value": …}, the answer's text written in place between its two ends,
// so that a large answer (a cash book of years) is not copied whole once more to be wrapped.
constexpr std::string_view kSuccessOpening = "{\"ok\":true,\"value\":";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer user) {
  auto* data = static_cast<BridgeData*>(user);
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  Invocation inv;
  inv.app = data->app;
  inv.reply = Responder(
      [reply, context](bool ok, json value) mutable {
        if (runtime::on_main_thread()) {
          send_reply(reply, context, ok, std::move(value));
        } else {
          runtime::post_to_main([reply, context, ok, value = std::move(value)]() mutable {
            send_reply(reply, context, ok, std::move(value));
          });
        }
      },
      [reply, context](const Responder::TextBody& body) mutable {
        std::string text(kSuccessOpening);
        codec::TextWriter writer(text, json::error_handler_t::replace);
        body(writer);
        text.push_back('}');
        if (runtime::on_main_thread()) {
          send_reply_text(reply, context, text);
        } else {
          runtime::post_to_main([reply, context, text = std::move(text)]() mutable {
            send_reply_text(reply, context, text);
          });
        }
      });

  json request;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    auto parsed = parse_json(text);
    g_free(text);
    if (!parsed) {
      inv.reply.reject(json("invalid IPC message: " + parsed.error()));
      return TRUE;
    }
    request = std::move(*parsed);
    collapse_duplicate_keys(request, false);
  }
  const auto sent_token = request.is_object() ? request.find("token") : request.end();
  if (sent_token == request.end() || !sent_token->is_string() || sent_token->get<std::string>() != token()) {
    MV_WARN("marvolt_lib::bridge", "refused a call from a page that is not the program's own");
    inv.reply.reject(json("IPC call refused: the page is not the application's own"));
    return TRUE;
  }
  if (!request.contains("cmd") || !request["cmd"].is_string()) {
    inv.reply.reject(json("invalid IPC message: expected an object with a text \"cmd\""));
    return TRUE;
  }
  inv.cmd = request["cmd"].get<std::string>();
  json args = request.value("args", json::object());
  if (args.is_null()) args = json::object();
  if (!args.is_object()) {
    inv.reply.reject(json("invalid IPC message: \"args\" must be an object"));
    return TRUE;
  }
  collapse_duplicate_keys(args, false);
  inv.args = std::move(args);
  data->dispatch(std::move(inv));
  return TRUE;
}

}  // namespace

const std::string& bridge_script() {
  static const std::string script = [] {
    std::string s = kScript;
    s.replace(s.find("@TOKEN@"), 7, token());
    return s;
  }();
  return script;
}

bool is_app_page(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(kAppOrigin); }

void attach_bridge(WebKitUserContentManager* manager, std::shared_ptr<AppHandle> app, Dispatch dispatch) {
  WebKitUserScript* script = webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages(), nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "marvolt", nullptr);
  // Lives as long as the window, which is the process.
  auto* data = new BridgeData{std::move(app), std::move(dispatch)};
  g_signal_connect(manager, "script-message-with-reply-received::marvolt", G_CALLBACK(on_message), data);
}

const char* const* app_pages() {
  static const char* const list[] = {kAppPagesPattern, nullptr};
  return list;
}

void deliver_event(WebKitWebView* view, std::string_view event, const json& payload) {
  // Another site the view navigated to could pose as the bridge and read the events.
  if (view == nullptr || !is_app_page(webkit_web_view_get_uri(view))) return;
  const std::string script = "window.__MARVOLT_IPC__ && window.__MARVOLT_IPC__.event(" +
                             json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace) + ", " +
                             payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace marvolt::shell::window
