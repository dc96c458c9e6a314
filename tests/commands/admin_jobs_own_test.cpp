// The administrator's requests that leave the shared routine's defaults: the ambassador's PUT
// and the uploads without a device header, and the Apple Music media fetch with time-outs of its
// own. The same 401 steps serve all three; their texts and status checks differ.
#include <thread>

#include "commands/admin_accounts.hpp"
#include "commands/admin_jobs.hpp"
#include "support/fake_admin_server.hpp"

namespace marvolt::commands {
namespace {

using namespace marvolt::testing;
using namespace std::chrono_literals;
namespace acc = admin_accounts;
namespace jobs = admin_jobs;

// One state text answers both the start and the progress request of the last test, so the two
// commands must be able to read the same shape.
const char* kState =
    R"({"running":false,"startedAt":"t","phase":"done","totalAlbums":0,"totalArtists":0,"coversFetched":0,)"
    R"("coversSkipped":0,"coversFailed":0,"artistsFetched":0,"artistsSkipped":0,"artistsFailed":0,"errors":[]})";

// One request that does its own sending. The refresh test runs each variant through every refusal
// case, so a new row here is tried four times.
struct Variant {
  const char* name;
  const char* method;
  const char* route;
  std::function<Result<json>()> call;
  bool device;                 // the device header goes with both sends
  std::string second_refusal;  // the error of a 401 to the repeat
  // Compared with the dumped answer as text, so it must be compact and in the order the command
  // writes its fields.
  std::string reply;
};

class AdminJobsOwnTest : public AdminServerTest {
 protected:
  // The first variant reports a second 401 with its status line and body, while the other two turn
  // it into the expired-session text. Progress replies "null", which is a valid answer there and
  // comes back as null.
  std::vector<Variant> variants() const {
    const std::string expired = AppError::unauthorized("admin session expired — please log in again").display();
    return {
        {"set active", "PUT", "/api/admin/embajadores/e1",
         [] { return acc::set_embajador_activo("e1", {true}); }, false,
         AppError::network("PUT /api/admin/embajadores/e1 returned 401 Unauthorized: again").display(), R"({"ok":1})"},
        {"cover upload", "POST", "/api/admin/media/cover/c1",
         [] () -> Result<json> { return codec::write(MV_TRY(jobs::media_cover_upload("c1", {1, 2}, "image/png"))); },
         false, expired, R"({"url":"u"})"},
        {"fetch-media progress", "GET", "/api/admin/apple-music/fetch-media/progress",
         [] () -> Result<json> { return codec::write(MV_TRY(jobs::apple_music_fetch_media_progress())); }, true, expired,
         "null"},
    };
  }
};

// What happens after the first 401. The two cases without a repeat differ in the cause: either the
// refresh itself is refused, or there is no token to refresh with.
struct RefusalCase {
  const char* name;
  bool refresh_stored;
  std::vector<Reply> refresh;
  int second_status;  // 0: no repeat
  bool refused;       // the command fails
  // Whether a-1 and r-1 are in the keychain afterwards; false means that both entries are gone. A
  // repeat that is refused after a good refresh still keeps the new pair.
  bool pair_kept;
};

TEST_F(AdminJobsOwnTest, AnExpiredTokenIsRefreshedOnceForEachOwnRequest) {
  const std::string new_pair = std::string(R"({"accessToken":"a-1","refreshToken":"r-1","user":)") + kAdminUserJson + "}";
  const std::vector<RefusalCase> cases = {
      {"refresh, then 200", true, {Reply::json(200, new_pair)}, 200, false, true},
      {"refresh, then 401", true, {Reply::json(200, new_pair)}, 401, true, true},
      {"refresh refused", true, {Reply::json(401, "{}")}, 0, true, false},
      {"no refresh token", false, {}, 0, true, false},
  };
  for (const auto& v : variants()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(v.name) + ": " + c.name);
      // The server's log runs on through all the turns, so the count so far marks where this
      // turn's sends begin.
      const size_t before = server.requests(v.route).size();
      (void)me.keychain().erase(build::APP_IDENTIFIER, security::DEVICE_ID);
      // The id is erased on each turn because a refresh in an earlier turn may have left one. Only
      // the variant that sends the header gets a known id back.
      if (v.device) store(security::DEVICE_ID, "dev-1");
      store(security::ADMIN_ACCESS_TOKEN, "a-0");
      if (c.refresh_stored) store(security::ADMIN_REFRESH_TOKEN, "r-0");
      else (void)me.keychain().erase(build::APP_IDENTIFIER, security::ADMIN_REFRESH_TOKEN);
      ASSERT_TRUE(record_admin_owner(me.keychain()));
      // A case without scripted refresh replies still registers one, so the route is not given an
      // empty list.
      server.route("POST", kAdminRefresh, c.refresh.empty() ? std::vector<Reply>{Reply::json(500, "unused")} : c.refresh);
      // The handler answers by token: a-0 gets "first", any other token gets the case's second
      // status. An error that ends in "again" therefore comes from the repeat. It captures v and c
      // by reference, and v lies in the temporary list of the loop, so the route must not be
      // called once the loop has ended.
      server.route(v.method, v.route, [&](const LoggedRequest& r) {
        if (r.header("authorization") == "Bearer a-0") return Reply::json(401, "first");
        return Reply::json(c.second_status, c.second_status == 200 ? v.reply : "again");
      });
      auto r = v.call();
      if (c.refused) {
        ASSERT_FALSE(r);
        // Only a refused repeat has a text that depends on the variant. When nothing is repeated,
        // all three commands give the expired-session text.
        EXPECT_EQ(r.error().display(), c.second_status == 401
                                           ? v.second_refusal
                                           : AppError::unauthorized("admin session expired — please log in again").display());
      } else {
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->dump(), v.reply);
      }
      const auto logged = server.requests(v.route);
      const std::vector<LoggedRequest> sent(logged.begin() + static_cast<long>(before), logged.end());
      // Exactly two sends when a repeat is due, even if it meets another 401; a third would mean
      // that the refresh loops.
      ASSERT_EQ(sent.size(), c.second_status ? 2u : 1u);
      for (const auto& s : sent) {
        EXPECT_EQ(s.has_header("x-marvolt-device-id"), v.device);
        if (v.device) {
          EXPECT_EQ(s.header("x-marvolt-device-id"), "dev-1");
        }
      }
      // Only the refresh makes one, for its own body.
      if (!v.device && !c.refresh_stored) {
        EXPECT_EQ(stored(security::DEVICE_ID), std::nullopt);
      }
      if (c.second_status) {
        EXPECT_EQ(sent[1].header("authorization"), "Bearer a-1");
        EXPECT_EQ(sent[1].body, sent[0].body);
        // A form is built anew for the repeat: its content type carries the boundary and so must
        // differ, while the file part still holds the bytes 1 and 2.
        if (!sent[0].form.empty()) {
          EXPECT_NE(sent[1].header("content-type"), sent[0].header("content-type"));
          EXPECT_EQ(sent[1].form_part("file")->content, "\x01\x02");
        }
      }
      // The old a-0 must not survive in any case: it is either replaced along with its refresh
      // token or removed with it.
      EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), c.pair_kept ? std::optional<std::string>("a-1") : std::nullopt);
      EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), c.pair_kept ? std::optional<std::string>("r-1") : std::nullopt);
    }
  }
}

TEST_F(AdminJobsOwnTest, FailuresNameThePathOrTheFullAddressInTheirOwnWords) {
  sign_in_admin();
  // The route is registered with a plain space, while the expected message has a%20b: the id is
  // encoded for the path, and the message shows the encoded form.
  server.route("PUT", "/api/admin/embajadores/a b", {Reply::text(500, "boom")});
  server.route("POST", "/api/admin/media/cover/c1", {Reply::text(500, "boom")});
  server.route("GET", "/api/admin/apple-music/fetch-media/progress", {Reply::text(404, "none")});
  server.route("POST", "/api/admin/apple-music/fetch-media", {Reply::json(200, "null")});
  EXPECT_EQ(acc::set_embajador_activo("a b", {true}).error(),
            AppError::network("PUT /api/admin/embajadores/a%20b returned 500 Internal Server Error: boom"));
  EXPECT_EQ(jobs::media_cover_upload("c1", {}, "image/png").error(),
            AppError::network("POST /api/admin/media/cover/c1 returned 500 Internal Server Error: boom"));
  EXPECT_EQ(jobs::apple_music_fetch_media_progress().error(),
            AppError::network("GET /api/admin/apple-music/fetch-media/progress returned 404 Not Found: none"));
  // A null is refused here although the progress request accepts it: a start must answer with a
  // state.
  EXPECT_EQ(jobs::apple_music_fetch_media({}).error(),
            AppError::network("invalid apple music fetch-media response: error decoding response body"));

  // A server that has gone: every send fails.
  FakeServer gone;
  // From here to the end of the test the commands talk to the second server, which is stopped
  // before the first of them is called.
  ScopedClientHooks gone_hooks(gone);
  const std::string origin = gone.origin();
  gone.stop();
  // Only the beginning is compared, since the words after "failed: " are not fixed by this test.
  auto starts = [](const Result<json>& r, const std::string& text) {
    return !r && r.error().kind() == AppError::Kind::Network && r.error().message().starts_with(text);
  };
  // Brings typed results to the one type that starts takes; MV_TRY hands an error on before
  // anything is written. The ambassador's call already gives json and needs no wrapping.
  auto as_json = [](auto r) -> Result<json> { return codec::write(MV_TRY(std::move(r))); };
  EXPECT_TRUE(starts(acc::set_embajador_activo("e1", {true}), "PUT " + origin + "/api/admin/embajadores/e1 failed: "));
  EXPECT_TRUE(starts(as_json(jobs::media_artist_photo_upload("a", {}, "image/png")),
                     "POST " + origin + "/api/admin/media/artist-photo/a (multipart) failed: "));
  EXPECT_TRUE(starts(as_json(jobs::apple_music_fetch_media({})), "POST " + origin + "/api/admin/apple-music/fetch-media failed: "));
}

TEST_F(AdminJobsOwnTest, ProgressIsAnsweredWhileAStartWaitsAndAStalledOneGivesUp) {
  sign_in_admin();
  auto gate = std::make_shared<Gate>();
  server.route("POST", "/api/admin/apple-music/fetch-media", {Reply::json(200, kState).held_by(gate)});
  server.route("GET", "/api/admin/apple-music/fetch-media/progress", {Reply::json(200, kState)});
  // Begins as an error, so the check after the join cannot pass unless the thread has stored a
  // real answer.
  Result<jobs::AppleMusicFetchMediaResult> started = fail(AppError::io("not run"));
  std::thread start([&] { started = jobs::apple_music_fetch_media({"all"}); });
  // Returns once the start request is held at the gate, so the progress call below really overlaps
  // with it.
  gate->await_waiting(1);
  // The gate opens only after this call, so a progress request that had to wait for the start
  // could not be answered here.
  auto progress = jobs::apple_music_fetch_media_progress();
  ASSERT_TRUE(progress) << progress.error().display();
  ASSERT_TRUE(*progress);
  EXPECT_EQ((*progress)->phase, "done");
  gate->release();
  // The join must come before started is read, because the other thread writes it.
  start.join();
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(server.requests("/api/admin/apple-music/fetch-media").at(0).body, R"({"scope":"all"})");

  auto stall = std::make_shared<Gate>();
  server.route("GET", "/api/admin/apple-music/fetch-media/progress", {Reply::json(200, "null").held_by(stall)});
  // The time-out is passed in, so the test takes 200 ms instead of the 15 s used by default. The
  // reply stays held until the call has returned, so only the time-out can end it.
  auto stalled = jobs::fetch_media_progress(200ms);
  stall->release();
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().message().starts_with("GET " + server.origin() +
                                                    "/api/admin/apple-music/fetch-media/progress failed: "))
      << stalled.error().message();
  // The calls above never run into these two limits, so their values are pinned directly.
  EXPECT_EQ(jobs::kFetchMediaProgressTimeout, 15s);
  EXPECT_EQ(jobs::kFetchMediaTimeout, 600s);
}

}  // namespace
}  // namespace marvolt::commands
