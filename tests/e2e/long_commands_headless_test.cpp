// The commands that work through a whole package, library, folder or ledger run on the
// runtime's workers: while one of them works, the host goes on answering every other command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include "commands/registry.hpp"
#include "dispatch/command_table.hpp"
#include "support/child_process.hpp"
#include "support/exchange_documents.hpp"
#include "support/headless.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {
namespace {

// Long for a loaded machine; only a host that never answers runs into it.
constexpr auto kReplyBound = std::chrono::seconds(90);

// Every command that reads or writes a whole package, export, folder, library or group ledger.
const std::vector<std::string> kLongCommands = {
    // imports
    "import_biodanza_zip",
    "import_biodanza_file",
    "catalog_import_bundle",
    "catalog_reinstall_bundle",
    "music_library_import_start",
    "scan_music_folder",
    "fingerprint_music_files",
    "admin_scan_folder",
    "admin_extract_audio_metadata",
    "admin_analyze_tracks",
    "admin_read_media_index",
    "admin_read_media_file",
    "admin_generate_music_elenco",
    // exports
    "export_sesion_biodanza",
    "export_elenco_biodanza",
    "export_bulk_biodanza",
    "export_sesion_m3u",
    "export_bulk_playlists",
    "export_gdpr_data",
    "export_sesion_pdf",
    "admin_export_local_files",
    "admin_export_media_to_folder",
    "cuentas_guardar_recibo_pdf",
    // bookkeeping: dues brought up to date, the catch-up, the reports
    "cuentas_grupo",
    "cuentas_generar",
    "cuentas_cuenta_alumno",
    "cuentas_resumen",
    "cuentas_movimientos",
    "cuentas_deudores",
    "cuentas_lecturas",
    // the Music app library's tree and plan
    "music_library_tree",
    "music_library_track_stats",
    "music_library_plan",
};

TEST(LongCommandsHeadlessTest, TheLongCommandsRunOnTheWorkers) {
  dispatch::CommandTable t;
  commands::register_all(t);
  for (const std::string& name : kLongCommands) {
    const auto* entry = t.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->mode, dispatch::Mode::Async) << name;
  }
}

// The reply lines of the given ids, each as soon as it is written; fails for those the host
// has not answered within the bound.
std::map<std::string, json> replies(ChildProcess& host, std::set<std::string> ids) {
  std::map<std::string, json> got;
  host.wait_line(
      [&](const std::string& line) {
        const json message = json::parse(line, nullptr, false);
        if (!message.is_object() || !message.contains("id") || !message["id"].is_string()) return false;
        const std::string id = message["id"];
        if (ids.erase(id) == 1) got[id] = message;
        return ids.empty();
      },
      kReplyBound);
  for (const std::string& id : ids) ADD_FAILURE() << "no reply to " << id << " while the import is held";
  return got;
}

// A package import held at its start (the test build's gate, opened by the test) leaves the
// host answering synchronous and asynchronous commands; once let go, it answers as before.
TEST(LongCommandsHeadlessTest, APackageImportHeldOnItsWorkerLeavesTheHostAnswering) {
  HeadlessApp app;
  app.sign_in("u-1");
  const auto zip = app.data_home() / "p.zip";
  std::ofstream(zip, std::ios::binary) << build_zip({{"sesiones/s.biodanza", session_document({}, {}).dump(2)}});
  const auto release = app.data_home() / "release";
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);

  ChildProcess host({MARVOLT_BINARY, "--headless"},
                    {{"XDG_DATA_HOME", app.data_home().string()},
                     {"NO_COLOR", "1"},
                     {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                     {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()},
                     {"MARVOLT_TEST_IMPORT_GATE", release.string()}},
                    true);
  ASSERT_TRUE(host.write_input(
      request("zip", "import_biodanza_zip",
              {{"usuarioId", "u-1"}, {"filePath", zip.string()}, {"recreateCollections", false}})
          .dump() +
      "\n"));
  const auto held = host.wait_line(
      [](const std::string& line) { return line.find("\"test-import-held\"") != std::string::npos; }, kReplyBound);
  ASSERT_TRUE(held) << host.err();
  EXPECT_EQ(json::parse(*held)["payload"]["main_thread"], false) << *held;

  // One synchronous and one asynchronous command, sent while the import is held.
  ASSERT_TRUE(host.write_input(request("env", "get_current_environment").dump() + "\n" +
                               request("danzas", "list_danzas").dump() + "\n"));
  const auto answered = replies(host, {"env", "danzas"});
  ASSERT_EQ(answered.size(), 2u) << host.err();
  EXPECT_EQ(answered.at("env")["ok"], "production") << answered.at("env").dump();
  EXPECT_TRUE(answered.at("danzas")["ok"].is_array()) << answered.at("danzas").dump();

  // Opening the FIFO for writing and closing it lets the import go on.
  const int fd = ::open(release.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const auto imported = replies(host, {"zip"});
  ASSERT_EQ(imported.size(), 1u) << host.err();
  EXPECT_EQ(imported.at("zip")["ok"]["total_imported"], 1) << imported.at("zip").dump();
  EXPECT_EQ(imported.at("zip")["ok"]["collections_created"], 0) << imported.at("zip").dump();
  host.close_input();
  EXPECT_EQ(host.wait_exit(kReplyBound), 0) << host.err();
}

}  // namespace
}  // namespace marvolt::testing
