/*
 * Sends the commands for sessions, their items, tags, groups, favourites and templates through the
 * headless host and checks the answers. `seed` first writes a user's session with two items
 * straight into the database; three runs of the host then share that database. The first run
 * writes, the second reads back what the first left, and the third deletes. Requests within a run
 * build on earlier ones, so their order matters, and adding or moving a write changes the counts
 * expected in the later runs.
 */
#include <gtest/gtest.h>

#include "support/headless.hpp"
#include "support/session_rows.hpp"

namespace marvolt::testing {
namespace {

// The id of a template that the seed does not create, so the program must bring it. It serves both
// as a source for a new session and as the one that must not be deleted.
constexpr const char* kEstandar = "00000000-0000-0000-0000-000000000001";

// A signed-in user whose device this is, and a session of theirs to work on, written into the
// program's own database.
void seed(HeadlessApp& app) {
  app.sign_in("u1");
  auto pool = app.open_database();
  // Returns from `seed` alone, not from the test that called it, which goes on with the failure
  // recorded.
  ASSERT_TRUE(pool);
  auto c = pool->get().value();
  add_danza(*c, {"d1", "Ronda", {2}, {1}});
  add_cancion(*c, {"c1", "Agua", 200.0});
  // One operand of each first addition has to be a std::string, because two C strings cannot be
  // joined with +.
  exec_ok(*c, "INSERT INTO sesion (id, titulo, created_at, updated_at) VALUES ('s1', 'Clase', '" + std::string(kT0) +
                  "', '" + kT0 + "'); INSERT INTO sesion_autor (sesion_id, usuario_id, rol, fecha_incorporacion) "
                  "VALUES ('s1', 'u1', 'propietario', '" + kT0 + "')");
  // The items take positions 0 and 1, so the next one created must get 2. Only i1 has a dance,
  // while both use the song c1; the usage counts below depend on this.
  exec_ok(*c, "INSERT INTO item_sesion (id, sesion_id, posicion, danza_id, cancion_id, created_at, updated_at) VALUES "
              "('i1', 's1', 0, 'd1', 'c1', '" + std::string(kT0) + "', '" + kT0 + "'), ('i2', 's1', 1, NULL, 'c1', '" +
                  kT0 + "', '" + kT0 + "')");
}

// An error reply is recorded as a failure and gives null, so the remaining checks still run.
json ok(const HeadlessRun& run, const json& id) {
  const json r = run.reply(id);
  EXPECT_TRUE(r.contains("ok")) << id << ": " << r.dump();
  return r.value("ok", json());
}

TEST(SesionesHeadlessTest, EveryCommandThroughTheHost) {
  HeadlessApp app;
  seed(app);
  // A complete input, since leaving a field out is an error of its own, tested by "bad_args".
  // Whole numbers are sent for the seconds to see them come back as decimals, and `cambios_numero`
  // is above the 12 that the answer must hold.
  const json audio = {{"marcador_inicio_seg", 20},   {"fade_in_activo", true},      {"fade_in_segundos", 2},
                      {"fade_out_activo", false},    {"fade_out_segundos", 0},      {"bucle_activo", false},
                      {"bucle_fades_entre_rep", false}, {"demora_segundos", 0},     {"bucle_demora_entre_segundos", 0},
                      {"cambios_numero", 30}};
  // Has the eight fields that the error for "short_muestra" counts.
  const json muestra = {{"muestra_activa", true},          {"muestra_inicio_seg", 10},
                        {"muestra_fin_seg", 40},           {"muestra_fade_in_activo", true},
                        {"muestra_fade_in_segundos", 2},   {"muestra_fade_out_activo", true},
                        {"muestra_fade_out_segundos", 3},  {"muestra_demora_segundos", 5}};
  // The order carries the test: i2 is edited and reordered before it is deleted, "Agua" is removed
  // before "Fuego" is added, g1 is taken off before g2 is set, and the template and the copy are
  // made after s1 got its new title and lost i2. The malformed requests come last and must fail on
  // their shape, even the one that names the deleted i2.
  const auto writes = app.run({
      request("create", "create_sesion", {{"input", {{"titulo", "Nueva"}}}, {"usuarioId", "u1"}}),
      request("from", "create_sesion_from_plantilla",
              {{"input", {{"plantilla_id", kEstandar}, {"titulo", "Martes"}, {"num_items_override", 2}}},
               {"usuarioId", "u1"}}),
      request("update", "update_sesion", {{"id", "s1"}, {"input", {{"titulo", "Lunes"}, {"es_colaborativa", true}}}}),
      request("item", "create_item_sesion", {{"input", {{"sesion_id", "s1"}, {"cancion_id", "c1"}}}}),
      request("audio", "update_item_audio", {{"itemId", "i1"}, {"sesionId", "s1"}, {"input", audio}}),
      request("muestra", "update_item_muestra", {{"itemId", "i1"}, {"input", muestra}}),
      request("content", "update_item_sesion", {{"itemId", "i2"}, {"sesionId", "s1"}, {"input", {{"notas", "ojo"}}}}),
      request("reorder", "reorder_items_sesion", {{"sesionId", "s1"}, {"itemIds", {"i2", "i1"}}}),
      request("delete_item", "delete_item_sesion", {{"itemId", "i2"}, {"sesionId", "s1"}}),
      request("tag", "add_tag_to_sesion", {{"sesionId", "s1"}, {"texto", " Agua "}, {"usuarioId", "u1"}}),
      request("untag", "remove_tag_from_sesion", {{"sesionId", "s1"}, {"tagTexto", "agua"}, {"usuarioId", "u1"}}),
      request("tag2", "add_tag_to_sesion", {{"sesionId", "s1"}, {"texto", "Fuego"}, {"usuarioId", "u1"}}),
      request("group", "add_grupo_to_sesion", {{"sesionId", "s1"}, {"grupoId", "g1"}}),
      request("ungroup", "remove_grupo_from_sesion", {{"sesionId", "s1"}, {"grupoId", "g1"}}),
      request("set_group", "set_sesion_grupo", {{"sesionId", "s1"}, {"grupoId", "g2"}}),
      request("fav", "toggle_sesion_favorita", {{"usuarioId", "u1"}, {"sesionId", "s1"}}),
      request("save", "save_as_plantilla", {{"sesionId", "s1"}, {"nombre", "Mía"}, {"usuarioId", "u1"}}),
      request("copy", "duplicate_sesion", {{"sesionId", "s1"}, {"usuarioId", "u1"}}),
      request("predefined", "delete_plantilla", {{"plantillaId", kEstandar}}),
      request("someone", "duplicate_sesion", {{"sesionId", "s1"}, {"usuarioId", "u2"}}),
      request("bad_args", "update_item_audio", {{"itemId", "i1"}, {"sesionId", "s1"}, {"input", {{"marcador_inicio_seg", 1}}}}),
      // An input of the wrong shape is named by the record it should be.
      request("bad_create", "create_item_sesion", {{"input", "x"}}),
      request("bad_audio", "update_item_audio", {{"itemId", "i1"}, {"sesionId", "s1"}, {"input", "x"}}),
      request("bad_muestra", "update_item_muestra", {{"itemId", "i1"}, {"input", "x"}}),
      request("short_muestra", "update_item_muestra", {{"itemId", "i1"}, {"input", {true, 10}}}),
      request("bad_content", "update_item_sesion", {{"itemId", "i2"}, {"sesionId", "s1"}, {"input", "x"}}),
  });
  ASSERT_EQ(writes.process.exit_status, 0) << writes.process.err;
  EXPECT_EQ(ok(writes, "create")["titulo"], "Nueva");
  EXPECT_EQ(ok(writes, "from")["titulo"], "Martes");
  EXPECT_EQ(ok(writes, "update")["titulo"], "Lunes");
  // The request asked for true in the same input as the title; the title is taken and this flag
  // stays false.
  EXPECT_EQ(ok(writes, "update")["es_colaborativa"], false);
  EXPECT_EQ(ok(writes, "item")["posicion"], 2);
  // 30 was sent and 12 is answered.
  EXPECT_EQ(ok(writes, "audio")["cambios_numero"], 12);
  // Compared as text because json treats 2 and 2.0 as equal, and the answer must be written as a
  // decimal.
  EXPECT_EQ(ok(writes, "audio")["fade_in_segundos"].dump(), "2.0");
  EXPECT_EQ(ok(writes, "muestra")["muestra_fin_seg"], 40.0);
  EXPECT_EQ(ok(writes, "content")["notas"], "ojo");
  // Commands without a result still answer ok, with null; `ok` has checked that the key is there.
  for (const char* id : {"reorder", "delete_item", "untag", "group", "ungroup", "set_group"})
    EXPECT_EQ(ok(writes, id), nullptr) << id;
  // The spaces around the text are trimmed and its capital is kept, while the removal above finds
  // the same tag by "agua".
  EXPECT_EQ(ok(writes, "tag"), "Agua");
  EXPECT_EQ(ok(writes, "fav"), true);
  const json plantilla = ok(writes, "save");
  // s1 had i1, i2 and the item created in this run; i2 was deleted before the save, which leaves
  // two.
  EXPECT_EQ(plantilla["estructura"].size(), 2u);
  EXPECT_EQ(ok(writes, "copy")["titulo"], "Lunes (copia)");
  EXPECT_EQ(writes.reply("predefined")["error"],
            (json{{"type", "Validation"}, {"message", "Cannot delete a predefined template"}}));
  // u2 is not the signed-in user, so naming them is refused even though s1 exists.
  EXPECT_EQ(writes.reply("someone")["error"]["type"], "Unauthorized");
  // Arguments that cannot be read give a plain string as the error, unlike the objects with a type
  // that the commands themselves answer. The field named is the first one missing.
  EXPECT_EQ(writes.reply("bad_args")["error"],
            "invalid args `input.fade_in_activo` for command `update_item_audio`: missing field `fade_in_activo`");
  // An array is accepted in place of an object as far as its shape goes, so the two-element one is
  // refused for its length and not for its type.
  const std::pair<const char*, const char*> misshapen[] = {
      {"bad_create",
       "invalid args `input` for command `create_item_sesion`: invalid type: string \"x\", expected struct CreateItemSesionInput"},
      {"bad_audio",
       "invalid args `input` for command `update_item_audio`: invalid type: string \"x\", expected struct UpdateItemAudioInput"},
      {"bad_muestra",
       "invalid args `input` for command `update_item_muestra`: invalid type: string \"x\", expected struct "
       "UpdateItemMuestraInput"},
      {"short_muestra",
       "invalid args `input` for command `update_item_muestra`: invalid length 2, expected struct UpdateItemMuestraInput "
       "with 8 elements"},
      {"bad_content",
       "invalid args `input` for command `update_item_sesion`: invalid type: string \"x\", expected struct UpdateItemSesionInput"},
  };
  for (const auto& [id, error] : misshapen) EXPECT_EQ(writes.reply(id)["error"], error) << id;
  EXPECT_FALSE(writes.events("sync-queue-changed").empty());

  // A new process on the same database, so these answers come from what was stored and not from
  // the first host's memory.
  const auto reads = app.run({
      request("get", "get_sesion", {{"id", "s1"}}),
      request("list", "list_sesiones", {{"filter", {{"orden", "titulo"}, {"offset", 1}}}}),
      request("recent", "list_recent_sesiones", {{"limit", 1}}),
      request("items", "list_items_sesion", {{"sesionId", "s1"}}),
      request("is_fav", "is_sesion_favorita", {{"usuarioId", "u1"}, {"sesionId", "s1"}}),
      request("usage", "get_danza_usage_counts"),
      request("by_danza", "count_sessions_for_danza", {{"danzaId", "d1"}}),
      request("by_cancion", "count_sessions_for_cancion", {{"cancionId", "c1"}}),
      request("complete", "autocomplete_tags", {{"usuarioId", "u1"}, {"prefix", "fu"}}),
      request("group", "get_group_intelligence", {{"grupoId", "g2"}}),
      request("plantillas", "list_plantillas", {{"usuarioId", "u1"}}),
  });
  ASSERT_EQ(reads.process.exit_status, 0) << reads.process.err;
  const json summary = ok(reads, "get");
  EXPECT_EQ(summary["sesion"]["titulo"], "Lunes");
  // The item created in the first run replaces the deleted i2 in the count.
  EXPECT_EQ(summary["item_count"], 2);
  EXPECT_EQ(summary["tags"], json::array({"Fuego"}));
  // Setting g2 leaves it as the sole group. No group with that id was written, so its id stands in
  // for the name.
  EXPECT_EQ(summary["grupos"], json::parse(R"([{"grupo_id":"g2","nombre":"g2"}])"));
  // The song was seeded with 200. i1 starts at mark 20 and so adds 180, the created item adds the
  // full 200, and together they make 380.
  EXPECT_EQ(summary["sesion"]["duracion_estimada_segundos"], 380);
  // The four are s1, "Nueva", "Martes" and the copy; saving s1 as a template adds no session.
  EXPECT_EQ(ok(reads, "list").size(), 3u);  // four sessions, the first skipped
  EXPECT_EQ(ok(reads, "recent").size(), 1u);
  EXPECT_EQ(ok(reads, "items").size(), 2u);
  // With i2 gone, i1 comes first, and it is the item that has a dance.
  EXPECT_EQ(ok(reads, "items")[0]["danza_nombre"], "Ronda");
  EXPECT_EQ(ok(reads, "is_fav"), true);
  // One use in s1 and one in its copy.
  EXPECT_EQ(ok(reads, "usage"), (json{{"d1", 2}}));
  EXPECT_EQ(ok(reads, "by_danza"), 2);
  // Sessions are counted, not items: s1 alone has c1 in two items, yet s1 and its copy give 2.
  EXPECT_EQ(ok(reads, "by_cancion"), 2);
  // The lower-case prefix must find the capitalised tag.
  EXPECT_EQ(ok(reads, "complete"), json::array({"Fuego"}));
  // A session is linked to g2, but that does not make the group itself exist.
  EXPECT_EQ(reads.reply("group")["error"], (json{{"type", "NotFound"}, {"message", "Group not found"}}));
  // The template saved in the first run and three that the test did not create.
  EXPECT_EQ(ok(reads, "plantillas").size(), 4u);

  // The template's id was generated in the first run, so it is taken from that run's reply. Unlike
  // the predefined one, it can be deleted. "again" repeats the first request and must come after
  // it.
  const auto deletes = app.run({
      request("delete", "delete_sesion", {{"id", "s1"}}),
      request("delete_plantilla", "delete_plantilla", {{"plantillaId", plantilla["id"]}}),
      request("again", "delete_sesion", {{"id", "s1"}}),
  });
  ASSERT_EQ(deletes.process.exit_status, 0) << deletes.process.err;
  EXPECT_EQ(ok(deletes, "delete"), nullptr);
  EXPECT_EQ(ok(deletes, "delete_plantilla"), nullptr);
  // A second delete is an error rather than a silent success, so a deleted session counts as not
  // found.
  EXPECT_EQ(deletes.reply("again")["error"], (json{{"type", "NotFound"}, {"message", "Session not found: s1"}}));
}

}  // namespace
}  // namespace marvolt::testing
