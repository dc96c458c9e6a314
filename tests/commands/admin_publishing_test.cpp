// The publishing commands of the remote administration against fake administrator APIs: every
// request as it goes over the wire (method, path and query, headers in order, body bytes),
// every reply family read strictly or refused whole, and the catalogue reset around a 401.
#include <memory>
#include <set>
#include <thread>

#include "admin/frame.hpp"
#include "admin/query.hpp"
#include "admin/request.hpp"
#include "build_config.hpp"
#include "catalog_reset.hpp"
#include "commands/admin_publishing.hpp"
#include "dispatch/command_table.hpp"
#include "support/fake_admin_publishing.hpp"
#include "support/fake_admin_publishing_replies.hpp"
#include "support/fake_admin_server.hpp"

namespace marvolt::commands::admin_publishing {
namespace {

using namespace marvolt::testing;

using namespace marvolt::testing::publishing_replies;

// Holds a command table of its own and calls the commands by name, so the tests pass through the
// reading of arguments and the writing of the answer as well as the command itself.
class AdminPublishingTest : public AdminServerTest {
 protected:
  AdminPublishingTest() { register_admin_publishing(table); }

  CommandAnswer call(const std::string& cmd, json args = json::object()) { return call_command(table, cmd, args); }

  dispatch::CommandTable table;
};

// A connection to the wire server on loopback.
int connect_to(const WireServer& wire) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is what follows the last colon of the origin, since the scheme brings a colon too.
  // htons puts it in network byte order.
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(wire.origin().substr(wire.origin().rfind(':') + 1))));
  // ADD_FAILURE, because a fatal assertion returns without a value and cannot stand in a function
  // that returns int. The test goes on, and its own check on the send stops it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "cannot connect";
  return fd;
}

// The wire server ends every exchange it started when it goes, one whose request is still
// coming in included: none of its threads outlives it to write into its log.
TEST(WireServerTest, GoingAwayEndsTheExchangesItStarted) {
  // Held by pointer so that the test can end the server midway, while both client sockets are
  // still open.
  auto wire = std::make_unique<WireServer>([](const WireRequest&) { return WireReply{200, "{}"}; });
  const int partial = connect_to(*wire);
  // Announces ten body bytes and sends five, which leaves the server waiting for the other half of
  // the request.
  const std::string head = "POST /api/admin/x HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n01234";
  // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE would end the
  // whole test program.
  ASSERT_EQ(::send(partial, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // A whole request answered after it: the server has taken the first connection too.
  const int whole = connect_to(*wire);
  const std::string request = "GET /api/admin/y HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_EQ(::send(whole, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buf[4096];
  // Reads until the server closes the connection, so the loop depends on a reply that ends with a
  // close. The reply may come in pieces, hence the append.
  for (ssize_t n; (n = ::recv(whole, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  // The half-sent request is not in the log: a request is recorded once it is complete.
  EXPECT_EQ(wire->requests().size(), 1u);

  // The destructor has to return although one exchange is still reading. If it waited for the
  // missing five bytes, the test would hang here.
  wire.reset();
  // Its end of the unfinished exchange is closed: the client reads the end of the stream.
  pollfd p{partial, POLLIN, 0};
  // A closed peer makes the socket readable, so poll returns 1. After ten seconds the test reports
  // a failure instead of blocking.
  EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the exchange still waits for its request";
  // Zero means the end of the stream. MSG_DONTWAIT keeps the call from blocking if poll found
  // nothing.
  EXPECT_EQ(::recv(partial, buf, sizeof buf, MSG_DONTWAIT), 0);
  ::close(partial);
  ::close(whole);
}

TEST(AdminQueryString, PairsInOrderValuesEncodedKeysAsWritten) {
  using admin::build_query_string;
  EXPECT_EQ(build_query_string({}), "");
  // A value that is absent drops its pair, key included, and when no pair is left the question
  // mark goes too.
  EXPECT_EQ(build_query_string({{"idioma", std::optional<std::string>()}, {"tabla", std::optional<std::string>()}}), "");
  // An empty text is a value and is sent, unlike an absent one.
  EXPECT_EQ(build_query_string({{"q", ""}}), "?q=");
  // The absent limit leaves no gap between its neighbours. In q the ampersand and the equals sign
  // are encoded, or the server would read a further pair.
  EXPECT_EQ(build_query_string({{"page", -1}, {"limit", std::optional<int32_t>()}, {"q", "a&b=c"}}),
            "?page=-1&q=a%26b%3Dc");
  // The key keeps its space. In the value ~ . - _ pass unchanged, while * ' ( are encoded, though
  // JavaScript's encodeURIComponent leaves them. A space becomes %20 and not +, a real + becomes
  // %2B, and é gives its two UTF-8 bytes.
  EXPECT_EQ(build_query_string({{"k y", "~.-_*'( /+é"}}), "?k y=~.-_%2A%27%28%20%2F%2B%C3%A9");
}

// One row per command: the arguments as the front end gives them → what goes over the wire.
struct RequestCase {
  const char* cmd;
  // The keys are in camel case, as in contenidoId and idEnum. The data member may be an object or
  // an array of its fields in order.
  json args;
  const char* method;
  std::string target;
  std::optional<std::string> body;  // none: no body and no Content-Type
};

TEST_F(AdminPublishingTest, EachCommandSendsItsRequestByteForByte) {
  // Taken from the build's constant, so the expected body follows when that text changes.
  const std::string confirm = std::string(R"({"confirm":")") + build::CATALOG_RESET_CONFIRMATION + "\"}";
  // A page or limit that is null or missing takes its default, while 0 and negative numbers go out
  // as they are. A null filter is left out, but an empty search is sent as q=. Bodies are rebuilt
  // from the known fields: members such as x disappear, null optionals are left out and names come
  // in alphabetical order, so ["N","ES","Madrid"] becomes ciudad, nombre, pais. Path parts are
  // encoded, slash included: a b/c turns into a%20b%2Fc.
  const std::vector<RequestCase> cases = {
      {"admin_remote_list_escuelas", json::object(), "GET", "/api/admin/escuelas?page=1&limit=50", std::nullopt},
      {"admin_remote_list_escuelas", {{"page", 2}, {"limit", 20}, {"search", "san josé"}}, "GET",
       "/api/admin/escuelas?page=2&limit=20&q=san%20jos%C3%A9", std::nullopt},
      {"admin_remote_list_escuelas", {{"page", nullptr}, {"limit", nullptr}, {"search", ""}}, "GET",
       "/api/admin/escuelas?page=1&limit=50&q=", std::nullopt},
      {"admin_remote_list_escuelas", {{"page", -1}, {"search", "a&b=c ~*/"}}, "GET",
       "/api/admin/escuelas?page=-1&limit=50&q=a%26b%3Dc%20~%2A%2F", std::nullopt},
      {"admin_remote_create_escuela", {{"data", {{"nombre", "N"}}}}, "POST", "/api/admin/escuelas", R"({"nombre":"N"})"},
      {"admin_remote_create_escuela", {{"data", {"N", "ES", "Madrid"}}}, "POST", "/api/admin/escuelas",
       R"({"ciudad":"Madrid","nombre":"N","pais":"ES"})"},
      {"admin_remote_create_escuela", {{"data", {{"nombre", ""}, {"pais", nullptr}, {"ciudad", ""}, {"x", 1}}}}, "POST",
       "/api/admin/escuelas", R"({"ciudad":"","nombre":""})"},
      {"admin_remote_codigos_asociacion_list", json::object(), "GET", "/api/admin/codigos-asociacion", std::nullopt},
      {"admin_remote_catalog_reset", json::object(), "POST", "/api/admin/catalog/reset", confirm},
      {"admin_remote_update_traduccion_contenido_fuente",
       {{"contenidoId", "a b/c"}, {"data", {{"idioma", "en"}, {"bloques", {{"b", "B"}, {"a", "A"}}}, {"x", 1}}}}, "PATCH",
       "/api/admin/traducciones/contenido-fuente/a%20b%2Fc", R"({"bloques":{"a":"A","b":"B"},"idioma":"en"})"},
      {"admin_remote_update_traduccion_contenido_fuente",
       {{"contenidoId", "c~1"}, {"data", {"en", json::object()}}}, "PATCH",
       "/api/admin/traducciones/contenido-fuente/c~1", R"({"bloques":{},"idioma":"en"})"},
      {"admin_remote_list_traducciones_contenido_fuente", json::object(), "GET",
       "/api/admin/traducciones/contenido-fuente", std::nullopt},
      {"admin_remote_list_traducciones_contenido_fuente", {{"idioma", "en"}}, "GET",
       "/api/admin/traducciones/contenido-fuente?idioma=en", std::nullopt},
      {"admin_remote_list_traducciones_contenido_fuente", {{"idioma", nullptr}, {"danza", "d é"}}, "GET",
       "/api/admin/traducciones/contenido-fuente?danza=d%20%C3%A9", std::nullopt},
      {"admin_remote_list_traducciones_contenido_fuente", {{"idioma", "pt-BR"}, {"danza", "d1"}}, "GET",
       "/api/admin/traducciones/contenido-fuente?idioma=pt-BR&danza=d1", std::nullopt},
      {"admin_remote_update_traduccion_danza",
       {{"danzaId", "é"}, {"data", {{"idioma", "en"}, {"nombre", "N"}, {"alias", nullptr}}}}, "PATCH",
       "/api/admin/traducciones/danzas/%C3%A9", R"({"idioma":"en","nombre":"N"})"},
      {"admin_remote_update_traduccion_danza", {{"danzaId", "d1"}, {"data", {"en", "N", "A", "R"}}}, "PATCH",
       "/api/admin/traducciones/danzas/d1", R"({"alias":"A","idioma":"en","nombre":"N","resumen":"R"})"},
      {"admin_remote_list_traducciones_danzas", json::object(), "GET", "/api/admin/traducciones/danzas?page=1&limit=20",
       std::nullopt},
      {"admin_remote_list_traducciones_danzas", {{"page", 3}, {"limit", 50}, {"estado", "pendiente"}, {"search", "a b"}},
       "GET", "/api/admin/traducciones/danzas?page=3&limit=50&estado=pendiente&q=a%20b", std::nullopt},
      {"admin_remote_list_traducciones_danzas",
       {{"page", 0}, {"limit", -5}, {"idioma", "en"}, {"estado", nullptr}, {"search", ""}}, "GET",
       "/api/admin/traducciones/danzas?page=0&limit=-5&idioma=en&q=", std::nullopt},
      {"admin_remote_update_traduccion_enum",
       {{"tabla", "nivel_danza"}, {"idEnum", -7}, {"data", {{"idioma", "en"}, {"nombre", "Low"}, {"x", 1}}}}, "PATCH",
       "/api/admin/traducciones/enums/nivel_danza/-7", R"({"idioma":"en","nombre":"Low"})"},
      {"admin_remote_update_traduccion_enum", {{"tabla", "a b/é"}, {"idEnum", 5}, {"data", {"en", "N"}}}, "PATCH",
       "/api/admin/traducciones/enums/a%20b%2F%C3%A9/5", R"({"idioma":"en","nombre":"N"})"},
      {"admin_remote_get_traducciones_enums", json::object(), "GET", "/api/admin/traducciones/enums", std::nullopt},
      {"admin_remote_get_traducciones_enums", {{"tabla", "t"}}, "GET", "/api/admin/traducciones/enums?tabla=t",
       std::nullopt},
      {"admin_remote_get_traducciones_enums", {{"idioma", "en"}, {"tabla", "t"}}, "GET",
       "/api/admin/traducciones/enums?idioma=en&tabla=t", std::nullopt},
      {"admin_remote_get_traducciones_progreso", json::object(), "GET", "/api/admin/traducciones/progreso", std::nullopt},
      {"admin_remote_publish_catalog", json::object(), "POST", "/api/admin/publicacion/publicar", "{}"},
      {"admin_remote_publish_catalog", {{"force", nullptr}}, "POST", "/api/admin/publicacion/publicar", "{}"},
      {"admin_remote_publish_catalog", {{"force", false}}, "POST", "/api/admin/publicacion/publicar", "{}"},
      {"admin_remote_publish_catalog", {{"force", true}}, "POST", "/api/admin/publicacion/publicar?force=true", "{}"},
      {"admin_remote_rollback_publicacion", {{"version", 12}}, "POST", "/api/admin/publicacion/rollback/12", "{}"},
      {"admin_remote_rollback_publicacion", {{"version", -1}}, "POST", "/api/admin/publicacion/rollback/-1", "{}"},
      {"admin_remote_rollback_publicacion", {{"version", 0}}, "POST", "/api/admin/publicacion/rollback/0", "{}"},
      {"admin_remote_get_publicacion_cambios_pendientes", json::object(), "GET",
       "/api/admin/publicacion/cambios-pendientes", std::nullopt},
      {"admin_remote_get_publicacion_estado", json::object(), "GET", "/api/admin/publicacion/estado", std::nullopt},
      {"admin_remote_get_publicacion", {{"version", 12}}, "GET", "/api/admin/publicacion/historial/12", std::nullopt},
      {"admin_remote_list_publicaciones", json::object(), "GET", "/api/admin/publicacion/historial?page=1&limit=20",
       std::nullopt},
      {"admin_remote_list_publicaciones", {{"page", 3}}, "GET", "/api/admin/publicacion/historial?page=3&limit=20",
       std::nullopt},
      {"admin_remote_list_publicaciones", {{"page", 0}, {"limit", -5}}, "GET",
       "/api/admin/publicacion/historial?page=0&limit=-5", std::nullopt},
      {"admin_remote_list_publicaciones", {{"limit", nullptr}}, "GET", "/api/admin/publicacion/historial?page=1&limit=20",
       std::nullopt},
  };
  // valid_reply has to give each command a body it can read, because answer.ok is checked below
  // for every row.
  WireServer wire(valid_reply);
  ScopedWireHooks wire_hooks(wire);
  sign_in_admin();
  // Gathers the distinct names, to compare their number with the command table at the end.
  std::set<std::string> commands;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    commands.insert(c.cmd);
    // Empties the log, so that the single request expected below belongs to this row.
    wire.clear();
    const CommandAnswer answer = call(c.cmd, c.args);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    const auto sent = wire.requests();
    // Fatal, since the checks below index sent[0]. A second request would mean that something
    // else, such as a token refresh, went out as well.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].target, c.target);
    // A missing body reads as empty text here; that no Content-Type came with it is shown by the
    // header list below.
    EXPECT_EQ(sent[0].body, c.body.value_or(""));
    EXPECT_EQ(sent[0].header("authorization"), "Bearer a-0");
    EXPECT_EQ(sent[0].header("x-marvolt-device-id"), "dev-1");
    // Our headers in the order sent: the bearer first, the device last.
    std::vector<std::string> ours;
    // Headers that the HTTP client adds by itself are passed over, so a change in those does not
    // fail the test. The names are matched in lower case.
    for (const auto& name : sent[0].names())
      if (name == "authorization" || name == "x-confirm-destructive" || name == "content-type" ||
          name == "x-marvolt-device-id")
        ours.push_back(name);
    std::vector<std::string> expected = {"authorization"};
    if (std::string(c.cmd) == "admin_remote_catalog_reset") expected.push_back("x-confirm-destructive");
    // Without a body the list holds no content-type, so a GET that sent one would fail the
    // comparison.
    if (c.body) expected.push_back("content-type");
    expected.push_back("x-marvolt-device-id");
    EXPECT_EQ(ours, expected);
    if (c.body) {
      EXPECT_EQ(sent[0].header("content-type"), "application/json");
    }
    if (std::string(c.cmd) == "admin_remote_catalog_reset") {
      EXPECT_EQ(sent[0].header("x-confirm-destructive"), "yes");
    }
  }
  // Seventeen names in the rows and seventeen in the table: no registered command is left without
  // a row. A newly registered one fails here until the rows and both numbers follow.
  EXPECT_EQ(commands.size(), 17u);
  EXPECT_EQ(table.size(), 17u);
}

// Refused before anything leaves the machine: the argument reader's plain text, or the
// identifier rule's Validation.
TEST_F(AdminPublishingTest, BadArgumentsAndUnsafeIdentifiersSendNothing) {
  struct Case {
    const char* cmd;
    json args;
    // A plain-text refusal dumps as a quoted string, an AppError as an object with type and
    // message. Both are compared as JSON text, hence the escaped quotes in the rows.
    std::string answer;  // the start of the answer's JSON
  };
  // Ends where the reason begins, so a row may add the whole reason or stop at the argument's
  // name.
  const std::string bad_page = "\"invalid args `page` for command `admin_remote_list_escuelas`: ";
  const std::string bad_version = "\"invalid args `version` for command `admin_remote_rollback_publicacion`: ";
  // The message names the argument in the caller's spelling, such as danzaId, with backticks
  // around it.
  auto bad_id = [](const char* key) {
    return std::string(R"({"type":"Validation","message":"invalid path identifier `)") + key + "`\"}";
  };
  // Numbers are read strictly: 2.0 is refused for an i32 although it is whole, "2" is not
  // converted, and 2147483648 is one past the largest i32. A missing version and a null one get
  // different reasons. Inside data the path is named down to the member, as in data.bloques.a. The
  // identifiers "", "." and ".." are refused because percent-encoding leaves them as they are, and
  // as path segments they would change the address.
  const std::vector<Case> cases = {
      {"admin_remote_list_escuelas", {{"page", 1.5}}, bad_page + "invalid type: floating point `1.5`, expected i32\""},
      {"admin_remote_list_escuelas", {{"page", 2.0}}, bad_page + "invalid type: floating point `2.0`, expected i32\""},
      {"admin_remote_list_escuelas", {{"page", "2"}}, bad_page + "invalid type: string \\\"2\\\", expected i32\""},
      {"admin_remote_list_escuelas", {{"page", 2147483648LL}}, bad_page + "invalid value: integer `2147483648`"},
      {"admin_remote_list_publicaciones", {{"limit", 20.0}}, "\"invalid args `limit`"},
      {"admin_remote_list_traducciones_danzas", {{"page", 2147483648LL}}, "\"invalid args `page`"},
      {"admin_remote_publish_catalog", {{"force", "true"}}, "\"invalid args `force`"},
      {"admin_remote_publish_catalog", {{"force", 1}}, "\"invalid args `force`"},
      {"admin_remote_rollback_publicacion", json::object(),
       bad_version + "command admin_remote_rollback_publicacion missing required key version\""},
      {"admin_remote_rollback_publicacion", {{"version", nullptr}}, bad_version + "invalid type: null, expected i32\""},
      {"admin_remote_rollback_publicacion", {{"version", 3.5}}, bad_version},
      {"admin_remote_rollback_publicacion", {{"version", "12"}}, bad_version},
      {"admin_remote_rollback_publicacion", {{"version", 2147483648LL}}, bad_version},
      {"admin_remote_get_publicacion", {{"version", 12.0}}, "\"invalid args `version`"},
      {"admin_remote_update_traduccion_enum", {{"tabla", "t"}, {"idEnum", 5.0}, {"data", {"en", "N"}}},
       "\"invalid args `idEnum`"},
      {"admin_remote_update_traduccion_enum", {{"tabla", "t"}, {"idEnum", 5}, {"data", {{"idioma", "en"}}}},
       "\"invalid args `data.nombre` for command `admin_remote_update_traduccion_enum`: missing field `nombre`\""},
      {"admin_remote_update_traduccion_contenido_fuente",
       {{"contenidoId", "c"}, {"data", {{"idioma", "en"}, {"bloques", {{"a", nullptr}}}}}},
       "\"invalid args `data.bloques.a` for command `admin_remote_update_traduccion_contenido_fuente`: invalid type: null, "
       "expected a string\""},
      {"admin_remote_update_traduccion_contenido_fuente", {{"contenidoId", "c"}, {"data", {{"bloques", json::object()}}}},
       "\"invalid args `data.idioma` for command `admin_remote_update_traduccion_contenido_fuente`: missing field `idioma`\""},
      {"admin_remote_update_traduccion_danza", {{"danzaId", "d"}, {"data", {{"idioma", "en"}}}},
       "\"invalid args `data.nombre` for command `admin_remote_update_traduccion_danza`: missing field `nombre`\""},
      {"admin_remote_create_escuela", {{"data", 5}}, "\"invalid args `data` for command `admin_remote_create_escuela`: "
                                                     "invalid type: integer `5`, expected struct EscuelaCreate\""},
      {"admin_remote_create_escuela", {{"data", {"N", "ES", "M", "x"}}}, "\"invalid args `data`"},
      {"admin_remote_update_traduccion_contenido_fuente", {{"contenidoId", ""}, {"data", {"en", json::object()}}},
       bad_id("contenidoId")},
      {"admin_remote_update_traduccion_contenido_fuente", {{"contenidoId", "."}, {"data", {"en", json::object()}}},
       bad_id("contenidoId")},
      {"admin_remote_update_traduccion_danza", {{"danzaId", ".."}, {"data", {"en", "N", nullptr, nullptr}}}, bad_id("danzaId")},
      {"admin_remote_update_traduccion_enum", {{"tabla", ""}, {"idEnum", 1}, {"data", {"en", "N"}}}, bad_id("tabla")},
      {"admin_remote_update_traduccion_enum", {{"tabla", ".."}, {"idEnum", 1}, {"data", {"en", "N"}}}, bad_id("tabla")},
  };
  // Signed in, so that a refusal cannot come from a missing session.
  sign_in_admin();
  for (const auto& c : cases) {
    const CommandAnswer answer = call(c.cmd, c.args);
    EXPECT_FALSE(answer.ok) << c.cmd;
    EXPECT_TRUE(answer.value.dump().starts_with(c.answer)) << c.cmd << " " << c.args.dump() << " gave "
                                                           << answer.value.dump();
  }
  // Looked at once after the loop: no row sent anything, a token refresh included.
  EXPECT_TRUE(server.requests().empty());
}

// One table per reply family: the server's body → the answer's JSON, or the label's decode
// error; nothing partial is ever answered.
struct ReplyFamily {
  const char* cmd;
  json args;
  const char* method;
  // Given without the query, although the list commands add their default page and limit to it.
  const char* path;
  // Goes into the decode error, as in "invalid escuelas list response", so the refused rows also
  // check that the command uses its own label.
  const char* label;
  // A row gives a name, the body sent by the server and the expected answer. An empty expected
  // answer stands for the family's decode error.
  std::vector<ReplyCase> cases;
};

TEST_F(AdminPublishingTest, RepliesAreReadStrictlyAndAnsweredInFieldOrder) {
  // The record of kPublished as an array of its values in field order; both forms must give the
  // same answer.
  const std::string publish_array = R"(["p3",3,"h","sig","production","2026-12-01"])";
  // Six members without braces, so that a row can put rollbackFrom before or after them.
  const std::string pub6 = R"("id":"p","version":1,"payloadHash":"h","signature":"s","environment":"e","fecha":"f")";
  // The members come in reverse order, pais is missing and extra is unknown. The answer below puts
  // them in field order, fills pais with null and drops extra.
  const std::string escuela =
      R"({"createdAt":"t","esManual":false,"activa":true,"ciudad":null,"nombre":"N","id":"e1","extra":[1]})";
  const std::string escuela_answer =
      R"({"id":"e1","nombre":"N","pais":null,"ciudad":null,"activa":true,"esManual":false,"createdAt":"t"})";
  // -2147483648 is the lowest i32 and has to pass; rows further down refuse 2147483648, one past
  // the highest. The absent traduccion comes back as null.
  const std::string bloque = R"({"contenido":"c","orden":-2147483648,"tituloDisplay":"T","clave":"k","id":"b1"})";
  const std::string bloque_answer =
      R"({"id":"b1","clave":"k","tituloDisplay":"T","orden":-2147483648,"contenido":"c","traduccion":null})";
  // In the nested elenco etiqueta is missing and x is unknown, so the rules for missing and
  // unknown members are tested one level down as well.
  const std::string fuente = R"({"bloques":[)" + bloque + R"(],"elenco":{"nombre":"S","id":"s1","x":0},"id":"f1"})";
  const std::string fuente_answer =
      R"({"id":"f1","elenco":{"id":"s1","nombre":"S","etiqueta":null},"bloques":[)" + bloque_answer + "]}";
  // Here resumen is null and alias is absent. The answer writes both as null, so its reader cannot
  // tell the two apart.
  const std::string fila = R"({"resumen":null,"nombre":"Name","idioma":"en","danzaId":"d1","id":"t1"})";
  const std::string fila_answer =
      R"({"id":"t1","danzaId":"d1","idioma":"en","nombre":"Name","alias":null,"resumen":null})";
  const std::string p50 = R"("pagination":{"page":1,"limit":50,"total":0})";
  // percent is a whole number; rows below refuse 66.7 and also 50.0.
  const std::string cat = R"({"translated":1,"total":3,"percent":33})";
  const std::string bucket = R"({"enums":)" + cat + R"(,"contenidos":)" + cat + R"(,"danzas":)" + cat + "}";
  const std::string bucket_answer = R"({"danzas":)" + cat + R"(,"contenidos":)" + cat + R"(,"enums":)" + cat + "}";
  // resumen is free JSON and is passed on without a fixed shape. The key a is given twice and the
  // later 0.1 wins. u is the largest unsigned and i the smallest signed 64-bit integer; held as a
  // double, u would be rounded to 18446744073709551616.
  const std::string item =
      R"({"creadoPor":"ada","resumen":{"z":[1,{"y":1,"b":2}],"a":10.0,"a":0.1,"u":18446744073709551615,"i":-9223372036854775808},"payloadHash":"h","fecha":"f","version":7,"id":"p7"})";
  // Keys inside resumen are sorted at each depth, b before y, while the members of the record
  // itself keep their field order.
  const std::string item_answer =
      R"({"id":"p7","version":7,"fecha":"f","payloadHash":"h","resumen":{"a":0.1,"i":-9223372036854775808,"u":18446744073709551615,"z":[1,{"b":2,"y":1}]},"creadoPor":"ada"})";
  // Four groups give created, modified, deleted, and the last one created, modified. The -1 shows
  // that a negative count is passed on.
  const std::string cambios_array =
      R"([[-1,5,2],[0,0,0],[0,0,0],[0,0,0],[1,2]])";

  // Typed records are strict: a known member given twice, a missing or null required one, a whole
  // number written as 2.0 or 1e2, a short array or text after the document refuses the whole
  // reply, and so does one bad entry in a list. Free JSON, such as resumen or the answers of the
  // update commands, is looser: the later of two equal keys wins. Rows put a member in front by
  // way of substr(1), which cuts the opening brace of a constant.
  const std::vector<ReplyFamily> families = {
      {"admin_remote_publish_catalog", json::object(), "POST", "/api/admin/publicacion/publicar", "publicacion publicar",
       {{"object in any order, extra member", R"({"extra":{"a":1},)" + kPublished.substr(1), kPublishedAnswer},
        {"array form", publish_array, kPublishedAnswer},
        {"padded with whitespace", " \n" + kPublished + " \t", kPublishedAnswer},
        {"member twice", R"({"version":3,)" + kPublished.substr(1), ""},
        {"missing signature", R"({"id":"p","version":1,"payloadHash":"h","environment":"e","fecha":"f"})", ""},
        {"null id", R"({"id":null,"version":1,"payloadHash":"h","signature":"s","environment":"e","fecha":"f"})", ""},
        {"version 2.0", R"({"id":"p","version":2.0,"payloadHash":"h","signature":"s","environment":"e","fecha":"f"})", ""},
        {"version 1e2", R"({"id":"p","version":1e2,"payloadHash":"h","signature":"s","environment":"e","fecha":"f"})", ""},
        {"version 2^31", R"({"id":"p","version":2147483648,"payloadHash":"h","signature":"s","environment":"e","fecha":"f"})", ""},
        {"version as text", R"({"id":"p","version":"1","payloadHash":"h","signature":"s","environment":"e","fecha":"f"})", ""},
        {"short array", R"(["p3",3,"h","sig","production"])", ""},
        {"trailing text", kPublished + " x", ""},
        {"empty body", "", ""}}},
      {"admin_remote_rollback_publicacion", {{"version", -1}}, "POST", "/api/admin/publicacion/rollback/-1",
       "publicacion rollback",
       {{"with rollbackFrom", "{\"rollbackFrom\":4," + pub6 + "}", "{" + pub6 + ",\"rollbackFrom\":4}"},
        {"without rollbackFrom", "{" + pub6 + "}", ""},
        {"rollbackFrom null", "{" + pub6 + ",\"rollbackFrom\":null}", ""}}},
      {"admin_remote_catalog_reset", json::object(), "POST", "/api/admin/catalog/reset", "catalog reset",
       {{"twenty counts, one negative, extra member", R"({"extra":1,)" + kCounts20.substr(1), kCounts20},
        {"array of twenty", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,-20]", kCounts20},
        {"one missing", R"({"item_sesion":1})", ""},
        {"one null", R"({"enum_traduccion":null,)" + kCounts20.substr(1), ""},
        {"one out of range", R"({"danza":2147483648,)" + kCounts20.substr(1), ""}}},
      {"admin_remote_list_escuelas", json::object(), "GET", "/api/admin/escuelas", "escuelas list",
       {{"school with extra member and no pais", R"({"data":[)" + escuela + "]," + p50 + "}",
         R"({"data":[)" + escuela_answer + "]," + p50 + "}"},
        {"array forms", R"([[["e1","N",null,null,true,false,"t"]],[1,50,0]])", R"({"data":[)" + escuela_answer + "]," + p50 + "}"},
        {"no pagination", R"({"data":[]})", ""},
        {"pagination lacks total", R"({"data":[],"pagination":{"page":1,"limit":50}})", ""},
        {"total 2^31", R"({"data":[],"pagination":{"page":1,"limit":50,"total":2147483648}})", ""},
        {"school without activa", R"({"data":[{"id":"e","nombre":"N","esManual":false,"createdAt":"t"}],)" + p50 + "}", ""}}},
      {"admin_remote_list_traducciones_contenido_fuente", json::object(), "GET",
       "/api/admin/traducciones/contenido-fuente", "traducciones contenido-fuente list",
       {{"nested records, optionals null", R"({"data":[)" + fuente + "]}", R"({"data":[)" + fuente_answer + "]}"},
        {"empty list", R"({"data":[]})", R"({"data":[]})"},
        {"elenco null", R"({"data":[{"id":"f","elenco":null,"bloques":[]}]})", ""},
        {"orden 2^31", R"({"data":[{"id":"f","elenco":{"id":"s","nombre":"S"},"bloques":[{"id":"b","clave":"k","tituloDisplay":"T","orden":2147483648,"contenido":"c"}]}]})", ""},
        {"orden 1.5", R"({"data":[{"id":"f","elenco":{"id":"s","nombre":"S"},"bloques":[{"id":"b","clave":"k","tituloDisplay":"T","orden":1.5,"contenido":"c"}]}]})", ""}}},
      {"admin_remote_list_traducciones_danzas", json::object(), "GET", "/api/admin/traducciones/danzas",
       "traducciones danzas list",
       {{"with and without a translation",
         R"({"pagination":{"total":2,"limit":20,"page":1},"data":[{"estado":"hecha","traduccion":)" + fila +
             R"(,"nombre":"N","id":"d1"},{"id":"d2","nombre":"M","alias":"a","traduccion":null,"estado":"pendiente"}]})",
         R"({"data":[{"id":"d1","nombre":"N","alias":null,"resumen":null,"traduccion":)" + fila_answer +
             R"(,"estado":"hecha"},{"id":"d2","nombre":"M","alias":"a","resumen":null,"traduccion":null,"estado":"pendiente"}],"pagination":{"page":1,"limit":20,"total":2}})"},
        {"no pagination", R"({"data":[]})", ""},
        {"translation without danzaId", R"({"data":[{"id":"d","nombre":"N","estado":"e","traduccion":{"id":"t","idioma":"en","nombre":"N"}}],)" + p50 + "}", ""}}},
      {"admin_remote_get_traducciones_enums", json::object(), "GET", "/api/admin/traducciones/enums",
       "traducciones enums list",
       {{"entries", R"({"progress":)" + cat + R"(,"data":[{"traduccion":null,"nombreOriginal":"Bajo","idEnum":-7,"tabla":"nivel"},["t",1,"Alto",null]]})",
         R"({"data":[{"tabla":"nivel","idEnum":-7,"nombreOriginal":"Bajo","traduccion":null},{"tabla":"t","idEnum":1,"nombreOriginal":"Alto","traduccion":null}],"progress":)" + cat + "}"},
        {"percent 66.7", R"({"data":[],"progress":{"translated":2,"total":3,"percent":66.7}})", ""},
        {"percent 50.0", R"({"data":[],"progress":{"translated":1,"total":2,"percent":50.0}})", ""},
        {"idEnum 2^31", R"({"data":[{"tabla":"t","idEnum":2147483648,"nombreOriginal":"x"}],"progress":)" + cat + "}", ""}}},
      {"admin_remote_get_traducciones_progreso", json::object(), "GET", "/api/admin/traducciones/progreso",
       "traducciones progreso",
       {{"names in byte order, the later of a repeated name", R"({"progress":{"pt":)" + bucket + R"(,"en":{"danzas":)" + cat +
             R"(,"contenidos":)" + cat + R"(,"enums":{"translated":0,"total":0,"percent":0}},"Zz":)" + bucket + R"(,"en":)" + bucket + "}}",
         R"({"progress":{"Zz":)" + bucket_answer + R"(,"en":)" + bucket_answer + R"(,"pt":)" + bucket_answer + "}}"},
        {"no groups", R"({"progress":{}})", R"({"progress":{}})"},
        {"percent 66.7", R"({"progress":{"a":{"danzas":{"translated":2,"total":3,"percent":66.7},"contenidos":)" + cat +
             R"(,"enums":)" + cat + "}}}", ""}}},
      {"admin_remote_get_publicacion_cambios_pendientes", json::object(), "GET",
       "/api/admin/publicacion/cambios-pendientes", "publicacion cambios pendientes",
       {{"any order, deleted dropped from traducciones",
         kCambios.substr(0, kCambios.size() - 1) + R"(,"traducciones_x":1})",
         kCambiosAnswer},
        {"array forms", cambios_array, kCambiosAnswer},
        {"traducciones with deleted", R"({"danzas":[-1,5,2],"canciones":[0,0,0],"artistas":[0,0,0],"asociaciones":[0,0,0],"traducciones":{"created":1,"modified":2,"deleted":9}})",
         kCambiosAnswer},
        {"no asociaciones", R"({"danzas":[0,0,0],"canciones":[0,0,0],"artistas":[0,0,0],"traducciones":[0,0]})", ""},
        {"danzas lacks deleted", R"({"danzas":{"created":0,"modified":0},"canciones":[0,0,0],"artistas":[0,0,0],"asociaciones":[0,0,0],"traducciones":[0,0]})", ""},
        {"count 2^31", R"({"danzas":[2147483648,0,0],"canciones":[0,0,0],"artistas":[0,0,0],"asociaciones":[0,0,0],"traducciones":[0,0]})", ""}}},
      {"admin_remote_get_publicacion_estado", json::object(), "GET", "/api/admin/publicacion/estado",
       "publicacion estado",
       {{"no last publication", R"({"clavePublicaConfigurada":false,"cambiosPendientes":)" + cambios_array + "}",
         R"({"ultimaPublicacion":null,"cambiosPendientes":)" + kCambiosAnswer + R"(,"clavePublicaConfigurada":false})"},
        {"last publication null", R"({"ultimaPublicacion":null,"cambiosPendientes":)" + cambios_array + R"(,"clavePublicaConfigurada":true})",
         R"({"ultimaPublicacion":null,"cambiosPendientes":)" + kCambiosAnswer + R"(,"clavePublicaConfigurada":true})"},
        {"last publication", R"({"ultimaPublicacion":{"payloadHash":"h","fecha":"f","version":2,"id":"p2","x":1},"cambiosPendientes":)" + cambios_array + R"(,"clavePublicaConfigurada":true})",
         R"({"ultimaPublicacion":{"id":"p2","version":2,"fecha":"f","payloadHash":"h"},"cambiosPendientes":)" + kCambiosAnswer + R"(,"clavePublicaConfigurada":true})"},
        {"cambiosPendientes a number", R"({"cambiosPendientes":3,"clavePublicaConfigurada":true})", ""},
        {"clave null", R"({"cambiosPendientes":)" + cambios_array + R"(,"clavePublicaConfigurada":null})", ""},
        {"clave missing", R"({"cambiosPendientes":)" + cambios_array + "}", ""}}},
      {"admin_remote_list_publicaciones", json::object(), "GET", "/api/admin/publicacion/historial",
       "publicacion historial list",
       {{"free summary: keys sorted, last duplicate kept, 64-bit integers kept",
         R"({"pagination":[1,20,1],"data":[)" + item + "]}", R"({"data":[)" + item_answer + R"(],"pagination":{"page":1,"limit":20,"total":1}})"},
        {"summary null or a number", R"({"data":[["a",1,"f","h",null,"x"],["b",2,"f","h",10.0,"y"]],"pagination":[1,20,2]})",
         R"({"data":[{"id":"a","version":1,"fecha":"f","payloadHash":"h","resumen":null,"creadoPor":"x"},{"id":"b","version":2,"fecha":"f","payloadHash":"h","resumen":10.0,"creadoPor":"y"}],"pagination":{"page":1,"limit":20,"total":2}})"},
        {"empty page", R"({"data":[],"pagination":[1,20,0]})", R"({"data":[],"pagination":{"page":1,"limit":20,"total":0}})"},
        {"an entry of each form", R"({"data":[)" + item + R"(,["a",1,"f","h",{"b":1,"a":2},"x"]],"pagination":[1,20,2]})",
         R"({"data":[)" + item_answer + R"(,{"id":"a","version":1,"fecha":"f","payloadHash":"h","resumen":{"a":2,"b":1},"creadoPor":"x"}],"pagination":{"page":1,"limit":20,"total":2}})"},
        {"the page in its array form", "[[" + item + "],[1,20,1]]",
         R"({"data":[)" + item_answer + R"(],"pagination":{"page":1,"limit":20,"total":1}})"},
        {"resumen given twice", R"({"data":[{"id":"a","version":1,"fecha":"f","payloadHash":"h","resumen":1,"resumen":2,"creadoPor":"x"}],"pagination":[1,20,1]})", ""},
        {"data given twice", R"({"data":[],"data":[],"pagination":[1,20,0]})", ""},
        {"a later entry refused", R"({"data":[)" + item + R"(,{"id":"b"}],"pagination":[1,20,2]})", ""},
        {"entry without resumen", R"({"data":[{"id":"a","version":1,"fecha":"f","payloadHash":"h","creadoPor":"x"}],"pagination":[1,20,1]})", ""},
        {"creadoPor null", R"({"data":[["a",1,"f","h",null,null]],"pagination":[1,20,1]})", ""},
        {"no pagination", R"({"data":[]})", ""}}},
      {"admin_remote_get_publicacion", {{"version", 7}}, "GET", "/api/admin/publicacion/historial/7",
       "publicacion historial detail",
       {{"one entry", item, item_answer}, {"version 7.0", R"(["a",7.0,"f","h",null,"x"])", ""}}},
      {"admin_remote_update_traduccion_enum", {{"tabla", "t"}, {"idEnum", 1}, {"data", {"en", "N"}}}, "PATCH",
       "/api/admin/traducciones/enums/t/1", "traduccion enum update",
       {{"null", "null", "null"},
        {"a number", "5", "5"},
        {"an object: keys sorted, the last of a repeated key", R"({"b":1,"a":{"d":1.5,"c":2},"b":3})", R"({"a":{"c":2,"d":1.5},"b":3})"},
        {"empty body", "", ""},
        {"not JSON", "{", ""}}},
      {"admin_remote_update_traduccion_danza", {{"danzaId", "d"}, {"data", {"en", "N", nullptr, nullptr}}}, "PATCH",
       "/api/admin/traducciones/danzas/d", "traduccion danza update",
       {{"an array", R"([{"z":1,"a":2}])", R"([{"a":2,"z":1}])"}, {"empty body", "", ""}}},
      {"admin_remote_update_traduccion_contenido_fuente", {{"contenidoId", "c"}, {"data", {"en", json::object()}}},
       "PATCH", "/api/admin/traducciones/contenido-fuente/c", "traduccion contenido-fuente update",
       {{"a text", R"("ok")", R"("ok")"}, {"empty body", "", ""}}},
      {"admin_remote_create_escuela", {{"data", {"N", nullptr, nullptr}}}, "POST", "/api/admin/escuelas", "escuela create",
       {{"an object", R"({"id":"e","b":true,"a":null})", R"({"a":null,"b":true,"id":"e"})"}, {"empty body", "", ""}}},
      {"admin_remote_codigos_asociacion_list", json::object(), "GET", "/api/admin/codigos-asociacion",
       "codigos asociacion list",
       {{"a list", R"([{"codigo":"C","activo":true}])", R"([{"activo":true,"codigo":"C"}])"}, {"not JSON", "nope", ""}}},
  };
  sign_in_admin();
  for (const auto& family : families) {
    // One error text serves the refused rows of a family. It names the label but not the fault,
    // whether the body was empty, cut short or of a wrong type.
    const std::string decode_error =
        AppError::network(fmt::format("invalid {} response: error decoding response body", family.label)).to_json().dump();
    expect_replies(server, family.method, family.path, family.cases, decode_error,
                   [&] { return call(family.cmd, family.args); });
  }
}

// The reset around a 401: the resend repeats both confirmations and the device identifier; a
// failed refresh ends the session; without a token nothing is sent and no device id is made.
TEST_F(AdminPublishingTest, TheResetAroundAnExpiredTokenRepeatsItsConfirmations) {
  // Expected both when the refresh fails and when the resend is refused as well.
  const AppError expired = AppError::unauthorized("admin session expired — please log in again");
  // The pair the server hands out on a refresh. Its tokens differ from a-0, so each request shows
  // by its bearer whether it was sent before or after the refresh.
  const std::string pair = std::string(R"({"accessToken":"a-1","refreshToken":"r-1","user":)") + kAdminUserJson + "}";
  struct Case {
    const char* name;
    WireReply refresh;
    int resend_status;  // 0: no resend expected
    std::optional<AppError> error;
    // When false, both tokens must be gone from the keychain afterwards.
    bool new_pair_stored;
  };
  // When the resend meets a second 401, the command answers "expired" but the new pair stays
  // stored, since the refresh itself worked. A 200 without tokens in its body counts as a failed
  // refresh and ends the session just as a 401 does.
  const std::vector<Case> cases = {
      {"refresh, resend 200", {200, pair}, 200, std::nullopt, true},
      {"refresh, resend 401", {200, pair}, 401, expired, true},
      {"refresh refused", {401, "{}"}, 0, expired, false},
      {"refresh answers garbage", {200, "{}"}, 0, expired, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so its log holds this row's requests and no others. The handler
    // looks at the target first and then at the bearer: a-0 gets 401, what follows gets the row's
    // status.
    WireServer wire([&](const WireRequest& r) -> WireReply {
      if (r.target == kAdminRefresh) return c.refresh;
      if (r.header("authorization") == "Bearer a-0") return {401, "{}"};
      // With resend_status 0 this line is not reached, because the failed refresh stops the
      // command before a resend.
      return {c.resend_status, c.resend_status == 200 ? kCounts20 : "{}"};
    });
    ScopedWireHooks wire_hooks(wire);
    // Needed in each pass: the row before left either a-1 or no token at all, and the handler
    // expects a-0 first.
    sign_in_admin();
    const CommandAnswer answer = call("admin_remote_catalog_reset");
    if (c.error) {
      EXPECT_EQ(answer.value.dump(), c.error->to_json().dump());
    } else {
      EXPECT_TRUE(answer.ok) << answer.value.dump();
      EXPECT_EQ(answer.value.dump(), kCounts20);
    }
    const auto resets = wire.requests("/api/admin/catalog/reset");
    // Two at the most: a resend that is refused is not tried a third time.
    ASSERT_EQ(resets.size(), c.resend_status ? 2u : 1u);
    for (const auto& r : resets) {
      std::vector<std::string> ours;
      for (const auto& name : r.names())
        if (name == "authorization" || name == "x-confirm-destructive" || name == "x-marvolt-device-id")
          ours.push_back(name);
      EXPECT_EQ(ours, (std::vector<std::string>{"authorization", "x-confirm-destructive", "x-marvolt-device-id"}));
      EXPECT_EQ(r.header("x-confirm-destructive"), "yes");
      EXPECT_EQ(r.header("x-marvolt-device-id"), "dev-1");
      // The resend is compared with the first request, so the confirmation in the body must be
      // repeated unchanged.
      EXPECT_EQ(r.body, resets.front().body);
    }
    if (c.resend_status) {
      EXPECT_EQ(resets.back().header("authorization"), "Bearer a-1");
    }
    // Both tokens change together: the new pair is stored whole, or the two are erased.
    EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), c.new_pair_stored ? std::optional<std::string>("a-1") : std::nullopt);
    EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), c.new_pair_stored ? std::optional<std::string>("r-1") : std::nullopt);
  }

  // A refusal names the path, not the whole address.
  WireServer failing([](const WireRequest&) { return WireReply{500, "boom"}; });
  ScopedWireHooks failing_hooks(failing);
  // The last row ended its session, so a new one is needed to get as far as the 500.
  sign_in_admin();
  EXPECT_EQ(call("admin_remote_catalog_reset").value.dump(),
            AppError::network("POST /api/admin/catalog/reset returned 500 Internal Server Error: boom").to_json().dump());

  // No token: no request, and no device identifier made for it.
  failing.clear();
  // The next line erases the device identifier as well, so finding none at the end proves that the
  // command did not make one.
  clear_keychain();
  (void)me.keychain().erase(build::APP_IDENTIFIER, security::DEVICE_ID);
  // This is not the "expired" message: with no token there is nothing to refresh, and no refresh
  // is sent either.
  EXPECT_EQ(call("admin_remote_catalog_reset").value.dump(), AppError::unauthorized("no admin session").to_json().dump());
  EXPECT_TRUE(failing.requests().empty());
  // The session is looked up before the device identifier, so a refused call leaves nothing new in
  // the keychain.
  EXPECT_EQ(stored(security::DEVICE_ID), std::nullopt);
}

// Resets that meet an expired token together share one refresh, so the rotated pair survives.
TEST_F(AdminPublishingTest, ParallelResetsShareOneRefreshUnderRotation) {
  sign_in_admin();
  rotate_refresh();
  constexpr size_t kCallers = 6;
  auto gate = std::make_shared<Gate>();
  server.route("POST", "/api/admin/catalog/reset", [&](const LoggedRequest& r) {
    // The 401 for the old bearer is held until the gate opens. Without that a quick caller could
    // finish its refresh before the others have sent, and they would start with a-1 and need no
    // refresh.
    if (r.header("authorization") == "Bearer a-0") return Reply::json(401, "{}").held_by(gate);
    return Reply::json(200, kCounts20);
  });
  // Filled with a failure, so a thread that wrote nothing shows up as "not run". Each thread
  // writes its own element, so no lock is needed.
  std::vector<Result<CatalogResetStats>> results(kCallers, fail(AppError::io("not run")));
  std::vector<std::thread> threads;
  // i is copied into each thread, as the loop changes it while the threads run; the rest is shared
  // by reference.
  for (size_t i = 0; i < kCallers; ++i) threads.emplace_back([&, i] { results[i] = catalog_reset(); });
  // Waits until all six requests hang at the gate before it is opened, so that the callers learn
  // of the expired token together. Opening it first would let them pass one by one.
  gate->await_waiting(kCallers);
  gate->release();
  // Joined before the results are read: until then a thread may still be writing its element.
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(codec::write(*r).dump(), kCounts20);
  }
  // One refresh for six expired calls. A second one would present a refresh token that rotation
  // has already replaced.
  EXPECT_EQ(server.count(kAdminRefresh), 1u);
  EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), "a-1");
  EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), "r-1");
}

// The parameters of an own request: no device header, a body built again for the resend, the
// caller's wording and status check.
TEST_F(AdminPublishingTest, AnOwnRequestBuildsItsBodyForEachSendAndReadsItsOwnStatus) {
  sign_in_admin();
  const std::string pair = std::string(R"({"accessToken":"a-1","refreshToken":"r-1","user":)") + kAdminUserJson + "}";
  server.route("POST", kAdminRefresh, {Reply::json(200, pair)});
  // The 401 for the old bearer brings about the resend. The 418 then gives check_status a status
  // that is neither a success nor a cause for another refresh.
  server.route("PUT", "/api/admin/x", [](const LoggedRequest& r) {
    return r.header("authorization") == "Bearer a-0" ? Reply::json(401, "{}") : Reply::json(418, "tea");
  });
  // Counts the calls of build_body and goes into the text it makes, so the two sends can be told
  // apart.
  int built = 0;
  std::vector<bool> checked;
  // The functions set on the request hold references to built and checked, which are declared
  // first and so outlive it.
  admin::DirectRequest request{"PUT", "/api/admin/x", std::nullopt, {}};
  request.device_header = false;
  // Called anew for each send. It supplies the content type together with the bytes, text/plain
  // here.
  request.build_body = [&]() -> Result<admin::BuiltBody> {
    ++built;
    return admin::BuiltBody{"text/plain", "body " + std::to_string(built)};
  };
  // Takes over the judgement of the status: what it returns is what the caller gets, so its error
  // text comes out unchanged.
  request.check_status = [&](http::Response response, bool repeated) -> Result<http::Response> {
    checked.push_back(repeated);
    return fail(AppError::network(fmt::format("PUT /api/admin/x returned {}", response.status)));
  };
  EXPECT_EQ(admin::direct_admin_request(request).error(), AppError::network("PUT /api/admin/x returned 418"));
  // Once for the first send, once for the resend after the refresh.
  EXPECT_EQ(built, 2);
  // Called once, with repeated set: the first 401 went to the refresh without reaching this check.
  EXPECT_EQ(checked, std::vector<bool>{true});
  const auto sent = server.requests("/api/admin/x");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, "body 1");
  EXPECT_EQ(sent[1].body, "body 2");
  for (const auto& r : sent) {
    EXPECT_FALSE(r.has_header("x-marvolt-device-id"));
    EXPECT_EQ(r.header("content-type"), "text/plain");
  }

  // The tag names both sends; a line break in a header never reaches the server.
  request.check_status = nullptr;
  request.tag = "multipart";
  // On the wire the CR LF would end this header and start another line. The request fails before
  // it is sent, so the result is a send error with the full address, unlike the status errors
  // above, which name the path.
  request.headers = {{"X-Bad", "a\r\nb"}};
  auto r = admin::direct_admin_request(request);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("PUT " + server.origin() + "/api/admin/x (multipart) failed: "))
      << r.error().message();
}

}  // namespace
}  // namespace marvolt::commands::admin_publishing
