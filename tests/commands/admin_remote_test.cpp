// The remote administration routine and its first commands against a fake administrator API:
// the path sent byte for byte, bodies with sorted keys and no unset fields, the reply kinds,
// the 401 matrix with its one refresh, and requests that must never leave the machine.
#include <thread>
#include <vector>

#include "admin/request.hpp"
#include "commands/admin_remote.hpp"
#include "support/fake_admin_server.hpp"

namespace marvolt::commands::admin_remote {
namespace {

using namespace marvolt::testing;
using admin::AdminMethod;

// Gives both kinds of call one signed-in fake server: those that go through the shared routine,
// and the own requests that build their own send.
class AdminRemoteTest : public AdminServerTest {
 protected:
  // Builds the whole address that the error texts quote. A failed send names it for both kinds of
  // call, but on an error status only the shared routine does; own requests give just the path
  // there.
  std::string url(const std::string& path) const { return server.origin() + path; }
};

TEST(AdminPathIds, EncodeEveryByteButTheUnreservedOnes) {
  // The NUL case passes its length of 3, since a plain literal would end at the zero byte and test
  // only "a". Multi-byte text is encoded byte by byte, so ñ becomes the two escapes %C3 and %B1.
  // Three dots pass unchanged because only "." and ".." have a meaning as path segments.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc-XYZ_0.9~", "abc-XYZ_0.9~"},
      {"a b/c", "a%20b%2Fc"},
      {"ñ", "%C3%B1"},
      {"?#%", "%3F%23%25"},
      {std::string("a\0b", 3), "a%00b"},
      {"...", "..."},
  };
  for (const auto& [in, out] : cases) {
    auto r = admin::path_id("id", in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, out) << in;
  }
  // Dots are unreserved, so encoding would leave these two as they are, and URL normalisation
  // would then resolve them to a different path. An empty identifier would leave an empty segment.
  // All three are therefore errors, and the message carries the name given as the first argument.
  for (const std::string bad : {"", ".", ".."})
    EXPECT_EQ(admin::path_id("cancionId", bad).error(), AppError::validation("invalid path identifier `cancionId`"))
        << bad;
}

// No sign-in happens here, and both the shared routine and the own requests must stop at the
// missing token. The empty log shows that the error arose locally and was not a server's answer.
TEST_F(AdminRemoteTest, WithoutAnAdministratorSessionNothingIsSent) {
  EXPECT_EQ(add_elenco_danza("e1", "d1").error(), AppError::unauthorized("no admin session"));
  EXPECT_EQ(usuarios_delete("u1", std::nullopt).error(), AppError::unauthorized("no admin session"));
  EXPECT_EQ(codigos_asociacion_update("c1", {true}).error(), AppError::unauthorized("no admin session"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AdminRemoteTest, ADotDotIdentifierIsRefusedBeforeAnythingIsSent) {
  // Signing in first makes sure the refusal comes from the identifier and not from a missing
  // session.
  sign_in_admin();
  EXPECT_EQ(remove_elenco_cancion("e1", "..").error(), AppError::validation("invalid path identifier `cancionId`"));
  EXPECT_EQ(usuarios_delete(".", std::nullopt).error(), AppError::validation("invalid path identifier `usuarioId`"));
  EXPECT_EQ(embajadores_delete("").error(), AppError::validation("invalid path identifier `embajadorId`"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AdminRemoteTest, RequestsCarryTheTokenTheDeviceAndTheExactPathAndBody) {
  sign_in_admin();
  // Routes match the decoded path; the log keeps the bytes sent.
  server.route("PATCH", "/api/admin/danzas/a b/c/contenido-fuente/ñ", {Reply::json(200, R"({"z":1,"a":{"y":2,"b":3}})")});
  // A bare null is a valid JSON answer, so the call must succeed with a null value and not report
  // an empty reply.
  server.route("POST", "/api/admin/elencos/e1/asociaciones", {Reply::json(200, "null")});
  server.route("POST", "/api/admin/elencos/e1/canciones/c1", {Reply::json(200, R"({"ok":true})")});
  server.route("DELETE", "/api/admin/elencos/e1/canciones/c1", {Reply::json(200, R"({"ignored":1})")});

  // The keys go in as k2, k1 and must leave as k1, k2. The reply is reordered too: z before a, and
  // y before b inside it, come back sorted at both levels.
  auto patched = update_danza_contenido_fuente("a b/c", "ñ", {{{"k2", "v"}, {"k1", "w"}}});
  ASSERT_TRUE(patched) << patched.error().display();
  EXPECT_EQ(patched->dump(), R"({"a":{"b":3,"y":2},"z":1})");

  // The third field is unset and the fourth is an empty string. The body checked below omits the
  // first of these and keeps the second as "", so unset and empty stay distinguishable to the
  // server.
  ElencoAsociacionCreate create{"d1", "c1", std::nullopt, "", "Eva"};
  auto created = create_elenco_asociacion("e1", std::move(create));
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->is_null());
  ASSERT_TRUE(add_elenco_cancion("e1", "c1"));
  ASSERT_TRUE(remove_elenco_cancion("e1", "c1"));

  const auto sent = server.requests();
  // Stops the test on a wrong count, because the indexing below would otherwise read past the end.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].path, "/api/admin/danzas/a%20b%2Fc/contenido-fuente/%C3%B1");
  EXPECT_EQ(sent[0].body, R"({"bloques":{"k1":"w","k2":"v"}})");
  EXPECT_EQ(sent[1].body, R"({"cancionId":"c1","danzaId":"d1","musicaPropuestaPor":"Eva","notasAsociacion":""})");
  // A POST without arguments still sends the JSON text null with a content type, whereas the
  // DELETE further down has neither a body nor that header.
  EXPECT_EQ(sent[2].body, "null");
  EXPECT_EQ(sent[2].header("content-type"), "application/json");
  EXPECT_EQ(sent[3].body, "");
  EXPECT_FALSE(sent[3].has_header("content-type"));
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("authorization"), "Bearer a-0");
    EXPECT_EQ(r.header("x-marvolt-device-id"), "dev-1");
  }
}

TEST_F(AdminRemoteTest, OwnRequestsSendTheirBodiesAndHeaders) {
  sign_in_admin();
  // One listed reply answers both deletes below.
  server.route("DELETE", "/api/admin/usuarios/u 1", {Reply::json(200, R"({"deleted":true})")});
  server.route("PUT", "/api/admin/codigos-asociacion/c1", {Reply::json(200, R"({"b":1,"a":0})")});
  server.route("POST", "/api/admin/publicacion/import-from-staging",
               {Reply::json(200, R"({"version":3,"appliedAt":"t","environment":"production","alreadyApplied":true,"applied":null})")});

  ASSERT_TRUE(usuarios_delete("u 1", std::nullopt));
  ASSERT_TRUE(usuarios_delete("u 1", "x@example.org"));
  auto updated = codigos_asociacion_update("c1", {false});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->dump(), R"({"a":0,"b":1})");
  // The hash inside the package and the one passed separately differ on purpose: h-header must end
  // up in the header and h-body in the body, so mixing them up fails the test.
  PublicacionPackage package{3, "staging", "2026-01-01", "sig", "h-body", "{}"};
  auto imported = publicacion_import_from_staging(std::move(package), "h-header");
  ASSERT_TRUE(imported) << imported.error().display();
  // The typed result is written in its own field order, version first, unlike the sorted request
  // bodies. The null applied from the reply is read as unset and dropped on writing.
  EXPECT_EQ(codec::write(*imported).dump(),
            R"({"version":3,"appliedAt":"t","environment":"production","alreadyApplied":true})");

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 4u);
  // Without a confirmation address this DELETE still sends an empty object and its content type,
  // unlike the bodyless deletes of the shared routine.
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[1].body, R"({"confirmEmail":"x@example.org"})");
  EXPECT_EQ(sent[2].body, R"({"activo":false})");
  EXPECT_EQ(sent[3].header("x-payload-hash"), "h-header");
  EXPECT_EQ(sent[3].body,
            R"({"environment":"staging","payloadHash":"h-body","payloadJson":"{}","signature":"sig","signedAt":"2026-01-01","version":3})");
  for (const auto& r : sent) EXPECT_EQ(r.header("x-marvolt-device-id"), "dev-1");
}

TEST_F(AdminRemoteTest, ALineBreakInAHeaderValueFailsTheSendAndReachesNoServer) {
  sign_in_admin();
  // Covers CR LF, a lone LF and a NUL byte; the last needs its explicit length, or the value would
  // be cut to a harmless "a".
  for (const std::string& hash : std::vector<std::string>{"a\r\nX-Evil: 1", "a\nb", std::string("a\0b", 3)}) {
    auto r = publicacion_import_from_staging(PublicacionPackage{1, "s", "t", "g", "h", "{}"}, hash);
    ASSERT_FALSE(r);
    // The value is refused on this side, yet the error has the same kind and wording as a failed
    // connection.
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
    EXPECT_TRUE(r.error().message().starts_with("POST " + url("/api/admin/publicacion/import-from-staging") + " failed: "))
        << r.error().message();
  }
  // Repeats the check for the authorization header, this time through the shared routine: the
  // stored token itself holds the line break.
  store(security::ADMIN_ACCESS_TOKEN, "tok\r\nen");
  auto r = remove_elenco_danza("e1", "d1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("DELETE " + url("/api/admin/elencos/e1/danzas/d1") + " failed: "));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AdminRemoteTest, RepliesAreTurnedIntoAnswersByKind) {
  sign_in_admin();
  server.route("POST", "/api/admin/elencos/e1/danzas/d204", {Reply::text(204, "")});
  server.route("POST", "/api/admin/elencos/e1/danzas/d404", {Reply::text(404, "no such danza")});
  server.route("POST", "/api/admin/elencos/e1/danzas/d599", {Reply::text(599, "odd")});
  server.route("POST", "/api/admin/elencos/e1/danzas/dtrail", {Reply::json(200, "{} x")});
  server.route("DELETE", "/api/admin/elencos/e1/danzas/d204", {Reply::text(204, "")});
  server.route("POST", "/api/admin/publicacion/mark-for-import", {Reply::json(200, R"({"version":1})")});
  server.route("DELETE", "/api/admin/usuarios/u404", {Reply::text(404, "gone")});

  // A 204 has no body to parse, so a command that returns JSON reports an invalid response. The
  // DELETE below ignores the reply's body, and the same status counts as success.
  EXPECT_EQ(add_elenco_danza("e1", "d204").error().message().rfind("invalid elenco add danza response: ", 0), 0u);
  EXPECT_EQ(add_elenco_danza("e1", "d404").error(),
            AppError::network("POST " + url("/api/admin/elencos/e1/danzas/d404") + " returned 404 Not Found: no such danza"));
  // A status without a standard reason phrase gets a placeholder, so the message keeps its shape.
  EXPECT_EQ(add_elenco_danza("e1", "d599").error(),
            AppError::network("POST " + url("/api/admin/elencos/e1/danzas/d599") + " returned 599 <unknown status code>: odd"));
  // Text after a complete JSON value makes the whole reply invalid; the leading {} is not accepted
  // by itself.
  EXPECT_EQ(add_elenco_danza("e1", "dtrail").error().kind(), AppError::Kind::Network);
  EXPECT_TRUE(remove_elenco_danza("e1", "d204"));
  // The reply is well-formed JSON but lacks fields the typed result requires, which is reported
  // like unparsable text.
  EXPECT_EQ(publicacion_mark_for_import(1).error().message().rfind("invalid publicacion mark-for-import response: ", 0), 0u);
  // Own requests name the path, not the whole address.
  EXPECT_EQ(usuarios_delete("u404", std::nullopt).error(),
            AppError::network("DELETE /api/admin/usuarios/u404 returned 404 Not Found: gone"));
}

// The 401 matrix, once through the shared routine and once through an own request.
struct UnauthorizedCase {
  const char* name;
  bool refresh_token_stored;
  std::vector<Reply> refresh;  // the refresh endpoint's replies
  // Also sets the expected number of requests: 0 means one request in all, any other value means
  // two.
  int second_status;           // status of the resend; 0: not expected
  std::optional<AppError> error;
  bool pair_kept;              // the stored pair afterwards: the old one deleted, or a pair present
};

TEST_F(AdminRemoteTest, AnExpiredTokenIsRefreshedOnceAndTheRequestSentOnceMore) {
  const AppError expired = AppError::unauthorized("admin session expired — please log in again");
  const std::string new_pair = std::string(R"({"accessToken":"a-1","refreshToken":"r-1","user":)") + kAdminUserJson + "}";
  const std::vector<UnauthorizedCase> cases = {
      {"refresh succeeds, resend 200", true, {Reply::json(200, new_pair)}, 200, std::nullopt, true},
      {"refresh succeeds, resend 401", true, {Reply::json(200, new_pair)}, 401, expired, true},
      {"no refresh token", false, {}, 0, expired, false},
      {"refresh refused", true, {Reply::json(401, "{}")}, 0, expired, false},
      {"refresh answers 500", true, {Reply::json(500, "{}")}, 0, expired, false},
      {"refresh answers {}", true, {Reply::json(200, "{}")}, 0, expired, false},
  };
  // Six cases through two routes make twelve runs, and both kinds of call must behave alike.
  for (const bool own : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (own ? " (own request)" : ""));
      // A new server for each run keeps routes and request counts from leaking into the next one.
      FakeServer peer;
      ScopedClientHooks peer_hooks(peer);
      // Earlier runs replace or delete the pair, so the starting tokens are stored again before
      // each call.
      store(security::ADMIN_ACCESS_TOKEN, "a-0");
      if (c.refresh_token_stored) store(security::ADMIN_REFRESH_TOKEN, "r-0");
      else (void)me.keychain().erase(build::APP_IDENTIFIER, security::ADMIN_REFRESH_TOKEN);
      ASSERT_TRUE(record_admin_owner(me.keychain()));
      if (!c.refresh.empty()) peer.route("POST", kAdminRefresh, c.refresh);
      const char* path = own ? "/api/admin/codigos-asociacion/c1" : "/api/admin/elencos/e1/danzas/d1";
      // The answer depends on the token alone: a-0 is always refused, and anything else gets the
      // status of the case. In the second case the renewed a-1 is refused as well, which must end
      // the call without another refresh.
      peer.route(own ? "PUT" : "POST", path, [&](const LoggedRequest& r) {
        if (r.header("authorization") == "Bearer a-0") return Reply::json(401, "{}");
        return Reply::json(c.second_status, R"({"ok":1})");
      });
      auto r = own ? codigos_asociacion_update("c1", {true}) : add_elenco_danza("e1", "d1");
      if (c.error) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), *c.error);
      } else {
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->dump(), R"({"ok":1})");
      }
      // A third request would show up here as a loop of refreshes.
      EXPECT_EQ(peer.count(path), c.second_status ? 2u : 1u);
      // A pair that was just renewed stays stored even when the resend is refused; only a refresh
      // that fails or cannot start clears the old one.
      if (c.pair_kept) {
        EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), "a-1");
        EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), "r-1");
      } else {
        EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), std::nullopt);
        EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), std::nullopt);
      }
      const auto requests = peer.requests(path);
      if (c.second_status) {
        EXPECT_EQ(requests.back().header("authorization"), "Bearer a-1");
        if (own) {
          // The body must survive the first send, so that the resend carries the same bytes and
          // not an empty body.
          EXPECT_EQ(requests.back().body, requests.front().body);
        }
      }
    }
  }
}

TEST_F(AdminRemoteTest, AResendThatIsNeverSentIsNamedAsTheRetryInOwnRequests) {
  sign_in_admin();
  // The renewed token carries a line break, which the transport refuses to put in a header.
  server.route("POST", kAdminRefresh,
               {Reply::json(200, std::string(R"({"accessToken":"a-\n1","refreshToken":"r-1","user":)") + kAdminUserJson + "}")});
  server.route("PUT", "/api/admin/codigos-asociacion/c1", {Reply::json(401, "{}")});
  auto r = codigos_asociacion_update("c1", {true});
  ASSERT_FALSE(r);
  // The text in brackets tells a failed resend from a failed first send, which has the same method
  // and address.
  EXPECT_TRUE(r.error().message().starts_with("PUT " + url("/api/admin/codigos-asociacion/c1") + " (retry) failed: "))
      << r.error().message();
  // Only the first request arrived; the resend stopped before reaching the server.
  EXPECT_EQ(server.count("/api/admin/codigos-asociacion/c1"), 1u);
}

TEST_F(AdminRemoteTest, TenParallelRefusalsShareOneRefreshUnderRotation) {
  sign_in_admin();
  rotate_refresh();
  constexpr size_t kCallers = 10;
  // Holds every 401 back until all ten callers have been refused with a-0. Without it, a late
  // thread could read the renewed a-1, never be refused, and leave the sharing untested.
  auto gate = std::make_shared<Gate>();
  server.route("POST", "/api/admin/elencos/e1/danzas/d1", [&](const LoggedRequest& r) {
    if (r.header("authorization") == "Bearer a-0") return Reply::json(401, "{}").held_by(gate);
    return Reply::json(200, R"({"added":true})");
  });
  // Each slot starts as an error, so a thread that never stored its answer fails the checks below.
  std::vector<Result<json>> results(kCallers, fail(AppError::io("not run")));
  std::vector<std::thread> threads;
  // The index is captured by value and each thread writes only its own slot, so the vector needs
  // no lock.
  for (size_t i = 0; i < kCallers; ++i) threads.emplace_back([&, i] { results[i] = add_elenco_danza("e1", "d1"); });
  // Waiting must come before the release, and the joins after it; joining first would block
  // forever on the held replies.
  gate->await_waiting(kCallers);
  gate->release();
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->dump(), R"({"added":true})");
  }
  EXPECT_EQ(server.count(kAdminRefresh), 1u);
  // Ten refused requests and ten resends make 20, while the refresh endpoint is reached once.
  EXPECT_EQ(server.count("/api/admin/elencos/e1/danzas/d1"), 2 * kCallers);
  EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), "a-1");
  EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), "r-1");
}

TEST_F(AdminRemoteTest, AFailedRefreshLeavesAPairStoredMeanwhileInPlace) {
  sign_in_admin();
  // The handler swaps the stored pair before answering, so the refresh fails when the keychain no
  // longer holds the pair it started from.
  server.route("POST", kAdminRefresh, [&](const LoggedRequest&) {
    // A new sign-in lands while the refresh is on its way.
    store(security::ADMIN_ACCESS_TOKEN, "a-new");
    store(security::ADMIN_REFRESH_TOKEN, "r-new");
    return Reply::json(401, "{}");
  });
  server.route("DELETE", "/api/admin/embajadores/x", {Reply::json(401, "{}")});
  // The call still ends as expired and is not tried again with a-new. Clearing the pair here, as
  // the refused refresh in the matrix does, would sign out the newer session.
  EXPECT_EQ(embajadores_delete("x").error(), AppError::unauthorized("admin session expired — please log in again"));
  EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), "a-new");
  EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), "r-new");
}

// The framework reads the arguments with these records; every refusal comes before the gate.
TEST(AdminRemoteArguments, RecordsAreReadStrictly) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Types are strict but ranges are not checked: -10 percent and 0 months pass. 12.5 is not whole,
  // 2147483648 is one above the largest 32-bit signed integer, and "12" is not converted from
  // text. The last case is the positional form, with nulls for the optional fields.
  const std::vector<Case> codigo = {
      {R"({"asociacionNombre":"A","codigo":"C"})", true},
      {R"({"asociacionNombre":"A","codigo":"C","descuentoPct":-10,"duracionMeses":0})", true},
      {R"({"asociacionNombre":"A","codigo":"C","duracionMeses":12.5})", false},
      {R"({"asociacionNombre":"A","codigo":"C","duracionMeses":2147483648})", false},
      {R"({"asociacionNombre":"A","codigo":"C","duracionMeses":"12"})", false},
      {R"({"asociacionNombre":"A"})", false},
      {R"(["A","C",null,null])", true},
  };
  for (const auto& c : codigo)
    EXPECT_EQ(codec::read<CodigoAsociacionCreate>(json::parse(c.json)).has_value(), c.ok) << c.json;
  EXPECT_EQ(codec::read<CodigoAsociacionCreate>(json::parse(R"({"asociacionNombre":"A"})")).error(),
            "missing field `codigo`");
  EXPECT_FALSE(codec::read<CodigoAsociacionUpdate>(json::parse(R"({"activo":1})")));
  EXPECT_EQ(codec::read<CodigoAsociacionUpdate>(json::parse("{}")).error(), "missing field `activo`");
  EXPECT_EQ(codec::read<ElencoAsociacionCreate>(json::parse(R"({"danzaId":"d"})")).error(), "missing field `cancionId`");
  // With several fields absent, the error names danzaId, the first one missing.
  EXPECT_EQ(codec::read<ElencoAsociacionCreate>(json::parse("{}")).error(), "missing field `danzaId`");
  EXPECT_TRUE(codec::read<ElencoAsociacionCreate>(json::parse("null")).error().find("struct ElencoAsociacionCreate") !=
              std::string::npos);
  // In the positional form even optional fields need a place, so two elements out of five are
  // refused.
  EXPECT_TRUE(codec::read<ElencoAsociacionCreate>(json::parse(R"(["d","c"])")).error().ends_with(
      "struct ElencoAsociacionCreate with 5 elements"));
  // One element fills this record, and four are too many.
  EXPECT_TRUE(codec::read<ElencoAsociacionUpdate>(json::parse(R"(["x"])")));
  EXPECT_TRUE(codec::read<ElencoAsociacionUpdate>(json::parse(R"(["a","b","c","d"])")).error().ends_with("fewer elements in array"));
  // The values in bloques must be strings, and the next check shows that bloques itself is
  // required.
  EXPECT_FALSE(codec::read<DanzaContenidoFuenteUpdate>(json::parse(R"({"bloques":{"a":1}})")));
  EXPECT_FALSE(codec::read<DanzaContenidoFuenteUpdate>(json::parse("{}")));
  EXPECT_EQ(codec::read<UsuarioCreate>(json::parse(R"({"email":"e","nombre":"n"})")).error(), "missing field `password`");
  EXPECT_FALSE(codec::read<PublicacionImportFromStagingResult>(
      json::parse(R"({"version":1,"appliedAt":"t","environment":"p"})")));
}

}  // namespace
}  // namespace marvolt::commands::admin_remote
