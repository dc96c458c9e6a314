// Native GTK dialogs: the page's alert and confirm, and the dialog plugin ("dialog"). Every
// dialog is modal to the window but never blocks the main loop.
#pragma once

#include <memory>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace marvolt::shell::plugins {
class PluginRouter;
class FsScope;
}  // namespace marvolt::shell::plugins

namespace marvolt::shell::window {

// alert() shows a native message dialog, confirm() a native confirmation that answers true
// or false.
void attach_script_dialogs(WebKitWebView* view, GtkWindow* parent);

// open, save, message and confirm; the paths the user picks join the file-system scope.
void register_dialog_plugin(plugins::PluginRouter& router, GtkWindow* parent, std::shared_ptr<plugins::FsScope> scope);

}  // namespace marvolt::shell::window
