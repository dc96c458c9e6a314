#include "export/pdf_fonts.hpp"

#include <array>
#include <mutex>
#include <string_view>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <fmt/format.h>

#include "log/log.hpp"

namespace marvolt::exports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFontLog = "marvolt_lib::export::pdf_fonts";
constexpr const char* kSystemFontDir = "/usr/share/fonts/truetype/dejavu";
constexpr std::array<const char*, 4> kFaceFiles = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                                                   "DejaVuSans-BoldOblique.ttf"};

std::mutex g_dir_mutex;
std::optional<fs::path> g_test_dir;

fs::path font_dir() {
  std::lock_guard lock(g_dir_mutex);
  return g_test_dir.value_or(fs::path(kSystemFontDir));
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
// ours. False when the folders could not be read; the faces alone still make a document.
bool add_installed_fonts(FcConfig* config) {
  const InstalledFontFolders& folders = installed_font_folders();
  if (folders.fonts.empty()) return false;
  std::string xml = "<?xml version=\"1.0\"?><fontconfig>";
  for (const std::string& dir : folders.fonts) xml += "<dir>" + xml_text(dir) + "</dir>";
  for (const std::string& dir : folders.caches) xml += "<cachedir>" + xml_text(dir) + "</cachedir>";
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
  const fs::path dir = font_dir();
  // A configuration without substitution rules (and so without synthetic oblique or
  // emboldening): the four faces, which every run asks for by name, and the installed fonts
  // behind them for the characters the faces lack.
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return fail(AppError::io("cannot create a font set"));
  if (!add_installed_fonts(config))
    MV_WARN(kFontLog, "installed fonts unavailable; characters outside the PDF faces are drawn as boxes");
  for (const char* file : kFaceFiles) {
    const std::string path = (dir / file).string();
    int count = 0;
    FcPattern* face = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
    FcChar8* family = nullptr;
    const bool ours = face != nullptr && FcPatternGetString(face, FC_FAMILY, 0, &family) == FcResultMatch &&
                      std::string_view(reinterpret_cast<const char*>(family)) == kPdfFontFamily;
    if (face != nullptr) FcPatternDestroy(face);
    if (!ours || !FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      FcConfigDestroy(config);
      return fail(AppError::io(fmt::format("cannot read the {} face from {}", kPdfFontFamily, path)));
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
