/*
 * Loads a page with two images from the media scheme in an offscreen WebKit view and checks that
 * both requests are served at the same time while the GTK main loop keeps turning. Each handler
 * call blocks on a condition variable; a timer on the loop counts turns under the same mutex and
 * wakes the waiters. The page reports progress through its title, which ends the loop, and a
 * second timer ends it when the title never gets there. The counters are compared only after the
 * loop has returned.
 */
#include "shell/window/schemes.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <webkit2/webkit2.h>

#include "runtime/runtime.hpp"
#include "shell/window/main_loop.hpp"
#include "support/child_process.hpp"

namespace marvolt::shell::window {
namespace {

class QuietApp : public AppHandle {
 public:
  void emit(std::string_view, const json&) override {}
};

// Both requests' tasks hold their answer until both are running and the main loop has gone
// on turning meanwhile; served one after the other, or with the loop blocked, they never
// would, and the page would not load.
TEST(MediaSchemeTest, TwoRequestsAtOnceAreServedConcurrentlyWhileTheLoopRuns) {
  testing::Xvfb xvfb;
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

  // Guards the three counters and the paths, which the handler and the loop's timer both touch.
  // All of them are captured by reference or pointer, so they must outlive every call of the
  // handler.
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int loop_turns_with_both = 0;
  int served_together = 0;
  std::vector<std::string> paths;

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  register_media_scheme(
      context, std::make_shared<QuietApp>(),
      [&](std::shared_ptr<AppHandle>, MediaRequest request, MediaResponder responder) {
        std::unique_lock lock(mutex);
        ++arrived;
        paths.push_back(request.path);
        changed.notify_all();
        // Waiting releases the mutex, so the other request can arrive and the timer can count. The
        // 30 seconds are shorter than the page's 60: served one after the other, the first request
        // gives up, the second then sees both conditions met, and the test ends with
        // served_together at 1.
        const bool together =
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= 2 && loop_turns_with_both >= 3; });
        if (together) ++served_together;
        lock.unlock();
        responder.respond(MediaResponse{200,
                                        "image/svg+xml",
                                        {{"Cache-Control", "public, max-age=86400"}},
                                        "<svg xmlns='http://www.w3.org/2000/svg' width='2' height='2'></svg>"});
      });

  // Lives until the ticker is removed below.
  std::tuple<std::mutex*, std::condition_variable*, int*, int*> ticker_state(&mutex, &changed, &arrived,
                                                                             &loop_turns_with_both);
  // A GLib callback is a plain function pointer, so the lambda captures nothing and gets its state
  // through the user pointer. Turns count only once both requests have arrived, which proves the
  // loop ran while both handlers were waiting.
  const guint ticker = g_timeout_add(
      5,
      [](gpointer user) -> gboolean {
        auto* state = static_cast<std::tuple<std::mutex*, std::condition_variable*, int*, int*>*>(user);
        auto [m, cv, arrived_p, turns_p] = *state;
        std::lock_guard lock(*m);
        if (*arrived_p >= 2) ++*turns_p;
        cv->notify_all();
        return G_SOURCE_CONTINUE;
      },
      &ticker_state);

  GtkWidget* window = gtk_offscreen_window_new();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // The title passes through "loaded 1" first, which must not end the loop. A "failed" title does
  // not end it either: the test then runs into the timeout, whose message shows that title.
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     if (g_strcmp0(webkit_web_view_get_title(v), "loaded 2") == 0) gtk_main_quit();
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
  webkit_web_view_load_html(view,
                            "<body><script>let n = 0; const done = () => { document.title = 'loaded ' + (++n); };"
                            "for (const p of ['a', 'b']) { const i = new Image(); i.onload = done;"
                            "i.onerror = () => { document.title = 'failed ' + p; };"
                            "i.src = 'marvolt-media://localhost/cover/' + p; document.body.appendChild(i); }</script>",
                            "marvolt-media://localhost/");
  gtk_main();
  g_source_remove(ticker);

  EXPECT_FALSE(timed_out) << "page title: " << (webkit_web_view_get_title(view) ?: "");
  std::lock_guard lock(mutex);
  EXPECT_EQ(arrived, 2);
  EXPECT_EQ(served_together, 2);
  // The two requests may arrive in either order.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/cover/a", "/cover/b"}));
}

}  // namespace
}  // namespace marvolt::shell::window
