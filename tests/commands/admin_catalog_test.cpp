// The catalogue-editing commands of the remote administration against fake administrator APIs:
// every request byte for byte (the three states of a clearable member, optional nulls left
// out, keys in byte order), the argument texts, every list record read strictly or refused
// whole, the dashboard's totals, the 401 resend per method, and all of it through the program.
#include <set>

#include "commands/admin_catalog.hpp"
#include "dispatch/command_table.hpp"
#include "support/fake_admin_publishing.hpp"
#include "support/fake_admin_publishing_replies.hpp"
#include "support/fake_admin_server.hpp"
#include "support/headless.hpp"

namespace marvolt::commands::admin_catalog {
namespace {

using namespace marvolt::testing;

// Only the member, without its braces, so it has to be spliced into an object after a comma. The
// limit of 50 matches what the paged list commands ask for when no limit is given.
const std::string kPage50 = R"("pagination":{"page":1,"limit":50,"total":0})";

// Answers by target before it looks at the method, so a POST that creates a danza gets the same
// empty page as a GET of the list. That is enough for the create commands, which accept whatever
// JSON comes back; the list commands need this exact shape because they read their reply strictly.
WireReply catalog_reply(const WireRequest& r) {
  const std::string& t = r.target;
  // Matches the bare path or the path followed by a query, never a longer path:
  // "/api/admin/danzas?page=1&limit=50" is a list, "/api/admin/danzas/d1" falls through to the
  // replies below. A plain prefix test would also swallow "/api/admin/artistas/merge".
  auto list = [&](std::string_view base) {
    return t == base || t.starts_with(std::string(base) + "?");
  };
  if (list("/api/admin/danzas") || list("/api/admin/canciones") || list("/api/admin/artistas") ||
      list("/api/admin/elencos") || list("/api/admin/asociaciones"))
    return {200, R"({"data":[],)" + kPage50 + "}"};
  // The merge reply is read as a record, so it needs cancionesReasignadas; the general reply at
  // the end would be refused as an invalid merge response.
  if (t == "/api/admin/artistas/merge") return {200, R"({"cancionesReasignadas":2,"ok":true})"};
  if (t == "/api/admin/dashboard/summary") return {200, R"({"totalUsers":3})"};
  // Deliberately unreadable: a delete must succeed on the status alone, and a delete command that
  // began to parse its reply would fail here.
  if (r.method == "DELETE") return {200, "not even JSON"};
  return {200, R"({"ok":1})"};
}

// One call and the single request it must produce. The target includes the query with its
// parameters in the order they are sent, and the body is compared as text, so key order and number
// format count: a bpm given as 120 has to leave as 120.0.
struct RequestCase {
  const char* cmd;
  json args;
  const char* method;
  std::string target;
  // No body and an empty object differ: a PATCH without changes still sends "{}", with its content
  // type.
  std::optional<std::string> body;  // none: no body
};

// One row per request shape; the first row of each command is its golden request.
const std::vector<RequestCase>& request_cases() {
  // Order matters across tests, since the headless test takes the first row it meets for a
  // command. In the updates a missing member is left out, null is sent for a clearable member such
  // as alias, and null for one such as nombre or categorias is dropped. In the creates a null
  // optional is always left out. Braces follow the JSON library's rule: a list made only of
  // string-led pairs is an object, anything else an array, so {"N", nullptr} is the positional
  // form ["N", null], whose elements fill the record's members in declaration order.
  static const std::vector<RequestCase> cases = {
      {"admin_remote_list_danzas", json::object(), "GET", "/api/admin/danzas?page=1&limit=50", std::nullopt},
      {"admin_remote_list_danzas", {{"page", 2}, {"search", "ronda"}, {"sort", "nombre"}, {"dir", "asc"}}, "GET",
       "/api/admin/danzas?page=2&limit=50&q=ronda&sort=nombre&dir=asc", std::nullopt},
      {"admin_remote_list_danzas", {{"search", "baile y río"}, {"limit", 0}}, "GET",
       "/api/admin/danzas?page=1&limit=0&q=baile%20y%20r%C3%ADo", std::nullopt},
      {"admin_remote_list_danzas", {{"page", 0}, {"limit", -5}, {"search", ""}, {"sort", nullptr}}, "GET",
       "/api/admin/danzas?page=0&limit=-5&q=", std::nullopt},
      {"admin_remote_get_danza", {{"danzaId", "a b/c"}}, "GET", "/api/admin/danzas/a%20b%2Fc", std::nullopt},
      {"admin_remote_get_danza", {{"danzaId", "Ab-1.x_~"}}, "GET", "/api/admin/danzas/Ab-1.x_~", std::nullopt},
      {"admin_remote_delete_danza", {{"danzaId", "ñ"}}, "DELETE", "/api/admin/danzas/%C3%B1", std::nullopt},
      {"admin_remote_update_danza", {{"danzaId", "d1"}, {"data", {{"alias", nullptr}, {"nombre", nullptr}}}}, "PATCH",
       "/api/admin/danzas/d1", R"({"alias":null})"},
      {"admin_remote_update_danza", {{"danzaId", "d1"}, {"data", json::object()}}, "PATCH", "/api/admin/danzas/d1", "{}"},
      {"admin_remote_update_danza",
       {{"danzaId", "d1"},
        {"data", {{"resumen", nullptr}, {"nombre", "N"}, {"niveles", {3}}, {"lineasVivencia", {2}}, {"fasesCurva", {4}},
                  {"extensionAplicacion", "E"}, {"categorias", json::array()}, {"alias", "A"}, {"agrupaciones", {5}},
                  {"x", 1}}}},
       "PATCH", "/api/admin/danzas/d1",
       R"({"agrupaciones":[5],"alias":"A","categorias":[],"extensionAplicacion":"E","fasesCurva":[4],"lineasVivencia":[2],"niveles":[3],"nombre":"N","resumen":null})"},
      {"admin_remote_update_danza", {{"danzaId", "d1"}, {"data", {{"categorias", nullptr}, {"resumen", "R"}}}}, "PATCH",
       "/api/admin/danzas/d1", R"({"resumen":"R"})"},
      {"admin_remote_update_danza",
       {{"danzaId", "d1"}, {"data", {"N", nullptr, "R", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}}}, "PATCH",
       "/api/admin/danzas/d1", R"({"alias":null,"extensionAplicacion":null,"nombre":"N","resumen":"R"})"},
      {"admin_remote_create_danza", {{"data", {{"nombre", "N"}, {"code", nullptr}, {"alias", nullptr}}}}, "POST",
       "/api/admin/danzas", R"({"nombre":"N"})"},
      {"admin_remote_create_danza", {{"data", {"N", "c", "a", "r", {1}, "e", json::array(), {2}, {3}, {4}}}}, "POST",
       "/api/admin/danzas",
       R"({"agrupaciones":[4],"alias":"a","categorias":[1],"code":"c","extensionAplicacion":"e","fasesCurva":[3],"lineasVivencia":[],"niveles":[2],"nombre":"N","resumen":"r"})"},

      {"admin_remote_list_canciones", json::object(), "GET", "/api/admin/canciones?page=1&limit=50", std::nullopt},
      {"admin_remote_list_canciones", {{"search", "a b&c"}, {"sort", "titulo"}}, "GET",
       "/api/admin/canciones?page=1&limit=50&q=a%20b%26c&sort=titulo", std::nullopt},
      {"admin_remote_get_cancion", {{"cancionId", "c 1"}}, "GET", "/api/admin/canciones/c%201", std::nullopt},
      {"admin_remote_delete_cancion", {{"cancionId", "c1"}}, "DELETE", "/api/admin/canciones/c1", std::nullopt},
      {"admin_remote_update_cancion", {{"cancionId", "c1"}, {"data", {{"album", nullptr}, {"titulo", nullptr}}}}, "PATCH",
       "/api/admin/canciones/c1", R"({"album":null})"},
      {"admin_remote_update_cancion", {{"cancionId", "c1"}, {"data", json::object()}}, "PATCH", "/api/admin/canciones/c1",
       "{}"},
      {"admin_remote_update_cancion",
       {{"cancionId", "c1"},
        {"data", {{"essentiaData", {{"b", 1}, {"a", {1.5}}}}, {"bpm", 120}, {"lufs", -9},
                  {"artistas", {{{"artistaId", "x"}}, {{"artistaId", "y"}, {"rol", "feat"}, {"orden", 2}, {"z", 0}}}}}}},
       "PATCH", "/api/admin/canciones/c1",
       R"({"artistas":[{"artistaId":"x"},{"artistaId":"y","orden":2,"rol":"feat"}],"bpm":120.0,"essentiaData":{"a":[1.5],"b":1}})"},
      {"admin_remote_update_cancion",
       {{"cancionId", "c1"}, {"data", {{"essentiaData", nullptr}, {"duracionSegundos", 215.5}, {"versionDeId", nullptr},
                                       {"artistas", nullptr}}}},
       "PATCH", "/api/admin/canciones/c1", R"({"duracionSegundos":215.5,"essentiaData":null,"versionDeId":null})"},
      {"admin_remote_create_cancion",
       {{"data", {{"titulo", "T"}, {"code", nullptr}, {"album", nullptr}, {"artistas", json::array()}}}}, "POST",
       "/api/admin/canciones", R"({"artistas":[],"titulo":"T"})"},

      {"admin_remote_list_artistas", json::object(), "GET", "/api/admin/artistas?page=1&limit=50", std::nullopt},
      {"admin_remote_list_artistas",
       {{"search", ""}, {"hasFoto", false}, {"hasMbid", true}, {"sort", "nombre"}, {"dir", "desc"}}, "GET",
       "/api/admin/artistas?page=1&limit=50&q=&hasFoto=false&hasMbid=true&sort=nombre&dir=desc", std::nullopt},
      {"admin_remote_get_artista", {{"artistaId", "a b/c"}}, "GET", "/api/admin/artistas/a%20b%2Fc", std::nullopt},
      {"admin_remote_create_artista",
       {{"data", {{"nombre", "N"}, {"fuente", "mb"}, {"code", nullptr}, {"fotoUrl", nullptr}, {"musicbrainzId", nullptr}}}},
       "POST", "/api/admin/artistas", R"({"fuente":"mb","nombre":"N"})"},
      {"admin_remote_update_artista", {{"artistaId", "a1"}, {"data", {{"fotoUrl", nullptr}, {"nombre", nullptr}}}},
       "PATCH", "/api/admin/artistas/a1", R"({"fotoUrl":null})"},
      {"admin_remote_update_artista", {{"artistaId", "a1"}, {"data", json::object()}}, "PATCH", "/api/admin/artistas/a1",
       "{}"},
      {"admin_remote_update_artista", {{"artistaId", "a1"}, {"data", {{"musicbrainzId", "m"}, {"fuente", "f"}}}}, "PATCH",
       "/api/admin/artistas/a1", R"({"fuente":"f","musicbrainzId":"m"})"},
      {"admin_remote_merge_artistas", {{"data", {{"eliminarId", "b"}, {"conservarId", "a"}}}}, "POST",
       "/api/admin/artistas/merge", R"({"conservarId":"a","eliminarId":"b"})"},

      {"admin_remote_list_elencos_remote", json::object(), "GET", "/api/admin/elencos", std::nullopt},
      {"admin_remote_list_elencos_remote", {{"page", 2}, {"limit", 50}}, "GET", "/api/admin/elencos?page=2&limit=50",
       std::nullopt},
      {"admin_remote_list_elencos_remote", {{"tipo", "oficial"}, {"page", -1}, {"sort", "nombre"}, {"dir", nullptr}},
       "GET", "/api/admin/elencos?tipo=oficial&page=-1&sort=nombre", std::nullopt},
      {"admin_remote_get_elenco", {{"elencoId", "e1"}}, "GET", "/api/admin/elencos/e1", std::nullopt},
      {"admin_remote_delete_elenco", {{"elencoId", "e1"}}, "DELETE", "/api/admin/elencos/e1", std::nullopt},
      {"admin_remote_create_elenco", {{"data", {{"nombre", "N"}, {"descripcion", "D"}, {"etiqueta", nullptr}}}}, "POST",
       "/api/admin/elencos", R"({"descripcion":"D","nombre":"N"})"},
      {"admin_remote_update_elenco", {{"elencoId", "e1"}, {"data", {{"descripcion", nullptr}}}}, "PATCH",
       "/api/admin/elencos/e1", R"({"descripcion":null})"},
      {"admin_remote_update_elenco", {{"elencoId", "e1"}, {"data", json::object()}}, "PATCH", "/api/admin/elencos/e1",
       "{}"},
      {"admin_remote_update_elenco", {{"elencoId", "e1"}, {"data", {{"nombre", nullptr}}}}, "PATCH",
       "/api/admin/elencos/e1", "{}"},
      {"admin_remote_update_elenco", {{"elencoId", "e1"}, {"data", {{"tipo", "x"}, {"nombre", "N"}}}}, "PATCH",
       "/api/admin/elencos/e1", R"({"nombre":"N"})"},
      {"admin_remote_update_elenco", {{"elencoId", "e1"}, {"data", {"N", nullptr}}}, "PATCH", "/api/admin/elencos/e1",
       R"({"descripcion":null,"nombre":"N"})"},
      {"admin_remote_update_elenco", {{"elencoId", "e1"}, {"data", {"N", "", "C", nullptr}}}, "PATCH",
       "/api/admin/elencos/e1", R"({"cadenaAutoria":"C","descripcion":"","etiqueta":null,"nombre":"N"})"},

      {"admin_remote_dashboard_summary", json::object(), "GET", "/api/admin/dashboard/summary", std::nullopt},

      {"admin_remote_list_asociaciones", json::object(), "GET", "/api/admin/asociaciones?page=1&limit=50", std::nullopt},
      {"admin_remote_list_asociaciones",
       {{"page", nullptr}, {"limit", nullptr}, {"search", nullptr}, {"elenco", nullptr}, {"linea", nullptr},
        {"sort", nullptr}, {"dir", nullptr}},
       "GET", "/api/admin/asociaciones?page=1&limit=50", std::nullopt},
      {"admin_remote_list_asociaciones", {{"search", ""}, {"sort", "s"}, {"dir", "d"}}, "GET",
       "/api/admin/asociaciones?page=1&limit=50&q=&sort=s&dir=d", std::nullopt},
      {"admin_remote_list_asociaciones", {{"elenco", "e"}, {"linea", "l"}, {"search", "a&b"}}, "GET",
       "/api/admin/asociaciones?page=1&limit=50&q=a%26b&elenco=e&linea=l", std::nullopt},
      {"admin_remote_create_asociacion",
       {{"data", {{"danzaId", "d"}, {"cancionId", "c"}, {"origenElencoId", nullptr}, {"coleccionReferencia", nullptr},
                  {"notasAsociacion", nullptr}, {"musicaPropuestaPor", nullptr}}}},
       "POST", "/api/admin/asociaciones", R"({"cancionId":"c","danzaId":"d"})"},
      {"admin_remote_create_asociacion", {{"data", {"d", "c", "o", "r", "n", "m"}}}, "POST", "/api/admin/asociaciones",
       R"({"cancionId":"c","coleccionReferencia":"r","danzaId":"d","musicaPropuestaPor":"m","notasAsociacion":"n","origenElencoId":"o"})"},
      {"admin_remote_update_asociacion", {{"asociacionId", "a1"}, {"data", {{"notasAsociacion", nullptr}}}}, "PATCH",
       "/api/admin/asociaciones/a1", R"({"notasAsociacion":null})"},
      {"admin_remote_update_asociacion", {{"asociacionId", "a1"}, {"data", {{"notasAsociacion", ""}, {"danzaId", "d"}}}},
       "PATCH", "/api/admin/asociaciones/a1", R"({"notasAsociacion":""})"},
      {"admin_remote_update_asociacion", {{"asociacionId", "a1"}, {"data", json::array()}}, "PATCH",
       "/api/admin/asociaciones/a1", "{}"},
      {"admin_remote_update_asociacion", {{"asociacionId", "a1"}, {"data", {"r"}}}, "PATCH",
       "/api/admin/asociaciones/a1", R"({"coleccionReferencia":"r"})"},
      {"admin_remote_delete_asociacion", {{"asociacionId", "a b/c"}}, "DELETE", "/api/admin/asociaciones/a%20b%2Fc",
       std::nullopt},
  };
  return cases;
}

// Registers nothing but the catalogue commands, so the size of the table is the number of
// catalogue commands. The server and the session come from the surrounding test support; a test
// that uses another peer installs its hooks before it signs in.
class AdminCatalogTest : public AdminServerTest {
 protected:
  // The table is declared further down but is already built here, because members are constructed
  // before the constructor's body runs.
  AdminCatalogTest() { register_admin_catalog(table); }
  // Without arguments the command receives an empty object, not null, which is how the rows for
  // the default page are called.
  CommandAnswer call(const std::string& cmd, json args = json::object()) { return call_command(table, cmd, args); }
  dispatch::CommandTable table;
};

// Runs the whole request table against one wire server and one session. Since the answers must be
// ok as well, a row whose reply the command cannot read fails even when its request was right.
TEST_F(AdminCatalogTest, EachCommandSendsItsRequestByteForByte) {
  WireServer wire(catalog_reply);
  // Declared after the server so that it is destroyed first and no hook outlives the server it
  // refers to.
  ScopedWireHooks wire_hooks(wire);
  sign_in_admin();
  std::set<std::string> commands;
  for (const auto& c : request_cases()) {
    // Many rows share a command, so the trace carries the arguments too; without them a failure
    // would not tell which row it belongs to.
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    commands.insert(c.cmd);
    // Drops the requests of the previous row, so the count below concerns this call alone.
    wire.clear();
    const CommandAnswer answer = call(c.cmd, c.args);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    const auto sent = wire.requests();
    // Fatal rather than a plain expectation, because the checks below index the first request. A
    // failure ends the test, and the rows after it are not tried.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].target, c.target);
    // A missing body reads as empty text here, so this line cannot tell "no body" from "empty
    // body". The content type below does: it must be absent for a request without a body.
    EXPECT_EQ(sent[0].body, c.body.value_or(""));
    EXPECT_EQ(sent[0].header("content-type"), c.body ? "application/json" : "");
    // The token from the sign-in, unchanged through the table: no row may cause a refresh.
    EXPECT_EQ(sent[0].header("authorization"), "Bearer a-0");
  }
  // The two counts together prove coverage. The rows name 25 different commands, the table holds
  // 25, and each named one answered ok, so no registered command is left without a row. A new
  // command needs a row here and a higher number in both lines, and in the headless test as well.
  EXPECT_EQ(commands.size(), 25u);
  EXPECT_EQ(table.size(), 25u);
}

// Refusals that have to happen before anything is sent. The answer is compared as whole JSON text,
// so the key path, the command name and the wording are fixed along with the kind of error.
TEST_F(AdminCatalogTest, BadArgumentsUnsafeIdentifiersAndASelfMergeSendNothing) {
  struct Case {
    const char* cmd;
    json args;
    std::string answer;  // the answer's JSON
  };
  // An argument error is a bare JSON string, not an error object. Going through json and dump adds
  // the outer quotes and escapes the inner ones, so a reason that quotes "x" is compared in its
  // escaped form. The key is the full path to the culprit, for example data.artistas[0].orden.
  auto arg_error = [](const char* key, const char* cmd, const std::string& why) {
    return json(fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, why)).dump();
  };
  // An identifier that cannot be a path segment is a validation error in object form, unlike the
  // plain string above: the argument was read correctly and is refused only when the path is
  // built.
  auto bad_id = [](const char* key) {
    return AppError::validation(fmt::format("invalid path identifier `{}`", key)).to_json().dump();
  };
  // Array forms have per-record limits. An elenco update takes two to four elements and refuses
  // none or five; an association update takes even an empty array, as the request table shows, but
  // not four; a danza update refuses a single element. 3000000000 is an integer above the 32-bit
  // maximum of 2147483647, so it is an invalid value, while 2.5 is an invalid type. The
  // identifiers "", "." and ".." are refused because percent-encoding leaves them as they are, and
  // as segments they would address another path; "a b/c" can be encoded and is accepted.
  const std::vector<Case> cases = {
      {"admin_remote_create_danza", {{"data", json::object()}},
       arg_error("data.nombre", "admin_remote_create_danza", "missing field `nombre`")},
      {"admin_remote_create_danza", {{"data", "x"}},
       arg_error("data", "admin_remote_create_danza", "invalid type: string \"x\", expected struct DanzaCreate")},
      {"admin_remote_update_danza", {{"danzaId", "d"}, {"data", {{"categorias", {"a"}}}}},
       arg_error("data.categorias[0]", "admin_remote_update_danza", "invalid type: string \"a\", expected i32")},
      {"admin_remote_update_danza", {{"danzaId", "d"}, {"data", {"N"}}},
       arg_error("data", "admin_remote_update_danza", "invalid length 1, expected struct DanzaUpdate with 9 elements")},
      {"admin_remote_update_cancion", {{"cancionId", "c"}, {"data", 5}},
       arg_error("data", "admin_remote_update_cancion", "invalid type: integer `5`, expected struct CancionUpdate")},
      {"admin_remote_update_cancion", {{"cancionId", "c"}, {"data", {{"bpm", "120"}}}},
       arg_error("data.bpm", "admin_remote_update_cancion", "invalid type: string \"120\", expected f64")},
      {"admin_remote_create_cancion", {{"data", {{"titulo", "T"}, {"artistas", {{{"rol", "x"}}}}}}},
       arg_error("data.artistas[0].artistaId", "admin_remote_create_cancion", "missing field `artistaId`")},
      {"admin_remote_create_cancion", {{"data", {{"titulo", "T"}, {"artistas", {{{"artistaId", "x"}, {"orden", 1.5}}}}}}},
       arg_error("data.artistas[0].orden", "admin_remote_create_cancion", "invalid type: floating point `1.5`, expected i32")},
      {"admin_remote_create_cancion", {{"data", {{"titulo", nullptr}}}},
       arg_error("data.titulo", "admin_remote_create_cancion", "invalid type: null, expected a string")},
      {"admin_remote_list_danzas", {{"page", 2.5}},
       arg_error("page", "admin_remote_list_danzas", "invalid type: floating point `2.5`, expected i32")},
      {"admin_remote_list_canciones", {{"page", "2"}},
       arg_error("page", "admin_remote_list_canciones", "invalid type: string \"2\", expected i32")},
      {"admin_remote_list_asociaciones", {{"page", 3000000000LL}},
       arg_error("page", "admin_remote_list_asociaciones", "invalid value: integer `3000000000`, expected i32")},
      {"admin_remote_list_artistas", {{"hasFoto", "true"}},
       arg_error("hasFoto", "admin_remote_list_artistas", "invalid type: string \"true\", expected a boolean")},
      {"admin_remote_create_elenco", {{"data", {"N", "D", "C"}}},
       arg_error("data", "admin_remote_create_elenco", "invalid length 3, expected struct ElencoCreate with 5 elements")},
      {"admin_remote_create_elenco", {{"data", {"N", "D", "C", "T", "E", "X"}}},
       arg_error("data", "admin_remote_create_elenco", "invalid length 6, expected fewer elements in array")},
      {"admin_remote_update_elenco", {{"elencoId", "e"}, {"data", json::array()}},
       arg_error("data", "admin_remote_update_elenco", "invalid length 0, expected struct ElencoUpdate with 4 elements")},
      {"admin_remote_update_elenco", {{"elencoId", "e"}, {"data", {"a", "b", "c", "d", "e"}}},
       arg_error("data", "admin_remote_update_elenco", "invalid length 5, expected fewer elements in array")},
      {"admin_remote_create_asociacion", {{"data", {{"cancionId", "c"}}}},
       arg_error("data.danzaId", "admin_remote_create_asociacion", "missing field `danzaId`")},
      {"admin_remote_create_asociacion", {{"data", {{"danzaId", "d"}}}},
       arg_error("data.cancionId", "admin_remote_create_asociacion", "missing field `cancionId`")},
      {"admin_remote_create_asociacion", {{"data", {"d", "c"}}},
       arg_error("data", "admin_remote_create_asociacion",
                 "invalid length 2, expected struct AsociacionCreate with 6 elements")},
      {"admin_remote_update_asociacion", {{"asociacionId", "a"}, {"data", {"a", "b", "c", "d"}}},
       arg_error("data", "admin_remote_update_asociacion", "invalid length 4, expected fewer elements in array")},
      {"admin_remote_update_asociacion", {{"asociacionId", "a"}, {"data", "x"}},
       arg_error("data", "admin_remote_update_asociacion", "invalid type: string \"x\", expected struct AsociacionUpdate")},
      {"admin_remote_merge_artistas", {{"data", {{"conservarId", "a"}}}},
       arg_error("data.eliminarId", "admin_remote_merge_artistas", "missing field `eliminarId`")},
      {"admin_remote_get_danza", json::object(),
       arg_error("danzaId", "admin_remote_get_danza", "command admin_remote_get_danza missing required key danzaId")},
      {"admin_remote_get_danza", {{"danzaId", ""}}, bad_id("danzaId")},
      {"admin_remote_delete_danza", {{"danzaId", ""}}, bad_id("danzaId")},
      {"admin_remote_delete_cancion", {{"cancionId", "."}}, bad_id("cancionId")},
      {"admin_remote_update_artista", {{"artistaId", ".."}, {"data", json::object()}}, bad_id("artistaId")},
      {"admin_remote_delete_elenco", {{"elencoId", ""}}, bad_id("elencoId")},
      {"admin_remote_delete_asociacion", {{"asociacionId", ".."}}, bad_id("asociacionId")},
      {"admin_remote_merge_artistas", {{"data", {{"conservarId", "a"}, {"eliminarId", "a"}}}},
       AppError::validation("an artist cannot be merged into itself").to_json().dump()},
  };
  // This server would answer a stray request with success, so a refusal that came too late would
  // show up as an ok answer and as a recorded request.
  WireServer wire(catalog_reply);
  ScopedWireHooks wire_hooks(wire);
  // With a session in place, a missing sign-in cannot be the reason for a refusal.
  sign_in_admin();
  for (const auto& c : cases) {
    const CommandAnswer answer = call(c.cmd, c.args);
    EXPECT_FALSE(answer.ok) << c.cmd;
    EXPECT_EQ(answer.value.dump(), c.answer) << c.cmd << " " << c.args.dump();
  }
  // Checked once for the whole table, as the record is never cleared in between. It therefore also
  // relies on the sign-in putting nothing on the wire.
  EXPECT_TRUE(wire.requests().empty());
}

// The replies to try on one command, with the arguments that make it send the matching request. A
// case holds a label, the body the server returns and the expected answer; where that answer is
// empty, the family's error is expected instead.
struct ReplyFamily {
  const char* cmd;
  json args;
  const char* method;
  const char* path;
  // Left empty for the delete family, where no body can fail to read.
  std::string error;  // the answer to a reply that does not read
  std::vector<ReplyCase> cases;
};

// Builds the expected text through the same error type the commands answer with, so these tests
// fix the message and not the layout of the error object.
std::string network(const std::string& text) { return AppError::network(text).to_json().dump(); }
// The lists share this wording and differ only in the name. The merge, the create and update
// commands and the dashboard have their own texts and call network directly.
std::string list_error(const char* what) {
  return network(fmt::format("invalid {} list response: error decoding response body", what));
}

// Covers both sides of the strict reading: which variations of a reply lead to the same answer,
// and which single fault makes the command refuse the reply. One bad item refuses the whole list;
// it is not skipped.
TEST_F(AdminCatalogTest, RepliesAreReadStrictlyOrRefusedWhole) {
  // The danza below leaves etiqueta out of its elenco, and the answer must still carry it as null.
  const std::string elenco_ref = R"({"id":"s1","nombre":"S","etiqueta":null})";
  // Shuffled keys, unknown members at two levels, and neither alias nor resumen: the reader has to
  // find members by name, drop what it does not know and fill the optional ones with null.
  const std::string danza = R"({"updatedAt":"t","cancionesCount":2,"elencos":[{"nombre":"S","id":"s1","x":1}],"agrupaciones":[],"fasesCurva":["F"],"niveles":["N"],"lineasVivencia":["L"],"nombre":"Ronda","id":"d1","extra":true})";
  // The answer has the record's own member order, whatever order the server used. This differs
  // from request bodies, whose keys are sorted.
  const std::string danza_answer = R"({"id":"d1","nombre":"Ronda","alias":null,"resumen":null,"lineasVivencia":["L"],"niveles":["N"],"fasesCurva":["F"],"agrupaciones":[],"elencos":[)" + elenco_ref + R"(],"cancionesCount":2,"updatedAt":"t"})";
  // The same record by position, the nested elenco included. Optional members need an explicit
  // null here to keep the later ones in place, and the result must equal the answer above.
  const std::string danza_array = R"(["d1","Ronda",null,null,["L"],["N"],["F"],[],[["s1","S",null]],2,"t"])";
  // The duration is written as the integer 215 and comes back as 215.0, since a floating point
  // member accepts an integer. The reverse does not hold: a count written as 3.0 is refused.
  const std::string cancion = R"({"id":"c1","code":"C","titulo":"T","artistas":[{"id":"a","nombre":"A","rol":"principal","orden":1},{"id":"b","nombre":"B","rol":"feat","orden":2},{"id":"c","nombre":"C","rol":"feat","orden":3}],"duracionSegundos":215,"elencos":[{"id":"s1","nombre":"S"},{"id":"s2","nombre":"R","etiqueta":"x"}],"danzasCount":4,"updatedAt":"t"})";
  const std::string cancion_answer = R"({"id":"c1","code":"C","titulo":"T","artistas":[{"id":"a","nombre":"A","rol":"principal","orden":1},{"id":"b","nombre":"B","rol":"feat","orden":2},{"id":"c","nombre":"C","rol":"feat","orden":3}],"album":null,"duracionSegundos":215.0,"elencos":[{"id":"s1","nombre":"S","etiqueta":null},{"id":"s2","nombre":"R","etiqueta":"x"}],"danzasCount":4,"coleccionReferencia":null,"updatedAt":"t"})";
  // One answer for two kinds of absence: the server sends fuente as null and leaves fotoUrl out,
  // and both come back as null.
  const std::string artista_answer = R"({"id":"a1","code":"A","nombre":"N","fuente":null,"fotoUrl":null,"musicbrainzId":"m","cancionesCount":3,"updatedAt":"t"})";
  // Shared by the positional reply and the object reply, which proves that the two forms lead to
  // the same record.
  const std::string elenco_answer = R"({"id":"e1","nombre":"S","tipo":"oficial","etiqueta":null,"descripcion":"D","cadenaAutoria":null,"danzasCount":1,"cancionesCount":2,"asociacionesCount":3,"updatedAt":"t"})";
  // Here artistas is one ready-made string, unlike in a song, where it is a list of records; a
  // case below checks that an array in this place is refused.
  const std::string asociacion_answer = R"({"id":"x1","danza":{"id":"d1","nombre":"Ronda"},"cancion":{"id":"c1","titulo":"T","artistas":"A, B"},"origenElenco":{"id":"s1","nombre":"S","etiqueta":null},"coleccionReferencia":null,"notasAsociacion":null,"musicaPropuestaPor":"Eva","createdAt":"t"})";
  // The page data as it must appear in the answers. The replies also give it with shuffled keys or
  // as [1,50,1], and leaving it out refuses the list.
  const std::string p = R"("pagination":{"page":1,"limit":50,"total":1})";
  // Lists and the merge are read into records; a repeated key or text after the JSON is refused
  // too. The create and update commands pass on any JSON with its keys sorted, even a bare 7, but
  // not an empty body. The dashboard also takes any JSON and copies it into raw, and a total it
  // cannot use becomes null instead of an error: 12.0 and "12" are not integers and 2147483648 is
  // one above the 32-bit maximum. 4294967297 is 2^32 + 1, so a careless cut to 32 bits would show
  // 1 where null is expected.
  const std::vector<ReplyFamily> families = {
      {"admin_remote_list_danzas", json::object(), "GET", "/api/admin/danzas", list_error("danzas"),
       {{"object, extras dropped, optionals null", R"({"pagination":{"total":1,"limit":50,"page":1},"data":[)" + danza + "]}",
         R"({"data":[)" + danza_answer + "]," + p + "}"},
        {"array form reads as the object form", "[[" + danza_array + "],[1,50,1]]", R"({"data":[)" + danza_answer + "]," + p + "}"},
        {"item without updatedAt", R"({"data":[{"id":"d","nombre":"N","lineasVivencia":[],"niveles":[],"fasesCurva":[],"agrupaciones":[],"elencos":[],"cancionesCount":0}],)" + p + "}", ""},
        {"count 3.0", R"({"data":[["d","N",null,null,[],[],[],[],[],3.0,"t"]],)" + p + "}", ""},
        {"id twice", R"({"data":[{"id":"d","id":"e","nombre":"N","lineasVivencia":[],"niveles":[],"fasesCurva":[],"agrupaciones":[],"elencos":[],"cancionesCount":0,"updatedAt":"t"}],)" + p + "}", ""},
        {"trailing text", R"({"data":[],)" + p + "} x", ""}}},
      {"admin_remote_list_canciones", json::object(), "GET", "/api/admin/canciones", list_error("canciones"),
       {{"three artists and two song sets", R"({"data":[)" + cancion + "]," + p + "}", R"({"data":[)" + cancion_answer + "]," + p + "}"},
        {"no pagination", R"({"data":[]})", ""},
        {"item without danzasCount", R"({"data":[{"id":"c","code":"C","titulo":"T","artistas":[],"elencos":[],"updatedAt":"t"}],)" + p + "}", ""}}},
      {"admin_remote_list_artistas", json::object(), "GET", "/api/admin/artistas", list_error("artistas"),
       {{"without fotoUrl", R"({"data":[{"updatedAt":"t","cancionesCount":3,"musicbrainzId":"m","fuente":null,"nombre":"N","code":"A","id":"a1"}],)" + p + "}",
         R"({"data":[)" + artista_answer + "]," + p + "}"},
        {"without cancionesCount", R"({"data":[{"updatedAt":"t","nombre":"N","code":"A","id":"a1"}],)" + p + "}", ""}}},
      {"admin_remote_list_elencos_remote", json::object(), "GET", "/api/admin/elencos", list_error("elencos"),
       {{"nested arrays", R"([[["e1","S","oficial",null,"D",null,1,2,3,"t"]],[1,50,1]])", R"({"data":[)" + elenco_answer + "]," + p + "}"},
        {"object with extras", R"({"data":[{"id":"e1","nombre":"S","tipo":"oficial","descripcion":"D","danzasCount":1,"cancionesCount":2,"asociacionesCount":3,"updatedAt":"t","x":[]}],)" + p + "}",
         R"({"data":[)" + elenco_answer + "]," + p + "}"},
        {"danzasCount 3.0", R"([[["e1","S","oficial",null,"D",null,3.0,2,3,"t"]],[1,50,1]])", ""},
        {"data null", R"({"data":null,)" + p + "}", ""}}},
      {"admin_remote_list_asociaciones", json::object(), "GET", "/api/admin/asociaciones", list_error("asociaciones"),
       {{"object", R"({"data":[{"createdAt":"t","musicaPropuestaPor":"Eva","origenElenco":{"nombre":"S","id":"s1"},"cancion":{"artistas":"A, B","titulo":"T","id":"c1"},"danza":{"nombre":"Ronda","id":"d1"},"id":"x1"}],)" + p + "}",
         R"({"data":[)" + asociacion_answer + "]," + p + "}"},
        {"no origenElenco", R"({"data":[["x1",["d1","Ronda"],["c1","T","A, B"],null,null,null,"Eva","t"]],)" + p + "}",
         R"({"data":[{"id":"x1","danza":{"id":"d1","nombre":"Ronda"},"cancion":{"id":"c1","titulo":"T","artistas":"A, B"},"origenElenco":null,"coleccionReferencia":null,"notasAsociacion":null,"musicaPropuestaPor":"Eva","createdAt":"t"}],)" + p + "}"},
        {"artistas as an array", R"({"data":[["x1",["d1","Ronda"],["c1","T",["A"]],null,null,null,null,"t"]],)" + p + "}", ""},
        {"without createdAt", R"({"data":[{"id":"x1","danza":["d1","R"],"cancion":["c1","T","A"]}],)" + p + "}", ""},
        {"id a number", R"({"data":[[1,["d1","R"],["c1","T","A"],null,null,null,null,"t"]],)" + p + "}", ""}}},
      {"admin_remote_merge_artistas", {{"data", {"a", "b"}}}, "POST", "/api/admin/artistas/merge",
       network("invalid artista merge response: error decoding response body"),
       {{"extras dropped, ok passed on", R"({"x":1,"cancionesReasignadas":0,"ok":false})", R"({"ok":false,"cancionesReasignadas":0})"},
        {"without cancionesReasignadas", R"({"ok":true})", ""}}},
      {"admin_remote_dashboard_summary", json::object(), "GET", "/api/admin/dashboard/summary",
       network("invalid JSON: error decoding response body"),
       {{"empty object", "{}", R"({"usuarios_total":null,"danzas_total":null,"canciones_total":null,"artistas_total":null,"elencos_total":null,"raw":{}})"},
        {"an array", "[1]", R"({"usuarios_total":null,"danzas_total":null,"canciones_total":null,"artistas_total":null,"elencos_total":null,"raw":[1]})"},
        {"unusable totals are null, beyond 32 bits too",
         R"({"totalUsers":12.0,"totalDanzas":"12","totalCanciones":-3,"totalArtistas":2147483648,"totalElencos":4294967297,"z":1,"a":{"c":1,"b":2}})",
         R"({"usuarios_total":null,"danzas_total":null,"canciones_total":-3,"artistas_total":null,"elencos_total":null,"raw":{"a":{"b":2,"c":1},"totalArtistas":2147483648,"totalCanciones":-3,"totalDanzas":"12","totalElencos":4294967297,"totalUsers":12.0,"z":1}})"},
        {"every total", R"({"totalUsers":1,"totalDanzas":2,"totalCanciones":3,"totalArtistas":4,"totalElencos":2147483647})",
         R"({"usuarios_total":1,"danzas_total":2,"canciones_total":3,"artistas_total":4,"elencos_total":2147483647,"raw":{"totalArtistas":4,"totalCanciones":3,"totalDanzas":2,"totalElencos":2147483647,"totalUsers":1}})"},
        {"empty body", "", ""}}},
      {"admin_remote_delete_cancion", {{"cancionId", "c1"}}, "DELETE", "/api/admin/canciones/c1", "",
       {{"any body", "not JSON at all", "null"}, {"empty body", "", "null"}}},
      {"admin_remote_update_danza", {{"danzaId", "d1"}, {"data", json::object()}}, "PATCH", "/api/admin/danzas/d1",
       network("invalid danza update response: error decoding response body"),
       {{"an object", R"({"b":1,"a":2})", R"({"a":2,"b":1})"}, {"empty body", "", ""}}},
      {"admin_remote_create_elenco", {{"data", {{"nombre", "N"}}}}, "POST", "/api/admin/elencos",
       network("invalid elenco create response: error decoding response body"),
       {{"a number", "7", "7"}, {"empty body", "", ""}}},
  };
  sign_in_admin();
  // Uses the fixture's own server instead of a wire server, because here the reply varies and the
  // request stays the same. The lambda lets the helper repeat the call for each reply; it holds
  // the family by reference and is used only within this iteration.
  for (const auto& family : families)
    expect_replies(server, family.method, family.path, family.cases, family.error,
                   [&] { return call(family.cmd, family.args); });
}

// A 401 for each method: one refresh, and the resend carries the same body bytes.
TEST_F(AdminCatalogTest, AnExpiredTokenIsRenewedOnceForEveryMethod) {
  // The refresh reply: a complete new session, with both tokens changed from the 0 to the 1 series
  // so that the resend can be told from the first attempt.
  const std::string pair = std::string(R"({"accessToken":"a-1","refreshToken":"r-1","user":)") + kAdminUserJson + "}";
  struct Case {
    const char* cmd;
    json args;
    const char* method;
    const char* path;
    std::string answer;
  };
  // One row per HTTP method, two of them with a body that has to survive the resend. The delete
  // still answers null although the server returns an object.
  const std::vector<Case> cases = {
      {"admin_remote_get_danza", {{"danzaId", "d1"}}, "GET", "/api/admin/danzas/d1", R"({"ok":1})"},
      {"admin_remote_create_danza", {{"data", {{"nombre", "N"}, {"alias", "A"}}}}, "POST", "/api/admin/danzas",
       R"({"ok":1})"},
      {"admin_remote_update_cancion", {{"cancionId", "c1"}, {"data", {{"bpm", nullptr}, {"titulo", "T"}}}}, "PATCH",
       "/api/admin/canciones/c1", R"({"ok":1})"},
      {"admin_remote_delete_elenco", {{"elencoId", "e1"}}, "DELETE", "/api/admin/elencos/e1", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    // A new server for each row, so the request and refresh counts start from zero.
    FakeServer peer;
    ScopedClientHooks peer_hooks(peer);
    // Repeated for each row because the previous one ended with the renewed token a-1. Without it
    // the next command would be accepted at once, and there would be no 401 to react to.
    sign_in_admin();
    peer.route("POST", kAdminRefresh, {Reply::json(200, pair)});
    // The reply depends on the token, not on the number of calls: the old one gets 401 whenever it
    // appears, so a resend that did not pick up the new token would fail again.
    peer.route(c.method, c.path, [](const LoggedRequest& r) {
      return r.header("authorization") == "Bearer a-0" ? Reply::json(401, "{}") : Reply::json(200, R"({"ok":1})");
    });
    const CommandAnswer answer = call(c.cmd, c.args);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(), c.answer);
    const auto sent = peer.requests(c.path);
    // Exactly the refused attempt and one resend. It is fatal because both entries are indexed
    // below.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[1].method, c.method);
    EXPECT_EQ(sent[1].header("authorization"), "Bearer a-1");
    // Compared with the first attempt and not with a fixed text, as the exact bytes are already
    // covered by the request table. For the GET and the DELETE this means that the resend adds no
    // body.
    EXPECT_EQ(sent[1].body, sent[0].body);
    // The renewal happens once, and the resend does not set off another.
    EXPECT_EQ(peer.count(kAdminRefresh), 1u);
  }
}

// The golden request of every command through the real program.
TEST(AdminCatalogHeadless, EveryCommandSendsItsGoldenRequestThroughTheProgram) {
  TokenKeys keys;
  // Here the login goes over the wire too, so this server has to answer it. The catalogue replies
  // do not know that path and would return an object without tokens.
  WireServer wire([](const WireRequest& r) -> WireReply {
    if (r.target == kAdminLogin)
      return {200, R"({"accessToken":"a-0","refreshToken":"r-0","user":)" + std::string(kAdminUserJson) + "}"};
    return catalog_reply(r);
  });
  // The program learns the server's address and the public key for the session from its
  // environment, since hooks set in the test process do not reach it. Both runs need the same
  // values.
  const std::map<std::string, std::string> env = {{"MARVOLT_TEST_SERVER_URL", wire.origin()},
                                                  {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
  HeadlessApp app;
  // A run of its own for the login. The second run sends no credentials, so it depends on the
  // session that this one leaves behind in the same app object.
  const HeadlessRun login =
      app.run({request(1, "admin_login", {{"request", {{"email", "admin@example.org"}, {"password", "pw"}}}})}, env);
  // Fatal, with the program's error output attached: without a session the failures further on
  // would say nothing about the commands.
  ASSERT_EQ(login.reply(1)["ok"]["authenticated"], true) << login.process.err;
  // Removes the login from the record, which would otherwise be an extra entry in the final
  // comparison.
  wire.clear();

  std::vector<json> requests;
  // A multiset, so the order of arrival does not matter but the number does: a request sent twice
  // makes the comparison fail, which a set would hide.
  std::multiset<std::string> expected;
  std::set<std::string> seen;
  for (const auto& c : request_cases()) {
    // Inserting a name already seen reports false, so the later rows of a command are skipped and
    // its first row is the one sent.
    if (!seen.insert(c.cmd).second) continue;
    // Ids run from 1 to 25 in table order, as the size is taken before the new entry is added. The
    // reply loop below counts on this.
    requests.push_back(request(static_cast<int>(requests.size() + 1), c.cmd, c.args));
    // Method, target and body in one text, with "-" for no body, for example "GET
    // /api/admin/danzas?page=1&limit=50 -".
    expected.insert(std::string(c.method) + " " + c.target + " " + c.body.value_or("-"));
  }
  // Guards against a row lost from the table, which would shrink the expected and the sent
  // requests alike and leave the final comparison equal.
  ASSERT_EQ(requests.size(), 25u);
  const HeadlessRun run = app.run(requests, env);
  // Tests that the key is present and not what it holds, because a successful delete answers with
  // ok set to null.
  for (size_t i = 0; i < requests.size(); ++i)
    EXPECT_TRUE(run.reply(static_cast<int>(i + 1)).contains("ok")) << run.reply(static_cast<int>(i + 1)).dump();
  std::multiset<std::string> sent;
  // Has to build the text exactly as the expected one was built, including the "-" for an empty
  // body.
  for (const auto& r : wire.requests()) sent.insert(r.method + " " + r.target + " " + (r.body.empty() ? "-" : r.body));
  // Equality in both directions: a missing request and an unexpected one, such as a refresh, both
  // fail here.
  EXPECT_EQ(sent, expected);
}

}  // namespace
}  // namespace marvolt::commands::admin_catalog
