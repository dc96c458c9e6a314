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
  std::ofstream(doc) << testing::session_document({testing::ExchangeItemJson{}}, {"Agua"}).dump(2);
  const auto set = app.data_home() / "set.biodanza";
  std::ofstream(set) << testing::elenco_document({}, {}).dump(2);
  const auto zip = app.data_home() / "p.zip";
  std::ofstream(zip, std::ios::binary)
      << testing::build_zip({{"sesiones/s.biodanza", testing::session_document({}, {}).dump(2)},
                             {"index.json", R"({"colecciones":[{"coleccion":{"nombre":"Agua"}}]})"}});

  const auto run = app.run({
      request("file", "import_biodanza_file", {{"usuarioId", "u-1"}, {"filePath", doc.string()}}),
      request("set", "import_biodanza_file", {{"usuarioId", "u-1"}, {"filePath", set.string()}}),
      request("other", "import_biodanza_file", {{"usuarioId", "u-2"}, {"filePath", doc.string()}}),
      request("zip", "import_biodanza_zip",
              {{"usuarioId", "u-1"}, {"filePath", zip.string()}, {"recreateCollections", true}}),
      request("covers", "music_library_upload_pending_covers"),
  });
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply("file")["ok"]["type"], "Session") << run.reply("file").dump();
  EXPECT_EQ(run.reply("file")["ok"]["sesion_titulo"], "Sesión de agua");
  EXPECT_EQ(run.reply("set")["ok"]["type"], "Elenco") << run.reply("set").dump();
  EXPECT_EQ(run.reply("other")["error"]["type"], "Unauthorized") << run.reply("other").dump();
  EXPECT_EQ(run.reply("zip")["ok"]["total_imported"], 1) << run.reply("zip").dump();
  EXPECT_EQ(run.reply("zip")["ok"]["collections_created"], 1);
  EXPECT_EQ(run.reply("covers")["ok"], 0) << run.reply("covers").dump();
}

TEST(ExchangeImportHeadlessTest, ARefusedFileLeavesTheHostServing) {
  testing::HeadlessApp app;
  app.sign_in("u-1");
  const auto pipe = app.data_home() / "pipe.biodanza";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);  // nobody ever writes to it
  const auto doc = app.data_home() / "s.biodanza";
  std::ofstream(doc) << testing::session_document({}, {}).dump(2);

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

}  // namespace
}  // namespace marvolt
