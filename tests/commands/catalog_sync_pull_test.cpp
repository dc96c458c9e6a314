// The catalogue pull against a fake product server on the loopback interface, with catalogues
// signed by the tests' own key pair: conditional requests, every refused answer leaving the
// store as it was, the launch sequence, the event and the single-flight task, and the search
// indexes through publications of the stand-in product server.
#include <gtest/gtest.h>

#include <set>

#include "catalog_sync/apply.hpp"
#include "commands/catalog_sync_pull.hpp"
#include "commands/danzas.hpp"
#include "core/digest.hpp"
#include "session/sign_in.hpp"
#include "support/catalog_sync_payload.hpp"
#include "support/catalog_sync_signing.hpp"
#include "support/fake_product_server.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/test_db.hpp"

namespace marvolt::catalog_sync {
namespace {

namespace cat = testing::catalog;
using json = nlohmann::ordered_json;
using testing::Reply;

// Gives one artist, a1, and n songs c0 to c(n-1), all by a1. Different values of n give stores
// that differ in their songs, so a dump shows whether an answer was applied: catalogue(2) holds c0
// and c1, catalogue(3) adds c2.
json catalogue(int n) {
  json doc = cat::document();
  doc["artistas"] = json::array({cat::artista("a1", "uno")});
  json songs = json::array();
  for (int i = 0; i < n; ++i) songs.push_back(cat::cancion("c" + std::to_string(i), "tema-" + std::to_string(i), "a1"));
  doc["canciones"] = songs;
  return doc;
}

// Each test gets a fresh store, a signed-in user, a signing key and a loopback server. The
// declaration order matters: user_ is built from db_ and hooks_ from server_, and destruction in
// reverse order removes the hooks while the server still exists.
class CatalogPullTest : public ::testing::Test {
 protected:
  // Sets the whole answer list for the catalogue path. The event test pulls twice after serving
  // one reply, so it relies on the last reply being given again.
  void serve(std::vector<Reply> replies) { server_.route("GET", kCatalogPath, std::move(replies)); }
  // Serialises the document once and signs that exact text. The version and the environment go to
  // the signer and not into the document, so the same content can be offered under several
  // versions.
  Reply signed_reply(const json& doc, int version, const std::string& env = "production") {
    return Reply::json(200, signer_.response(doc.dump(), version, env).dump());
  }
  // The store as one text, for comparing before and after a pull. The connection is held only for
  // this call and is back in the pool before the next pull.
  std::string dump() {
    auto c = db_.conn();
    return cat::catalog_dump(*c);
  }
  int32_t installed() {
    auto c = db_.conn();
    return read_catalog_publication_version(*c).value();
  }
  // There are three outcomes to tell apart: an error, an empty optional when there is nothing to
  // do, and a VerifiedPull whose `applied` says whether the store took the document.
  Result<std::optional<VerifiedPull>> pull() { return pull_catalog(db_.dir(), db_.pool()); }

  testing::TestDb db_;
  testing::SignedInUser user_{db_};
  testing::CatalogSigner signer_;
  testing::FakeServer server_;
  testing::ScopedClientHooks hooks_{server_};
};

// Four pulls share one store, and each depends on the version the last one left: 1 is installed, a
// 304 changes nothing, 2 replaces it, and then 1 is offered again.
TEST_F(CatalogPullTest, FirstInstallThenConditionalRequests) {
  serve({signed_reply(catalogue(2), 1)});
  auto first = pull();
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(*first);
  EXPECT_TRUE((*first)->applied);
  // An empty store has no publication to name. A condition sent here could be answered with 304
  // and leave the store empty.
  EXPECT_FALSE(server_.requests(kCatalogPath).back().has_header("if-none-match"));
  EXPECT_EQ(server_.requests(kCatalogPath).back().header("authorization").substr(0, 7), "Bearer ");
  EXPECT_EQ(installed(), 1);

  // The handler gives 304 for exactly the quoted tag of version 1 and 500 for anything else. A
  // wrong or missing tag therefore turns into an error and fails the assertion on `again`.
  server_.route("GET", kCatalogPath, [](const testing::LoggedRequest& r) {
    return r.header("if-none-match") == "\"catalog-production-v1\"" ? Reply::text(304, "") : Reply::json(500, "{}");
  });
  auto again = pull();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_FALSE(*again) << "304: nothing to do";

  serve({signed_reply(catalogue(3), 2)});
  auto newer = pull();
  ASSERT_TRUE(newer && *newer && (*newer)->applied);
  EXPECT_EQ(installed(), 2);

  // Taken with version 2 and its three songs in place. The older answer holds one song, so
  // applying it would change the text.
  const std::string before = dump();
  serve({signed_reply(catalogue(1), 1)});
  auto older = pull();
  ASSERT_TRUE(older && *older) << "an older publication is verified but refused";
  EXPECT_FALSE((*older)->applied);
  // The condition names version 2, the publication installed when the request went out, whatever
  // version the reply then carries.
  EXPECT_EQ(server_.requests(kCatalogPath).back().header("if-none-match"), "\"catalog-production-v2\"");
  EXPECT_EQ(dump(), before);
}

// The store starts at version 1 with two songs, and the signed answers below are built from a
// three-song catalogue at version 2. A wrong apply would show in both the dump and the version.
// Since no case may change the store, the cases do not depend on their order.
TEST_F(CatalogPullTest, EveryRefusedAnswerLeavesTheStoreAsItWas) {
  serve({signed_reply(catalogue(2), 1)});
  ASSERT_TRUE(pull());
  const std::string before = dump();

  const json doc = catalogue(3);
  const std::string payload = doc.dump();
  // Builds a correctly signed answer for version 2 first and lets `f` alter the finished JSON
  // afterwards. The signature still belongs to the unaltered text, so each case breaks just the
  // part it touches.
  auto tweak = [&](const std::function<void(json&)>& f) {
    json r = signer_.response(payload, 2);
    f(r);
    return Reply::json(200, r.dump());
  };
  // The right digest in the wrong case. A comparison that ignored case would accept it, so this
  // tests the rule about the digest's form and not its value.
  std::string upper = sha256_hex(payload);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // This envelope is written by hand because it has to carry the capitalised digest. Its other
  // fields agree with the version 2 answer, which leaves the digest's form as the reason to refuse
  // it.
  const std::string upper_envelope = json{{"protocolVersion", 2},
                                          {"publicationVersion", 2},
                                          {"environment", "production"},
                                          {"signedAt", cat::kAt},
                                          {"payloadDigest", upper}}
                                         .dump();
  // Half of a good body under status 200. The text stops being JSON, so the failure is one of
  // reading the answer (Network) and comes before any signature check.
  Reply truncated = signed_reply(doc, 2);
  truncated.body.resize(truncated.body.size() / 2);

  struct Case {
    std::string name;
    Reply reply;
    std::optional<AppError::Kind> kind;  // none: nothing to do
    std::string message;                 // prefix
  };
  // The cases fall into three groups. 304, 401 and 404 end quietly. A 500, an empty 204 and a cut
  // body are Network errors. Complete answers that break the signed chain are Security errors. Two
  // of these keep the same JSON value and change only bytes: a space after the payload alters its
  // digest, and indenting the envelope with dump(1) breaks its signature. In "version off by one"
  // the wrapper says 3 while the signed envelope still says 2.
  const std::vector<Case> cases = {
      {"304", Reply::text(304, ""), std::nullopt, ""},
      {"401", Reply::json(401, "{}"), std::nullopt, ""},
      {"404", Reply::json(404, "{}"), std::nullopt, ""},
      {"500", Reply::json(500, "{}"), AppError::Kind::Network, "catalog pull returned 500 Internal Server Error"},
      {"204", Reply::text(204, ""), AppError::Kind::Network, "invalid catalog response: "},
      {"truncated", truncated, AppError::Kind::Network, "invalid catalog response: "},
      {"staging", signed_reply(doc, 2, "staging"), AppError::Kind::Security,
       "catalog environment mismatch: got 'staging', expected 'production'"},
      {"tampered payload", tweak([](json& r) { r["payloadJson"] = r["payloadJson"].get<std::string>() + " "; }),
       AppError::Kind::Security, "catalog payload digest mismatch: "},
      {"re-serialised envelope",
       tweak([](json& r) { r["signedPayloadJson"] = json::parse(r["signedPayloadJson"].get<std::string>()).dump(1); }),
       AppError::Kind::Security, "Ed25519 envelope verification failed: "},
      {"capitalised digest",
       tweak([&](json& r) {
         // The envelope and its signature are replaced together. With the old signature the case
         // would stop at the envelope verification and would not reach the digest's form.
         r["signedPayloadJson"] = upper_envelope;
         r["envelopeSignature"] = signer_.sign_digest_of(upper_envelope);
       }),
       AppError::Kind::Security, "envelope payloadDigest must be 64-char lowercase hex"},
      {"version off by one", tweak([](json& r) { r["version"] = 3; }), AppError::Kind::Security,
       "wrapper publicationVersion (3) disagrees with signed envelope (2)"},
      {"no envelope", tweak([](json& r) { r.erase("signedPayloadJson"); }), AppError::Kind::Security,
       "catalog response missing signedPayloadJson"},
  };
  for (const auto& c : cases) {
    serve({c.reply});
    auto r = pull();
    // A quiet case needs two checks: the result must hold a value, and the optional inside it must
    // be empty. The first is an ASSERT because `*r` on an error must not be evaluated.
    if (!c.kind) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      EXPECT_FALSE(*r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), *c.kind) << c.name << ": " << r.error().display();
      EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
    }
    EXPECT_EQ(dump(), before) << c.name;
    // Checked beside the dump, so that recording version 2 without its rows would be noticed as
    // well.
    EXPECT_EQ(installed(), 1) << c.name;
  }
}

// The signature is good and the content is not. The pull reports success with `applied` false, so
// callers must look at that flag and not just at the absence of an error.
TEST_F(CatalogPullTest, AVerifiedDocumentThatCannotBeReadChangesNothing) {
  serve({signed_reply(catalogue(2), 1)});
  ASSERT_TRUE(pull());
  const std::string before = dump();
  json bad = catalogue(2);
  // A song with no artist is what makes the document unreadable. The change is made before
  // signing, so digest and signature match it and the failure comes from the parse.
  bad["canciones"][0]["artistas"] = json::array();
  serve({signed_reply(bad, 2)});
  // The captured log is one shared instance. Without clearing it, lines from the first pull would
  // be counted in the exact numbers below.
  testing::LogCapture::instance().clear();
  auto r = pull();
  ASSERT_TRUE(r && *r);
  EXPECT_FALSE((*r)->applied);
  EXPECT_EQ(testing::LogCapture::instance().find("catalog payload parse failed — local SQLite unchanged").size(), 1u);
  // Verification comes before the parse, so its success line appears even though the document is
  // then turned down.
  EXPECT_EQ(testing::LogCapture::instance().find("catalog pull succeeded — signature verified").size(), 1u);
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(installed(), 1);
}

TEST_F(CatalogPullTest, SignedOutSendsNothing) {
  user_.sign_out();
  // A good answer is ready on purpose: if a request did go out, it would succeed and both checks
  // below would fail.
  serve({signed_reply(catalogue(1), 1)});
  auto r = pull();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(*r);
  EXPECT_EQ(server_.count(kCatalogPath), 0u);
}

TEST_F(CatalogPullTest, TheEventFollowsOnlyAnApplyAndOnePullRunsAtATime) {
  auto app = std::make_shared<testing::RecordingApp>();
  // Starts the background pull and waits until it has ended, so the checks after it see a finished
  // state. An ASSERT inside a lambda leaves only the lambda: a timeout is recorded and the test
  // body goes on.
  auto run = [&] {
    spawn_catalog_pull(app, db_.shared_pool(), db_.dir());
    ASSERT_TRUE(testing::eventually([] { return !catalog_pull_running(); }));
  };
  serve({signed_reply(catalogue(2), 4)});
  run();
  ASSERT_EQ(app->payloads(CATALOG_APPLIED_EVENT).size(), 1u);
  EXPECT_EQ(app->payloads(CATALOG_APPLIED_EVENT)[0].dump(), R"({"version":4})");
  // The same publication again is verified but not newer: no event.
  run();
  // `payloads` collects everything since the app was made, so an unchanged count of 1 means that
  // the second run added no event.
  EXPECT_EQ(app->payloads(CATALOG_APPLIED_EVENT).size(), 1u);
  // A failed pull: its warning and no event.
  serve({Reply::json(500, "{}")});
  testing::LogCapture::instance().clear();
  run();
  EXPECT_EQ(testing::LogCapture::instance().find("catalog pull failed (will retry at the next launch or sign-in)").size(), 1u);
  EXPECT_EQ(app->payloads(CATALOG_APPLIED_EVENT).size(), 1u);

  // Two starts while the first waits on the server make one request.
  auto gate = std::make_shared<testing::Gate>();
  // The reply is held at the gate, which keeps the first pull running for as long as the test
  // needs.
  serve({signed_reply(catalogue(3), 5).held_by(gate)});
  const size_t before = server_.count(kCatalogPath);
  spawn_catalog_pull(app, db_.shared_pool(), db_.dir());
  // The second start must come while the first request is at the server, and the release after it.
  // Released earlier, the first pull could end and the second would rightly send a request of its
  // own.
  gate->await_waiting(1);
  spawn_catalog_pull(app, db_.shared_pool(), db_.dir());
  gate->release();
  ASSERT_TRUE(testing::eventually([] { return !catalog_pull_running(); }));
  EXPECT_EQ(server_.count(kCatalogPath), before + 1);
  EXPECT_EQ(app->payloads(CATALOG_APPLIED_EVENT).back(), (shell::json{{"version", 5}}));
  // The media prefetch follows each pull that did not fail: the first, the same publication
  // again and the held one. All three end before the test does, so that none is still at work
  // while the process exits.
  EXPECT_TRUE(testing::eventually([&] {
    // Counted afresh at each poll over all recorded events. The sum is 1 for the first pull, 1 for
    // the repeated one, 0 for the 500 and 1 for the held one, 3 in all; the second start adds
    // nothing.
    size_t done = 0;
    for (const auto& p : app->payloads("media-prefetch-progress"))
      if (p["phase"] == "done") ++done;
    return done == 3;
  }));
}

// A user signed in to the stand-in product server, which publishes the catalogue.
class CatalogSearchIndexTest : public ::testing::Test {
 protected:
  // Logs in over HTTP and stores the token pair from the reply, so that the pulls carry tokens
  // this server issued itself.
  void SetUp() override {
    http::Request login;
    login.method = "POST";
    login.url = server_.origin() + "/api/auth/login";
    login.headers.push_back({"content-type", "application/json"});
    login.body = json{{"email", kUser.email}, {"password", "pw"}}.dump();
    login.credential_body = true;
    auto sent = http::build_api_client().value().send(std::move(login));
    ASSERT_TRUE(sent && sent->status == 200) << (sent ? sent->body : sent.error().text);
    const json pair = json::parse(sent->body);
    ASSERT_TRUE(session::store_session_tokens(pair.at("access_token").get<std::string>(),
                                              pair.at("refresh_token").get<std::string>()));
  }

  // Publishes the document as the next version and pulls it; true when it was applied.
  bool publish_and_pull(const json& doc) {
    // Raised before signing, so the first publication is 1 and every later one is newer, even with
    // the same document. With an unchanged number the pull would not apply it.
    ++version_;
    server_.publish_catalog(signer_.response(doc.dump(), version_).dump(), version_);
    auto pulled = pull_catalog(db_.dir(), db_.pool());
    // An EXPECT, since an ASSERT needs a function that returns void. The next line then gives
    // false for an error, for nothing to do and for a document not applied.
    EXPECT_TRUE(pulled) << pulled.error().display();
    return pulled && *pulled && (*pulled)->applied;
  }
  std::vector<std::string> differences() {
    auto c = db_.conn();
    return cat::search_index_differences(*c);
  }
  // Searches through the listing command, so the query is tested together with the index. Names
  // come back in the language asked for: "sabia" with "pt" gives "Sabiá". A failed listing is
  // recorded and read as an empty list.
  std::vector<std::string> found(const std::string& words, const std::string& idioma) {
    db::DanzaFilter filter;
    filter.texto_busqueda = words;
    auto listed = commands::list_danzas(db_.pool(), filter, idioma);
    EXPECT_TRUE(listed) << listed.error().display();
    std::vector<std::string> names;
    for (const auto& d : listed.value_or(std::vector<db::DanzaView>{})) names.push_back(d.danza.nombre);
    return names;
  }

  // A dance with its Portuguese name and a described source whose one block is translated.
  static void add_dance(json& doc, const std::string& id, const std::string& nombre, const std::string& pt,
                        const std::string& bloque, const std::string& code = "") {
    // Without a code of its own, the dance uses its id as code.
    json d = cat::danza(id, code.empty() ? id : code);
    d["nombre"] = nombre;
    d["resumen"] = "Resumen de " + nombre;
    d["contenidosFuente"] = json::array({{{"id", "f-" + id},
                                          {"danzaId", id},
                                          {"elencoId", "e-src"},
                                          {"syncVersion", 1},
                                          {"createdAt", cat::kAt},
                                          {"updatedAt", cat::kAt},
                                          {"bloques", json::array({{{"clave", "objetivos"},
                                                                     {"contenido", bloque},
                                                                     {"orden", 1}}})}}});
    doc["danzas"].push_back(d);
    doc["traducciones"]["danzas"].push_back({{"danzaId", id}, {"idioma", "pt"}, {"nombre", pt}});
    // The translation finds its block by the source id and the key "objetivos", so both must match
    // the block above. The text joins the Portuguese name and the block, as in "Sabiá volar bajo".
    doc["traducciones"]["contenidos"].push_back(
        {{"contenidoFuenteId", "f-" + id}, {"clave", "objetivos"}, {"idioma", "pt"}, {"contenido", pt + " " + bloque}});
  }

  // With `exchanged`, the two dances hold each other's codes.
  static json birds(bool exchanged = false) {
    // Ids, names and texts are the same either way. When exchanged, d-zorzal has the code
    // "colibri" and d-colibri the code "zorzal".
    json doc = cat::document();
    doc["artistas"] = json::array({cat::artista("a1", "uno")});
    doc["canciones"] = json::array({cat::cancion("c1", "tema-1", "a1")});
    doc["traducciones"] = {{"danzas", json::array()}, {"contenidos", json::array()}};
    add_dance(doc, "d-zorzal", "Zorzal", "Sabiá", "volar bajo", exchanged ? "colibri" : "zorzal");
    add_dance(doc, "d-colibri", "Colibrí", "Beija-flor", "girar despacio", exchanged ? "zorzal" : "colibri");
    return doc;
  }

  // Static, so that it exists before the members that are initialised from it. The local user and
  // the server's user share this id and address.
  static inline const testing::ProductUser kUser{"11111111-1111-4111-8111-111111111111", "facilitadora@example.com"};
  testing::TestDb db_;
  testing::SignedInUser user_{db_, kUser.id, kUser.email};
  testing::CatalogSigner signer_;
  testing::FakeProductServer server_{{kUser}};
  testing::ScopedClientHooks hooks_{server_.http()};
  int64_t version_ = 0;
};

// Every full-text index equals its table after each of three publications of the same
// catalogue (the last with two dances exchanging their codes) and after one that asks for the
// local catalogue to be wiped first, whose dances then take the row numbers of the wiped ones: a
// search finds only the dances that exist.
TEST_F(CatalogSearchIndexTest, EveryIndexHoldsItsTableThroughRepeatedAndWipingPublications) {
  ASSERT_TRUE(publish_and_pull(birds()));
  {
    // The walk covers every indexed table the catalogue writes.
    auto c = db_.conn();
    // An empty index trivially equals an empty table. This set proves that the comparisons below
    // have rows to compare in each of the six tables.
    std::set<std::string> written;
    for (const auto& [index, table] : cat::search_indexes(*c))
      if (db::query_scalar<int64_t>(*c, "SELECT count(*) FROM " + table).value() > 0) written.insert(table);
    for (const char* table : {"danza", "danza_traduccion", "danza_contenido_bloque",
                              "danza_contenido_bloque_traduccion", "cancion", "artista"})
      EXPECT_TRUE(written.contains(table)) << table;
  }
  EXPECT_EQ(differences(), std::vector<std::string>{}) << "after the first publication";
  ASSERT_TRUE(publish_and_pull(birds()));
  EXPECT_EQ(differences(), std::vector<std::string>{}) << "after the same catalogue published again";
  ASSERT_TRUE(publish_and_pull(birds(/*exchanged=*/true)));
  EXPECT_EQ(differences(), std::vector<std::string>{}) << "after two dances exchanged their codes";
  {
    // Confirms that the exchange reached the table, since equal indexes alone would not show it.
    // The inner ORDER BY fixes the order of the joined text.
    auto c = db_.conn();
    EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT group_concat(id || '=' || code, ' ') FROM "
                                                "(SELECT id, code FROM danza ORDER BY id)")
                  .value(),
              "d-colibri=zorzal d-zorzal=colibri");
  }
  // The dance d-colibri now has the code "zorzal" and is still not found: the search goes by the
  // texts and not by the code.
  EXPECT_EQ(found("zorzal", "es"), std::vector<std::string>{"Zorzal"});
  EXPECT_EQ(found("sabia", "pt"), std::vector<std::string>{"Sabiá"});

  // Shares no dance with the earlier catalogue and has no songs or artists, so whatever an old
  // word still finds must come from a leftover index entry.
  json wiping = cat::document();
  wiping["traducciones"] = {{"danzas", json::array()}, {"contenidos", json::array()}};
  add_dance(wiping, "d-gaviota", "Gaviota", "Gaivota", "planear lejos");
  add_dance(wiping, "d-garza", "Garza", "Garça", "esperar quieta");
  wiping["requiresLocalWipe"] = true;
  ASSERT_TRUE(publish_and_pull(wiping));
  EXPECT_EQ(differences(), std::vector<std::string>{}) << "after a wiping publication";
  // A leftover entry would point to a row number now taken by a new dance, and "zorzal" could then
  // return "Gaviota".
  EXPECT_EQ(found("zorzal", "es"), std::vector<std::string>{});
  EXPECT_EQ(found("colibri", "es"), std::vector<std::string>{});
  EXPECT_EQ(found("sabia", "pt"), std::vector<std::string>{});
  EXPECT_EQ(found("gaviota", "es"), std::vector<std::string>{"Gaviota"});
  EXPECT_EQ(found("gaivota", "pt"), std::vector<std::string>{"Gaivota"});

  // This time the wipe removes rows that a wiping publication wrote itself.
  ASSERT_TRUE(publish_and_pull(wiping));
  EXPECT_EQ(differences(), std::vector<std::string>{}) << "after a second wiping publication";
  EXPECT_EQ(found("garza", "es"), std::vector<std::string>{"Garza"});
}

}  // namespace
}  // namespace marvolt::catalog_sync
