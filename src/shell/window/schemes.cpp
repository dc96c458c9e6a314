/*
 * Serves the program's two URI schemes to WebKit. The app scheme is answered at once on the main
 * thread from the embedded assets. A media request is copied into plain values, handled on a
 * runtime thread, and its response posted back to the main thread. Both paths end in finish, which
 * releases the reference the handler took on the request, so it must run exactly once for each.
 */
#include "shell/window/schemes.hpp"

#include <webkit2/webkit2.h>

#include "runtime/runtime.hpp"
#include "shell/window/assets.hpp"

namespace marvolt::shell::window {

namespace {

// Finishes a request with a response; main thread only. The request is released.
void finish(WebKitURISchemeRequest* request, MediaResponse response) {
  // The body moves to the heap and the GBytes points into it without a copy; the string is deleted
  // when the last reference to the bytes goes.
  auto* body = new std::string(std::move(response.body));
  const gint64 size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference, so the body lives until WebKit has finished with the
  // stream.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
  // The headers replace everything the response held, the content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", response.mime.c_str());
  // Appended rather than replaced, so a name may occur more than once.
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(r, response.mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
  // Matches the g_object_ref in on_app_request or on_media_request.
  g_object_unref(request);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer user) {
  const auto* csp = static_cast<const std::string*>(user);
  g_object_ref(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = assets::load(path != nullptr ? path : "/");
  if (!asset) {
    finish(request, MediaResponse{404, "text/plain", {}, "not found"});
    return;
  }
  MediaResponse r{200, asset->mime, {}, std::move(asset->bytes)};
  // The policy governs documents, so scripts, styles and images go without it.
  if (r.mime == "text/html") r.headers.emplace_back("Content-Security-Policy", *csp);
  // With nosniff the browser trusts the MIME type as given: a script whose ending mime_type_of
  // does not know comes as application/octet-stream and is refused.
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  finish(request, std::move(r));
}

struct MediaData {
  std::shared_ptr<AppHandle> app;
  MediaHandler handler;
};

void on_media_request(WebKitURISchemeRequest* request, gpointer user) {
  auto* data = static_cast<MediaData*>(user);
  MediaRequest req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method != nullptr ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path != nullptr ? path : "";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.emplace_back(name, value);
  }
  // Keeps the request alive while the handler works on another thread.
  g_object_ref(request);
  // The response is posted even if the handler answers on the main thread, so finish runs there in
  // a later task.
  MediaResponder responder([request](MediaResponse response) mutable {
    runtime::post_to_main(
        [request, response = std::move(response)]() mutable { finish(request, std::move(response)); });
  });
  // The task gets its own copies of app and handler and touches no WebKit object; all it needs
  // from the request was read above.
  runtime::Runtime::global().spawn(
      [app = data->app, handler = data->handler, req = std::move(req), responder = std::move(responder)]() mutable {
        handler(app, std::move(req), std::move(responder));
      });
}

void register_secure(WebKitWebContext* context, const char* scheme) {
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  // Secure keeps the scheme from being blocked as mixed content; CORS-enabled lets pages of
  // another origin request it under the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
}

}  // namespace

// The policy's heap copy belongs to the registration, which deletes it through the notifier;
// on_app_request only reads it.
void register_app_scheme(WebKitWebContext* context, std::string content_security_policy) {
  register_secure(context, kAppScheme);
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_request,
                                         new std::string(std::move(content_security_policy)),
                                         [](gpointer p) { delete static_cast<std::string*>(p); });
}

void register_media_scheme(WebKitWebContext* context, std::shared_ptr<AppHandle> app, MediaHandler handler) {
  register_secure(context, kMediaScheme);
  webkit_web_context_register_uri_scheme(context, kMediaScheme, on_media_request,
                                         new MediaData{std::move(app), std::move(handler)},
                                         [](gpointer p) { delete static_cast<MediaData*>(p); });
}

}  // namespace marvolt::shell::window
