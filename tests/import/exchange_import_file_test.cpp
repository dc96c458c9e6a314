// Importing one ".biodanza" document through the command: what a session document and a
// song-set document write, for whom, and that a refused or failing document writes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "commands/exchange_import.hpp"
#include "commands/items_sesion.hpp"
#include "db/queries/sesiones.hpp"
#include "support/exchange_fixture.hpp"

namespace marvolt::commands {
namespace {

using testing::ExchangeItemJson;
using testing::session_document;

class ExchangeImportFileTest : public testing::ExchangeFixture {
 protected:
  // Writes the document to the same file name on each call and imports it as the signed-in user,
  // so a test that needs another user or raw bytes calls the command directly.
  Result<json> import(const json& doc) { return import_biodanza_file(db.pool(), me.id(), write("s.biodanza", doc.dump(2))); }
  std::string scalar(const std::string& sql) {
    auto c = db.conn();
    return db::query_scalar<std::string>(*c, sql).value();
  }
};

// The dance and fingerprint are json so that a test can pass nullptr for a null in the document.
// Positions outside int are set through fields afterwards.
ExchangeItemJson item(int posicion, json danza, json fingerprint) {
  ExchangeItemJson it;
  it.fields["posicion"] = posicion;
  it.fields["danza_nombre"] = std::move(danza);
  it.fields["cancion_fingerprint"] = std::move(fingerprint);
  return it;
}

TEST_F(ExchangeImportFileTest, ASessionDocumentBecomesAPrivateSessionOfTheSignedInUser) {
  // The positions 3, 3, 9, 1 are out of order and hold a tie. Sorted with ties in document order,
  // the items get places 1, 2, 3, 0, as the stored rows show below.
  std::vector<ExchangeItemJson> items = {
      item(3, "Ronda", "FP-1"),     // both found; c1 is the first candidate
      item(3, "ronda", "fp-1"),     // case differs: neither found, counted unmatched
      item(9, nullptr, nullptr),    // nothing to look up, counted in neither
      item(1, "Borrada", "FP-X"),   // a deleted dance is not found
  };
  items[0].fields["marcador_inicio_seg"] = 10.0;
  const auto answer = import(session_document(items, {}));
  ASSERT_TRUE(answer) << answer.error().display();
  const std::string id = (*answer)["sesion_id"];
  // One item matched and two did not; the item with both names null is in neither count. Comparing
  // the dumped text also tells 1 from 1.0, which json equality treats as the same.
  EXPECT_EQ(answer->dump(), json({{"type", "Session"}, {"sesion_id", id}, {"sesion_titulo", "Sesión de agua"},
                                  {"matched_count", 1}, {"unmatched_count", 2}})
                                .dump());

  auto c = db.conn();
  const db::Sesion s = db::load_sesion(*c, id).value();
  EXPECT_EQ(s.titulo, "Sesión de agua");
  EXPECT_EQ(s.descripcion, "Una sesión");
  EXPECT_EQ(s.fecha, "2024-05-01");
  EXPECT_EQ(s.notas_generales, "Notas");
  EXPECT_FALSE(s.es_publica);
  EXPECT_FALSE(s.es_colaborativa);
  EXPECT_EQ(s.duracion_estimada_segundos, 190);  // 200 s song from 10 s
  // The session gets one new time for both stamps, so it counts as created by the import and not
  // at the date checked on the next line.
  EXPECT_EQ(s.created_at, s.updated_at);
  EXPECT_NE(s.created_at, "2024-01-01T00:00:00.000Z");
  // The session row and its owner are separate rows; without this one nobody would hold the
  // session.
  EXPECT_EQ(scalar("SELECT usuario_id || ':' || rol FROM sesion_autor WHERE sesion_id = '" + id + "'"),
            me.id() + ":propietario");
  // Rows are read in the order they were inserted, which is the document's order, so the sorted
  // places show up as 1 2 3 0. The ifnull is needed because joining text with NULL gives NULL, and
  // group_concat would then drop the row.
  EXPECT_EQ(scalar("SELECT group_concat(posicion || '/' || ifnull(danza_id, '-') || '/' || ifnull(cancion_id, '-'), "
                   "' ') FROM (SELECT * FROM item_sesion WHERE sesion_id = '" + id + "' ORDER BY rowid)"),
            "1/d1/c1 2/-/- 3/-/- 0/-/-");  // placed in the order of the positions written

  // One record per row; the session's is the stored row, still a creation.
  const auto q = queued();
  // Six records: the session, its author row and four items. The parents come first, so a receiver
  // that follows the queue has the session before the rows that refer to it.
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(q[0].tipo, "sesion");
  EXPECT_EQ(q[0].op, "crear");
  EXPECT_EQ(json::parse(q[0].datos), db::sesion_to_json(s));
  EXPECT_EQ(q[1].tipo, "sesion_autor");
  // A link row is identified in the queue by its two ids joined with a colon, here session and
  // user.
  EXPECT_EQ(q[1].id, id + ":" + me.id());
  for (size_t i = 2; i < 6; ++i) EXPECT_EQ(q[i].tipo + "/" + q[i].op, "item_sesion/crear");
}

TEST_F(ExchangeImportFileTest, TheDurationCountsEachSongFromItsMarksAndNeverBelowZero) {
  struct Case {
    std::string what;
    // Applied over a base item, so a row may also replace the fingerprint, as the FP-3 case does.
    std::vector<std::pair<std::string, json>> changes;  // applied to one item with song c1 (200 s)
    int32_t expected;
  };
  // A span runs from the start mark to the end mark, or to the song's end when no end mark is set.
  // An end mark may lie past the song's 200 s: 245.5 counts in full, and with the second item
  // 445.5 is stored as 446. A start at 250 would give 200 - 250 = -50, which counts as 0. An item
  // without music counts 0 even though it names a song.
  const std::vector<Case> cases = {
      {"whole song", {}, 200},
      {"marks add to 245.5", {{"cancion_fingerprint", "FP-1"}, {"marcador_inicio_seg", 0.0}, {"marcador_fin_seg", 245.5}}, 246},
      {"start beyond the end", {{"marcador_inicio_seg", 250.0}}, 0},
      {"without music", {{"es_sin_musica", true}}, 0},
      {"song of unknown length", {{"cancion_fingerprint", "FP-3"}}, 0},
      {"loops are not counted", {{"bucle_activo", true}, {"bucle_repeticiones", 3}}, 200},
  };
  for (const auto& c : cases) {
    ExchangeItemJson it = item(0, nullptr, "FP-1");
    for (const auto& [k, v] : c.changes) it.fields[k] = v;
    // A second item that would take time away if a negative span counted.
    const auto answer = import(session_document({it, item(1, nullptr, "FP-1")}, {}));
    ASSERT_TRUE(answer) << c.what << ": " << answer.error().display();
    auto conn = db.conn();
    // The 200 is the second item's whole song. With a start at 250, a negative span let through
    // would give 150 here and not 200.
    EXPECT_EQ(db::load_sesion(*conn, (*answer)["sesion_id"].get<std::string>()).value().duracion_estimada_segundos,
              c.expected + 200)
        << c.what;
  }
  // A session without items is still imported, with a duration of 0.
  const auto empty = import(session_document({}, {}));
  ASSERT_TRUE(empty);
  auto conn = db.conn();
  EXPECT_EQ(db::load_sesion(*conn, (*empty)["sesion_id"].get<std::string>()).value().duracion_estimada_segundos, 0);
}

TEST_F(ExchangeImportFileTest, TagsAreLinkedOnceByKeyRevivingADeletedTagAndAllAreQueued) {
  {
    // The deleted tag is placed before the import, with the key 'fuego' already filled in, so that
    // FUEGO in the document meets an existing row. The block ends the use of this connection
    // before the import runs.
    auto c = db.conn();
    testing::exec_ok(*c,
                     "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at, eliminado) "
                     "VALUES ('t-old', '" + me.id() + "', 'Fuego', 'fuego', '2024', '2024', 1)");
  }
  // Four texts give two tags: "Agua" and " agua " share a key, the blank one is dropped, and
  // "FUEGO" finds the deleted row, which comes back with its own spelling, Fuego.
  const auto answer = import(session_document({}, {"Agua", " agua ", "   ", "FUEGO"}));
  ASSERT_TRUE(answer) << answer.error().display();
  const std::string id = (*answer)["sesion_id"];
  EXPECT_EQ(scalar("SELECT group_concat(t.texto || '/' || t.eliminado, ' ') FROM sesion_tag st JOIN tag t ON t.id = "
                   "st.tag_id WHERE st.sesion_id = '" + id + "' ORDER BY t.texto"),
            "Agua/0 Fuego/0");
  // Two rows in total: the deleted tag was brought back and not doubled.
  EXPECT_EQ(rows("tag"), 2);
  std::vector<std::string> tag_records;
  for (const auto& q : queued())
    if (q.tipo == "tag" || q.tipo == "sesion_tag") tag_records.push_back(q.tipo + "/" + q.op);
  // Each tag record comes before the link that needs it. The revived tag is queued as a creation
  // too, just like the new one.
  EXPECT_EQ(tag_records, (std::vector<std::string>{"tag/crear", "sesion_tag/crear", "tag/crear", "sesion_tag/crear"}));
}

TEST_F(ExchangeImportFileTest, ASongSetDocumentBecomesAPersonalSetWhoseRecordIsTheStoredRow) {
  // The answer counts entries found in the document, repeats included: "Ronda" twice gives 2 and
  // "FP-1" twice gives 2. The tables hold one link for each, so the counts in the answer are not
  // row counts.
  const auto answer = import(testing::elenco_document({"Ronda", "Ronda", "ronda", "Borrada"}, {"FP-1", "FP-1", "FP-9"}));
  ASSERT_TRUE(answer) << answer.error().display();
  const std::string id = (*answer)["elenco_id"];
  EXPECT_EQ(answer->dump(), json({{"type", "Elenco"}, {"elenco_id", id}, {"elenco_nombre", "Set importado"},
                                  {"danzas_imported", 2}, {"canciones_linked", 2}})
                                .dump());
  EXPECT_EQ(scalar("SELECT tipo || '/' || usuario_id || '/' || es_raiz || '/' || cadena_autoria || '/' || "
                   "ifnull(descripcion, '-') FROM elenco WHERE id = '" + id + "'"),
            "personalizado/" + me.id() + "/0/Importado de .biodanza/-");
  EXPECT_EQ(rows("elenco_danza"), 1);
  EXPECT_EQ(scalar("SELECT group_concat(cancion_id) FROM elenco_cancion WHERE elenco_id = '" + id + "'"), "c1");
  const auto q = queued();
  // One record for the set and one for each stored link; the repeated entries add nothing to the
  // queue.
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].tipo, "elenco");
  const json record = json::parse(q[0].datos);
  // These values are not in the answer. They must be in the queued record, so it has to be made
  // from the row as the database holds it and not from the values handed to the insert.
  EXPECT_EQ(record["is_installed"], true);  // as stored
  EXPECT_EQ(record["catalog_version"], 1);
  EXPECT_EQ(record["cadena_autoria"], "Importado de .biodanza");
  EXPECT_EQ(q[1].id, id + ":d1");
  EXPECT_EQ(q[2].id, id + ":c1");
}

TEST_F(ExchangeImportFileTest, OnlyTheSignedInUserOwnsWhatIsImported) {
  const std::string path = write("s.biodanza", session_document({}, {}).dump());
  // The file is a valid document, so the refusal can come only from the user. Comparing the whole
  // error also fixes its message.
  EXPECT_EQ(import_biodanza_file(db.pool(), "someone-else", path).error(),
            AppError::unauthorized("Not the signed-in user: someone-else"));
  // After signing out even the former user's own id is refused: the id passed in has to match a
  // current sign-in.
  me.sign_out();
  EXPECT_EQ(import_biodanza_file(db.pool(), me.id(), path).error().kind(), AppError::Kind::Unauthorized);
  EXPECT_EQ(rows("sesion"), 0);
}

TEST_F(ExchangeImportFileTest, ARefusedOrFailingDocumentWritesNothing) {
  ExchangeItemJson late = item(5, "Ronda", "FP-1");
  // This document passes the reader, since 999 is a fine integer; the foreign key stops it once
  // the database is involved. It carries items and a tag, so there is more than one kind of row
  // that could be left behind.
  json bad_level = session_document({item(0, "Ronda", "FP-1"), late}, {"Agua"});
  bad_level["sesion"]["nivel_id"] = 999;  // no such level: refused by the store after the parse
  json missing = session_document({}, {});
  missing["sesion"].erase("created_at");

  struct Case {
    std::string what;
    std::string bytes;
    AppError::Kind kind;
    std::string message;
  };
  // The kinds differ with the step that fails: reading the file gives Io, the document readers
  // give Validation, the store gives Database. The byte 0xFF cannot occur in UTF-8, so that text
  // already fails as a read. A song set is announced as such in its refusal because export_type is
  // looked at first.
  const std::vector<Case> cases = {
      {"store refuses", bad_level.dump(), AppError::Kind::Database, "FOREIGN KEY"},
      {"missing key", missing.dump(2), AppError::Kind::Validation,
       "Invalid .biodanza format: `sesion.created_at`: missing field `created_at` at line "},
      {"not JSON", "{", AppError::Kind::Validation, "Invalid .biodanza format: EOF"},
      {"song set without danzas", R"({"export_type":"elenco","format_version":"1","elenco_nombre":"x","canciones":[]})",
       AppError::Kind::Validation, "Invalid elenco .biodanza format: missing field `danzas`"},
      {"not UTF-8", "{\"format_version\": \"\xff\"}", AppError::Kind::Io, "Failed to read .biodanza file: "},
  };
  for (const auto& c : cases) {
    const auto r = import_biodanza_file(db.pool(), me.id(), write("bad.biodanza", c.bytes));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().display();
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.what << ": " << r.error().display();
  }
  // A file that does not exist is an Io error, not a refused document.
  EXPECT_EQ(import_biodanza_file(db.pool(), me.id(), (dir / "none.biodanza").string()).error().kind(),
            AppError::Kind::Io);
  // The owner row fails after the session row was written: that row goes too.
  {
    auto c = db.conn();
    // Foreign keys are switched off just to remove the user even if other rows refer to it, then
    // on again. The user stays signed in, so the import passes the sign-in check and fails at the
    // owner row.
    testing::exec_ok(*c, "PRAGMA foreign_keys = OFF; DELETE FROM usuario WHERE id = '" + me.id() +
                             "'; PRAGMA foreign_keys = ON;");
  }
  const auto owner_gone = import(session_document({item(0, "Ronda", "FP-1")}, {"Agua"}));
  ASSERT_FALSE(owner_gone);
  EXPECT_EQ(owner_gone.error().kind(), AppError::Kind::Database);
  // Checked once at the end, this covers the refusals above as well, since nothing in this test
  // imports successfully. The sync queue is in the list: a record for a row that was rolled back
  // would announce something that does not exist.
  for (const char* table : {"sesion", "sesion_autor", "item_sesion", "tag", "sesion_tag", "elenco", "cola_sincronizacion"})
    EXPECT_EQ(rows(table), 0) << table;
}

// Editors on other systems begin a saved file with a byte-order mark: every document is read
// as if it were not there, and a fault is placed as in the text after it.
TEST_F(ExchangeImportFileTest, ALeadingByteOrderMarkIsSkipped) {
  // The three bytes are the byte-order mark in UTF-8. A JSON reader given them as text would stop
  // at the first character.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  json missing = session_document({}, {});
  missing["sesion"].erase("titulo");
  struct Case {
    std::string what;
    std::string text;
    std::string answer;  // the answer's "type", or the start of the refusal
  };
  const std::vector<Case> cases = {
      {"session", session_document({item(0, "Ronda", "FP-1")}, {"Agua"}).dump(2), "Session"},
      {"compact session", session_document({}, {}).dump(), "Session"},
      {"song set", testing::elenco_document({"Ronda"}, {"FP-1"}).dump(2), "Elenco"},
      {"faulty session", missing.dump(),
       "Invalid .biodanza format: `sesion.titulo`: missing field `titulo` at line 1 column "},
  };
  for (const auto& c : cases) {
    const auto r = import_biodanza_file(db.pool(), me.id(), write("bom.biodanza", std::string(kBom) + c.text));
    if (c.answer.starts_with("Invalid")) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error().message().starts_with(c.answer)) << c.what << ": " << r.error().display();
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().display();
    EXPECT_EQ((*r)["type"], c.answer) << c.what;
  }
}

TEST_F(ExchangeImportFileTest, OnlyARegularFileWithinTheBoundIsRead) {
  const auto fifo = dir / "pipe.biodanza";
  // Opening a pipe for reading normally waits for a writer. There is none here, so an import that
  // simply opened the file would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = dir / "folder.biodanza";
  std::filesystem::create_directory(folder);
  const auto zero_link = dir / "zero.biodanza";
  // The target decides, not the link: /dev/zero gives bytes without end, so a check of the link
  // alone would let the reading run on.
  std::filesystem::create_symlink("/dev/zero", zero_link);
  // A sparse file one byte past 64 MiB: nothing of it need be read to refuse it.
  const auto big = dir / "big.biodanza";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 64 << 20 is 67108864, the bound named in the message; the file is one byte longer. ftruncate
    // sets the length without writing any data.
    ASSERT_EQ(::ftruncate(fd, (off_t{64} << 20) + 1), 0);
    ::close(fd);
  }
  // Exactly at the bound is still read (and then refused as a document, not as a file).
  const auto at_bound = dir / "at-bound.biodanza";
  // Growing the file fills it with zero bytes after the "{". The size is allowed, so the refusal
  // has to come from the document reader.
  std::filesystem::resize_file(write("at-bound.biodanza", "{"), std::uintmax_t{64} << 20);

  struct Case {
    std::string what;
    std::string path;
    std::string message;  // empty: imported
  };
  const std::vector<Case> cases = {
      {"pipe", fifo.string(), ".biodanza file is not a regular file"},
      {"folder", folder.string(), ".biodanza file is not a regular file"},
      {"device", "/dev/zero", ".biodanza file is not a regular file"},
      {"link to a device", zero_link.string(), ".biodanza file is not a regular file"},
      {"over the bound", big.string(), ".biodanza file is too large (max 67108864 bytes)"},
      {"at the bound", at_bound.string(), "Invalid .biodanza format: "},
      {"valid", write("ok.biodanza", session_document({}, {}).dump()), ""},
  };
  for (const auto& c : cases) {
    const auto r = import_biodanza_file(db.pool(), me.id(), c.path);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().display();
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    // Even the size and file type refusals are Validation, unlike the missing file, which is Io.
    EXPECT_EQ(r.error().kind(), AppError::Kind::Validation) << c.what << ": " << r.error().display();
    EXPECT_EQ(r.error().message().rfind(c.message, 0), 0u) << c.what << ": " << r.error().display();
  }
  // Of all the cases just the valid one left a session.
  EXPECT_EQ(rows("sesion"), 1);
}

// Each case writes one value of the document's one item as raw text; the item is stored with
// the value that plays (its JSON as the item's answer shows it), or the document is refused.
TEST_F(ExchangeImportFileTest, PlaybackValuesAreHeldToWhatPlaysAndNumbersNoDoubleHoldsAreRefused) {
  struct Case {
    std::string key;
    std::string written;
    std::string stored;  // empty: refused with kOutOfRange
  };
  // Loop counts below 0 become 0, and fades are held between 0 and 86400. The limit is applied
  // after the number is read: 1e308 fits a double and becomes 86400.0, while 1e400 does not fit
  // and is refused, though it would be cut as well. 1e-400 is too small for a double and is read
  // as 0.0, which is accepted.
  const std::vector<Case> cases = {
      {"bucle_repeticiones", "-3", "0"},
      {"bucle_repeticiones", "-2147483648", "0"},
      {"bucle_repeticiones", "0", "0"},
      {"bucle_repeticiones", "4", "4"},
      {"bucle_repeticiones", "null", "null"},
      {"fade_in_segundos", "1e308", "86400.0"},
      {"fade_in_segundos", "-2.5", "0.0"},
      {"fade_in_segundos", "2.5", "2.5"},
      {"fade_out_segundos", "1.7976931348623157e308", "86400.0"},
      {"fade_out_segundos", "-1", "0.0"},
      {"fade_out_segundos", "86400", "86400.0"},
      {"fade_in_segundos", "1e400", ""},
      {"marcador_inicio_seg", "-1e400", ""},
      {"marcador_fin_seg", "1e999", ""},
      {"marcador_inicio_seg", "1e-400", "0.0"},
  };
  const std::string kOutOfRange = ": number out of range at line ";
  for (const auto& c : cases) {
    ExchangeItemJson it = item(0, nullptr, "FP-1");
    it.fields["bucle_activo"] = true;
    // A marker that is replaced by the raw text below, since a json value could not keep 1e400 or
    // the way a number is written.
    it.fields[c.key] = "@";
    std::string text = session_document({it}, {}).dump();
    // The three characters replaced are the marker and its two quotes, so what goes in is a bare
    // number or null and not a text.
    text.replace(text.find("\"@\""), 3, c.written);
    const auto answer = import_biodanza_file(db.pool(), me.id(), write("v.biodanza", text));
    if (c.stored.empty()) {
      ASSERT_FALSE(answer) << c.key << " " << c.written;
      EXPECT_EQ(answer.error().message().rfind("Invalid .biodanza format: `items[0]." + c.key + "`" + kOutOfRange, 0), 0u)
          << answer.error().message();
      continue;
    }
    ASSERT_TRUE(answer) << c.key << " " << c.written << ": " << answer.error().display();
    auto conn = db.conn();
    const auto items = db::load_items_by_posicion(*conn, (*answer)["sesion_id"].get<std::string>()).value();
    ASSERT_EQ(items.size(), 1u);
    // The dumped text is compared so that the integer 0 and the decimal 0.0 stay distinct.
    EXPECT_EQ(codec::write(items[0])[c.key].dump(), c.stored) << c.key << " " << c.written;
    // The record sent for sync is the stored row.
    EXPECT_EQ(json::parse(queued().back().datos), db::item_sesion_to_json(items[0])) << c.written;
  }
}

// Positions from the document are only an order: the session's items are placed 0 … n−1, so
// an item can always be added after the last.
TEST_F(ExchangeImportFileTest, ItemsArePlacedInTheOrderOfTheirPositionsAndOneMoreCanBeAdded) {
  struct Case {
    std::vector<int64_t> written;  // in document order
    std::vector<int> stored;       // in document order
  };
  // The first two rows use both ends of the 32-bit range. Kept as written, 2147483647 would leave
  // no place for a next item. In {3, 3, 9, 1} the 1 comes first and gets 0, the two 3s keep their
  // order as 1 and 2, and the 9 gets 3.
  const std::vector<Case> cases = {
      {{-2147483648LL, 2147483647LL}, {0, 1}},
      {{2147483647LL, -2147483648LL}, {1, 0}},
      {{3, 3, 9, 1}, {1, 2, 3, 0}},
      {{0, 1, 2}, {0, 1, 2}},
      {{7}, {0}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<ExchangeItemJson> items;
    for (int64_t p : c.written) {
      items.push_back(item(0, nullptr, nullptr));
      // Replaces the 0 given to item(), whose parameter is an int.
      items.back().fields["posicion"] = p;
    }
    const auto answer = import(session_document(items, {}));
    ASSERT_TRUE(answer) << answer.error().display();
    const std::string id = (*answer)["sesion_id"];
    {
      auto conn = db.conn();
      const auto stored = db::query(
          *conn, "SELECT posicion FROM item_sesion WHERE sesion_id = ?1 ORDER BY rowid",
          [](const db::Row& r) { return r.get<int>(0); }, id);
      ASSERT_TRUE(stored);
      EXPECT_EQ(*stored, c.stored) << json(c.written).dump();
    }
    // No position is given, so the command has to choose the next one. With places 0 to n-1 taken
    // that is n, and 0 for the empty session.
    db::CreateItemSesionInput more;
    more.sesion_id = id;
    const auto added = create_item_sesion(db.pool(), more);
    ASSERT_TRUE(added) << json(c.written).dump() << ": " << added.error().display();
    EXPECT_EQ(added->posicion, static_cast<int32_t>(c.written.size()));
  }
}

TEST_F(ExchangeImportFileTest, TheSameFileTwiceGivesTwoSessions) {
  const std::string path = write("s.biodanza", session_document({item(0, "Ronda", "FP-1")}, {"Agua"}).dump());
  // Nothing ties a session to the file it came from, so a repeated import is a new session. Tags
  // belong to the user and are found again by key: one tag row, linked twice.
  const auto a = import_biodanza_file(db.pool(), me.id(), path);
  const auto b = import_biodanza_file(db.pool(), me.id(), path);
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)["sesion_id"], (*b)["sesion_id"]);
  EXPECT_EQ(rows("sesion"), 2);
  EXPECT_EQ(rows("tag"), 1);
  EXPECT_EQ(rows("sesion_tag"), 2);
}

}  // namespace
}  // namespace marvolt::commands
