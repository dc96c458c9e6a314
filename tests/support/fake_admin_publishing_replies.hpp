// The replies side of the administrator commands' tests: tables of scripted bodies and the
// answers they must give, and well-formed replies of the publishing routes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_admin_publishing.hpp"
#include "support/fake_server.hpp"

namespace marvolt::testing {

// One reply of a family: the server's 200 body, and the answer's JSON (empty: the family's error).
struct ReplyCase {
  // Shown with the path in the trace of a failed expectation, so it should tell the cases of one
  // table apart.
  const char* name;
  std::string body;
  std::string answer;
};

// Scripts each body as the route's reply and checks what the call answers.
inline void expect_replies(FakeServer& server, const char* method, const char* path, const std::vector<ReplyCase>& cases,
                           const std::string& error, const std::function<CommandAnswer()>& call) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(path) + ": " + c.name);
    server.route(method, path, {Reply::json(200, c.body)});
    const CommandAnswer answer = call();
    // An empty `answer` turns both checks round: the call must then fail, and its value must equal
    // `error`.
    EXPECT_EQ(answer.ok, !c.answer.empty()) << answer.value.dump();
    // Compares printed text, not parsed values, so `answer` and `error` must be written just as
    // dump() prints them: {"a":1} matches, {"a": 1} with a space does not. A plain string needs
    // its JSON quotes.
    EXPECT_EQ(answer.value.dump(), c.answer.empty() ? error : c.answer);
  }
}

// Well-formed replies of the publishing routes, in an order of members no record declares.
namespace publishing_replies {

// Twenty counts, each with a different value, so two swapped members would show in an answer; the
// last one is negative.
inline const std::string kCounts20 =
    R"({"item_sesion":1,"cancion_fingerprint":2,"cancion_artista":3,"danza_categoria":4,"danza_contenido_bloque":5,)"
    R"("danza_contenido_fuente":6,"asociacion_danza_cancion":7,"danza_linea_vivencia":8,"danza_nivel":9,)"
    R"("danza_fase_curva":10,"danza_agrupacion":11,"danza_traduccion":12,"elenco_cancion":13,"elenco_danza":14,)"
    R"("portada_album":15,"cancion":16,"danza":17,"artista":18,"elenco":19,"enum_traduccion":-20})";
inline const std::string kPublished =
    R"({"fecha":"2026-12-01","environment":"production","signature":"sig","payloadHash":"h","version":3,"id":"p3"})";
// The same values as kPublished with the members in reverse order, so a body passed on unchanged
// would not match this text.
inline const std::string kPublishedAnswer =
    R"({"id":"p3","version":3,"payloadHash":"h","signature":"sig","environment":"production","fecha":"2026-12-01"})";
// A bare member without braces, not a document: it is joined on after {"data":[], and the caller
// adds the closing brace.
inline const std::string kPage = R"("pagination":{"total":0,"limit":50,"page":1})";
// The translations group has no "deleted" member, unlike the other four, and one "created" is
// negative.
inline const std::string kCambios =
    R"({"traducciones":{"created":1,"modified":2},"asociaciones":{"created":0,"modified":0,"deleted":0},)"
    R"("artistas":{"created":0,"modified":0,"deleted":0},"canciones":{"created":0,"modified":0,"deleted":0},)"
    R"("danzas":{"created":-1,"modified":5,"deleted":2}})";
// The groups come in the reverse order of kCambios, while the members within each group keep
// theirs.
inline const std::string kCambiosAnswer =
    R"({"danzas":{"created":-1,"modified":5,"deleted":2},"canciones":{"created":0,"modified":0,"deleted":0},)"
    R"("artistas":{"created":0,"modified":0,"deleted":0},"asociaciones":{"created":0,"modified":0,"deleted":0},)"
    R"("traducciones":{"created":1,"modified":2}})";

// A well-formed reply for every path of these commands.
inline WireReply valid_reply(const WireRequest& r) {
  const std::string& t = r.target;
  // The first matching prefix wins and the method is not looked at, so a longer path must be
  // tested before the shorter one it begins with.
  auto starts = [&](std::string_view p) { return t.starts_with(p); };
  if (starts("/api/admin/catalog/reset")) return {200, kCounts20};
  // The question mark is part of the prefix: the list matches only when it is asked for with a
  // query, and without one the target falls through to the last line.
  if (starts("/api/admin/escuelas?")) return {200, R"({"data":[],)" + kPage + "}"};
  // The closing slash tells one entry from the list: ".../contenido-fuente/7" is answered here,
  // ".../contenido-fuente?page=1" by the next line. With the two swapped, the list's reply would
  // answer both.
  if (starts("/api/admin/traducciones/contenido-fuente/")) return {200, R"({"ok":true})"};
  if (starts("/api/admin/traducciones/contenido-fuente")) return {200, R"({"data":[]})"};
  if (starts("/api/admin/traducciones/danzas/")) return {200, R"({"ok":true})"};
  if (starts("/api/admin/traducciones/danzas")) return {200, R"({"data":[],)" + kPage + "}"};
  // The body is the JSON value null, not an empty body.
  if (starts("/api/admin/traducciones/enums/")) return {200, "null"};
  if (starts("/api/admin/traducciones/enums"))
    return {200, R"({"data":[],"progress":{"translated":1,"total":2,"percent":50}})"};
  if (starts("/api/admin/traducciones/progreso")) return {200, R"({"progress":{}})"};
  if (starts("/api/admin/publicacion/publicar")) return {200, kPublished};
  if (starts("/api/admin/publicacion/rollback/"))
    return {200, R"({"id":"p","version":1,"payloadHash":"h","signature":"s","environment":"e","fecha":"f","rollbackFrom":2})"};
  if (starts("/api/admin/publicacion/cambios-pendientes")) return {200, kCambios};
  // kCambios is a whole object, so it can stand as a member's value here and as a full body above.
  if (starts("/api/admin/publicacion/estado"))
    return {200, R"({"cambiosPendientes":)" + kCambios + R"(,"clavePublicaConfigurada":true})"};
  if (starts("/api/admin/publicacion/historial/"))
    return {200, R"({"id":"p","version":12,"fecha":"f","payloadHash":"h","resumen":null,"creadoPor":"ada"})"};
  if (starts("/api/admin/publicacion/historial")) return {200, R"({"data":[],)" + kPage + "}"};
  // Answers every target that no prefix above matches, so a new route needs its own line before
  // this one.
  return {200, R"({"free":true})"};
}

}  // namespace publishing_replies

}  // namespace marvolt::testing
