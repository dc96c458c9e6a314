// Images of the page come through the real "marvolt-media" handler from a real database.
#include <gtest/gtest.h>

#include <cstdlib>

#include <webkit2/webkit2.h>

#include "shell/media.hpp"
#include "runtime/runtime.hpp"
#include "shell/window/main_loop.hpp"
#include "shell/window/schemes.hpp"
#include "support/child_process.hpp"
#include "support/sql_exec.hpp"
#include "support/test_db.hpp"
#include "support/test_images.hpp"

namespace marvolt::shell::window {
namespace {

class NoWindowApp : public AppHandle {
 public:
  void emit(std::string_view, const json&) override {}
};

TEST(MediaImagesTest, AStoredCoverRendersAndATraversalIdDoesNot) {
  // GTK stays connected to the first display it opens, so this one lives as long as the process.
  static testing::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  install_gtk_main_queue();
  // The window loop runs on the test's thread only while the test does: later tests of the same
  // process send requests from this thread, which the main thread may never do.
  const struct LoopScope {
    ~LoopScope() {
      runtime::set_main_thread(nullptr);
      runtime::mark_main_thread(false);
    }
  } loop_scope;

  testing::TestDb db;
  {
    auto c = db.conn();
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO portada_album (id, album, fuente, imagen, created_at, updated_at) "
                            "VALUES ('cover-1', 'A', 'catalogo', ?1, 'x', 'x')",
                            db::Blob(testing::jpeg_bytes(40, 20))));
  }
  auto app = std::make_shared<NoWindowApp>();
  app->state().manage(db.shared_pool());

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  register_media_scheme(context, app, serve_media_request);
  GtkWidget* window = gtk_offscreen_window_new();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     if (g_str_has_prefix(webkit_web_view_get_title(v), "done ")) gtk_main_quit();
                   }),
                   nullptr);
  bool timed_out = false;
  g_timeout_add_seconds(
      60,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  webkit_web_view_load_html(
      view,
      "<body><script>const seen = {}; const srcs = {stored: 'marvolt-media://cover/cover-1',"
      " traversal: 'marvolt-media://cover/..%2f..%2fetc%2fpasswd', missing: 'marvolt-media://cover/nobody'};"
      "const finish = () => { if (Object.keys(seen).length === 3) document.title = 'done ' + "
      "['stored', 'traversal', 'missing'].map(k => k + '=' + seen[k]).join(' '); };"
      "for (const [k, src] of Object.entries(srcs)) { const i = new Image();"
      " i.onload = () => { seen[k] = 'loaded' + i.naturalWidth + 'x' + i.naturalHeight; finish(); };"
      " i.onerror = () => { seen[k] = 'error'; finish(); }; i.src = src; document.body.appendChild(i); }</script>",
      "marvolt-media://localhost/");
  gtk_main();

  EXPECT_FALSE(timed_out);
  EXPECT_STREQ(webkit_web_view_get_title(view), "done stored=loaded500x250 traversal=error missing=error");
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace marvolt::shell::window
