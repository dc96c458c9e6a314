// The user's rows that stand for one thing each are made under the same id on every device: a
// favourite mark on a session, a favourite dance or song, a tag's text, an association of the
// user's; another user, or another thing, gets another id.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "db/queries/asociaciones.hpp"
#include "db/queries/favoritos.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/tags.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

constexpr const char* kNow = "2025-03-10T10:00:00.000Z";

// The id of the row the write made, read by what makes it unique.
using MakeOne = std::function<std::string(Connection&, const std::string& usuario, const std::string& ref)>;

std::string one_text(Connection& c, const std::string& sql) { return query_scalar<std::string>(c, sql).value(); }

TEST(DerivedIdsTest, EveryDeviceMakesOneThingUnderOneId) {
  const std::vector<std::pair<std::string, MakeOne>> writes = {
      {"a favourite mark",
       [](Connection& c, const std::string& u, const std::string& ref) {
         EXPECT_EQ(toggle_sesion_favorita_row(c, u, ref).value(), true);
         return one_text(c, "SELECT id FROM sesion_favorita WHERE usuario_id = '" + u + "' AND sesion_id = '" + ref + "'");
       }},
      {"a favourite dance",
       [](Connection& c, const std::string& u, const std::string& ref) {
         EXPECT_EQ(toggle_favorito_row(c, u, "danza", ref, kNow).value(), true);
         return one_text(c, "SELECT id FROM favorito WHERE usuario_id = '" + u + "' AND referencia_id = '" + ref + "'");
       }},
      {"a tag", [](Connection& c, const std::string& u, const std::string& ref) {
         return ensure_user_tag(c, u, "  Ronda " + ref + " ").value();
       }},
      {"an association of the user's", [](Connection& c, const std::string& u, const std::string& ref) {
         return create_personal_asociacion(c, ref, ref, u, std::nullopt, std::nullopt, kNow).value().id;
       }},
  };
  const std::vector<std::string> users = {"u1", "u2"}, refs = {"r1", "r2"};
  testing::TestDb device_a, device_b;
  for (testing::TestDb* device : {&device_a, &device_b}) {
    auto c = device->conn();
    for (const std::string& u : users) testing::add_usuario(*c, u);
    for (const std::string& ref : refs) {
      testing::exec_ok(*c, "INSERT INTO sesion (id, titulo, es_publica, es_colaborativa, created_at, updated_at) "
                           "VALUES ('" + ref + "', 'Clase', 0, 0, 'a', 'a')");
      testing::add_danza(*c, {ref});
      testing::add_cancion(*c, {ref});
    }
  }
  for (const auto& [what, make] : writes) {
    SCOPED_TRACE(what);
    std::set<std::string> ids;
    for (const std::string& u : users)
      for (const std::string& ref : refs) {
        auto a = device_a.conn();
        auto b = device_b.conn();
        const std::string on_a = make(*a, u, ref);
        EXPECT_EQ(make(*b, u, ref), on_a) << u << " " << ref;
        ids.insert(on_a);
      }
    EXPECT_EQ(ids.size(), users.size() * refs.size());
  }
}

}  // namespace
}  // namespace marvolt::db
