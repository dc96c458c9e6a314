// The session sheet read back with the poppler tools: title, paper, embedded faces, the
// sections in order, the curve characters and the playing times.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <sstream>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include "core/fs_util.hpp"
#include "export/pdf_fonts.hpp"
#include "export/pdf_layout.hpp"
#include "export/session_pdf.hpp"
#include "support/export_fixture.hpp"
#include "support/pdf_facts.hpp"
#include "support/process.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::exports {
namespace {

namespace fs = std::filesystem;
using testing::ExportFixture;
using testing::font_line;
using testing::PdfFacts;
using testing::read_pdf;
using testing::run_process;
using testing::TempDir;
using testing::TestDb;

// Whether every character of the text is in some font this machine has installed.
bool installed_fonts_cover(const std::string& text) {
  // Loads a fresh configuration from the system's font setup, which this function owns. A null one
  // leaves the flag false, so the loop is skipped and the answer is no.
  FcConfig* config = FcInitLoadConfigAndFonts();
  bool all = config != nullptr;
  const auto* at = reinterpret_cast<const FcChar8*>(text.data());
  // Goes one character at a time because different characters may come from different fonts;
  // asking for the whole text at once would demand a single font that has everything. An empty
  // text counts as covered.
  for (int left = static_cast<int>(text.size()); all && left > 0;) {
    FcChar32 c = 0;
    const int n = FcUtf8ToUcs4(at, &c, left);
    // The return value is the number of bytes used, zero or less on a broken sequence. The comma
    // records the failure first and then yields false, so the cursor never moves by a bad length.
    if (n <= 0) return ADD_FAILURE() << "not UTF-8: " << text, false;
    at += n;
    left -= n;
    FcCharSet* chars = FcCharSetCreate();
    FcCharSetAddChar(chars, c);
    FcPattern* wanted = FcPatternCreate();
    FcPatternAddCharSet(wanted, FC_CHARSET, chars);
    FcObjectSet* fields = FcObjectSetBuild(FC_FILE, nullptr);
    // A font is listed only if its character set includes the wanted one, so an empty list means
    // that no installed font has this character, and the loop ends.
    FcFontSet* fonts = FcFontList(config, wanted, fields);
    all = fonts != nullptr && fonts->nfont > 0;
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(fields);
    FcPatternDestroy(wanted);
    FcCharSetDestroy(chars);
  }
  if (config != nullptr) FcConfigDestroy(config);
  return all;
}

// Each search starts where the previous match ended, so the parts must come in this order without
// overlapping, though other text may lie between them. The failure is recorded here, which lets
// callers ignore the result. An empty list passes.
bool in_order(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const auto& p : parts) {
    at = text.find(p, at);
    if (at == std::string::npos) {
      ADD_FAILURE() << "missing or out of order: " << p << "\n" << text;
      return false;
    }
    at += p.size();
  }
  return true;
}

// With nothing but an energy, the value v is that energy; with tempo and density as well, it is
// 0.4, 0.35 and 0.25 parts of the three. The point is y = 2 * (v - 0.5). Without an energy there
// is no point, and the upper cell shows a dot even when the other two are given.
TEST(ExportPdfCurveTest, EnergyTempoAndDensityGiveTheCells) {
  struct Case {
    std::optional<double> energia, bpm, densidad;
    std::string upper, lower;
  };
  // Tempo runs from 0 at 60 to 1 at 180, so 120 gives 0.5 and v = 0.32 + 0.175 + 0.125 = 0.62. A
  // positive y fills the upper cell, a negative one the lower, and the other cell stays blank.
  const std::vector<Case> cases = {
      {std::nullopt, 120, 0.5, " \u00b7 ", "   "},
      {0.5, std::nullopt, std::nullopt, "   ", "   "},
      {1.0, std::nullopt, std::nullopt, " \u2588 ", "   "},
      {0.0, std::nullopt, std::nullopt, "   ", " \u2588 "},
      {0.8, 120, 0.5, " \u2581 ", "   "},            // v = 0.62, y = 0.24
      {0.8, 20, 0.5, "   ", " \u2581 "},             // a tempo below 60 counts 0: y = -0.11
      {0.54, std::nullopt, std::nullopt, "   ", "   "},  // y = 0.08 is above the threshold but level 0
      {0.9, std::nullopt, std::nullopt, " \u2585 ", "   "},  // y = 0.8: the fifth level
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.energia.value_or(-1));
    const auto y = curve_point(c.energia, c.bpm, c.densidad);
    EXPECT_EQ(curve_upper_cell(y), c.upper);
    EXPECT_EQ(curve_lower_cell(y), c.lower);
  }
  // Here v = 0.795 and y = 0.59. Without the cap the tempo would count (500 - 60) / 120 = 3.67 and
  // push y far above 1. The tolerance absorbs rounding in the sum.
  EXPECT_NEAR(*curve_point(0.8, 500, 0.5), 2 * (0.32 + 0.35 + 0.125 - 0.5), 1e-12) << "above 180 counts as 1";
  // Numbers of one to three digits fill the same three columns as a curve cell, which keeps the
  // rows aligned.
  EXPECT_EQ(curve_number_cell(1), " 1 ");
  EXPECT_EQ(curve_number_cell(12), "12 ");
  EXPECT_EQ(curve_number_cell(123), "123");
}

TEST(ExportPdfTimeTest, PlayingTime) {
  struct Case {
    bool sin_musica;
    std::optional<double> duracion, fin;
    double inicio;
    std::string shown;
  };
  // The time is the end marker, or the duration if there is none, less the start: 245 - 30 = 215
  // s, shown as 3:35. An end before the start gives 0:00, and fractions are cut. An unknown
  // duration gives an empty text even with an end marker set. Not-a-number counts as zero, and a
  // huge length stops at the largest 32-bit int, 2147483647 = 35791394 * 60 + 7.
  const std::vector<Case> cases = {
      {false, 245, std::nullopt, 30, "3:35"},
      {false, 245, 10, 30, "0:00"},
      {false, 750, std::nullopt, 0, "12:30"},
      {false, 245.9, std::nullopt, 0, "4:05"},
      {false, std::nullopt, 100, 0, ""},
      {true, 245, std::nullopt, 0, ""},
      {false, std::nan(""), std::nullopt, 0, "0:00"},
      {false, 1e12, std::nullopt, 0, "35791394:07"},
  };
  for (const auto& c : cases) {
    db::ItemSesionView item;
    item.item.es_sin_musica = c.sin_musica;
    item.cancion_duracion_segundos = c.duracion;
    item.item.playback.marcador_fin_seg = c.fin;
    item.item.playback.marcador_inicio_seg = c.inicio;
    EXPECT_EQ(item_play_time(item), c.shown) << c.shown;
  }
}

using ExportPdfTest = testing::ExportStoreTest;

TEST_F(ExportPdfTest, SessionSheetHasItsTitleFacesAndSectionsInOrder) {
  // Must run before the render, which reads the session through the same connection.
  testing::exec_ok(*conn_, "UPDATE sesion SET titulo = 'Tarde de agua — ñandú 水の踊り' WHERE id = '" + f_.tarde + "'");
  const PdfFacts pdf = read_pdf(render_sesion_pdf(*conn_, f_.tarde).value());
  // The leading space and the newline pin both ends of the title, so one cut short or followed by
  // something else does not match.
  EXPECT_NE(pdf.info.find(" Tarde de agua — ñandú 水の踊り\n"), std::string::npos) << pdf.info;
  EXPECT_TRUE(pdf.info.starts_with("Title:")) << pdf.info;
  EXPECT_NE(pdf.info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << pdf.info;
  // The trailing space ends the face name; without it the plain face would be satisfied by the
  // Bold or Oblique line. The plus sign added below follows the tag that PDF puts before the name
  // of a subset font.
  for (const std::string face : {"DejaVuSans-Bold ", "DejaVuSans-Oblique ", "DejaVuSans "}) {
    const std::string line = font_line(pdf.fonts, "+" + face);
    EXPECT_FALSE(line.empty()) << face << "\n" << pdf.fonts;
    EXPECT_NE(line.find(" yes "), std::string::npos) << "embedded: " << line;
  }
  EXPECT_EQ(pdf.fonts.find("Liberation"), std::string::npos);
  in_order(pdf.text, {"MARVOLT", "Tarde de agua — ñandú 水の踊り", "Agua y tierra", "Fecha", "2024-05-01", "Linea",
                      "AFECTIVIDAD", "Nivel", "INICIACION", "Grupos", "Tags", "agua, tierra", "Duracion",
                      "~30 min", "5 items", "SECUENCIA", "1.", "Ronda", "Corriente", "Grupo Lago, Río Claro",
                      "Nota:", "Con calma", "2.", "(sin danza)", "Silencio", "3.", "Marcha", "5.", "Suelta", "6.",
                      "Borrada", "Sin musica", "CURVA DE ACTIVACION", "NOTAS", "Empezar despacio",
                      "Generado con Marvolt"});
  // Looked for apart from the ordered list, so their place on the sheet is not checked.
  for (const char* time : {"3:31", "0:12", "4:00"}) EXPECT_NE(pdf.text.find(time), std::string::npos) << time;
  EXPECT_NE(pdf.text.find("\u2581"), std::string::npos) << "the curve's block of the first item";
}

TEST(ExportPdfFontsTest, BoldItalicRunsUseTheBoldObliqueFace) {
  pdf::Document doc(load_pdf_font_family().value(), "Faces");
  doc.push(pdf::Paragraph{{pdf::Run{"regular ", {}}, pdf::Run{"negrita ", {.bold = true}},
                           pdf::Run{"cursiva ", {.italic = true}}, pdf::Run{"ambas", {.bold = true, .italic = true}}},
                          pdf::Align::left,
                          {},
                          {}});
  const PdfFacts pdf = read_pdf(doc.render().value());
  for (const std::string face : {"DejaVuSans ", "DejaVuSans-Bold ", "DejaVuSans-Oblique ", "DejaVuSans-BoldOblique "}) {
    const std::string line = font_line(pdf.fonts, "+" + face);
    EXPECT_FALSE(line.empty()) << face << "\n" << pdf.fonts;
    EXPECT_NE(line.find(" yes "), std::string::npos) << "embedded: " << line;
  }
  // A Type 3 entry would mean that glyphs were written as drawings instead of coming from an
  // embedded face.
  EXPECT_EQ(pdf.fonts.find("Type 3"), std::string::npos) << "no synthesised face";
  // The spaces between the words belong to the runs, so this also shows that a change of style
  // neither drops nor doubles them.
  EXPECT_NE(pdf.text.find("regular negrita cursiva ambas"), std::string::npos) << pdf.text;
}

// Each style's face is the program's own: the bytes of the font package's file, read from the
// program rather than from an installed copy of the family, which the machine has too.
TEST(ExportPdfFontsTest, EachStyleIsSetInTheProgramsOwnFace) {
  const PdfFontFamily family = load_pdf_font_family().value();
  // Made from the family's own font map, not the default one, so the lookups below go through the
  // fonts the family set up.
  PangoContext* context = pango_font_map_create_context(family.font_map());
  struct Style {
    PangoWeight weight;
    PangoStyle style;
    const char* file;
  };
  for (const Style& s : {Style{PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, "DejaVuSans.ttf"},
                         Style{PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, "DejaVuSans-Bold.ttf"},
                         Style{PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC, "DejaVuSans-Oblique.ttf"},
                         Style{PANGO_WEIGHT_BOLD, PANGO_STYLE_ITALIC, "DejaVuSans-BoldOblique.ttf"}}) {
    SCOPED_TRACE(s.file);
    PangoFontDescription* wanted = pango_font_description_from_string(kPdfFontFamily);
    pango_font_description_set_weight(wanted, s.weight);
    pango_font_description_set_style(wanted, s.style);
    pango_font_description_set_size(wanted, 12 * PANGO_SCALE);
    PangoFont* font = pango_font_map_load_font(family.font_map(), context, wanted);
    pango_font_description_free(wanted);
    ASSERT_NE(font, nullptr);
    // The string belongs to the font's pattern, so it is copied into path before the font is
    // released.
    FcChar8* file = nullptr;
    ASSERT_EQ(FcPatternGetString(pango_fc_font_get_pattern(PANGO_FC_FONT(font)), FC_FILE, 0, &file), FcResultMatch);
    const std::string path = reinterpret_cast<const char*>(file);
    g_object_unref(font);
    // A path of this form names a file this process holds open, so it can be read only while the
    // family keeps the descriptor; the family lives to the end of the test.
    EXPECT_TRUE(path.starts_with("/proc/self/fd/")) << path;
    const fs::path package_file = fs::path("/usr/share/fonts/truetype/dejavu") / s.file;
    // Where the package is not installed there is nothing to compare with, and the path check
    // above stands alone.
    if (fs::exists(package_file)) {
      // The two fallbacks differ on purpose: if both reads failed, equal ones would let the test
      // pass. Comparing inside EXPECT_TRUE also keeps whole font files out of the failure message.
      EXPECT_TRUE(read_file(path).value_or("") == read_file(package_file).value_or("x")) << "byte for byte";
    }
  }
  g_object_unref(context);
}

// A name in any script is drawn: DejaVu Sans sets what it has, and each character it lacks comes
// from an installed font that has it, embedded like the faces, never a box of hex digits.
TEST(ExportPdfFontsTest, NamesInOtherScriptsAreDrawnFromTheInstalledFonts) {
  struct Case {
    const char* script;
    std::string text;
    bool setup_installs_a_font;  // else drawn where the machine has a font for it
  };
  const std::vector<Case> cases = {
      {"Japanese", "水の踊り", true},
      {"Korean", "물의 춤", true},
      {"Chinese", "生命之舞", true},
      {"Latin and Japanese", "José Ángel Núñez-Öztürk 日本", true},
      {"Devanagari", "कमल नमक", true},
      {"emoji", "Danza 🌊", true},
  };
  pdf::Document doc(load_pdf_font_family().value(), "Nombres");
  // Every text goes in twice, regular and then bold, which is why it is searched for twice below.
  for (const Case& c : cases)
    for (const bool bold : {false, true})
      doc.push(pdf::Paragraph{{pdf::Run{c.text, {.bold = bold}}}, pdf::Align::left, {}, {}});
  const PdfFacts pdf = read_pdf(doc.render().value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const bool drawable = installed_fonts_cover(c.text);
    if (c.setup_installs_a_font) {
      ASSERT_TRUE(drawable) << "scripts/setup installs a font for it";
    }
    if (!drawable) continue;
    const size_t first = pdf.text.find(c.text);
    EXPECT_NE(first, std::string::npos) << pdf.text;
    EXPECT_NE(pdf.text.find(c.text, first + 1), std::string::npos) << "bold too\n" << pdf.text;
  }
  // The Latin letters stay in DejaVu Sans; the others come from another face, embedded as well.
  EXPECT_FALSE(font_line(pdf.fonts, "+DejaVuSans ").empty()) << pdf.fonts;
  EXPECT_FALSE(font_line(pdf.fonts, "+DejaVuSans-Bold ").empty()) << pdf.fonts;
  // pdffonts: two heading lines, then a face a line, its "emb" column fifth from the end.
  std::istringstream lines(pdf.fonts);
  std::string line;
  size_t others = 0;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n < 2) continue;
    std::istringstream cells(line);
    // The default-made second iterator marks the end of the stream, so this splits the line at
    // white space.
    const std::vector<std::string> cols{std::istream_iterator<std::string>(cells), {}};
    // Guards the subtraction below, which would wrap round on a shorter line.
    ASSERT_GE(cols.size(), 5u) << line;
    // Counted from the end because a font type may hold spaces. In "X CID TrueType Identity-H yes
    // yes yes 12 0" there are nine cells, and 9 - 5 = 4 is the first yes.
    EXPECT_EQ(cols[cols.size() - 5], "yes") << "embedded: " << line;
    if (line.find("DejaVu") == std::string::npos) ++others;
  }
  EXPECT_GT(others, 0u) << pdf.fonts;
}

TEST(ExportPdfFontsTest, ARowThatDoesNotMatchItsColumnsIsRefused) {
  pdf::Document doc(load_pdf_font_family().value(), "Tabla");
  // Two column widths but a row with one cell. Pushing it reports nothing; the mismatch comes out
  // of render.
  doc.push(pdf::Table{{1, 2}, {{pdf::Cell{}}}});
  auto bytes = doc.render();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, pdf::Document::Failure::Kind::table);
}

TEST_F(ExportPdfTest, EmptySessionPrintsTheNoItemsLineAndNoCurve) {
  const PdfFacts pdf = read_pdf(render_sesion_pdf(*conn_, f_.clase_b).value());
  in_order(pdf.text, {"Clase", "SECUENCIA", "Esta sesion no tiene items todavia.", "Generado con Marvolt"});
  EXPECT_EQ(pdf.text.find("CURVA DE ACTIVACION"), std::string::npos);
  EXPECT_EQ(pdf.text.find("Fecha"), std::string::npos) << "no summary table without facts";
}

TEST_F(ExportPdfTest, LongAndAwkwardTextBreaksPagesWithoutLosingAnything) {
  std::string note;
  // Numbered words make each one findable. The loop passes 20000 characters with palabra1759, at
  // 20010.
  for (int i = 0; note.size() < 20000; ++i) note += "palabra" + std::to_string(i) + " ";
  // The note has no quote character, so it can stand inside the SQL literal as it is.
  testing::exec_ok(*conn_, "UPDATE sesion SET titulo = '<b>&amp; \x01 control', notas_generales = '" + note +
                               "' WHERE id = '" + f_.clase_b + "'");
  // Positions start at 0 while the sheet counts from 1, so the last item is printed as "200.".
  for (int i = 0; i < 200; ++i)
    testing::add_item(*conn_, f_.clase_b, i, {{"cancion_id", "'c-corriente'"}, {"notas", "'" + note.substr(0, 300) + "'"}});
  const std::string bytes = render_sesion_pdf(*conn_, f_.clase_b).value();
  const PdfFacts pdf = read_pdf(bytes);
  EXPECT_NE(pdf.text.find("<b>&amp;"), std::string::npos) << "user text is never markup";
  EXPECT_NE(pdf.text.find("200."), std::string::npos);
  EXPECT_NE(pdf.text.find("palabra0 "), std::string::npos);
  // The items carry just the first 300 characters, up to palabra30, so the last word can come only
  // from the general note. The search leaves out its trailing space.
  const size_t last = note.rfind("palabra");
  EXPECT_NE(pdf.text.find(note.substr(last, note.size() - last - 1)), std::string::npos) << "the note's end is printed";
  const size_t pages_at = pdf.info.find("Pages:");
  ASSERT_NE(pages_at, std::string::npos);
  EXPECT_GT(std::stoi(pdf.info.substr(pages_at + 6)), 10);
}

TEST_F(ExportPdfTest, UnreadableFontsFailTheExport) {
  TempDir fonts;
  ASSERT_TRUE(write_file_atomically(fonts / "DejaVuSans.ttf", "not a font"));
  set_pdf_font_dir_for_tests(fonts.path());
  auto pdf = render_sesion_pdf(*conn_, f_.tarde);
  // Put back before the first assertion, since a failed ASSERT returns at once and would leave
  // later tests with the broken directory.
  set_pdf_font_dir_for_tests(std::nullopt);
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().kind(), AppError::Kind::Io);
  EXPECT_TRUE(pdf.error().message().starts_with("Font loading failed: ")) << pdf.error().message();
}

}  // namespace
}  // namespace marvolt::exports
