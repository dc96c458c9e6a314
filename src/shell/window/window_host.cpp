#include "shell/window/window_host.hpp"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "build_config.hpp"
#include "config/paths.hpp"
#include "core/fatal.hpp"
#include "core/fs_util.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "log/file_writer.hpp"
#include "platform/app_dirs.hpp"
#include "platform/private_temp.hpp"
#include "platform/single_instance.hpp"
#include "runtime/runtime.hpp"
#include "shell/link_policy.hpp"
#include "shell/plugins/deep_link_plugin.hpp"
#include "shell/plugins/fs_plugin.hpp"
#include "shell/plugins/os_plugin.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/plugins/process_plugin.hpp"
#include "shell/plugins/shell_plugin.hpp"
#include "shell/plugins/updater.hpp"
#include "shell/stop_signals.hpp"
#include "shell/window/bridge.hpp"
#include "shell/window/dialogs.hpp"
#include "shell/window/main_loop.hpp"
#include "shell/window/schemes.hpp"

namespace marvolt::shell::window {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMainLabel = "main";
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr const char* kLogTarget = "marvolt_lib::window";

class WindowApp : public AppHandle {
 public:
  void emit(std::string_view event, const json& payload) override {
    if (runtime::on_main_thread()) {
      deliver_event(view_, event, payload);
      return;
    }
    runtime::post_to_main([this, event = std::string(event), payload]() { deliver_event(view_, event, payload); });
  }
  bool has_window(std::string_view label) const override { return label == kMainLabel && window_ != nullptr; }
  void present_window(std::string_view label) override {
    if (label != kMainLabel) return;
    runtime::post_to_main([this] {
      GtkWindow* window = window_;
      if (window == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
      GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
      if (surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0) return;
      gtk_window_present(window);
    });
  }

  // Set and cleared on the main thread; read from any.
  std::atomic<GtkWindow*> window_ = nullptr;
  // Main thread only.
  WebKitWebView* view_ = nullptr;
};

void flush_log(AppHandle& app) {
  if (auto guard = app.state().get<log::LogWriterGuard>()) guard->writer().shutdown();
}

// SIGTERM, SIGINT and SIGHUP close the window as the user would, and the loop ends as it does
// then; the work on the database is interrupted first, so that a command holding the main
// thread gives it back (shell/stop_signals.hpp).
void close_on_stop_signals(const std::shared_ptr<WindowApp>& app, std::function<void()> interrupt) {
  end_on_stop_signals(
      [app, interrupt = std::move(interrupt)](const std::string& signal) {
        MV_INFO(kLogTarget, "stop signal received; closing the window", log::text("signal", signal));
        if (interrupt) interrupt();
        runtime::post_to_main([app] {
          if (GtkWindow* window = app->window_.exchange(nullptr))
            gtk_widget_destroy(GTK_WIDGET(window));
          else
            gtk_main_quit();
        });
      },
      [app] { flush_log(*app); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* open_scope = static_cast<const plugins::OpenScope*>(user);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri != nullptr ? uri : "";
  switch (classify_link(type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, address)) {
    case LinkAction::Navigate:
      return FALSE;
    case LinkAction::OpenExternally:
      if (auto r = open_scope->open(address); !r) MV_WARN(kLogTarget, "link not opened", log::text("error", r.error().message()));
      break;
    case LinkAction::Ignore:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

#if MARVOLT_TEST_HOOKS
// End-to-end tests load a script into the page that reports through the handler
// "marvoltTest": {"report": <json>} is printed on standard output as "e2e: <json>", and
// {"emit": name or [names], "payload": <json>} is emitted from a runtime thread.
void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  auto parsed = parse_json(text != nullptr ? text : "null");
  g_free(text);
  if (!parsed) return;
  json message = std::move(*parsed);
  if (!message.is_object()) return;
  if (message.contains("report")) {
    const std::string line = "e2e: " + message["report"].dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  // One name or a list of names, emitted in order from one runtime thread.
  if (message.contains("emit")) {
    json names = message["emit"].is_array() ? message["emit"] : json::array({message["emit"]});
    runtime::Runtime::global().spawn([names = std::move(names), payload = message.value("payload", json())] {
      for (const auto& name : names)
        if (name.is_string()) emit_event(name.get<std::string>(), payload);
    });
  }
}

void attach_test_hooks(WebKitUserContentManager* manager) {
  const char* path = std::getenv("MARVOLT_E2E_SCRIPT");
  if (path == nullptr || *path == '\0') return;
  auto script = read_file(path);
  if (!script) {
    MV_ERROR(kLogTarget, "test script not readable", log::text("error", script.error().message()));
    return;
  }
  WebKitUserScript* s = webkit_user_script_new(script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, app_pages(), nullptr);
  webkit_user_content_manager_add_script(manager, s);
  webkit_user_script_unref(s);
  webkit_user_content_manager_register_script_message_handler(manager, "marvoltTest");
  g_signal_connect(manager, "script-message-received::marvoltTest", G_CALLBACK(on_test_message), nullptr);
}
#endif

WebKitWebContext* make_context() {
  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = platform::resolve_app_data_dir()) {
    const fs::path cache = fs::path(g_get_user_cache_dir()) / build::APP_IDENTIFIER / "webview";
    data = webkit_website_data_manager_new("base-data-directory", (*dir / "webview").c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  return context;
}

fs::path applications_dir() { return fs::path(g_get_user_data_dir()) / "applications"; }

// What a start that hands nothing over says of its links.
std::string links_not_opened(const std::vector<std::string>& args) {
  const auto links = plugins::deep_links_in(args, build::DEEP_LINK_SCHEME);
  if (links.empty()) return "this start was not handed over";
  std::string list;
  for (const auto& l : links) list += (list.empty() ? "" : ", ") + bounded_quote(l);
  return fmt::format("{} {} {} not opened", links.size() == 1 ? "the link" : "the links", list,
                     links.size() == 1 ? "was" : "were");
}

}  // namespace

int run_window_host(AppHooks hooks, int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    fatal(
        "cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY are unset or unreachable); "
        "`marvolt --headless` serves the same commands over standard input and output without a window");
  }
  // GTK took the environment's locale; numbers keep the point in whatever a library here
  // prints or reads for data. The program's own case mapping is ASCII or Unicode's root rules.
  std::setlocale(LC_NUMERIC, "C");
  g_set_prgname(build::APP_IDENTIFIER);
  g_set_application_name(build::PRODUCT_NAME);
  install_gtk_main_queue();

  auto app = std::make_shared<WindowApp>();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto deep_links = std::make_shared<plugins::DeepLinks>();
  deep_links->set_current(plugins::deep_links_in(args, build::DEEP_LINK_SCHEME));

  // One instance per user: a later start hands its links over and ends once the running
  // window has taken them.
  const auto on_later_start = [app, deep_links](std::vector<std::string> later) {
    auto links = plugins::deep_links_in(later, build::DEEP_LINK_SCHEME);
    runtime::post_to_main([app, deep_links, links = std::move(links)]() {
      if (app->window_ != nullptr) gtk_window_present(app->window_);
      if (links.empty()) return;
      deep_links->set_current(links);
      app->emit(plugins::kDeepLinkEvent, json(links));
    });
  };
  std::string unchecked_start;  // why this start runs without asking a running window
  auto instance = [&]() -> Result<platform::SingleInstance::Acquired> {
    const fs::path dir = MV_TRY(platform::private_temp_dir());
    return platform::SingleInstance::acquire(dir / (std::string(build::APP_IDENTIFIER) + ".sock"), args, on_later_start);
  }();
  if (!instance) {
    MV_WARN(kLogTarget, "running without the single-instance check", log::text("error", instance.error().message()));
    unchecked_start = instance.error().message();
  } else if (!instance->primary && instance->not_taken.empty()) {
    MV_INFO(kLogTarget, "handed the start over to the running instance");
    return 0;
  } else if (!instance->primary) {
    // Said where the user sees it: the link they clicked went nowhere, and why.
    std::fprintf(stderr, "marvolt: %s: %s\n", instance->not_taken.c_str(), links_not_opened(args).c_str());
    MV_WARN(kLogTarget, "the running instance did not take this start", log::text("error", instance->not_taken));
    return 1;
  }

  const std::function<void()> before_exit = [app, shutdown = hooks.shutdown] {
    if (shutdown) shutdown();
    flush_log(*app);
  };
  auto fs_scope = std::make_shared<plugins::FsScope>();
  auto open_scope = std::make_shared<const plugins::OpenScope>(build::SHELL_OPEN_PATTERN);

  WebKitWebContext* context = make_context();
  register_app_scheme(context, build::CONTENT_SECURITY_POLICY);
  register_media_scheme(context, app, serve_media_request);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), build::PRODUCT_NAME);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_widget_set_name(window, kMainLabel);
  gtk_window_set_role(GTK_WINDOW(window), kMainLabel);

  // The plugins, in the order the front end relies on.
  auto router = std::make_shared<plugins::PluginRouter>();
  plugins::register_fs_plugin(*router, fs_scope);
  register_dialog_plugin(*router, GTK_WINDOW(window), fs_scope);
  plugins::register_shell_plugin(*router, open_scope);
  plugins::register_os_plugin(*router);
  plugins::register_updater_plugin(
      *router, std::make_shared<const plugins::Updater>(plugins::UpdaterConfig::configured()), before_exit);
  plugins::register_process_plugin(*router, before_exit);
  // The window-button placement has no front-end operations; the set-up hook uses it.
  plugins::register_deep_link_plugin(*router, deep_links);

  attach_bridge(content, app, [router, invoke = std::move(hooks.invoke)](Invocation&& inv) {
    if (router->handle(inv)) return;
    invoke(inv);
  });
#if MARVOLT_TEST_HOOKS
  attach_test_hooks(content);
#endif

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#if MARVOLT_TEST_HOOKS
  // The page's console helps to read a failed end-to-end run.
  if (std::getenv("MARVOLT_E2E_SCRIPT") != nullptr)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  // The scope outlives the view: both last until the loop ends.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy),
                   const_cast<plugins::OpenScope*>(open_scope.get()));
  attach_script_dialogs(view, GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  app->window_ = GTK_WINDOW(window);
  app->view_ = view;
  close_on_stop_signals(app, hooks.interrupt);
  gtk_widget_show_all(window);
  // The page starts loading now, but no call of it is served before the set-up hook returns:
  // both run on this thread.
  webkit_web_view_load_uri(view, kStartUrl);

  if (auto r = hooks.setup(app); !r) {
    // A start that could not reach a running window says what became of its links.
    if (!unchecked_start.empty() && !plugins::deep_links_in(args, build::DEEP_LINK_SCHEME).empty())
      std::fprintf(stderr, "marvolt: no running window could be asked (%s): %s\n", unchecked_start.c_str(),
                   links_not_opened(args).c_str());
    fatal("Failed to setup app: " + r.error().message());
  }

  if (const fs::path* data_dir = config::APP_DATA_DIR.get()) fs_scope->allow_tree(*data_dir);
  runtime::Runtime::global().spawn_blocking([] {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
      plugins::install_desktop_entry(applications_dir(), build::APP_IDENTIFIER, build::PRODUCT_NAME, exe,
                                     build::DEEP_LINK_SCHEME);
  });

  gtk_main();
  // The database closes before the log is written out, so that what its close reports is kept.
  if (hooks.shutdown) hooks.shutdown();
  flush_log(*app);
  return 0;
}

}  // namespace marvolt::shell::window

extern "C" __attribute__((visibility("default"))) int marvolt_run_window_host(marvolt::shell::AppHooks* hooks,
                                                                             int argc, char** argv) {
  return marvolt::shell::window::run_window_host(std::move(*hooks), argc, argv);
}
