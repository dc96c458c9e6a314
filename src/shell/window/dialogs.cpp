/*
 * Shows GTK dialogs for the page and for the back end. No dialog waits in a nested loop: what its
 * answer needs is moved to the heap and passed as the signal's user data, the function that shows
 * it returns, and the "response" handler later answers the caller. The page's alert and confirm
 * and the plugin's message and confirm share show_message; the plugin's open and save share
 * show_chooser, which also puts the picked paths in the scope. The back end's save dialog first
 * hops to the main thread.
 */
#include "shell/window/dialogs.hpp"

#include <webkit2/webkit2.h>

#include "shell/plugins/dialog_plugin.hpp"
#include "shell/plugins/fs_plugin.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::shell::window {

namespace {

using plugins::arg_flag;
using plugins::arg_opt_text;

// An absent or unknown kind gives the fallback, since an empty optional equals none of the texts.
GtkMessageType message_type(const std::optional<std::string>& kind, GtkMessageType fallback) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  if (kind == "info") return GTK_MESSAGE_INFO;
  return fallback;
}

// Shows a message dialog and calls done with whether the user accepted it.
void show_message(GtkWindow* parent, const std::string& title, const std::string& text, GtkMessageType type, bool ask,
                  std::move_only_function<void(bool)> done) {
  // The text goes in as an argument of "%s", so a percent sign in it is shown as it is.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The signal carries only a pointer, so the callback lives on the heap; the connection owns it
  // and deletes it through the notifier below, also when the dialog goes away without a response.
  auto* cb = new std::move_only_function<void(bool)>(std::move(done));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer user) {
        auto* f = static_cast<std::move_only_function<void(bool)>*>(user);
        // Destroying the dialog disconnects this handler, but GObject holds the running closure
        // until it returns, so f stays valid below.
        gtk_widget_destroy(GTK_WIDGET(d));
        if (*f) {
          // Emptied before it runs, so done is called at most once.
          auto run = std::move(*f);
          *f = nullptr;
          // Closing the dialog or pressing Escape gives a response other than OK and so counts as
          // not accepted.
          run(response == GTK_RESPONSE_OK);
        }
      }),
      cb, [](gpointer p, GClosure*) { delete static_cast<std::move_only_function<void(bool)>*>(p); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer user) {
  auto* parent = static_cast<GtkWindow*>(user);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE leaves the other kinds, such as prompt(), to WebKit's own handling.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool ask = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  const char* title = webkit_web_view_get_title(view);
  // This reference keeps the script dialog open after the handler has returned; the callback gives
  // it back once the user has answered.
  webkit_script_dialog_ref(dialog);
  show_message(parent, title != nullptr && *title != '\0' ? title : "Marvolt", webkit_script_dialog_get_message(dialog),
               ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, ask, [dialog, ask](bool accepted) {
                 // The answer must be set before the close, which lets the page's script go on
                 // with it.
                 if (ask) webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
                 webkit_script_dialog_close(dialog);
                 webkit_script_dialog_unref(dialog);
               });
  return TRUE;
}

void add_filters(GtkFileChooser* chooser, const json& args) {
  const auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
    if (const auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    // The chooser takes over the filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// What the answer needs while the chooser is open: made in show_chooser, freed in
// on_chooser_response.
struct ChooserCall {
  Invocation inv;
  std::shared_ptr<plugins::FsScope> scope;
  bool multiple;
};

void on_chooser_response(GtkNativeDialog* native, gint response, gpointer user) {
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(user));
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    json picked = json::array();
    for (GSList* l = files; l != nullptr; l = l->next) {
      auto* name = static_cast<char*>(l->data);
      // The path joins the scope before the reply goes out, so the page can use it as soon as its
      // promise resolves.
      call->scope->allow_path(name);
      picked.push_back(std::string(name));
      g_free(name);
    }
    g_slist_free(files);
    // With multiple set, a single file still comes as an array, ["/a/b.txt"]; without it the same
    // choice is the plain text "/a/b.txt". A cancel leaves the result null.
    if (call->multiple) {
      result = std::move(picked);
    } else if (!picked.empty()) {
      result = picked[0];
    }
  }
  call->inv.reply.resolve(std::move(result));
  // Drops the reference that gtk_file_chooser_native_new returned; the parent window does not own
  // a native chooser.
  g_object_unref(native);
}

void show_chooser(GtkWindow* parent, std::shared_ptr<plugins::FsScope> scope, Invocation&& inv, bool save) {
  const json& args = inv.args;
  // A save names one file, so both flags are ignored for it.
  const bool directory = !save && arg_flag(args, "directory");
  const bool multiple = !save && arg_flag(args, "multiple");
  const auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  const std::string title = arg_opt_text(args, "title").value_or(save ? "Save" : "Open");
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // For a save, "a.csv" only fills in the name, while "/tmp/out/a.csv" is split into the folder
  // "/tmp/out" and the name "a.csv", because the file need not exist yet. An existing directory
  // just opens there, for either kind. Any other path given to open is preselected as a file.
  if (auto def = arg_opt_text(args, "defaultPath")) {
    if (save && def->find('/') == std::string::npos) {
      gtk_file_chooser_set_current_name(chooser, def->c_str());
    } else if (g_file_test(def->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, def->c_str());
    } else if (save) {
      gchar* dir = g_path_get_dirname(def->c_str());
      gchar* base = g_path_get_basename(def->c_str());
      gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(chooser, def->c_str());
    }
  }
  add_filters(chooser, args);
  // args refers into inv, so inv may be moved only now that the last argument has been read.
  auto* call = new ChooserCall{std::move(inv), std::move(scope), multiple};
  g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// The back end's save dialog: a native file chooser, shown from the main loop whatever thread
// asks, answering the chosen local path or a cancellation.
class NativeSaveDialog final : public plugins::SaveDialog {
 public:
  explicit NativeSaveDialog(GtkWindow* parent) : parent_(parent) {}

  void show(std::vector<plugins::DialogFilter> filters, std::string suggested_name,
            plugins::SaveDialogDone done) override {
    // Through the window's own main-thread queue, whose lock orders the request for the thread
    // checks as well.
    auto request = std::make_unique<Request>(
        Request{parent_, std::move(filters), std::move(suggested_name), std::move(done)});
    // The task owns the request until it runs, so a task destroyed without running frees it;
    // release() then hands it to open, whose response handler takes it over.
    runtime::post_to_main([request = std::move(request)]() mutable { open(request.release()); });
  }

 private:
  struct Request {
    GtkWindow* parent;
    std::vector<plugins::DialogFilter> filters;
    std::string suggested_name;
    plugins::SaveDialogDone done;
  };

  static void open(Request* request) {
    // With null for the title and the labels, GTK uses its own.
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(nullptr, request->parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& f : request->filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_file_chooser_set_current_name(chooser, request->suggested_name.c_str());
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer user) {
      std::unique_ptr<Request> done(static_cast<Request*>(user));
      // Stays empty on any response but accept, which is how done learns of a cancellation.
      std::optional<std::string> chosen;
      if (response == GTK_RESPONSE_ACCEPT) {
        // A location the chooser cannot name as a local file comes as its URI.
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name == nullptr) name = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
        if (name != nullptr) chosen = std::string(name);
        g_free(name);
      }
      done->done(std::move(chosen));
      g_object_unref(dialog);
    }), request);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

  // Not owned: the window must outlive this object and any request still queued.
  GtkWindow* parent_;
};

}  // namespace

void attach_script_dialogs(WebKitWebView* view, GtkWindow* parent) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), parent);
}

void register_dialog_plugin(plugins::PluginRouter& router, GtkWindow* parent, std::shared_ptr<plugins::FsScope> scope) {
#if MARVOLT_TEST_HOOKS
  // A test run may have put a dialog of its own in place already.
  if (!plugins::save_dialog())
#endif
    plugins::set_save_dialog(std::make_shared<NativeSaveDialog>(parent));
  // The handlers share ownership of the scope, but hold the window as a bare pointer that must
  // stay valid while the router can call them.
  router.add("dialog", "open",
             [parent, scope](Invocation&& inv) { show_chooser(parent, scope, std::move(inv), false); });
  router.add("dialog", "save",
             [parent, scope](Invocation&& inv) { show_chooser(parent, scope, std::move(inv), true); });
  for (const bool ask : {false, true}) {
    router.add("dialog", ask ? "confirm" : "message", [parent, ask](Invocation&& inv) {
      const std::string text = arg_opt_text(inv.args, "message").value_or("");
      const std::string title = arg_opt_text(inv.args, "title").value_or("Marvolt");
      const auto type = message_type(arg_opt_text(inv.args, "kind"), ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO);
      // The user answers after this handler has returned, so the reply is moved out of inv and
      // kept by the callback. A confirm resolves to true or false, a message to null however it
      // was closed.
      auto reply = std::make_shared<Responder>(std::move(inv.reply));
      show_message(parent, title, text, type, ask,
                   [reply, ask](bool accepted) { reply->resolve(ask ? json(accepted) : json(nullptr)); });
    });
  }
}

}  // namespace marvolt::shell::window
