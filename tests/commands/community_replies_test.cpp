// The community commands against a fake product server on loopback, with a real store and a
// signed-in user: how each reply shape is read, how statuses and sessions are handled, the checks
// of a share and the one-request-per-import rule.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "session/session_server.hpp"
#include "commands/community.hpp"
#include "support/fake_community_server.hpp"
#include "support/log_capture.hpp"

namespace marvolt::commands {
namespace {

using testing::Reply;
using namespace testing::community;
using ::marvolt::community::ShareContentRequest;

// "ok:<json>" or "err:<AppError json>", so that a table can hold either.
template <class T>
std::string outcome(const Result<T>& r) {
  // Turns results of different types into one text, so a single table can compare them all. A void
  // result has no value to encode, hence the branch at compile time.
  if (!r) return "err:" + r.error().to_json().dump();
  if constexpr (std::is_void_v<T>) {
    return "ok:null";
  } else {
    return "ok:" + codec::write(*r).dump();
  }
}

// The label differs by route: the GET rows that use it name method and path, as in "GET
// /api/red/stats response", and the POST rows just say "response".
std::string parse_error(const std::string& label, const std::string& text) {
  return "err:" + AppError::network(fmt::format("Failed to parse {}: {}", label, text)).to_json().dump();
}

// Puts a valid access token in place on top of the session fixture, so each test starts signed in
// and the ones that need otherwise change it themselves.
class CommunityRepliesTest : public testing::SessionServerTest {
 protected:
  void SetUp() override {
    SessionServerTest::SetUp();
    store(security::SESSION_ACCESS, token());
    // The log capture is shared by the whole process, and one test below counts its lines.
    testing::LogCapture::instance().clear();
  }

  using Call = std::function<std::string()>;
  db::DbPool& pool() { return db.pool(); }
};

// Every required member outside the item is present, so a parse failure can only come from the
// item.
std::string session_with_item(const std::string& item) {
  return R"({"id":"p1","titulo":"T","tags":[],"autor":{"id":"u2","nombre":"Ana"},"items":[)" + item + "]}";
}
// The tail is inserted straight after the sesiones array, so a tail that is not empty must begin
// with a comma.
std::string coleccion_with(const std::string& tail) {
  return R"({"id":"c1","nombre":"N","tags":[],"autor":{"id":"u2","nombre":"Ana"},"sesiones":[])" + tail + "}";
}

// One row per rule of the reply records: the route, the reply body, and the command's outcome
// (a whole answer, or the parse failure's decoder text).
TEST_F(CommunityRepliesTest, EachReplyShapeIsReadStrictly) {
  const std::string session_path = "/api/feed/public-session/p1";
  const std::string session_label = "GET " + session_path + " response";
  const std::string coleccion_label = "GET /api/feed/public-coleccion/c1 response";
  // Each lambda fixes the id that its route contains, p1, c1 or sc1. A row whose path and call
  // disagree would miss the reply set for it.
  auto session = [this] { return outcome(get_public_session(app, pool(), "p1")); };
  auto coleccion = [this] { return outcome(get_public_coleccion(app, pool(), "c1")); };
  auto feed = [this] { return outcome(list_feed(app, pool(), {})); };
  auto news = [this] { return outcome(list_news(app, pool())); };
  auto reject = [this] { return outcome(reject_shared_content(app, pool(), "sc1")); };
  auto contacts = [this] { return outcome(get_recent_share_contacts(app, pool())); };
  auto received = [this] { return outcome(list_received_content(app, pool())); };
  auto sessions = [this] { return outcome(user_public_sessions(app, pool(), {"u2"})); };
  auto elencos = [this] { return outcome(user_public_elencos(app, pool(), {"u2"})); };
  auto imported = [this] { return outcome(import_public_session(app, pool(), "p1")); };
  auto stats = [this] { return outcome(red_stats(app, pool())); };
  auto preview = [this] { return outcome(get_shared_session_preview(app, pool(), "sc1")); };
  auto content = [this] { return outcome(list_public_content(app, pool(), "u2")); };

  // `expected` is the whole outcome, or a bare "err:" where just the kind of failure is checked
  // and the decoder's wording is left open.
  struct Case {
    std::string name, method, path, reply;
    Call call;
    std::string expected;
  };
  // 2147483647 is the largest 32-bit signed integer and must pass. The second row uses 2147483648,
  // one more, and must fail.
  const std::string item_ok = R"({"id":"i1","posicion":2147483647})";
  // What the command hands on for the item above: absent optional members come out as explicit
  // nulls.
  const std::string item_out =
      R"({"id":"i1","posicion":2147483647,"danza":null,"cancion":null,"notas":null})";
  // A blank body is read as an object without members, so it fails with the first missing field
  // and not with a syntax error; the form feed counts as blank too. The rejection needs nothing
  // from its reply, so blank and any object pass, while null and a number do not. An absent member
  // and a null one can differ: `subcolecciones` may not be null. Whole numbers must be written as
  // such, so 12.0 is refused. A repeated key is an error, and neither value wins.
  const std::vector<Case> cases = {
      {"optional members absent", "GET", session_path, session_with_item(item_ok), session,
       R"(ok:{"id":"p1","titulo":"T","descripcion":null,"nivel":null,"tags":[],"imagen_url":null,)"
       R"("autor":{"id":"u2","nombre":"Ana","apellidos":null,"foto_url":null,"perfil_rol":null,"escuela_nombre":null},"items":[)" +
           item_out + "]}"},
      {"int32 above range", "GET", session_path, session_with_item(R"({"id":"i1","posicion":2147483648})"), session,
       parse_error(session_label, "invalid value: integer `2147483648`, expected i32")},
      {"fraction", "GET", session_path, session_with_item(R"({"id":"i1","posicion":1.5})"), session,
       parse_error(session_label, "invalid type: floating point `1.5`, expected i32")},
      {"empty dance", "GET", session_path, session_with_item(R"({"id":"i1","posicion":1,"danza":{}})"), session,
       parse_error(session_label, "missing field `id`")},
      {"song without artists", "GET", session_path,
       session_with_item(R"({"id":"i1","posicion":1,"cancion":{"id":"c","titulo":"t"}})"), session,
       parse_error(session_label, "missing field `artistas`")},
      {"no tags", "GET", session_path, R"({"id":"p1","titulo":"T","autor":{"id":"u","nombre":"n"},"items":[]})", session,
       parse_error(session_label, "missing field `tags`")},
      {"blank body", "GET", session_path, " \t\r\n\f", session, parse_error(session_label, "missing field `id`")},
      {"trailing text", "GET", session_path, session_with_item(item_ok) + " x", session, "err:"},
      {"subcolecciones null", "GET", "/api/feed/public-coleccion/c1", coleccion_with(R"(,"subcolecciones":null)"),
       coleccion, parse_error(coleccion_label, "invalid type: null, expected a sequence")},
      {"subcoleccion without sesiones", "GET", "/api/feed/public-coleccion/c1",
       coleccion_with(R"(,"subcolecciones":[{"id":"s","nombre":"n","posicion":0}])"), coleccion,
       parse_error(coleccion_label, "missing field `sesiones`")},
      {"collection as a session preview", "GET", "/api/sharing/sc1/preview", coleccion_with(""), preview,
       parse_error("GET /api/sharing/sc1/preview response", "missing field `titulo`")},
      {"feed without has_more", "POST", "/api/feed/list", R"({"entries":[]})", feed,
       parse_error("response", "missing field `has_more`")},
      {"feed group item without kind", "POST", "/api/feed/list",
       R"({"has_more":false,"entries":[{"id":"f","autor_id":"a","autor_nombre":"n","tipo_accion":"t","created_at":"c",)"
       R"("grupo_items":[{"contenido_id":"x","contenido_titulo":"y"}]}]})",
       feed, parse_error("response", "missing field `contenido_tipo`")},
      {"news as an object", "POST", "/api/feed/news", "{}", news, "err:"},
      {"news with a repeated key", "POST", "/api/feed/news",
       R"([{"id":"n","id":"m","titulo":"t","contenido":"c","tipo":"x","created_at":"z"}])", news,
       parse_error("response", "duplicate field `id`")},
      {"rejection, blank reply", "POST", "/api/sharing/reject", "", reject, "ok:null"},
      {"rejection, any object", "POST", "/api/sharing/reject", R"({"estado":"rechazado"})", reject, "ok:null"},
      {"rejection, null", "POST", "/api/sharing/reject", "null", reject, "err:"},
      {"rejection, number", "POST", "/api/sharing/reject", "3", reject, "err:"},
      {"contact without name", "POST", "/api/sharing/recent-contacts", R"([{"id":"u7"}])", contacts,
       parse_error("response", "missing field `nombre`")},
      {"contacts wrapped", "POST", "/api/sharing/recent-contacts", R"({"items":[]})", contacts, "err:"},
      {"share without snapshot", "POST", "/api/sharing/received",
       R"([{"id":"s","emisor_id":"e","emisor_nombre":"n","receptor_id":"r","tipo":"t","referencia_id":"x","titulo":"y","estado":"z","created_at":"c"}])",
       received, parse_error("response", "missing field `snapshot_datos`")},
      {"page, blank body", "POST", "/api/feed/user-public-sessions", "", sessions,
       parse_error("response", "missing field `items`")},
      {"page, item_count 3.5", "POST", "/api/feed/user-public-sessions",
       R"({"has_more":false,"items":[{"id":"s","tipo":"t","titulo":"x","item_count":3.5,"autor_id":"a","autor_nombre":"n","created_at":"c"}]})",
       sessions, "err:"},
      {"song set summary without danza_count", "POST", "/api/feed/user-public-elencos",
       R"({"has_more":false,"items":[{"id":"e","nombre":"n","cancion_count":0,"autor_id":"a","autor_nombre":"n","created_at":"c"}]})",
       elencos, parse_error("response", "missing field `danza_count`")},
      {"content list as an object", "POST", "/api/feed/public-content", "{}", content, "err:"},
      {"copy without id", "POST", "/api/feed/import-public", "{}", imported,
       parse_error("response", "missing field `id`")},
      {"copy id null", "POST", "/api/feed/import-public", R"({"id":null})", imported,
       parse_error("response", "invalid type: null, expected a string")},
      {"stats, 12.0", "GET", "/api/red/stats", R"({"facilitators":12.0,"countries":1,"schools":1,"network_tier":"x"})",
       stats, "err:"},
      {"stats without tier", "GET", "/api/red/stats", R"({"facilitators":1,"countries":1,"schools":1})", stats,
       parse_error("GET /api/red/stats response", "missing field `network_tier`")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The status is 200 in every row, so the outcome depends on the body alone. Rows with the same
    // path replace each other's reply.
    server.route(c.method, c.path, {Reply::json(200, c.reply)});
    const std::string got = c.call();
    // The bare marker still checks something: the error must be of type Network and its message
    // must begin as a parse failure.
    if (c.expected == "err:") {
      EXPECT_TRUE(got.starts_with(R"(err:{"type":"Network","message":"Failed to parse)")) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// Statuses and the session: each maps as the server client says, for reads and for writes.
TEST_F(CommunityRepliesTest, StatusesAndTheSession) {
  auto elenco = [this] { return outcome(get_public_elenco(app, pool(), "e42")); };
  auto feed = [this] { return outcome(list_feed(app, pool(), {})); };
  auto imported = [this] { return outcome(import_public_elenco(app, pool(), "e42")); };
  auto stats = [this] { return outcome(red_stats(app, pool())); };
  struct Case {
    std::string name, method, path;
    std::vector<Reply> replies;
    Call call;
    AppError expected;
  };
  // The same status reads differently by direction. A 404 on a GET names the route, and on a POST
  // it becomes "Server error". A 429 has a fixed text without the body. A 409 is a conflict when
  // its body says already_imported, and it then carries existing_id, here x9; the plain 409 on a
  // read stays a Network error.
  const std::vector<Case> cases = {
      {"404 on a read", "GET", "/api/feed/public-elenco/e42", {Reply::text(404, "gone")}, elenco,
       AppError::network("GET /api/feed/public-elenco/e42 returned 404 Not Found: gone")},
      {"404 on a write", "POST", "/api/feed/list", {Reply::text(404, "gone")}, feed,
       AppError::network("Server error (404 Not Found): gone")},
      {"429", "POST", "/api/feed/list", {Reply::json(429, "{}")}, feed,
       AppError::network("Rate limited. Please try again later.")},
      {"409 already imported", "POST", "/api/feed/import-public",
       {Reply::json(409, R"({"error":"already_imported","existing_id":"x9"})")}, imported,
       AppError::conflict(ConflictKind::already_imported("x9"))},
      {"409 on a read", "GET", "/api/red/stats", {Reply::text(409, "no")}, stats,
       AppError::network("GET /api/red/stats returned 409 Conflict: no")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route(c.method, c.path, c.replies);
    EXPECT_EQ(c.call(), "err:" + c.expected.to_json().dump());
  }

  // A 401 is cured by one refresh and one resend with the new token.
  server.route("POST", kRefresh, {new_pair(wall_.load() + 7200)});
  // The replies are given in order: the first request gets the 401, the resend gets the
  // statistics.
  server.route("GET", "/api/red/stats", {Reply::json(401, "{}"), Reply::json(200, kStatsReply)});
  // The table above has already called this route in its last case, so the requests of this step
  // are found relative to this count: sent[earlier] is the refused one and sent[earlier + 1] the
  // resend.
  const size_t earlier = server.count("/api/red/stats");
  EXPECT_EQ(stats(), "ok:" + kStatsOut);
  EXPECT_EQ(server.count(kRefresh), 1u);
  const auto sent = server.requests("/api/red/stats");
  ASSERT_EQ(sent.size(), earlier + 2);
  EXPECT_NE(sent[earlier].header("authorization"), sent[earlier + 1].header("authorization"));

  // Nobody signed in: nothing is sent and the front end hears of it.
  me.sign_out();
  // Counts requests on all routes, so an attempt to refresh without a session would be noticed
  // too.
  const size_t before = server.requests().size();
  EXPECT_EQ(stats(), "err:" + AppError::unauthorized("No access token available").to_json().dump());
  EXPECT_EQ(server.requests().size(), before);
  // One event since the test began, which also shows that the errors and the cured 401 above
  // raised none.
  EXPECT_EQ(app.payloads("session-expired-irrecoverable").size(), 1u);
}

// The request's last member stays empty in all cases here. A message left out is nullopt, which is
// not the same as an empty one.
ShareContentRequest share(std::string tipo, std::string ref, std::vector<std::string> to,
                          std::optional<std::string> mensaje = std::nullopt) {
  return ShareContentRequest{std::move(tipo), std::move(ref), std::move(to), std::move(mensaje), std::nullopt};
}

// Takes the letter as a string because it may be more than one byte: letters(280, "ñ") has 280
// code points and 560 bytes.
std::string letters(size_t n, const std::string& letter) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += letter;
  return s;
}

// The checks run in order, the first failure is the answer, and nothing is sent for any.
TEST_F(CommunityRepliesTest, ShareChecksComeInOrderAndSendNothing) {
  const std::string invalid_type =
      R"(Invalid content type. Must be one of: ["sesion", "coleccion", "elenco", "danza", "cancion"])";
  struct Case {
    std::string name;
    ShareContentRequest request;
    std::optional<std::string> error;  // none: sent
  };
  // The third case breaks all three rules at once and gets the type's error, which proves the
  // order. The limit counts code points and not bytes: 280 two-byte letters, 560 bytes, are sent
  // and 281 are refused. The last case shows what is let through: an empty message, and a
  // recipient list that holds one empty string, since just an empty list is refused.
  const std::vector<Case> cases = {
      {"capitalised type", share("Sesion", "s1", {"u7"}), invalid_type},
      {"type with a trailing blank", share("sesion ", "s1", {"u7"}), invalid_type},
      {"bad type before an empty id", share("x", "", {}), invalid_type},
      {"empty id", share("sesion", "", {"u7"}), "Content ID is required"},
      {"no recipient", share("sesion", "s1", {}), "At least one recipient is required"},
      {"281 code points", share("sesion", "s1", {"u7"}, letters(281, "a")), "Message must be 280 characters or less"},
      {"281 two-byte letters", share("sesion", "s1", {"u7"}, letters(281, "ñ")),
       "Message must be 280 characters or less"},
      {"280 two-byte letters", share("sesion", "s1", {"u7"}, letters(280, "ñ")), std::nullopt},
      {"empty message", share("danza", "s1", {""}, ""), std::nullopt},
  };
  server.route("POST", "/api/sharing/send", {Reply::json(200, kShareReply)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each case because the accepted cases raise the count. A refused case must
    // leave it unchanged, an accepted one adds exactly one.
    const size_t before = server.count("/api/sharing/send");
    const auto r = share_content(app, pool(), c.request);
    if (c.error) {
      EXPECT_EQ(outcome(r), "err:" + AppError::validation(*c.error).to_json().dump());
      EXPECT_EQ(server.count("/api/sharing/send"), before);
    } else {
      EXPECT_EQ(outcome(r), "ok:" + kShareOut);
      ASSERT_EQ(server.count("/api/sharing/send"), before + 1);
      // The body must be the request as the codec writes it, with nothing added or left out on the
      // way.
      EXPECT_EQ(server.requests("/api/sharing/send").back().body, codec::write(c.request).dump());
    }
  }
  const auto sent = server.requests("/api/sharing/send");
  // The last request sent is the case with the empty message. It must arrive as "" and not be
  // dropped or turned into null.
  EXPECT_EQ(json::parse(sent.back().body)["mensaje"], "");

  // With nobody signed in the session's error comes first, even for an invalid type.
  me.sign_out();
  // The request is invalid in type, id and recipients, so an error about the session proves that
  // the session is looked at before the checks.
  EXPECT_EQ(outcome(share_content(app, pool(), share("x", "", {}))),
            "err:" + AppError::unauthorized("Not authenticated").to_json().dump());
}

// An expired token is refreshed by the request, as for every other command, and the share goes.
TEST_F(CommunityRepliesTest, AShareWithAnExpiredTokenRefreshesThenSends) {
  // Expired by 3600 on the test clock. It replaces the valid token that SetUp stored.
  const std::string expired = token(wall_.load() - 3600);
  store(security::SESSION_ACCESS, expired);
  server.route("POST", kRefresh, {new_pair()});
  // Answers by the token and not by the order of requests: the expired one gets 401 and any other
  // is accepted. A resend with the old token would therefore fail again.
  server.route("POST", "/api/sharing/send", [expired](const testing::LoggedRequest& r) {
    if (r.header("authorization") == "Bearer " + expired) return Reply::json(401, "{}");
    return Reply::json(200, kShareReply);
  });
  EXPECT_EQ(outcome(share_content(app, pool(), share("sesion", "s1", {"u7"}))), "ok:" + kShareOut);
  EXPECT_EQ(server.count(kRefresh), 1u);
  const auto sent = server.requests("/api/sharing/send");
  // Two requests mean that the share first went out with the expired token and was sent again
  // after the refresh.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].header("authorization"), "Bearer " + expired);
}

// The rejection, the withdrawal and the import of a share check their id before the keychain.
TEST_F(CommunityRepliesTest, AnEmptyShareIdIsRefusedBeforeTheSession) {
  // Signing out first makes the order visible. If the session were read before the id, the answer
  // would be its error and not the one about the id.
  me.sign_out();
  const std::string refused = "err:" + AppError::validation("Shared content ID is required").to_json().dump();
  EXPECT_EQ(outcome(reject_shared_content(app, pool(), "")), refused);
  EXPECT_EQ(outcome(withdraw_shared_content(app, pool(), "")), refused);
  EXPECT_EQ(outcome(import_shared_content(app, pool(), {""})), refused);
  EXPECT_TRUE(server.requests().empty());
  // Looking for a token with nobody signed in would raise this event, so its absence confirms that
  // the check came first.
  EXPECT_TRUE(app.payloads("session-expired-irrecoverable").empty());
}

// A call that joins sends no request, so the server cannot show it. This log line tells the test
// that the second call has joined.
size_t joined_imports() { return testing::LogCapture::instance().find("import already in flight; sharing its answer").size(); }

// Two clicks while the first import is on its way make one request and get the same answer;
// an import after that one has ended is a request of its own.
TEST_F(CommunityRepliesTest, OneImportRequestPerItemInFlight) {
  struct Case {
    std::string name, path, reply;
    Call call;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"public session", "/api/feed/import-public", R"({"id":"copy-1"})",
       [this] { return outcome(import_public_session(app, pool(), "p1")); }, R"(ok:"copy-1")"},
      {"share", "/api/sharing/import", kSharedReply,
       [this] { return outcome(import_shared_content(app, pool(), {"sc1"})); },
       "ok:" + kSharedOut},
  };
  // Each case runs through the same steps: the first call is held at the server, the second joins
  // it, both get the answer, and a third call sends a new request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the joined count back to 0. Otherwise the second case would start at 1 and its wait
    // would end before its own call had joined.
    testing::LogCapture::instance().clear();
    auto gate = std::make_shared<testing::Gate>();
    // The first reply waits at the gate; the second is free and serves the call made after the
    // first import has ended.
    server.route("POST", c.path, {Reply::json(200, c.reply).held_by(gate), Reply::json(200, c.reply)});
    // Needs a thread of its own, since the call blocks until the gate opens. With deferred
    // launching it would not start before get().
    auto first = std::async(std::launch::async, [&] { return c.call(); });
    gate->await_waiting(1);
    auto second = std::async(std::launch::async, [&] { return c.call(); });
    // The gate may open only after the join is logged. Opened earlier, the first import could be
    // over before the second began, which would then send its own request.
    ASSERT_TRUE(testing::eventually([] { return joined_imports() == 1; }));
    gate->release();
    EXPECT_EQ(first.get(), c.answer);
    EXPECT_EQ(second.get(), c.answer);
    EXPECT_EQ(server.count(c.path), 1u);
    // The first import has ended and its answer is not kept, so this call reaches the server and
    // the count goes from 1 to 2.
    EXPECT_EQ(c.call(), c.answer);
    EXPECT_EQ(server.count(c.path), 2u);
  }

  // Another kind with the same id is another item.
  auto gate = std::make_shared<testing::Gate>();
  server.route("POST", "/api/feed/import-public", {Reply::json(200, R"({"id":"copy-2"})").held_by(gate)});
  auto session = std::async(std::launch::async, [&] { return outcome(import_public_session(app, pool(), "same")); });
  auto elenco = std::async(std::launch::async, [&] { return outcome(import_public_elenco(app, pool(), "same")); });
  // Both requests must be waiting at the server together, which is possible only if neither joined
  // the other. If imports were told apart by the id alone, one would have joined and the second
  // arrival would not come.
  gate->await_waiting(2);
  gate->release();
  EXPECT_EQ(session.get(), R"(ok:"copy-2")");
  EXPECT_EQ(elenco.get(), R"(ok:"copy-2")");
}

}  // namespace
}  // namespace marvolt::commands
