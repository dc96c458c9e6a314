// The product server's community routes on a FakeServer, each with one well-formed reply that
// carries a key no record names and leaves the optional members out, and the table of the 25
// commands: what each sends and what the front end gets back from those replies.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_server.hpp"

namespace marvolt::testing::community {

using ojson = nlohmann::ordered_json;

// Server replies, as the server might word them.
inline const std::string kAuthorReply = R"({"nombre":"Ana","id":"u2","rango":7})";
// This pair is spliced into the session, coleccion and elenco strings below, which are built at
// start-up, so both must stay defined above them. In the answer rango is dropped, id moves to the
// front, and the four members the reply omits come back as null.
inline const std::string kAuthorOut =
    R"({"id":"u2","nombre":"Ana","apellidos":null,"foto_url":null,"perfil_rol":null,"escuela_nombre":null})";

// grupo_count says 3 while grupo_items holds one element: the count is the server's figure and
// must pass through, not be worked out from the list. extra and x are the unnamed keys, one at
// each level.
inline const std::string kFeedReply =
    R"({"has_more":true,"extra":1,"entries":[{"created_at":"2026-01-01","id":"f1","autor_id":"u2","autor_nombre":"Ana",)"
    R"("tipo_accion":"publico","grupo_count":3,"grupo_items":[{"contenido_id":"s1","contenido_titulo":"A","contenido_tipo":"sesion"}],"x":0}]})";
// vivencia_codes is null here because the reply has no such member; compare kSummaryOut, where an
// empty list in the reply stays an empty list. has_more moves behind entries.
inline const std::string kFeedOut =
    R"({"entries":[{"id":"f1","autor_id":"u2","autor_nombre":"Ana","autor_apellidos":null,"autor_foto":null,)"
    R"("autor_perfil_rol":null,"tipo_accion":"publico","contenido_titulo":null,"contenido_descripcion":null,)"
    R"("contenido_tipo":null,"contenido_id":null,"grupo_count":3,"grupo_items":[{"contenido_id":"s1","contenido_titulo":"A",)"
    R"("contenido_tipo":"sesion"}],"vivencia_codes":null,"created_at":"2026-01-01"}],"has_more":true})";

inline const std::string kNewsReply = R"([{"tipo":"aviso","id":"n1","titulo":"T","contenido":"C","created_at":"t","extra":2}])";
// All five members are in the reply, so nothing turns null; only extra goes, and tipo moves from
// first to fourth.
inline const std::string kNewsOut = R"([{"id":"n1","titulo":"T","contenido":"C","tipo":"aviso","created_at":"t"}])";

// The count and the names come from the server alone: share_content sends u7 twice and the answer
// still says 1.
inline const std::string kShareReply = R"({"recipient_names":["Siete"],"shared_count":1,"x":true})";
inline const std::string kShareOut = R"({"shared_count":1,"recipient_names":["Siete"]})";

// Serves as a single object for import_shared_content and, put in brackets, as a list for
// list_received_content. snapshot_datos is a string that contains JSON, and it must stay a string
// in the answer.
inline const std::string kSharedReply =
    R"({"id":"sc1","emisor_id":"u2","emisor_nombre":"Ana","receptor_id":"u1","tipo":"sesion","referencia_id":"s9",)"
    R"("titulo":"Clase","snapshot_datos":"{}","estado":"pendiente","created_at":"t","leido":false})";
// leido is gone, and emisor_foto and mensaje, which the reply leaves out, are null.
inline const std::string kSharedOut =
    R"({"id":"sc1","emisor_id":"u2","emisor_nombre":"Ana","emisor_foto":null,"receptor_id":"u1","tipo":"sesion",)"
    R"("referencia_id":"s9","titulo":"Clase","snapshot_datos":"{}","mensaje":null,"estado":"pendiente","created_at":"t"})";

// Adjacent literals join before the plus signs apply, so the author object lands right after its
// key. z sits inside an item, so the case also covers dropping unnamed keys in nested records.
inline const std::string kSessionReply =
    R"({"items":[{"posicion":1,"id":"i1","danza":{"id":"d1","nombre":"Ronda"},"cancion":null,"z":1}],"autor":)" + kAuthorReply +
    R"(,"tags":[],"titulo":"Viaje","id":"p1"})";
// cancion was null in the reply and notas was missing; both end as null. The empty tags list stays
// empty.
inline const std::string kSessionOut =
    R"({"id":"p1","titulo":"Viaje","descripcion":null,"nivel":null,"tags":[],"imagen_url":null,"autor":)" + kAuthorOut +
    R"(,"items":[{"id":"i1","posicion":1,"danza":{"id":"d1","nombre":"Ronda"},"cancion":null,"notas":null}]})";

// The only unnamed key here is rango, inside the author; subcolecciones is left out altogether.
inline const std::string kColeccionReply =
    R"({"id":"c1","nombre":"Serie","tags":["a"],"autor":)" + kAuthorReply +
    R"(,"sesiones":[{"id":"s1","titulo":"A","item_count":3,"posicion":0}]})";
// The missing subcolecciones becomes an empty list, unlike descripcion and nivel, which become
// null.
inline const std::string kColeccionOut =
    R"({"id":"c1","nombre":"Serie","descripcion":null,"nivel":null,"tags":["a"],"autor":)" + kAuthorOut +
    R"(,"sesiones":[{"id":"s1","titulo":"A","item_count":3,"posicion":0}],"subcolecciones":[]})";

// anio, inside a song, is an unnamed key besides the author's rango.
inline const std::string kElencoReply =
    R"({"canciones":[{"id":"c1","titulo":"Agua","artistas":[],"anio":1}],"danzas":[],"autor":)" + kAuthorReply +
    R"(,"nombre":"Set","id":"e42"})";
// danzas comes before canciones although the reply has them the other way round, and the empty
// lists at both depths stay empty.
inline const std::string kElencoOut = R"({"id":"e42","nombre":"Set","descripcion":null,"autor":)" + kAuthorOut +
                                      R"(,"danzas":[],"canciones":[{"id":"c1","titulo":"Agua","artistas":[]}]})";

inline const std::string kContactsReply = R"([{"nombre":"Siete","id":"u7","email":"x"}])";
// email is not passed on to the front end. The photo key is foto in this record, where the author
// record has foto_url.
inline const std::string kContactsOut = R"([{"id":"u7","nombre":"Siete","apellidos":null,"foto":null}])";

// One summary serves three commands through kSessionsPageReply, user_public_colecciones among
// them, so that case too expects tipo sesion back: the value is passed on as received.
inline const std::string kSummaryReply =
    R"({"id":"s1","tipo":"sesion","titulo":"A","autor_id":"u2","autor_nombre":"Ana","created_at":"t","vivencia_codes":[],"k":1})";
// item_count is missing from the reply and gives null, not 0.
inline const std::string kSummaryOut =
    R"({"id":"s1","tipo":"sesion","titulo":"A","descripcion":null,"item_count":null,"vivencia_codes":[],"nivel":null,)"
    R"("autor_id":"u2","autor_nombre":"Ana","autor_apellidos":null,"autor_foto":null,"autor_perfil_rol":null,"created_at":"t"})";
// Copies the summary when it is built at start-up, so it must stay below kSummaryReply.
inline const std::string kSessionsPageReply = R"({"items":[)" + kSummaryReply + R"(],"has_more":false})";
inline const std::string kSessionsPageOut = R"({"items":[)" + kSummaryOut + R"(],"has_more":false})";

inline const std::string kElencosPageReply =
    R"({"has_more":true,"items":[{"id":"e1","nombre":"Set","danza_count":2,"cancion_count":0,"autor_id":"u2",)"
    R"("autor_nombre":"Ana","created_at":"t"}]})";
// cancion_count is 0 in the reply and stays 0; only the four missing members become null.
inline const std::string kElencosPageOut =
    R"({"items":[{"id":"e1","nombre":"Set","descripcion":null,"danza_count":2,"cancion_count":0,"autor_id":"u2",)"
    R"("autor_nombre":"Ana","autor_apellidos":null,"autor_foto":null,"autor_perfil_rol":null,"created_at":"t"}],"has_more":true})";

inline const std::string kContentReply = R"([{"id":"x1","tipo":"sesion","nombre":"N","created_at":"t","item_count":null,"k":0}])";
// item_count is an explicit null in the reply while descripcion, vivencia_codes and nivel are
// missing; the answer makes no difference between the two.
inline const std::string kContentOut =
    R"([{"id":"x1","tipo":"sesion","nombre":"N","descripcion":null,"item_count":null,"vivencia_codes":null,"nivel":null,"created_at":"t"}])";

inline const std::string kStatsReply = R"({"facilitators":10,"countries":2,"schools":3,"network_tier":"semilla","x":[]})";
// The two missing figures give null, so an unknown total can be told from a real 0.
inline const std::string kStatsOut =
    R"({"facilitators":10,"countries":2,"schools":3,"network_tier":"semilla","published_today":null,"published_this_week":null})";

inline const std::string kSuggestedReply = R"({"items":[{"user_id":"u9","nombre":"Nu","is_following":false,"reason":"escuela"}]})";
// The five missing members become null, while is_following keeps its false.
inline const std::string kSuggestedOut =
    R"({"items":[{"user_id":"u9","nombre":"Nu","apellidos":null,"perfil_rol":null,"escuela_nombre":null,"foto_url":null,)"
    R"("ubicacion":null,"is_following":false,"reason":"escuela"}]})";

// One command call and what it must send and answer.
struct CommandCase {
  std::string cmd;
  // Single ids are plain parameters, such as sharedContentId; grouped ones sit under request with
  // snake_case keys.
  ojson args;
  std::string method;
  // Differs from sent_path in three cases; for the id sp/1 the route has a plain slash that
  // travelled as %2F.
  std::string route;      // the path as the server routes it (decoded)
  std::string sent_path;  // the path as it travels
  // A POST without arguments still carries an empty object, as in list_news.
  std::optional<std::string> body;  // none for a GET
  // Empty for reject_shared_content and {} for withdraw_shared_content; both give null.
  std::string reply;
  // A whole JSON text: the import_public commands give just the copy's id, as a quoted string.
  std::string answer;  // the JSON the front end gets
};

// Input goes out as given: offset -5, limit 0, blank ids and a repeated receptor id are neither
// corrected nor refused. Optional members the caller leaves out are sent as null and unknown ones
// are dropped, so tagsFilter in search_public_sessions has no effect while tags_filter is sent as
// an empty list. The three import_public commands share one method and path and differ in
// content_type, so their replies must stay identical.
inline std::vector<CommandCase> command_cases() {
  // Holds three characters with a meaning in URLs: unencoded, the slash would add a path segment,
  // ? would start the query and # the fragment. So it must travel as a%2Fb%3Fc%23d.
  const std::string slash_id = "a/b?c#d";
  return {
      {"list_feed", {{"request", {{"offset", 40}}}}, "POST", "/api/feed/list", "/api/feed/list",
       R"({"offset":40,"limit":null})", kFeedReply, kFeedOut},
      {"list_news", ojson::object(), "POST", "/api/feed/news", "/api/feed/news", "{}", kNewsReply, kNewsOut},
      {"share_content",
       {{"request", {{"receptor_ids", {"u7", "u7"}}, {"referencia_id", " "}, {"tipo", "cancion"}}}},
       "POST", "/api/sharing/send", "/api/sharing/send",
       R"({"tipo":"cancion","referencia_id":" ","receptor_ids":["u7","u7"],"mensaje":null,"incluir_notas":null})",
       kShareReply, kShareOut},
      {"list_received_content", ojson::object(), "POST", "/api/sharing/received", "/api/sharing/received", "{}",
       "[" + kSharedReply + "]", "[" + kSharedOut + "]"},
      {"list_sent_content", ojson::object(), "POST", "/api/sharing/sent", "/api/sharing/sent", "{}", "[]", "[]"},
      {"import_shared_content", {{"request", {{"shared_content_id", "sc1"}, {"other", 1}}}}, "POST",
       "/api/sharing/import", "/api/sharing/import", R"({"shared_content_id":"sc1"})", kSharedReply, kSharedOut},
      {"get_shared_session_preview", {{"sharedContentId", "sp/1"}}, "GET", "/api/sharing/sp/1/preview",
       "/api/sharing/sp%2F1/preview", std::nullopt, kSessionReply, kSessionOut},
      {"get_shared_coleccion_preview", {{"sharedContentId", "sc 2"}}, "GET", "/api/sharing/sc 2/preview",
       "/api/sharing/sc%202/preview", std::nullopt, kColeccionReply, kColeccionOut},
      {"reject_shared_content", {{"sharedContentId", "sc1"}}, "POST", "/api/sharing/reject", "/api/sharing/reject",
       R"({"shared_content_id":"sc1"})", "", "null"},
      {"withdraw_shared_content", {{"sharedContentId", " "}}, "POST", "/api/sharing/withdraw",
       "/api/sharing/withdraw", R"({"shared_content_id":" "})", "{}", "null"},
      {"get_recent_share_contacts", ojson::object(), "POST", "/api/sharing/recent-contacts",
       "/api/sharing/recent-contacts", "{}", kContactsReply, kContactsOut},
      {"get_public_session", {{"id", slash_id}}, "GET", "/api/feed/public-session/" + slash_id,
       "/api/feed/public-session/a%2Fb%3Fc%23d", std::nullopt, kSessionReply, kSessionOut},
      {"get_public_coleccion", {{"id", "c1"}}, "GET", "/api/feed/public-coleccion/c1",
       "/api/feed/public-coleccion/c1", std::nullopt, kColeccionReply, kColeccionOut},
      {"get_public_elenco", {{"id", "e42"}}, "GET", "/api/feed/public-elenco/e42", "/api/feed/public-elenco/e42",
       std::nullopt, kElencoReply, kElencoOut},
      {"user_public_sessions", {{"request", {{"user_id", "u2"}}}}, "POST", "/api/feed/user-public-sessions",
       "/api/feed/user-public-sessions", R"({"user_id":"u2","limit":null,"offset":null})", kSessionsPageReply,
       kSessionsPageOut},
      {"user_public_colecciones", {{"request", {{"offset", -5}, {"limit", 0}, {"user_id", ""}}}}, "POST",
       "/api/feed/user-public-colecciones", "/api/feed/user-public-colecciones",
       R"({"user_id":"","limit":0,"offset":-5})", kSessionsPageReply, kSessionsPageOut},
      {"user_public_elencos", {{"request", {{"user_id", "u2"}, {"limit", 2147483647}}}}, "POST",
       "/api/feed/user-public-elencos", "/api/feed/user-public-elencos",
       R"({"user_id":"u2","limit":2147483647,"offset":null})", kElencosPageReply, kElencosPageOut},
      {"search_public_sessions", {{"request", {{"query", "  "}, {"tags_filter", ojson::array()}, {"tagsFilter", {"x"}}}}},
       "POST", "/api/feed/search-sessions", "/api/feed/search-sessions",
       R"({"query":"  ","linea_vivencial":null,"nivel":null,"entity_filter":null,"tags_filter":[],"limit":null,"offset":null})",
       kSessionsPageReply, kSessionsPageOut},
      {"search_public_elencos", {{"request", ojson::object()}}, "POST", "/api/feed/search-elencos",
       "/api/feed/search-elencos", R"({"query":null,"limit":null,"offset":null})", kElencosPageReply,
       kElencosPageOut},
      {"list_public_content", {{"userId", "u\"2"}}, "POST", "/api/feed/public-content", "/api/feed/public-content",
       R"({"user_id":"u\"2"})", kContentReply, kContentOut},
      {"import_public_session", {{"publicId", "p\\1"}}, "POST", "/api/feed/import-public", "/api/feed/import-public",
       R"({"content_id":"p\\1","content_type":"sesion"})", R"({"id":"copy-1","titulo":"x"})", R"("copy-1")"},
      {"import_public_coleccion", {{"publicId", "abc"}}, "POST", "/api/feed/import-public", "/api/feed/import-public",
       R"({"content_id":"abc","content_type":"coleccion"})", R"({"id":"copy-1","titulo":"x"})", R"("copy-1")"},
      {"import_public_elenco", {{"publicId", ""}}, "POST", "/api/feed/import-public", "/api/feed/import-public",
       R"({"content_id":"","content_type":"elenco"})", R"({"id":"copy-1","titulo":"x"})", R"("copy-1")"},
      {"red_stats", ojson::object(), "GET", "/api/red/stats", "/api/red/stats", std::nullopt, kStatsReply, kStatsOut},
      {"red_suggested", {{"request", {{"limit", -3}}}}, "POST", "/api/red/suggested", "/api/red/suggested",
       R"({"limit":-3})", kSuggestedReply, kSuggestedOut},
  };
}

// Every route of the table, each with its one reply.
inline void route_community(FakeServer& server) {
  // The temporary vector lives until the loop ends, so the reference stays valid. The
  // import-public route is registered three times, each time with the same reply.
  for (const CommandCase& c : command_cases()) server.route(c.method, c.route, {Reply::json(200, c.reply)});
}

}  // namespace marvolt::testing::community
