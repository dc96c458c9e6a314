#include "export/pdf_fonts.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <fmt/format.h>

#include "log/log.hpp"

// The faces' bytes, as the build put them into the program (pdf_faces.S).
extern "C" const unsigned char marvolt_pdf_face_regular[], marvolt_pdf_face_regular_end[];
extern "C" const unsigned char marvolt_pdf_face_bold[], marvolt_pdf_face_bold_end[];
extern "C" const unsigned char marvolt_pdf_face_oblique[], marvolt_pdf_face_oblique_end[];
extern "C" const unsigned char marvolt_pdf_face_bold_oblique[], marvolt_pdf_face_bold_oblique_end[];

namespace marvolt::exports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFontLog = "marvolt_lib::export::pdf_fonts";

struct EmbeddedFace {
  const char* file;  // the name of the font package's file it was taken from
  const unsigned char* begin;
  const unsigned char* end;
};

const std::array<EmbeddedFace, 4>& embedded_faces() {
  static const std::array<EmbeddedFace, 4> faces = {{
      {"DejaVuSans.ttf", marvolt_pdf_face_regular, marvolt_pdf_face_regular_end},
      {"DejaVuSans-Bold.ttf", marvolt_pdf_face_bold, marvolt_pdf_face_bold_end},
      {"DejaVuSans-Oblique.ttf", marvolt_pdf_face_oblique, marvolt_pdf_face_oblique_end},
      {"DejaVuSans-BoldOblique.ttf", marvolt_pdf_face_bold_oblique, marvolt_pdf_face_bold_oblique_end},
  }};
  return faces;
}

std::mutex g_dir_mutex;
std::optional<fs::path> g_test_dir;

std::optional<fs::path> test_font_dir() {
  std::lock_guard lock(g_dir_mutex);
  return g_test_dir;
}

// The font set, the layout and the PDF writer read a face from a file: the program's bytes go,
// once per process, into anonymous in-memory files, sealed against change, whose names under
// /proc/self/fd stay theirs for as long as the program runs (the font caches of the libraries
// may open a face again by its name at any time). The paths, or why there are none.
std::expected<std::array<std::string, 4>, std::string> embedded_face_paths() {
  static std::mutex mutex;
  static std::optional<std::array<std::string, 4>> paths;
  std::lock_guard lock(mutex);
  if (paths) return *paths;
  std::array<std::string, 4> out;
  std::vector<int> made;
  const auto give_up = [&](const char* file, int err) {
    for (const int fd : made) ::close(fd);
    return std::unexpected(fmt::format("cannot hold the {} face {} in memory: {}", kPdfFontFamily, file,
                                       std::strerror(err)));
  };
  for (size_t i = 0; i < embedded_faces().size(); ++i) {
    const EmbeddedFace& face = embedded_faces()[i];
    const int fd = ::memfd_create(face.file, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return give_up(face.file, errno);
    made.push_back(fd);
    for (const unsigned char* at = face.begin; at < face.end;) {
      const ssize_t n = ::write(fd, at, static_cast<size_t>(face.end - at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return give_up(face.file, n < 0 ? errno : EIO);
      at += n;
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
      return give_up(face.file, errno);
    out[i] = "/proc/self/fd/" + std::to_string(fd);
  }
  paths = out;
  return out;
}

// The folders of the installed fonts and of their caches, as the system's font configuration
// names them; read once. Only the folders are taken: none of its rules applies to a document.
struct InstalledFontFolders {
  std::vector<std::string> fonts, caches;
};

const InstalledFontFolders& installed_font_folders() {
  static const InstalledFontFolders folders = [] {
    InstalledFontFolders out;
    FcConfig* system = FcInitLoadConfig();  // parses the configuration, lists no fonts
    if (system == nullptr) return out;
    const auto take = [](FcStrList* list, std::vector<std::string>& into) {
      if (list == nullptr) return;
      while (const FcChar8* s = FcStrListNext(list)) into.emplace_back(reinterpret_cast<const char*>(s));
      FcStrListDone(list);
    };
    take(FcConfigGetFontDirs(system), out.fonts);
    take(FcConfigGetCacheDirs(system), out.caches);
    FcConfigDestroy(system);
    return out;
  }();
  return folders;
}

std::string xml_text(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
  return out;
}

// Puts the installed fonts in the set, read from the system's caches, so that a character the
// four faces lack (Japanese, Korean, Devanagari, emoji) is drawn from an installed font that
// has it rather than as a box. The set holds no rule that could put another family in front of
// ours, and no installed face of our family, which would otherwise be taken before the
// program's own on a machine that has the font packages. False when the folders could not be
// read; the faces alone still make a document.
bool add_installed_fonts(FcConfig* config) {
  const InstalledFontFolders& folders = installed_font_folders();
  if (folders.fonts.empty()) return false;
  std::string xml = "<?xml version=\"1.0\"?><fontconfig>";
  for (const std::string& dir : folders.fonts) xml += "<dir>" + xml_text(dir) + "</dir>";
  for (const std::string& dir : folders.caches) xml += "<cachedir>" + xml_text(dir) + "</cachedir>";
  xml += fmt::format("<selectfont><rejectfont><pattern><patelt name=\"family\"><string>{}</string></patelt>"
                     "</pattern></rejectfont></selectfont>",
                     xml_text(kPdfFontFamily));
  xml += "</fontconfig>";
  return FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse) &&
         FcConfigBuildFonts(config);
}

}  // namespace

PdfFontFamily::~PdfFontFamily() {
  if (map_ != nullptr) g_object_unref(map_);
}

void set_pdf_font_dir_for_tests(std::optional<fs::path> dir) {
  std::lock_guard lock(g_dir_mutex);
  g_test_dir = std::move(dir);
}

Result<PdfFontFamily> load_pdf_font_family() {
  // The program's own faces, or the files of a test's folder.
  std::array<std::string, 4> paths;
  if (const auto dir = test_font_dir()) {
    for (size_t i = 0; i < paths.size(); ++i) paths[i] = (*dir / embedded_faces()[i].file).string();
  } else {
    auto held = embedded_face_paths();
    if (!held) return fail(AppError::io(held.error()));
    paths = std::move(*held);
  }
  // A configuration without substitution rules (and so without synthetic oblique or
  // emboldening): the four faces, which every run asks for by name, and the installed fonts
  // behind them for the characters the faces lack.
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return fail(AppError::io("cannot create a font set"));
  if (!add_installed_fonts(config))
    MV_WARN(kFontLog, "installed fonts unavailable; characters outside the PDF faces are drawn as boxes");
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    int count = 0;
    FcPattern* face = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
    FcChar8* family = nullptr;
    const bool ours = face != nullptr && FcPatternGetString(face, FC_FAMILY, 0, &family) == FcResultMatch &&
                      std::string_view(reinterpret_cast<const char*>(family)) == kPdfFontFamily;
    if (face != nullptr) FcPatternDestroy(face);
    if (!ours || !FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      FcConfigDestroy(config);
      return fail(AppError::io(fmt::format("cannot read the {} face {} from {}", kPdfFontFamily,
                                           embedded_faces()[i].file, path)));
    }
  }
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (map == nullptr) {
    FcConfigDestroy(config);
    return fail(AppError::io("cannot create a font map"));
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
  FcConfigDestroy(config);  // the font map holds its own reference
  return PdfFontFamily(map);
}

}  // namespace marvolt::exports
