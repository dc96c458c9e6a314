// Importing an exchange package: which entries count, the index's collections, and packages
// that must be refused whole (limits, damage) with nothing written and memory kept flat.
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "commands/exchange_import.hpp"
#include "import/package_import.hpp"
#include "support/exchange_fixture.hpp"
#include "support/process_memory.hpp"

namespace marvolt::import {
namespace {

using testing::ExchangeItemJson;
using testing::ZipEntryPlan;
using testing::build_zip;
using testing::session_document;

// Builds exchange packages in memory, writes them out as ZIP files and imports them into a test
// database, then compares the returned counts, the error and the stored rows with what each
// package should give. The two text builders make session entries that differ in id, title and
// shape, and the fixture's import method packs and imports a list of entries. The refusal tests
// run several cases against one database, so a row left behind by one case also fails the checks
// of the next. The memory test goes through the command function instead of calling the importer
// directly.
std::string session_text(const std::string& exported_id, const std::string& titulo, json nivel = nullptr) {
  json d = session_document({ExchangeItemJson{}}, {"Agua"}, exported_id, titulo);
  // With the default null the session refers to no nivel_id row; a number must match an existing
  // one, which is how 999 makes the store refuse a session in the damaged-entry test.
  d["sesion"]["nivel_id"] = std::move(nivel);
  return d.dump(2);
}

// The same document with every record written as an array of its values.
std::string session_text_as_arrays(const std::string& exported_id, const std::string& titulo) {
  // No tags are passed, so this session adds nothing to the tag count checked by the archive-order
  // test.
  const json d = session_document({ExchangeItemJson{}}, {}, exported_id, titulo);
  json sesion = json::array(), items = json::array();
  // Only the values are copied, so a field is known by its position alone, and that position is
  // the order in which the json object iterates.
  for (const auto& [k, v] : d["sesion"].items()) sesion.push_back(v);
  for (const auto& it : d["items"]) {
    json values = json::array();
    for (const auto& [k, v] : it.items()) values.push_back(v);
    items.push_back(values);
  }
  return json::array({"1.0", "session", sesion, items, d["tags"], d["grupos"]}).dump();
}

// Imports made within one test add up in the same database, while the counts in a result cover a
// single call.
class ExchangePackageTest : public testing::ExchangeFixture {
 protected:
  Result<PackageImportResult> import(const std::vector<ZipEntryPlan>& entries, bool recreate = false,
                                     const PackageLimits& limits = {}) {
    return import_exchange_package(db.pool(), me.id(), write("p.zip", build_zip(entries)), recreate, limits);
  }
  // group_concat gives NULL when there are no rows, hence the optional and the empty text. The
  // inner query sorts by rowid so that the titles come out in the order the sessions were
  // inserted.
  std::string titles() {
    auto c = db.conn();
    return db::query_scalar<std::optional<std::string>>(*c, "SELECT group_concat(titulo, ',') FROM (SELECT titulo "
                                                            "FROM sesion ORDER BY rowid)")
        .value()
        .value_or("");
  }
  // Counts whole tables rather than the rows of one package, so it can only be used in a test
  // where nothing was imported successfully beforehand.
  void expect_nothing_written() {
    for (const char* table : {"sesion", "sesion_autor", "item_sesion", "tag", "sesion_tag", "coleccion",
                              "coleccion_sesion", "cola_sincronizacion"})
      EXPECT_EQ(rows(table), 0) << table;
  }
};

// A byte-order mark before the index and before an entry is no part of either.
TEST_F(ExchangePackageTest, EntriesAndTheIndexMayBeginWithAByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  const auto r = import({{"index.json", bom + "{}"}, {"sesiones/Uno.biodanza", bom + session_text("e1", "Uno")}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->total_imported, 1u);
  EXPECT_EQ(titles(), "Uno");
}

TEST_F(ExchangePackageTest, ImportsEverySessionEntryByItsExactEndingInArchiveOrder) {
  // Four of these entries are sessions to import: Uno, Dos, Tres and the one named only
  // ".biodanza". The upper-case ending, the document of another type, the broken one, the four
  // paths that are absolute or climb out of the archive, and the text file are passed over without
  // failing the package.
  const auto r = import({
      {"index.json", "{}"},
      {"sesiones/Uno.biodanza", session_text("e1", "Uno")},
      {"a/b/c/Dos.biodanza", session_text_as_arrays("e2", "Dos")},
      {"stored.biodanza", session_text("e3", "Tres"), false},
      {"Mayus.BIODANZA", session_text("e4", "Mayúsculas")},
      {"set.biodanza", testing::elenco_document({"Ronda"}, {}).dump()},
      {"roto.biodanza", "{\"not\": \"a session\"}"},
      {".biodanza", session_text("e5", "Solo extensión")},
      {"../fuera.biodanza", session_text("e6", "Fuera")},
      {"/abs.biodanza", session_text("e7", "Absoluta")},
      {"a/../../x.biodanza", session_text("e8", "Sube")},
      {"C:\\win.biodanza", session_text("e9", "Unidad")},
      {"sin_match.txt", "Canciones sin archivo local asociado\n"},
  });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->total_imported, 4u);
  EXPECT_EQ(r->collections_created, 0u);
  EXPECT_EQ(titles(), "Uno,Dos,Tres,Solo extensión");
  ASSERT_EQ(r->sessions.size(), 4u);
  // Results follow archive order and skipped entries leave no gap: index.json comes first in the
  // archive, yet Dos, the second session, sits at position 1.
  EXPECT_EQ(r->sessions[1].sesion_titulo, "Dos");
  // Three of the imported sessions carry the tag and Dos carries none, so one row shows that the
  // tag is reused between entries.
  EXPECT_EQ(rows("tag"), 1);  // "Agua" once for all

  // A package without a single session is a success, not an error. The four sessions stored above
  // do not show in its counts, and the exact text also fixes the names and order of the result's
  // fields.
  const auto empty = import({{"sin_match.txt", "x"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(codec::write(*empty).dump(), R"({"sessions":[],"total_imported":0,"collections_created":0})");
}

TEST_F(ExchangePackageTest, RecreatesTheIndexCollectionsOnRequest) {
  // The index mixes good and odd records: a link to an id that is not in the package, a plain
  // string among the links, a number among the subcollections, a missing name, an empty name, and
  // a last record with no "coleccion" at all.
  const json index = {
      {"format_version", "1.0"},
      {"export_type", "bulk_biodanza"},
      {"colecciones",
       json::array({
           {{"coleccion", {{"id", "k1"}, {"nombre", "Agua"}, {"descripcion", "Del agua"}}},
            {"sesiones_sueltas", json::array({{{"id", "e1"}}, {{"id", "e-missing"}}, "x", {{"id", "e2"}}})},
            {"subcollections", json::array({{{"id", "s1"}, {"nombre", "Sub"}, {"descripcion", "no"}}, 5})}},
           {{"coleccion", {{"id", "k2"}}}, {"sesiones_sueltas", json::array({{{"id", "e1"}}})}},
           {{"coleccion", {{"id", "k3"}, {"nombre", ""}}}},
           {{"sesiones_sueltas", json::array({{{"id", "e1"}}})}, {"subcollections", json::array({{{"nombre", "X"}}})}},
       })}};
  const std::vector<ZipEntryPlan> entries = {
      {"index.json", index.dump(2)},
      {"sesiones/Uno.biodanza", session_text("e1", "Uno")},
      {"sesiones/Dos.biodanza", session_text("e2", "Dos")},
      {"sesiones/Dos bis.biodanza", session_text("e2", "Dos bis")},  // the same exported id: this one is linked
  };
  // Without the request the index is ignored, but the sessions are still imported, so the second
  // import below starts with these already in the database.
  const auto kept = import(entries, false);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->collections_created, 0u);
  EXPECT_EQ(rows("coleccion"), 0);

  const auto r = import(entries, true);
  ASSERT_TRUE(r) << r.error().display();
  // A missing name becomes "Importada", while an empty one is kept as it is. The record without
  // "coleccion" creates nothing, not even its subcollection X, which leaves three collections at
  // the top and two under Agua.
  EXPECT_EQ(r->collections_created, 5u);  // Agua, Sub, Importada (the sub "5"), Importada, ""
  auto c = db.conn();
  // Each ifnull matters: in SQL, joining text with NULL gives NULL, and group_concat would then
  // silently drop the row. The "no" given as Sub's description is not stored, so Sub shows "-"
  // there.
  EXPECT_EQ(db::query_scalar<std::string>(
                *c, "SELECT group_concat(nombre || '/' || ifnull(descripcion, '-') || '/' || usuario_id || '/' || "
                    "ifnull((SELECT p.nombre FROM coleccion p WHERE p.id = k.coleccion_padre_id), '-'), ' | ') FROM "
                    "(SELECT * FROM coleccion ORDER BY rowid) k")
                .value(),
            "Agua/Del agua/" + me.id() + "/- | Sub/-/" + me.id() + "/Agua | Importada/-/" + me.id() +
                "/Agua | Importada/-/" + me.id() + "/- | /-/" + me.id() + "/-");
  // The ids come from this result because titles alone could also match sessions left by the first
  // import. Position 2 is "Dos bis", the second entry with the exported id e2.
  const std::string uno = r->sessions[0].sesion_id, dos_bis = r->sessions[2].sesion_id;
  // The session at position 1, "Dos", is in the filter on purpose: were the first entry with id e2
  // linked too, or instead, "Agua:Dos" would appear. Sorting by the link text keeps the result
  // independent of insertion order.
  EXPECT_EQ(db::query_scalar<std::string>(
                *c, "SELECT group_concat(link, ' ') FROM (SELECT k.nombre || ':' || s.titulo AS link FROM coleccion_sesion "
                    "cs JOIN coleccion k ON k.id = cs.coleccion_id JOIN sesion s ON s.id = cs.sesion_id WHERE s.id IN "
                    "('" + uno + "', '" + dos_bis + "', '" + r->sessions[1].sesion_id + "') ORDER BY link)")
                .value(),
            "Agua:Dos bis Agua:Uno Importada:Uno");
}

TEST_F(ExchangePackageTest, IndexVariantsThatCreateNothing) {
  // The last case holds a usable collection record, so it would create one if an index.json inside
  // a folder were taken for the package's index.
  const std::vector<std::pair<std::string, ZipEntryPlan>> cases = {
      {"index not JSON", {"index.json", "{colecciones"}},
      {"colecciones not an array", {"index.json", R"({"colecciones": {"coleccion": {}}})"}},
      {"index an array", {"index.json", R"([{"colecciones": []}])"}},
      {"index inside a folder", {"x/index.json", R"({"colecciones": [{"coleccion": {}}]})"}},
  };
  for (const auto& [what, entry] : cases) {
    // Collections are requested each time, so the zero comes from the index and not from the flag.
    // The session beside it is still imported: an unusable index does not fail the package.
    const auto r = import({entry, {"s.biodanza", session_text("e1", "Uno")}}, true);
    ASSERT_TRUE(r) << what << ": " << r.error().display();
    EXPECT_EQ(r->collections_created, 0u) << what;
    EXPECT_EQ(r->total_imported, 1u) << what;
  }
  EXPECT_EQ(rows("coleccion"), 0);
}

TEST_F(ExchangePackageTest, ADamagedOrFailingEntryLeavesNothingOfThePackage) {
  const std::string good = session_text("e1", "Uno");
  struct Case {
    std::string what;
    std::vector<ZipEntryPlan> entries;
    AppError::Kind kind;
    std::string message;
  };
  ZipEntryPlan bad_crc{"b.biodanza", session_text("e2", "Dos")};
  // Replaces the checksum while the text itself stays a proper session, so the refusal can only
  // come from comparing the two.
  bad_crc.crc = 0x12345678;
  // In each case a good session comes before the failure, so work already done has to be undone.
  // In the second, byte C3 opens a two-byte UTF-8 sequence that 28 cannot complete.
  const std::vector<Case> cases = {
      {"bad checksum", {{"a.biodanza", good}, bad_crc}, AppError::Kind::Io, "ZIP entry read error: "},
      {"not UTF-8", {{"a.biodanza", good}, {"b.biodanza", "{\"x\": \"\xc3\x28\"}"}}, AppError::Kind::Io,
       "ZIP entry read error: stream did not contain valid UTF-8"},
      {"last session refused by the store", {{"a.biodanza", good}, {"b.biodanza", session_text("e2", "Dos", 999)}},
       AppError::Kind::Database, "FOREIGN KEY"},
      {"a collection fails after every session",
       {{"index.json", R"({"colecciones":[{"coleccion":{"nombre":"A"},"subcollections":[{"nombre":"B"}]}]})"},
        {"a.biodanza", good}},
       AppError::Kind::Database, "no subcollections here"},
  };
  for (const auto& c : cases) {
    // The trigger stays in the database once created, so this case has to remain last.
    if (c.what.starts_with("a collection")) {
      // A parent that cannot be written makes the collections fail.
      auto conn = db.conn();
      // Only rows with a parent are refused: collection A goes in, then its subcollection B
      // aborts, at a point where the session and A must both be rolled back.
      testing::exec_ok(*conn,
                       "CREATE TRIGGER no_sub BEFORE INSERT ON coleccion WHEN NEW.coleccion_padre_id IS NOT NULL "
                       "BEGIN SELECT RAISE(ABORT, 'no subcollections here'); END");
    }
    const auto r = import(c.entries, true);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().display();
    // The message is searched for a fragment, since the rest of the text, such as the database's
    // own wording, is not fixed here.
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.what << ": " << r.error().display();
    expect_nothing_written();
  }
}

TEST_F(ExchangePackageTest, LimitsRefuseThePackageBeforeAnythingIsWritten) {
  const std::string good = session_text("e1", "Uno");
  struct Case {
    std::string what;
    std::vector<ZipEntryPlan> entries;
    PackageLimits limits;
    std::string message;
  };
  // The spaces are valid JSON whitespace, so the entry would still parse as a session; its size is
  // the only reason to refuse it.
  ZipEntryPlan liar{"b.biodanza", std::string(4096, ' ') + good};
  liar.declared_size = 10;  // claims 10 bytes, inflates to more than the limit
  // Limits not named in a case keep their defaults. The entries "b" and "c" are no sessions but
  // count towards the maximum of 2, and the total limit has room for two copies of the session
  // plus 10 bytes, so the third copy crosses it. The session text must stay under 4000 bytes, or
  // the entry cases would stop at a.biodanza instead.
  const std::vector<Case> cases = {
      {"archive too large", {{"a.biodanza", good}}, {.max_archive_bytes = 100}, "ZIP file is too large (max 100 bytes)"},
      {"too many entries", {{"a.biodanza", good}, {"b", ""}, {"c", ""}}, {.max_entries = 2},
       "ZIP file has too many entries (max 2)"},
      {"one entry too large", {{"a.biodanza", good}, liar}, {.max_entry_bytes = 4000},
       "ZIP entry inflates beyond 4000 bytes"},
      {"all entries too large", {{"a.biodanza", good}, {"b.biodanza", good}, {"c.biodanza", good}},
       {.max_total_bytes = good.size() * 2 + 10}, "ZIP file inflates beyond"},
      {"index too large", {{"index.json", std::string(5000, ' ') + "{}"}, {"a.biodanza", good}},
       {.max_entry_bytes = 4000}, "ZIP entry inflates beyond 4000 bytes"},
  };
  for (const auto& c : cases) {
    const auto r = import(c.entries, true, c.limits);
    ASSERT_FALSE(r) << c.what;
    // Rebuilding the error from its own message checks everything but the message; the next line
    // checks that.
    EXPECT_EQ(r.error(), AppError::validation(r.error().message())) << c.what;
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.what << ": " << r.error().display();
    expect_nothing_written();
  }
  // A file that is there but is no ZIP counts as bad input, while a path that cannot be opened is
  // an I/O error.
  EXPECT_EQ(import_exchange_package(db.pool(), me.id(), write("x.zip", "PK not a zip"), false).error().kind(),
            AppError::Kind::Validation);
  EXPECT_EQ(import_exchange_package(db.pool(), me.id(), (dir / "none.zip").string(), false).error().kind(),
            AppError::Kind::Io);
}

// The peak resident size of the process since the last reset, in KiB.
uint64_t peak_rss_kib() { return testing::process_status_bytes("VmHWM:") / 1024; }

TEST_F(ExchangePackageTest, APackageInflatingToTwoGibibytesIsRefusedWithFlatMemory) {
  // The 64-bit type is needed for the products below: 2048 times this is 2^31, one more than a
  // 32-bit int can hold.
  constexpr uint64_t kMiB = 1 << 20;
  // One entry that claims 100 bytes and inflates to 2 GiB, and 32 entries of 64 MiB each.
  ZipEntryPlan bomb{"sesiones/bomba.biodanza", ""};
  bomb.compressed = testing::deflated_zeros(2048 * kMiB);
  // The checksum is the right one for the inflated data, so a mismatch cannot be what refuses the
  // entry.
  bomb.crc = testing::crc_of_zeros(2048 * kMiB);
  bomb.declared_size = 100;
  std::vector<ZipEntryPlan> many;
  // Compressed once and reused by all 32 entries, which keeps the set-up cheap; together they
  // inflate to 32 x 64 MiB = 2 GiB.
  const std::string block = testing::deflated_zeros(64 * kMiB);
  const uint32_t block_crc = testing::crc_of_zeros(64 * kMiB);
  for (int i = 0; i < 32; ++i) {
    ZipEntryPlan e{fmt::format("sesiones/{}.biodanza", i), ""};
    e.compressed = block;
    e.crc = block_crc;
    // These entries declare their true size, unlike the single one above, so it is their sum that
    // is excessive.
    e.declared_size = static_cast<uint32_t>(64 * kMiB);
    many.push_back(std::move(e));
  }
  // A real session goes first, so the package has something that could be written before the
  // refusal.
  many.insert(many.begin(), {"sesiones/primera.biodanza", session_text("e1", "Uno")});

  for (const auto& [what, entries] : {std::pair{"one entry", std::vector{bomb}}, std::pair{"many entries", many}}) {
    const std::string path = write("bomb.zip", build_zip(entries));
    // The reset comes after the archive is built, otherwise the memory used to build it would
    // already have raised the peak and hidden growth during the import.
    testing::reset_peak_resident();
    const uint64_t before = peak_rss_kib();
    // No limits are passed, so this exercises the ones that apply to a real import.
    const auto r = commands::import_biodanza_zip(db.pool(), me.id(), path, true);
    // The peak cannot fall without a reset, so this unsigned subtraction does not wrap around.
    const uint64_t grown = peak_rss_kib() - before;
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Validation) << what << ": " << r.error().display();
    // At most one entry's worth of text is ever held, far below what the package inflates to.
    EXPECT_LT(grown, 200u * 1024) << what << ": peak grew by " << grown << " KiB";
    expect_nothing_written();
  }
}

}  // namespace
}  // namespace marvolt::import
