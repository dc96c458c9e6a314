// Every collection and library command once through the real program's headless host, for a
// user signed in with a session token, on rows written into the program's own database.
#include <gtest/gtest.h>

#include "support/headless.hpp"

namespace marvolt::testing {
namespace {

// Records a failure and carries on, because GoogleTest's ASSERT macros can't be used in a function
// that returns a value. Without "ok" it returns null, which would equal the nullptr some callers
// expect, so the EXPECT is what exposes the error.
json ok(const HeadlessRun& run, const json& id) {
  const json r = run.reply(id);
  EXPECT_TRUE(r.contains("ok")) << id << ": " << r.dump();
  return r.value("ok", json());
}

// Works in two runs: the first changes the seeded collections step by step, the second reads the
// result in a new process, so only what was stored can appear.
TEST(ColeccionesHeadlessTest, EveryCommandThroughTheHost) {
  HeadlessApp app;
  app.sign_in("u1");
  {
    auto pool = app.open_database();
    ASSERT_TRUE(pool);
    auto c = pool->get().value();
    // The start is A holding s1 and s2 with A1 beneath it, then B, empty. s3 is in no collection.
    const auto seeded = c->exec(R"sql(
      INSERT INTO sesion (id, titulo, created_at, updated_at) VALUES
        ('s1', 'Uno', '2024-01-01T00:00:00.000Z', '2024-01-03T00:00:00.000Z'),
        ('s2', 'Dos', '2024-01-01T00:00:00.000Z', '2024-01-02T00:00:00.000Z'),
        ('s3', 'Tres', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
      INSERT INTO coleccion (id, nombre, usuario_id, coleccion_padre_id, posicion, created_at, updated_at) VALUES
        ('A', 'Verano', 'u1', NULL, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
        ('B', 'Otoño', 'u1', NULL, 1, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
        ('A1', 'Julio', 'u1', 'A', 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
      INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at) VALUES
        ('A', 's1', 0, '2024-01-01T00:00:00.000Z'), ('A', 's2', 1, '2024-01-01T00:00:00.000Z');
    )sql");
    ASSERT_TRUE(seeded) << seeded.error().display();
  }

  // The requests build on each other, so their order matters. s3 goes into A1; A is reordered to
  // s2, s1 and loses s2; B is put before A; s1 and then A1 move from A to B. By the time A is
  // deleted it has nothing left in it. The cycle checks need A1 to be under B already, so they
  // come after that move.
  const auto writes = app.run({
      request("create", "create_coleccion", {{"input", {{"nombre", "Nueva"}}}, {"usuarioId", "u1"}}),
      request("create_bad", "create_coleccion", {{"input", {{"descripcion", "x"}}}, {"usuarioId", "u1"}}),
      request("update", "update_coleccion", {{"id", "B"}, {"input", {{"es_publica", true}}}}),
      request("add", "add_sesion_to_coleccion", {{"coleccionId", "A1"}, {"sesionId", "s3"}}),
      request("reorder_s", "reorder_sesiones_in_coleccion", {{"coleccionId", "A"}, {"sesionIds", {"s2", "s1"}}}),
      request("remove", "remove_sesion_from_coleccion", {{"coleccionId", "A"}, {"sesionId", "s2"}}),
      request("reorder_c", "reorder_colecciones", {{"coleccionIds", {"B", "A"}}}),
      request("move_s", "move_sesion_in_library",
              {{"input", {{"sesion_id", "s1"}, {"from_coleccion_id", "A"}, {"to_coleccion_id", "B"},
                          {"keep_in_source", false}}}}),
      request("move_c", "move_coleccion_in_library", {{"input", {{"coleccion_id", "A1"}, {"to_padre_id", "B"}}}}),
      // A collection cannot go into itself, nor into its own subcollection.
      request("cycle_self", "move_coleccion_in_library", {{"input", {{"coleccion_id", "B"}, {"to_padre_id", "B"}}}}),
      request("cycle_child", "move_coleccion_in_library",
              {{"input", {{"coleccion_id", "B"}, {"to_padre_id", "A1"}, {"to_index", 0}}}}),
      request("tag", "add_tag_to_coleccion", {{"coleccionId", "B"}, {"texto", " Agua "}, {"usuarioId", "u1"}}),
      request("untag", "remove_tag_from_coleccion", {{"coleccionId", "B"}, {"tagTexto", "agua"}, {"usuarioId", "u1"}}),
      request("retag", "add_tag_to_coleccion", {{"coleccionId", "B"}, {"texto", "agua"}, {"usuarioId", "u1"}}),
      request("tags", "tags_for_coleccion", {{"coleccionId", "B"}}),
      request("delete", "delete_coleccion", {{"id", "A"}}),
      request("someone", "add_tag_to_coleccion", {{"coleccionId", "B"}, {"texto", "x"}, {"usuarioId", "u2"}}),
      request("no_key", "reorder_colecciones"),
  });
  ASSERT_EQ(writes.process.exit_status, 0) << writes.process.err;
  const json created = ok(writes, "create");
  EXPECT_EQ(created["nombre"], "Nueva");
  EXPECT_EQ(created["usuario_id"], "u1");
  // The seeded top-level collections hold positions 0 and 1, so the new one is appended at 2.
  EXPECT_EQ(created["posicion"], 2);
  EXPECT_EQ(writes.reply("create_bad")["error"],
            "invalid args `input.nombre` for command `create_coleccion`: missing field `nombre`");
  EXPECT_EQ(ok(writes, "update")["es_publica"], true);
  for (const char* id : {"add", "reorder_s", "remove", "reorder_c", "move_s", "move_c", "untag", "delete"})
    EXPECT_EQ(ok(writes, id), nullptr) << id;
  EXPECT_EQ(writes.reply("cycle_self")["error"],
            (json{{"type", "Validation"}, {"message", "A collection cannot be moved into itself"}}));
  // A1 is itself a subcollection, so this move is refused by the depth rule and its text differs
  // from the one for moving B into itself.
  EXPECT_EQ(writes.reply("cycle_child")["error"],
            (json{{"type", "Validation"}, {"message", "Maximum 2 levels: a subcollection cannot contain collections"}}));
  // The surrounding spaces are trimmed and the capital is kept.
  EXPECT_EQ(ok(writes, "tag"), "Agua");
  EXPECT_EQ(ok(writes, "retag"), "agua");
  // Tags match without regard to case, but the first spelling stays. "agua" removed "Agua", and
  // adding "agua" again echoes the caller's text while the list still shows "Agua".
  EXPECT_EQ(ok(writes, "tags"), json::array({"Agua"}));
  EXPECT_EQ(writes.reply("someone")["error"],
            (json{{"type", "Unauthorized"}, {"message", "Not the signed-in user: u2"}}));
  EXPECT_EQ(writes.reply("no_key")["error"],
            "invalid args `coleccionIds` for command `reorder_colecciones`: command reorder_colecciones missing "
            "required key coleccionIds");
  // Only asks that there was at least one event; the number isn't fixed, so adding write requests
  // above doesn't break this line.
  EXPECT_FALSE(writes.events("sync-queue-changed").empty());

  const auto reads = app.run({
      request("library", "list_sesion_library", {{"usuarioId", "u1"}}),
      request("landing", "list_colecciones_landing", {{"usuarioId", "u1"}}),
  });
  ASSERT_EQ(reads.process.exit_status, 0) << reads.process.err;
  const json library = ok(reads, "library");
  // Two remain at the top level, B and Nueva: A is deleted and A1 is listed inside B. It has to be
  // an ASSERT, as indexing a const JSON array past its end is undefined.
  ASSERT_EQ(library["colecciones"].size(), 2u);
  const json& b = library["colecciones"][0];
  EXPECT_EQ(b["id"], "B");
  EXPECT_EQ(b["sesiones"][0]["id"], "s1");
  EXPECT_EQ(b["subcolecciones"][0]["id"], "A1");
  // s3 was added to A1 while that was still under A; moving the collection took its session along.
  EXPECT_EQ(b["subcolecciones"][0]["sesiones"][0]["id"], "s3");
  EXPECT_EQ(library["colecciones"][1]["nombre"], "Nueva");
  EXPECT_EQ(library["sueltas"].size(), 1u);  // s2, whose only collection is gone
  EXPECT_EQ(library["sueltas"][0]["id"], "s2");

  const json landing = ok(reads, "landing");
  ASSERT_EQ(landing.size(), 2u);
  EXPECT_EQ(landing[0]["coleccion"]["id"], "B");
  EXPECT_EQ(landing[0]["coleccion"]["es_publica"], true);
  // The count of 1 is s3. The subcollection appears here as a short summary, without the list of
  // its sessions that the library reply has.
  EXPECT_EQ(landing[0]["subcollections"], json::parse(R"([{"id":"A1","nombre":"Julio","session_count":1}])"));
  // Here `sesiones_sueltas` holds sessions placed directly in the collection, such as s1 in B,
  // whereas the library's `sueltas` are those in no collection.
  EXPECT_EQ(landing[0]["sesiones_sueltas"][0]["titulo"], "Uno");
  // A collection without sessions must still carry the key, with an empty array and not null.
  EXPECT_EQ(landing[1]["sesiones_sueltas"], json::array());
}

}  // namespace
}  // namespace marvolt::testing
