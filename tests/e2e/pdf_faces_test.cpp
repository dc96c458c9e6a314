// The PDFs carry their faces from the program itself: a session sheet made where the machine's
// DejaVu files cannot be read (hidden under an empty folder in a private mount namespace) is
// set in the program's DejaVu Sans, and the release program holds the four faces byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/fs_util.hpp"
#include "support/headless.hpp"
#include "support/pdf_facts.hpp"

namespace marvolt::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDejaVuDir = "/usr/share/fonts/truetype/dejavu";
constexpr const char* kSheetUser = "aaaaaaaa-1111-4111-8111-00000000000a";
constexpr const char* kDejaVuFaces[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                                  "DejaVuSans-BoldOblique.ttf"};

// Why the DejaVu files cannot be hidden from the program here; empty when they can.
std::string cannot_hide_the_fonts() {
  if (::geteuid() != 0) return "hiding the DejaVu files takes a private mount namespace, which needs root";
  if (::access("/usr/bin/unshare", X_OK) != 0) return "unshare (util-linux) is not installed";
  if (!fs::is_directory(kDejaVuDir)) return std::string(kDejaVuDir) + " does not exist, so there is nothing to hide";
  return {};
}

// Runs what it is given with an empty folder mounted over the DejaVu files, in a mount
// namespace of its own, so that nothing outside it sees the change.
const std::vector<std::string> kWithoutDejaVu = {
    "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
    std::string("mount -t tmpfs -o size=64k,mode=0755 no-fonts ") + kDejaVuDir + " && exec \"$@\"", "sh"};

TEST(PdfFacesTest, ASessionSheetIsMadeWhereTheDejaVuFilesCannotBeRead) {
  if (const std::string why = cannot_hide_the_fonts(); !why.empty()) GTEST_SKIP() << why;
  // In there, the folder is empty.
  std::vector<std::string> list = kWithoutDejaVu;
  list.insert(list.end(), {"/bin/ls", "-A", kDejaVuDir});
  const auto listed = run_process(list, "", {}, std::chrono::seconds(60));
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  ASSERT_EQ(listed.out, "") << "the DejaVu files are still there";

  HeadlessApp app;
  app.sign_in(kSheetUser);
  app.run_under(kWithoutDejaVu);
  TempDir out;
  const fs::path pdf = out / "sesion.pdf";
  const HeadlessRun created =
      app.run({request(1, "create_sesion", {{"input", {{"titulo", "Tarde sin fuentes — ñandú"}}}, {"usuarioId", kSheetUser}})});
  ASSERT_TRUE(created.reply(1).contains("ok")) << created.reply(1).dump() << created.process.err;
  const std::string id = created.reply(1)["ok"]["id"];
  const HeadlessRun exported =
      app.run({request(1, "export_sesion_pdf", {{"sesionId", id}, {"outputPath", pdf.string()}})});
  ASSERT_EQ(exported.reply(1).dump(), R"({"id":1,"ok":null})") << exported.process.err;

  const PdfFacts facts = read_pdf_file(pdf);
  EXPECT_NE(facts.text.find("Tarde sin fuentes — ñandú"), std::string::npos) << facts.text;
  for (const std::string face : {"DejaVuSans ", "DejaVuSans-Bold "}) {
    const std::string line = font_line(facts.fonts, "+" + face);
    EXPECT_FALSE(line.empty()) << face << "\n" << facts.fonts;
    EXPECT_NE(line.find(" yes "), std::string::npos) << "embedded: " << line;
  }
}

std::string program_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the sheet above shows of the library holds for the program scripts/run ships, linked from
// the same objects: it carries the four faces as the font packages have them.
TEST(PdfFacesTest, TheReleaseProgramHoldsTheFourFacesByteForByte) {
  const fs::path release = MARVOLT_RELEASE_BINARY;
  if (!fs::exists(release)) GTEST_SKIP() << "the release configuration is not built (scripts/test builds it)";
  if (!fs::is_directory(kDejaVuDir)) GTEST_SKIP() << kDejaVuDir << " is not installed to compare with";
  const std::string program = program_bytes(release);
  for (const char* face : kDejaVuFaces) {
    SCOPED_TRACE(face);
    const std::string bytes = program_bytes(fs::path(kDejaVuDir) / face);
    ASSERT_GT(bytes.size(), 100000u);
    // memmem's search is linear; a plain find compares again from every zero byte of the program,
    // which takes minutes in a build with the address checks.
    EXPECT_NE(memmem(program.data(), program.size(), bytes.data(), bytes.size()), nullptr);
  }
}

}  // namespace
}  // namespace marvolt::testing
