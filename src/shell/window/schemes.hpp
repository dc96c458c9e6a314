// The URL schemes of the window: the program's own origin for the embedded front end, and
// "marvolt-media" for images, served asynchronously by runtime tasks.
#pragma once

#include <memory>
#include <string>

#include "shell/media.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace marvolt::shell::window {

inline constexpr const char* kAppScheme = "marvolt-app";
inline constexpr const char* kMediaScheme = "marvolt-media";
// Where the page is loaded from; its origin is the program's own.
inline constexpr const char* kAppOrigin = "marvolt-app://localhost/";
// Every page the app serves, as a WebKit URI pattern.
inline constexpr const char* kAppPagesPattern = "marvolt-app://localhost/*";
inline constexpr const char* kStartUrl = "marvolt-app://localhost/index.html";

// Serves dist/ with the content-security policy as a response header.
void register_app_scheme(WebKitWebContext* context, std::string content_security_policy);

// Each request is handed at once to a runtime task running the handler; its answer is
// marshalled back to the main loop.
void register_media_scheme(WebKitWebContext* context, std::shared_ptr<AppHandle> app, MediaHandler handler);

}  // namespace marvolt::shell::window
