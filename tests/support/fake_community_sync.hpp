// The server's import of public content on the stateful sync stand-in: the copy it makes for the
// user (a session they own) goes into the store the pull reads, as the real server's does.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_sync_server.hpp"

namespace marvolt::testing::community {

inline constexpr const char* kCopyStamp = "2026-02-01T10:00:00.000Z";

// POST /api/feed/import-public answers {"id": "copy-of-<content_id>"} after storing that
// session, with the user as its owner.
inline void route_public_imports(FakeSyncServer& sync, const std::string& user_id) {
  sync.http().route("POST", "/api/feed/import-public", [&sync, user_id](const LoggedRequest& r) {
    const auto body = nlohmann::json::parse(r.body);
    const std::string copy = "copy-of-" + body.at("content_id").get<std::string>();
    sync.put("sesion", copy,
             {{"id", copy}, {"titulo", "Copia"}, {"es_publica", 0}, {"es_colaborativa", 0}, {"notas_publicas", 0},
              {"created_at", kCopyStamp}, {"updated_at", kCopyStamp}});
    sync.put("sesion_autor", copy + ":" + user_id,
             {{"sesion_id", copy}, {"usuario_id", user_id}, {"rol", "propietario"}, {"fecha_incorporacion", kCopyStamp}});
    return Reply::json(200, nlohmann::json{{"id", copy}}.dump());
  });
}

}  // namespace marvolt::testing::community
