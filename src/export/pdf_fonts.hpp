// The one font family of every PDF the program writes: DejaVu Sans in its regular, bold,
// oblique and bold oblique faces, which the build puts into the program byte for byte (from the
// font packages), read from the program's own bytes into a private font set; no document needs
// them installed, and an installed copy of the family is not used. Every run asks for that
// family; a character its faces lack (Japanese, Korean, …) is drawn from an installed font that
// has it, found in the system's font folders without the system's font rules (with none, it is
// drawn as a box). Bold and italic together select the bold oblique face; no slant or weight is
// synthesised. The faces a document uses are embedded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

typedef struct _PangoFontMap PangoFontMap;

namespace marvolt::exports {

inline constexpr const char* kPdfFontFamily = "DejaVu Sans";

class PdfFontFamily {
 public:
  explicit PdfFontFamily(PangoFontMap* map) : map_(map) {}
  ~PdfFontFamily();
  PdfFontFamily(PdfFontFamily&& o) noexcept : map_(o.map_) { o.map_ = nullptr; }
  PdfFontFamily& operator=(PdfFontFamily&&) = delete;
  PdfFontFamily(const PdfFontFamily&) = delete;

  // A font map of the four faces, with the installed fonts behind them.
  PangoFontMap* font_map() const { return map_; }

 private:
  PangoFontMap* map_;
};

// Reads and checks the four faces, built anew for every document; the error (Io) names the
// face that could not be read (callers answer "Font loading failed: {}").
Result<PdfFontFamily> load_pdf_font_family();

// Test door: a folder whose files are read in place of the program's own faces (none: the
// program's own).
void set_pdf_font_dir_for_tests(std::optional<std::filesystem::path> dir);

}  // namespace marvolt::exports
