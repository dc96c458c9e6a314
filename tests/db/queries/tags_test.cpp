/*
 * Checks how a session's tags are matched, limited, removed, revived and suggested, and which
 * outbox records those changes queue. A tag is found by its normalized text within one user, so
 * most tests attach a text in one spelling and reach the same tag through another. The fixture
 * makes two users and a session of u1, then empties the outbox; tests empty it again before a step
 * whose records they count. Removal and revival are followed on the tag's row as well as in the
 * outbox, since the two have to agree.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/sesion_summary.hpp"
#include "db/queries/tags.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;

// Only the Spanish accents lose their mark: "Àçö" is lower-cased but keeps its accents. A tab and
// a no-break space are trimmed like a plain space, so a text of blanks gives an empty key.
TEST(TagKeyTest, FoldsCaseSpanishAccentsAndBlanks) {
  const std::pair<const char*, const char*> cases[] = {
      {"Canción", "cancion"}, {"  ÁÉÍÓÚÜÑ\t", "aeiouun"}, {"Àçö", "àçö"},
      {"e\xCC\x81", "e\xCC\x81"},  // a decomposed accent stays
      {"İ", "i\xCC\x87"},          // full lower-case mapping
      {"\u00a0", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_tag_text(in), out) << in;
}

class TagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_usuario(*c, "u1");
    add_usuario(*c, "u2");
    s = add_sesion(*c, "u1");
    // Making the session may queue records of its own, which would upset the counts in the tests.
    clear_outbox(*c);
  }
  std::vector<std::string> tags_of(const std::string& sesion) { return load_sesion_tags(*c, sesion).value(); }
  TestDb db;
  // Declared after `db`, since it is made from it and must be destroyed before it.
  PooledConnection c = db.conn();
  std::string s;
};

TEST_F(TagsTest, AttachReusesTheUsersTagByKey) {
  // The answer is the caller's text without its outer blanks. When the key finds an existing tag,
  // the answer is still the caller's spelling, "Canción", while the stored text stays "cancion".
  EXPECT_EQ(attach_tag_to_sesion(*c, s, "  cancion ", "u1").value(), "cancion");
  auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].tipo + rows[0].op, "tagcrear");
  const json tag = json::parse(rows[0].datos);
  EXPECT_EQ(tag["texto"], "cancion");
  EXPECT_EQ(tag.size(), 5u);
  EXPECT_EQ(rows[1].tipo + rows[1].op, "sesion_tagcrear");
  // Compared as raw text, which pins the order of the keys and that there are no others.
  EXPECT_EQ(rows[1].datos, R"({"sesion_id":")" + s + R"(","tag_id":")" + tag["id"].get<std::string>() + R"("})");

  clear_outbox(*c);
  EXPECT_EQ(attach_tag_to_sesion(*c, s, "Canción", "u1").value(), "Canción");  // the same tag, already linked
  EXPECT_TRUE(outbox(*c).empty());
  EXPECT_EQ(tags_of(s), std::vector<std::string>{"cancion"});
  ASSERT_TRUE(attach_tag_to_sesion(*c, s, "   ", "u1"));  // a blank text is a tag too
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM tag WHERE usuario_id = 'u1'"), 2);

  // The key is unique per user and not overall: u2 gets a tag row of its own, which makes two with
  // the key "cancion".
  const std::string other = add_sesion(*c, "u2");
  ASSERT_TRUE(attach_tag_to_sesion(*c, other, "cancion", "u2"));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM tag WHERE texto_normalizado = 'cancion'"), 2);
}

TEST_F(TagsTest, TenTagsAtMost) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(attach_tag_to_sesion(*c, s, "t" + std::to_string(i), "u1"));
  // "t0" is already linked and is refused all the same, so a full session refuses before an
  // existing link is considered.
  EXPECT_EQ(attach_tag_to_sesion(*c, s, "t0", "u1").error(), AppError::validation("Maximum 10 tags per session"));
  EXPECT_EQ(attach_tag_to_sesion(*c, s, "nuevo", "u1").error(), AppError::validation("Maximum 10 tags per session"));
}

TEST_F(TagsTest, RemovalSoftDeletesAnUnusedTagAndAddingAgainRevivesIt) {
  ASSERT_TRUE(attach_tag_to_sesion(*c, s, "Agua", "u1"));
  const std::string tag_id = query_scalar<std::string>(*c, "SELECT id FROM tag").value();
  clear_outbox(*c);
  // "agua" finds "Agua" by its key. The link's removal is queued before the tag's own.
  ASSERT_TRUE(detach_tag_from_sesion(*c, s, "agua", "u1"));
  auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].tipo + rows[0].op, "sesion_tageliminar");
  EXPECT_EQ(json::parse(rows[0].datos)["eliminado"], true);
  EXPECT_EQ(rows[1].tipo + rows[1].op + rows[1].id, "tageliminar" + tag_id);
  EXPECT_EQ(count(*c, "SELECT eliminado FROM tag"), 1);

  // The key is unique over deleted rows too: the old tag comes back instead of a refused insert.
  clear_outbox(*c);
  EXPECT_EQ(attach_tag_to_sesion(*c, s, "AGUA", "u1").value(), "AGUA");
  // The revived row keeps its first spelling, although the call answered "AGUA".
  EXPECT_EQ(tags_of(s), std::vector<std::string>{"Agua"});
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM tag WHERE eliminado = 0 AND eliminado_at IS NULL"), 1);
  rows = outbox(*c);
  ASSERT_EQ(rows.size(), 2u);
  // The revival is sent as a creation under the old id.
  EXPECT_EQ(rows[0].tipo + rows[0].op + rows[0].id, "tagcrear" + tag_id);
  EXPECT_EQ(rows[1].tipo + rows[1].op, "sesion_tagcrear");
}

// Removed at one time and added again at a later one, a tag's row holds the times its records
// are sent with, which every device that pulls them holds: the row is the same everywhere, also
// where the server does not send a device its own changes back.
TEST_F(TagsTest, ARemovedAndAddedAgainTagHoldsTheTimesItsRecordsAreSentWith) {
  for (const TagRecords records : {TagRecords::Sesion, TagRecords::Coleccion}) {
    SCOPED_TRACE(records == TagRecords::Sesion ? "the session tags' records" : "the collection tags' records");
    // Each round has its own text; with the same one, the second round would start from the tag
    // the first had left.
    const std::string texto = records == TagRecords::Sesion ? "agua" : "fuego";
    set_fixed_clock(parse_iso_instant("2025-05-01T10:00:00.000Z"));
    const std::string id = ensure_user_tag(*c, "u1", texto, records).value();
    struct Step {
      const char* at;
      bool removes;
    };
    // Creation, removal and revival fall at 10:00, 10:05 and 10:09, so a time kept from an earlier
    // step cannot pass for the current one.
    for (const Step step : {Step{"2025-05-01T10:05:00.000Z", true}, Step{"2025-05-01T10:09:00.000Z", false}}) {
      SCOPED_TRACE(step.at);
      clear_outbox(*c);
      set_fixed_clock(parse_iso_instant(step.at));
      if (step.removes) {
        ASSERT_TRUE(retire_tag_if_unused(*c, id, records));
      } else {
        ASSERT_EQ(ensure_user_tag(*c, "u1", texto, records).value(), id);
      }
      const auto rows = outbox(*c);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].changed_at, step.at);
      const json sent = json::parse(rows[0].datos);
      // After the removal this reads "2025-05-01T10:05:00.000Z|1|2025-05-01T10:05:00.000Z", after
      // the revival "2025-05-01T10:09:00.000Z|0|NULL". Without COALESCE a NULL eliminado_at would
      // make the whole concatenation NULL.
      EXPECT_EQ(query_scalar<std::string>(*c, "SELECT updated_at || '|' || eliminado || '|' || "
                                              "COALESCE(eliminado_at, 'NULL') FROM tag WHERE id = ?1", id).value(),
                fmt::format("{}|{}|{}", step.at, step.removes ? 1 : 0, step.removes ? step.at : "NULL"));
      // The key is checked only in records that carry it; changed_at above is checked for them
      // all.
      if (sent.contains("updated_at")) {
        EXPECT_EQ(sent["updated_at"], step.at);
      }
    }
  }
  // Lifts the fixed time so that it does not carry over into other tests.
  set_fixed_clock(std::nullopt);
}

TEST_F(TagsTest, RemovalKeepsTagsStillInUse) {
  const std::string other = add_sesion(*c, "u1");
  ASSERT_TRUE(attach_tag_to_sesion(*c, s, "fuego", "u1"));
  ASSERT_TRUE(attach_tag_to_sesion(*c, other, "fuego", "u1"));
  ASSERT_TRUE(attach_tag_to_sesion(*c, s, "tierra", "u1"));
  // Once the session lets both go, "tierra" is held by this collection alone and "fuego" by the
  // other session; either link is enough to keep a tag live.
  exec_ok(*c, "INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at) VALUES ('col', 'C', "
              "'u1', 0, '" + std::string(kT0) + "', '" + kT0 + "')");
  exec_ok(*c, "INSERT INTO coleccion_tag (coleccion_id, tag_id) SELECT 'col', id FROM tag WHERE texto = 'tierra'");
  ASSERT_TRUE(detach_tag_from_sesion(*c, s, "fuego", "u1"));
  ASSERT_TRUE(detach_tag_from_sesion(*c, s, "tierra", "u1"));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM tag WHERE eliminado = 0"), 2);
  clear_outbox(*c);
  ASSERT_TRUE(detach_tag_from_sesion(*c, s, "nunca", "u1"));  // no such tag: only the touch
  ASSERT_TRUE(detach_tag_from_sesion(*c, s, "fuego", "u2"));  // another user's tags are untouched
  EXPECT_TRUE(outbox(*c).empty());
}

TEST_F(TagsTest, AutocompleteByKeyPrefix) {
  for (const char* t : {"Ágil", "agua", "Baile", "agosto"}) ASSERT_TRUE(attach_tag_to_sesion(*c, s, t, "u1"));
  // "agosto" loses its only link and is soft-deleted, and "agria" belongs to u2. Both keys start
  // with "ag", yet neither may be offered.
  ASSERT_TRUE(detach_tag_from_sesion(*c, s, "agosto", "u1"));
  const std::string other = add_sesion(*c, "u2");
  ASSERT_TRUE(attach_tag_to_sesion(*c, other, "agria", "u2"));
  using V = std::vector<std::string>;
  // The prefix is normalized to "ag" before it is compared. The results are ordered by the text
  // and not by the key: by key "agil" would precede "agua", but as text an upper-case B sorts
  // before a lower-case a, and "Á" after both.
  EXPECT_EQ(autocomplete_user_tags(*c, "u1", "Ág").value(), (V{"agua", "Ágil"}));
  EXPECT_EQ(autocomplete_user_tags(*c, "u1", "").value(), (V{"Baile", "agua", "Ágil"}));
  // The underscore stands for any one character, as in LIKE: "baile" has its a in second place,
  // while "agua" and "agil" have a g there.
  EXPECT_EQ(autocomplete_user_tags(*c, "u1", "_a").value(), (V{"Baile"}));
}

}  // namespace
}  // namespace marvolt::db
