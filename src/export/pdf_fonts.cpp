#include "export/pdf_fonts.hpp"

#include <array>
#include <mutex>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <fmt/format.h>

namespace marvolt::exports {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemFontDir = "/usr/share/fonts/truetype/dejavu";
constexpr std::array<const char*, 4> kFaceFiles = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                                                   "DejaVuSans-BoldOblique.ttf"};

std::mutex g_dir_mutex;
std::optional<fs::path> g_test_dir;

fs::path font_dir() {
  std::lock_guard lock(g_dir_mutex);
  return g_test_dir.value_or(fs::path(kSystemFontDir));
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
  // An empty configuration: no system folders, no substitution rules (and so no synthetic
  // oblique or emboldening), only the faces added here.
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return fail(AppError::io("cannot create a font set"));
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
