/*
 * Builds the session sheet in two stages: it reads the session and its items from the database,
 * then pushes paragraphs, breaks and tables into a Document, which produces bytes only when
 * rendered at the end. Small helpers turn the records into tables and styled text. The curve
 * functions reduce an item's energy, tempo and density to one plotted value, then to text cells
 * that line up in columns. A failing query, font load or render ends the work with an error and no
 * partial output.
 */
#include "export/session_pdf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/queries/export_documents.hpp"
#include "db/queries/sesion_summary.hpp"
#include "db/queries/sesiones.hpp"
#include "export/exchange_documents.hpp"
#include "export/pdf_fonts.hpp"
#include "export/pdf_layout.hpp"

namespace marvolt::exports {

namespace {

using namespace pdf;

constexpr Rgb kAccent{212, 135, 58};
constexpr Rgb kInk{44, 37, 32};
constexpr Rgb kSecondary{107, 99, 96};
constexpr Rgb kMuted{158, 153, 146};
constexpr Rgb kRule{200, 195, 188};
constexpr Rgb kCurveAbove{232, 101, 74};
constexpr Rgb kCurveBelow{74, 159, 217};

// Items per line of the curve, and the width of an item's column.
constexpr size_t kCurveColumns = 20;
// Twenty columns of 8 mm make 160 mm, exactly the default page's 210 mm less two margins of 25 mm,
// so neither number can grow alone without running past the text width.
constexpr double kCurveColumnMm = 8;

// The count is of pieces, not bytes: U+2500 takes three bytes in UTF-8, so 76 of them reserve 228.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Size, weight, slant and colour are always set, even at their defaults, so they override what a
// paragraph passes down; only an omitted spacing is left to inherit.
Style style(double size, Rgb color, bool bold = false, bool italic = false, std::optional<double> spacing = {}) {
  return Style{size, bold, italic, color, spacing};
}

Paragraph text(std::string t, Style s, Align align = Align::left) {
  return Paragraph{{Run{std::move(t), s}}, align, {}, {}};
}

// The line is made of glyphs, so its length follows from their count, the font and the size, not
// from the page width.
Paragraph full_rule() { return text(repeat("\u2500", 76), style(6, kRule)); }

Paragraph heading(std::string_view title) {
  return Paragraph{{Run{fmt::format("\u25cf  {}  ", title), style(12, kAccent, true)},
                    Run{repeat("\u2500", 50), style(8, kRule)}},
                   Align::left,
                   {},
                   {}};
}

// The comma depends on text already written, not on the index, so leading empty parts add nothing.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

Cell cell(std::vector<Element> content, Padding padding) { return Cell{std::move(content), padding}; }

// Absent facts get no row, so the table can come back without any; the caller tests for that
// before pushing it. The item count has no row of its own and shows only beside an estimated
// duration.
Table summary_table(const db::SesionSummary& s) {
  Table t{{1, 4}, {}};
  auto row = [&](std::string label, std::string value) {
    t.rows.push_back({cell({text(std::move(label), style(9, kMuted, true))}, Padding{1, 2, 1, 0}),
                      cell({text(std::move(value), style(10, kInk))}, Padding{1, 0, 1, 0})});
  };
  if (s.sesion.fecha) row("Fecha", *s.sesion.fecha);
  if (s.linea_vivencial_nombre) row("Linea", *s.linea_vivencial_nombre);
  if (s.nivel_nombre) row("Nivel", *s.nivel_nombre);
  if (!s.grupos.empty()) {
    std::vector<std::string> names;
    for (const auto& g : s.grupos) names.push_back(g.nombre);
    row("Grupos", join(names));
  }
  if (!s.tags.empty()) row("Tags", join(s.tags));
  if (s.sesion.duracion_estimada_segundos)
    row("Duracion", fmt::format("~{} min  \u00b7  {} {}", *s.sesion.duracion_estimada_segundos / 60, s.item_count,
                                s.item_count == 1 ? "item" : "items"));
  return t;
}

// Each item is a table of one row, so the layout keeps it together on a page where it fits. An
// item that has music but no song title gets no song line at all.
Table item_table(const db::ItemSesionView& item) {
  std::vector<Element> content;
  content.push_back(text(item.danza_nombre.value_or("(sin danza)"), style(10, kInk, true)));
  if (item.item.es_sin_musica) {
    content.push_back(text("Sin musica", style(9, kMuted, false, true)));
  } else if (item.cancion_titulo) {
    std::string line = *item.cancion_titulo;
    if (item.cancion_artista && !item.cancion_artista->empty()) line += "  \u2014  " + *item.cancion_artista;
    content.push_back(text(std::move(line), style(9, kSecondary)));
  }
  if (item.item.notas && !item.item.notas->empty())
    content.push_back(Paragraph{
        {Run{"Nota: ", style(8, kMuted, true)}, Run{*item.item.notas, style(8, kSecondary, false, true)}},
        Align::left,
        {},
        {}});
  Table t{{1, 10, 2}, {}};
  // Stored positions count from zero and print from one. The widening comes before the addition,
  // so the largest 32-bit position would not overflow.
  t.rows.push_back({cell({text(fmt::format("{}.", static_cast<int64_t>(item.item.posicion) + 1),
                               style(11, kAccent, true))},
                         Padding{1, 1, 1, 0}),
                    cell(std::move(content), Padding{1, 2, 1, 0}),
                    cell({text(item_play_time(item), style(9, kMuted), Align::right)}, Padding{1, 0, 1, 0})});
  return t;
}

void push_item_separator(Document& doc) {
  doc.push(Break{0.2});
  // The last dot is added separately so that the line ends without a blank: 46 dots, 45 blanks
  // between them.
  doc.push(text(repeat("\u00b7 ", 45) + "\u00b7", style(5, kRule)));
  doc.push(Break{0.2});
}

// The four curve rows in columns of kCurveColumns items: one paragraph per row whose cells are
// separated by tabs, so that an item's cells sit one above the other.
void push_curve(Document& doc, const std::vector<std::optional<double>>& points) {
  // Nineteen stops, from 8 to 152 mm; the first cell sits at the paragraph's start and needs none.
  std::vector<double> stops;
  for (size_t i = 1; i < kCurveColumns; ++i) stops.push_back(kCurveColumnMm * static_cast<double>(i));
  // With 25 points the first pass takes items 1 to 20 and the second 21 to 25.
  for (size_t first = 0; first < points.size(); first += kCurveColumns) {
    std::array<std::string, 4> rows;
    for (size_t i = first; i < std::min(points.size(), first + kCurveColumns); ++i) {
      if (i > first)
        for (auto& r : rows) r += '\t';
      rows[0] += curve_upper_cell(points[i]);
      rows[1] += "---";
      rows[2] += curve_lower_cell(points[i]);
      // Numbers follow the list order and run on across lines. The item table prints the stored
      // position instead, so the two agree only while positions run 0, 1, 2 and on without gaps.
      rows[3] += curve_number_cell(static_cast<int>(i + 1));
    }
    if (first > 0) doc.push(Break{0.3});
    // A spacing below 1 on the two block rows draws them closer to the dashes between them.
    const std::array<Style, 4> styles = {style(14, kCurveAbove, false, false, 0.8), style(6, kRule),
                                         style(14, kCurveBelow, false, false, 0.8), style(7, kMuted)};
    for (size_t r = 0; r < rows.size(); ++r)
      doc.push(Paragraph{{Run{std::move(rows[r]), styles[r]}}, Align::left, {}, stops});
  }
}

}  // namespace

// Energy stands alone unless tempo and density are both known. Tempo maps 60 to 0 and 180 to 1,
// clamped outside that range. The weights add up to 1, so energy and density within 0 to 1 give a
// result within -1 to 1. Energy 0.8, tempo 120 and density 0.6 make 0.32 + 0.175 + 0.15 = 0.645,
// plotted at 0.29; energy 0.8 alone is plotted at 0.6.
std::optional<double> curve_point(std::optional<double> energia, std::optional<double> bpm,
                                  std::optional<double> densidad) {
  if (!energia) return std::nullopt;
  double v = *energia;
  if (bpm && densidad) v = 0.4 * *energia + 0.35 * std::clamp((*bpm - 60) / 120, 0.0, 1.0) + 0.25 * *densidad;
  return 2 * (v - 0.5);
}

// The sign is ignored here; the callers choose the row by it. The size is capped at 1 and rounded
// to five steps: 0.5 gives 2.5, rounded to 3, hence U+2583, while sizes below 0.1 give the blank.
std::string_view curve_block(double y) {
  static constexpr std::array<std::string_view, 6> kBlocks = {" ", "\u2581", "\u2582", "\u2583", "\u2585", "\u2588"};
  const double r = std::round(std::min(std::fabs(y), 1.0) * 5);
  // A NaN survives the min and the rounding above, and converting it to an integer is undefined,
  // so it is mapped to the blank first.
  const size_t index = std::isnan(r) ? 0 : std::min<size_t>(static_cast<size_t>(r), 5);
  return kBlocks[index];
}

// A dot marks an unknown value, in this row only, which tells it apart from a value near zero,
// blank in both rows.
std::string curve_upper_cell(std::optional<double> y) {
  if (!y) return " \u00b7 ";
  if (*y > 0.05) return fmt::format(" {} ", curve_block(*y));
  return "   ";
}

// The bounds at 0.05 and -0.05 mean that a value draws a block in at most one of the two rows.
std::string curve_lower_cell(std::optional<double> y) {
  if (y && *y < -0.05) return fmt::format(" {} ", curve_block(*y));
  return "   ";
}

// An odd blank goes to the right: 7 gets one on each side, 12 only one after it. From 1000 on the
// digits are wider than the cell.
std::string curve_number_cell(int ordinal) {
  const std::string digits = std::to_string(ordinal);
  if (digits.size() >= 3) return digits;
  const size_t pad = 3 - digits.size();
  return std::string(pad / 2, ' ') + digits + std::string(pad - pad / 2, ' ');
}

// An end marker replaces the song's length, yet a song without a length prints nothing even when
// the marker is set. Start 15 and end 200.9 leave 185.9, cut to 185 and printed as 3:05. There is
// no hour field, so 3725 seconds print as 62:05.
std::string item_play_time(const db::ItemSesionView& item) {
  if (item.item.es_sin_musica || !item.cancion_duracion_segundos) return {};
  const double end = item.item.playback.marcador_fin_seg.value_or(*item.cancion_duracion_segundos);
  const double secs = end - item.item.playback.marcador_inicio_seg;
  int32_t whole = 0;
  if (secs > 0) {  // negative and undefined lengths print as 0:00
    // Converting a double outside the int32 range is undefined, so long lengths are capped before
    // the cast.
    whole = secs >= static_cast<double>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                              : static_cast<int32_t>(secs);
  }
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

Result<std::string> render_sesion_pdf(db::Connection& c, std::string_view sesion_id) {
  // Of the session's summary the sheet shows the codes of its line and level, its tags, its
  // groups and its number of items.
  db::SesionSummary summary;
  // This load comes first because the next query needs the session's line and level ids.
  summary.sesion = MV_TRY(db::load_sesion(c, sesion_id));
  const auto codes = MV_TRY(
      db::find_linea_and_nivel_codes(c, summary.sesion.linea_vivencial_principal_id, summary.sesion.nivel_id));
  summary.linea_vivencial_nombre = codes.linea_vivencial;
  summary.nivel_nombre = codes.nivel;
  summary.tags = MV_TRY(db::load_sesion_tags(c, sesion_id));
  // Only the name is filled in, the one member of a group that the summary table reads.
  for (auto& nombre : MV_TRY(db::list_sesion_group_names(c, sesion_id))) summary.grupos.push_back({{}, std::move(nombre)});
  const auto items = MV_TRY(db::load_items_of_sesion(c, sesion_id));
  summary.item_count = static_cast<int32_t>(items.size());
  // Fonts are loaded after the queries, so a failing query is reported ahead of a font problem.
  auto fonts = load_pdf_font_family();
  if (!fonts) return fail(AppError::io(fmt::format("Font loading failed: {}", fonts.error().message())));

  const db::Sesion& s = summary.sesion;
  Document doc(std::move(*fonts), s.titulo);
  doc.push(text("MARVOLT", style(8, kMuted, true), Align::right));
  doc.push(Break{1});
  doc.push(text(s.titulo, style(20, kAccent, true)));
  if (s.descripcion && !s.descripcion->empty()) {
    doc.push(Break{0.3});
    doc.push(text(*s.descripcion, style(11, kSecondary, false, false, 1.4)));
  }
  doc.push(Break{0.5});
  doc.push(full_rule());
  doc.push(Break{0.5});
  if (Table t = summary_table(summary); !t.rows.empty()) {
    doc.push(std::move(t));
    doc.push(Break{0.8});
  }
  doc.push(heading("SECUENCIA"));
  doc.push(Break{0.4});
  if (items.empty()) doc.push(text("Esta sesion no tiene items todavia.", style(10, kMuted, false, true)));
  std::vector<std::optional<double>> points;
  bool any_point = false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) push_item_separator(doc);
    doc.push(item_table(items[i]));
    // Every item adds an entry, empty or not, so that a point's index stays the item's place in
    // the list.
    points.push_back(curve_point(items[i].cancion_energia, items[i].cancion_bpm, items[i].cancion_densidad));
    any_point = any_point || points.back().has_value();
  }
  // One known energy is enough to draw the curve; with none, the whole section is left out,
  // heading included.
  if (any_point) {
    doc.push(Break{1});
    doc.push(heading("CURVA DE ACTIVACION"));
    doc.push(Break{0.3});
    push_curve(doc, points);
    doc.push(Break{0.5});
  }
  if (s.notas_generales && !s.notas_generales->empty()) {
    doc.push(Break{1});
    doc.push(heading("NOTAS"));
    doc.push(Break{0.3});
    doc.push(text(*s.notas_generales, style(10, kInk, false, false, 1.5)));
  }
  doc.push(Break{2});
  doc.push(full_rule());
  doc.push(Break{0.3});
  doc.push(text("Generado con Marvolt", style(8, kMuted), Align::right));

  auto bytes = doc.render();
  if (!bytes) {
    const auto& f = bytes.error();
    return fail(AppError::io(fmt::format(
        "{}: {}", f.kind == Document::Failure::Kind::table ? "PDF table error" : "PDF render failed", f.message)));
  }
  // The move is needed because the string lives inside the expected; returning it plainly would
  // copy the whole PDF.
  return std::move(*bytes);
}

}  // namespace marvolt::exports
