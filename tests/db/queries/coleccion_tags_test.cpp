/*
 * Runs the attach, detach and list calls for collection tags against a freshly seeded database and
 * checks both the stored rows and the outbox. A typed text is reduced to a key; the key finds or
 * makes the tag, a link row joins it to the collection, and the collection is stamped last.
 * Detaching removes the link and may retire the tag as well. The outbox is emptied between steps,
 * so an expected list covers just the calls since the last clearing.
 */
#include <gtest/gtest.h>

#include "db/queries/coleccion_tags.hpp"
#include "db/queries/tags.hpp"
#include "support/coleccion_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;
using Ops = std::vector<std::string>;

class ColeccionTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_coleccion(*c, {"c1"});
    add_coleccion(*c, {"c2"});
    add_coleccion(*c, {"gone", "u1", std::nullopt, 2, kT0, true});
    add_sesion_row(*c, "s1");
    clear_outbox(*c);
  }
  // Looks the tag up by its key, not its text, and does not filter on eliminado, so a retired tag
  // is found as well.
  std::string tag_id(const std::string& key) {
    return query_scalar<std::string>(*c, "SELECT id FROM tag WHERE texto_normalizado = ?1", key).value();
  }
  TestDb db;
  // Declared after db, so it is built once the database exists and destroyed before it.
  PooledConnection c = db.conn();
};

TEST_F(ColeccionTagsTest, TextsWithOneKeyAreOneTag) {
  EXPECT_EQ(attach_tag_to_coleccion(*c, "c1", "Ñandú ", "u1").value(), "Ñandú");
  const std::string id = tag_id("nandu");
  // The tag comes first, then its link, then the collection's stamp. The outer parentheses keep
  // the macro from splitting the braces at the commas.
  EXPECT_EQ(outbox_ops(*c), (Ops{"tag crear " + id, "coleccion_tag crear c1:" + id, "coleccion actualizar c1"}));
  const auto rows = outbox(*c);
  const json tag = json::parse(rows[0].datos);
  // Compared as text, so key order and spacing count too. Using created_at in both places also
  // checks that the two times are equal.
  EXPECT_EQ(rows[0].datos, R"({"created_at":")" + tag["created_at"].get<std::string>() + R"(","id":")" + id +
                               R"(","texto":"Ñandú","texto_normalizado":"nandu","updated_at":")" +
                               tag["created_at"].get<std::string>() + R"(","usuario_id":"u1"})");
  EXPECT_EQ(rows[1].datos, R"({"coleccion_id":"c1","tag_id":")" + id + R"("})");
  const json touch = json::parse(rows[2].datos);
  EXPECT_EQ(touch.size(), 11u);
  EXPECT_FALSE(touch.contains("notas_publicas"));
  EXPECT_EQ(touch["es_publica"], false);

  clear_outbox(*c);
  // The call answers with the text just typed, trimmed, while the tag keeps its first spelling.
  EXPECT_EQ(attach_tag_to_coleccion(*c, "c1", "ñandu", "u1").value(), "ñandu");
  EXPECT_EQ(attach_tag_to_coleccion(*c, "c1", "NANDU", "u1").value(), "NANDU");
  EXPECT_EQ(outbox_ops(*c), Ops{"coleccion actualizar c1"});  // the two touches merge into one waiting row
  EXPECT_EQ(load_coleccion_tags(*c, "c1").value(), std::vector<std::string>{"Ñandú"});
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM coleccion_tag"), 1);
}

TEST_F(ColeccionTagsTest, TenTagsAtMostAndNoBlankOnes) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(attach_tag_to_coleccion(*c, "c1", "t" + std::to_string(i), "u1"));
  clear_outbox(*c);
  const AppError full = AppError::validation("Maximum 10 tags per collection");
  EXPECT_EQ(attach_tag_to_coleccion(*c, "c1", "once", "u1").error(), full);
  // Already on c1, yet refused: a full collection makes no exception for a repeated tag.
  EXPECT_EQ(attach_tag_to_coleccion(*c, "c1", "t3", "u1").error(), full);
  EXPECT_EQ(attach_tag_to_coleccion(*c, "c1", "  ", "u1").error(), full);  // the limit is checked first
  // c2 has no tags, so the blank check is reached; a no-break space counts as blank.
  EXPECT_EQ(attach_tag_to_coleccion(*c, "c2", " \t\u00a0", "u1").error(), AppError::validation("tag vacío"));
  EXPECT_TRUE(outbox(*c).empty());
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM tag"), 10);
}

TEST_F(ColeccionTagsTest, TheLastRemovalRetiresTheTagAndTypingItAgainRevivesIt) {
  ASSERT_TRUE(attach_tag_to_coleccion(*c, "c1", "Agua", "u1"));
  const std::string id = tag_id("agua");
  exec_ok(*c, "INSERT INTO sesion_tag (sesion_id, tag_id) VALUES ('s1', '" + id + "')");
  clear_outbox(*c);

  // Still used by a session: the tag stays.
  ASSERT_TRUE(detach_tag_from_coleccion(*c, "c1", "AGUA ", "u1"));
  EXPECT_EQ(count(*c, "SELECT eliminado FROM tag"), 0);
  EXPECT_EQ(outbox_ops(*c), (Ops{"coleccion_tag eliminar c1:" + id, "coleccion actualizar c1"}));

  ASSERT_TRUE(attach_tag_to_coleccion(*c, "c2", "agua", "u1"));
  exec_ok(*c, "DELETE FROM sesion_tag");
  clear_outbox(*c);
  ASSERT_TRUE(detach_tag_from_coleccion(*c, "c2", "agua", "u1"));
  // With the session's link gone, c2 held the last use, so the tag's deletion is queued between
  // the link's and the collection's stamp.
  EXPECT_EQ(outbox_ops(*c), (Ops{"coleccion_tag eliminar c2:" + id, "tag eliminar " + id, "coleccion actualizar c2"}));
  // The tag's record as a collection tag makes it, deleted, changed last by its deletion.
  const json retired = json::parse(outbox(*c)[1].datos);
  const std::string made = retired["created_at"].get<std::string>();
  const std::string deleted = retired["eliminado_at"].get<std::string>();
  EXPECT_EQ(outbox(*c)[1].datos, R"({"created_at":")" + made + R"(","eliminado":true,"eliminado_at":")" + deleted +
                                     R"(","id":")" + id + R"(","texto":"Agua","texto_normalizado":"agua","updated_at":")" +
                                     deleted + R"(","usuario_id":"u1"})");
  EXPECT_EQ(outbox(*c)[1].changed_at, deleted);
  EXPECT_EQ(count(*c, "SELECT eliminado FROM tag"), 1);
  EXPECT_TRUE(load_coleccion_tags(*c, "c2").value().empty());

  // The key is unique over deleted tags too: the same row comes back.
  clear_outbox(*c);
  // The answer is the new typing, but the revived row keeps "Agua", as the list below shows.
  EXPECT_EQ(attach_tag_to_coleccion(*c, "c1", "agua", "u1").value(), "agua");
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM tag WHERE eliminado = 0 AND eliminado_at IS NULL"), 1);
  EXPECT_EQ(tag_id("agua"), id);
  EXPECT_EQ(load_coleccion_tags(*c, "c1").value(), std::vector<std::string>{"Agua"});
  // Revival is queued as a creation under the old id.
  EXPECT_EQ(outbox_ops(*c), (Ops{"tag crear " + id, "coleccion_tag crear c1:" + id, "coleccion actualizar c1"}));
}

TEST_F(ColeccionTagsTest, RemovalsWithoutALinkAndDeletedCollections) {
  // A text the user never used only stamps the collection.
  ASSERT_TRUE(detach_tag_from_coleccion(*c, "c1", "nunca", "u1"));
  EXPECT_EQ(outbox_ops(*c), Ops{"coleccion actualizar c1"});

  // A tag nothing else uses is retired even when this collection did not carry it.
  ASSERT_TRUE(attach_tag_to_coleccion(*c, "c2", "suelto", "u1"));
  exec_ok(*c, "DELETE FROM coleccion_tag");
  clear_outbox(*c);
  ASSERT_TRUE(detach_tag_from_coleccion(*c, "c1", "suelto", "u1"));
  // No link deletion is queued, as there was no link row to remove.
  EXPECT_EQ(outbox_ops(*c), (Ops{"tag eliminar " + tag_id("suelto"), "coleccion actualizar c1"}));

  // A deleted collection is not stamped or recorded.
  clear_outbox(*c);
  ASSERT_TRUE(attach_tag_to_coleccion(*c, "gone", "x", "u1"));
  ASSERT_TRUE(detach_tag_from_coleccion(*c, "gone", "x", "u1"));
  // The trailing space matters: "coleccion actualizar gone" would match, while an entry starting
  // with "coleccion_tag" does not.
  for (const auto& op : outbox_ops(*c)) EXPECT_EQ(op.find("coleccion "), std::string::npos) << op;
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM coleccion WHERE updated_at <> created_at AND id = 'gone'"), 0);
}

TEST_F(ColeccionTagsTest, TheListShowsStoredTextsInByteOrder) {
  for (const char* t : {"zeta", "Árbol", "agua", "Zorro", "borrado"}) ASSERT_TRUE(attach_tag_to_coleccion(*c, "c1", t, "u1"));
  exec_ok(*c, "UPDATE tag SET eliminado = 1 WHERE texto = 'borrado'");
  // Z is 0x5A, a is 0x61, z is 0x7A and Á starts with 0xC3 in UTF-8. The deleted tag still has its
  // link but is left out.
  EXPECT_EQ(load_coleccion_tags(*c, "c1").value(), (std::vector<std::string>{"Zorro", "agua", "zeta", "Árbol"}));
}

}  // namespace
}  // namespace marvolt::db
