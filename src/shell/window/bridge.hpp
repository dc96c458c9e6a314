// The IPC bridge between the page and the back end: a script injected before the page runs
// exposes window.__MARVOLT__ (invoke, listen and the plugins' namespaces); calls arrive on
// the main thread through a script message handler and are answered exactly once.
#pragma once

#include <functional>
#include <string>

#include "shell/invocation.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace marvolt::shell::window {

// Receives every call on the main thread; it must answer inv.reply exactly once.
using Dispatch = std::function<void(Invocation&&)>;

const std::string& bridge_script();

// Whether the address is one of the program's own pages, the only ones that get the bridge.
bool is_app_page(const char* uri);
// The user-script allow list of those pages.
const char* const* app_pages();

// Installs the script and the handler "marvolt" on the content manager. Calls from other
// pages are rejected.
void attach_bridge(WebKitUserContentManager* manager, std::shared_ptr<AppHandle> app, Dispatch dispatch);

// Delivers an event to the page's listeners; must run on the main thread. An event that no
// listener waits for is dropped.
void deliver_event(WebKitWebView* view, std::string_view event, const json& payload);

}  // namespace marvolt::shell::window
