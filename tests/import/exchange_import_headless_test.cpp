// The exchange import and cover upload commands once through the real program's headless host,
// for a user signed in with a session token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/exchange_documents.hpp"
#include "support/headless.hpp"

namespace marvolt {
namespace {

using testing::request;

TEST(ExchangeImportHeadlessTest, TheCommandsAnswerThroughTheHost) {
  testing::HeadlessApp app;
  app.sign_in("u-1");
  const auto doc = app.data_home() / "s.biodanza";
  // The stream is a temporary that closes at the end of the statement, so the whole document is on
  // disk before the program starts.
  std::ofstream(doc) << testing::session_document({testing::ExchangeItemJson{}}, {"Agua"}).dump(2);
  const auto set = app.data_home() / "set.biodanza";
  std::ofstream(set) << testing::elenco_document({}, {}).dump(2);
  const auto zip = app.data_home() / "p.zip";
  // The archive holds one session and an index naming one collection. The index lists no sessions
  // for it, yet the collection is still created.
  std::ofstream(zip, std::ios::binary)
      << testing::build_zip({{"sesiones/s.biodanza", testing::session_document({}, {}).dump(2)},
                             {"index.json", R"({"colecciones":[{"coleccion":{"nombre":"Agua"}}]})"}});

  // The five requests go to one run of the program, and the replies are looked up by the first
  // argument. "other" uses the same file as "file", so only the user id can cause its refusal.
  const auto run = app.run({
      request("file", "import_biodanza_file", {{"usuarioId", "u-1"}, {"filePath", doc.string()}}),
      request("set", "import_biodanza_file", {{"usuarioId", "u-1"}, {"filePath", set.string()}}),
      request("other", "import_biodanza_file", {{"usuarioId", "u-2"}, {"filePath", doc.string()}}),
      request("zip", "import_biodanza_zip",
              {{"usuarioId", "u-1"}, {"filePath", zip.string()}, {"recreateCollections", true}}),
      request("covers", "music_library_upload_pending_covers"),
  });
  // Checked first, with the program's error output, because the replies mean little if the host
  // did not end normally.
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply("file")["ok"]["type"], "Session") << run.reply("file").dump();
  EXPECT_EQ(run.reply("file")["ok"]["sesion_titulo"], "Sesión de agua");
  EXPECT_EQ(run.reply("set")["ok"]["type"], "Elenco") << run.reply("set").dump();
  EXPECT_EQ(run.reply("other")["error"]["type"], "Unauthorized") << run.reply("other").dump();
  // One document is counted; index.json is not taken for a session.
  EXPECT_EQ(run.reply("zip")["ok"]["total_imported"], 1) << run.reply("zip").dump();
  EXPECT_EQ(run.reply("zip")["ok"]["collections_created"], 1);
  // Nothing is waiting to be uploaded, so the answer is a plain 0 and not an error.
  EXPECT_EQ(run.reply("covers")["ok"], 0) << run.reply("covers").dump();
}

TEST(ExchangeImportHeadlessTest, ARefusedFileLeavesTheHostServing) {
  testing::HeadlessApp app;
  app.sign_in("u-1");
  const auto pipe = app.data_home() / "pipe.biodanza";
  // Opening this pipe for reading would wait for good, and the requests after it would get no
  // answer.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);  // nobody ever writes to it
  const auto doc = app.data_home() / "s.biodanza";
  std::ofstream(doc) << testing::session_document({}, {}).dump(2);

  // The two bad paths come first on purpose of order: the valid import and the environment query
  // behind them show that the host still answers after a refusal.
  const auto run = app.run({
      request("pipe", "import_biodanza_file", {{"usuarioId", "u-1"}, {"filePath", pipe.string()}}),
      request("device", "import_biodanza_file", {{"usuarioId", "u-1"}, {"filePath", "/dev/zero"}}),
      request("file", "import_biodanza_file", {{"usuarioId", "u-1"}, {"filePath", doc.string()}}),
      request("env", "get_current_environment"),
  });
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  for (const char* id : {"pipe", "device"}) {
    EXPECT_EQ(run.reply(id)["error"]["type"], "Validation") << run.reply(id).dump();
    EXPECT_EQ(run.reply(id)["error"]["message"], ".biodanza file is not a regular file") << run.reply(id).dump();
  }
  EXPECT_EQ(run.reply("file")["ok"]["type"], "Session") << run.reply("file").dump();
  EXPECT_EQ(run.reply("env")["ok"], "production") << run.reply("env").dump();
}

// A document with positions at both ends of the range and playback values no song plays, then
// an item added to the imported session, and a document with a wrong type deep inside.
TEST(ExchangeImportHeadlessTest, AnImportedSessionTakesMoreItemsAndARefusalNamesTheField) {
  testing::HeadlessApp app;
  app.sign_in("u-1");
  std::vector<testing::ExchangeItemJson> items(4);
  // The positions cover both ends of the 32-bit range, so the next place after the highest one
  // written would not fit.
  items[0].fields["posicion"] = 2147483647;
  items[1].fields["posicion"] = -2147483648LL;
  items[2].fields["posicion"] = 5;
  items[2].fields["bucle_activo"] = true;
  items[2].fields["bucle_repeticiones"] = -3;
  items[2].fields["fade_in_segundos"] = 1e308;
  const auto doc = app.data_home() / "s.biodanza";
  std::ofstream(doc) << testing::session_document(items, {}).dump();
  // Changed after the first document was written, so the fault is in the second one alone.
  items[3].fields["fade_in_segundos"] = "dos";
  const auto bad = app.data_home() / "bad.biodanza";
  std::ofstream(bad) << testing::session_document(items, {}).dump();

  // A run of its own, because the requests of the next run need the session id from this reply.
  // The second run finds the session in the same data folder.
  const auto first = app.run({request("file", "import_biodanza_file", {{"usuarioId", "u-1"}, {"filePath", doc.string()}})});
  ASSERT_EQ(first.process.exit_status, 0) << first.process.err;
  const json sesion_id = first.reply("file")["ok"]["sesion_id"];
  // If the import was refused there is no id; stopping here shows the reply and not a chain of
  // later failures.
  ASSERT_TRUE(sesion_id.is_string()) << first.reply("file").dump();
  const auto run = app.run({
      request("add", "create_item_sesion", {{"input", {{"sesion_id", sesion_id}}}}),
      request("list", "list_items_sesion", {{"sesionId", sesion_id}}),
      request("bad", "import_biodanza_file", {{"usuarioId", "u-1"}, {"filePath", bad.string()}}),
  });
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // Four items were imported at places 0 to 3, so the added one gets 4.
  EXPECT_EQ(run.reply("add")["ok"]["posicion"], 4) << run.reply("add").dump();
  std::vector<std::string> seen;  // posicion/bucle_repeticiones/fade_in_segundos, in order
  // Kept in a variable so that the list the loop walks through stays alive until the loop ends.
  const json listed = run.reply("list");
  for (const json& v : listed["ok"])
    seen.push_back(v["item"]["posicion"].dump() + "/" + v["item"]["bucle_repeticiones"].dump() + "/" +
                   v["item"]["fade_in_segundos"].dump());
  // The item written at position 5 lands at 2, with its loop count -3 stored as 0 and its fade
  // 1e308 as 86400.0. The other items keep null and 0.0, and the added one is last.
  EXPECT_EQ(seen, (std::vector<std::string>{"0/null/0.0", "1/null/0.0", "2/0/86400.0", "3/null/0.0", "4/null/0.0"}))
      << listed.dump();
  EXPECT_EQ(run.reply("bad")["error"]["type"], "Validation") << run.reply("bad").dump();
  const std::string message = run.reply("bad")["error"]["message"];
  EXPECT_EQ(message.rfind("Invalid .biodanza format: `items[3].fade_in_segundos`: invalid type: string \"dos\", "
                          "expected f64 at line 1 column ",
                          0),
            0u)
      << message;
}

}  // namespace
}  // namespace marvolt
