/*
 * Turns paragraphs, breaks and tables into the bytes of a PDF, measured in points once the
 * millimetres of the page are converted. Builder first cuts each element into blocks, a table
 * giving one block per row, and each block holds columns of lines whose heights are already known.
 * Document::render then walks the blocks down the page, starts a new page when the room runs out,
 * and sends cairo's output into a string. Every line keeps a share of its Pango layout, so what
 * was measured is what gets drawn. A bad table ends the run before any drawing starts.
 */
#include "export/pdf_layout.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <fmt/format.h>

#include "core/text.hpp"

namespace marvolt::exports::pdf {

namespace {

// An inch is 72 points or 25.4 mm, so a width of 210 mm becomes about 595.3 points.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kDefaultSize = 12;

struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::shared_ptr<PangoLayout>;

// One line of a laid-out block: its height and how to draw it with its top at (x, y).
struct Line {
  double height = 0;
  // Shared by all lines of one paragraph; the layout is freed when the last of them goes.
  LayoutPtr layout;  // none for space
  int index = 0;
  double x_offset = 0;
  double baseline = 0;  // from the line's top
};

struct Column {
  double x = 0;  // from the left margin
  std::vector<Line> lines;
  double height() const {
    double h = 0;
    for (const auto& l : lines) h += l.height;
    return h;
  }
};

// What the paginator places: side-by-side columns of lines.
struct Block {
  std::vector<Column> columns;
  bool splits_freely = false;  // a paragraph runs on across pages; a table row only if it must
  double height() const {
    double h = 0;
    for (const auto& c : columns) h = std::max(h, c.height());
    return h;
  }
};

// What counts is whether the inner style sets a value, not what the value is: a run with bold set
// to false inside a bold paragraph comes out normal, while a run that leaves bold unset comes out
// bold.
Style inherit(const Style& outer, const Style& inner) {
  return Style{inner.size ? inner.size : outer.size, inner.bold ? inner.bold : outer.bold,
               inner.italic ? inner.italic : outer.italic, inner.color ? inner.color : outer.color,
               inner.line_spacing ? inner.line_spacing : outer.line_spacing};
}

class Builder {
 public:
  // Lays out a single "X" in the default style to learn the height of one ordinary line, the unit
  // in which breaks are measured. The width of 1000 is ample for it to stay on one line.
  explicit Builder(PangoContext* context) : context_(context) {
    Paragraph probe{{Run{"X", {}}}, Align::left, {}, {}};
    Column c;
    lay_paragraph(probe, 1000, 0, c.lines);
    default_line_ = c.height();
  }

  double default_line() const { return default_line_; }

  // Appends one Line per wrapped line to out. x is the left edge to be added to each line, and
  // width is where the text wraps. A paragraph without runs still yields one empty line, because
  // Pango gives an empty text one line.
  void lay_paragraph(const Paragraph& p, double width, double x, std::vector<Line>& out) const {
    // The first run's face and size are the layout's own; only what differs from them (and
    // every colour) goes into attributes, which keeps the common one-run paragraph cheap.
    const Style first = p.runs.empty() ? p.style : inherit(p.style, p.runs.front().style);
    std::string text;
    PangoAttrList* attrs = pango_attr_list_new();
    double spacing = 1;
    for (const auto& run : p.runs) {
      const Style s = inherit(p.style, run.style);
      // Pango attributes address bytes of the final text, so both ends are taken from the cleaned,
      // joined string and not from the run's own length.
      const auto start = static_cast<guint>(text.size());
      text += to_valid_utf8(run.text);
      const auto end = static_cast<guint>(text.size());
      // Spacing belongs to the whole layout, so the last run that has a value, its own or the
      // paragraph's, decides. With runs of 1.5 and 1.2 the paragraph gets 1.2.
      spacing = s.line_spacing.value_or(spacing);
      auto add = [&](PangoAttribute* a) {
        a->start_index = start;
        a->end_index = end;
        pango_attr_list_insert(attrs, a);
      };
      const double size = s.size.value_or(kDefaultSize);
      if (size != first.size.value_or(kDefaultSize)) add(pango_attr_size_new(static_cast<int>(size * PANGO_SCALE)));
      // Normal weight needs an attribute too: after a bold first run the base font is bold, and a
      // plain second run must switch it off.
      if (s.bold.value_or(false) != first.bold.value_or(false))
        add(pango_attr_weight_new(s.bold.value_or(false) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL));
      if (s.italic.value_or(false) != first.italic.value_or(false))
        add(pango_attr_style_new(s.italic.value_or(false) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL));
      const Rgb color = s.color.value_or(Rgb{});
      // Multiplying by 257 spreads 0 to 255 over Pango's 16-bit range exactly: 255 becomes 65535.
      add(pango_attr_foreground_new(static_cast<guint16>(color.r * 257), static_cast<guint16>(color.g * 257),
                                    static_cast<guint16>(color.b * 257)));
    }
    LayoutPtr layout(pango_layout_new(context_), LayoutDeleter{});
    PangoFontDescription* base = pango_font_description_new();
    pango_font_description_set_family_static(base, kPdfFontFamily);
    pango_font_description_set_size(base, static_cast<int>(first.size.value_or(kDefaultSize) * PANGO_SCALE));
    pango_font_description_set_weight(base, first.bold.value_or(false) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(base, first.italic.value_or(false) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout.get(), base);
    pango_font_description_free(base);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout.get(), attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    // Breaks between words where possible, and inside a word that is wider than the line.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), p.align == Align::right    ? PANGO_ALIGN_RIGHT
                                             : p.align == Align::center ? PANGO_ALIGN_CENTER
                                                                        : PANGO_ALIGN_LEFT);
    if (spacing != 1) pango_layout_set_line_spacing(layout.get(), static_cast<float>(spacing));
    if (!p.tab_stops_mm.empty()) {
      // TRUE makes the positions whole device units, which are points here, so fractions are
      // dropped: a stop at 50 mm (141.7) lands at 141.
      PangoTabArray* tabs = pango_tab_array_new(static_cast<gint>(p.tab_stops_mm.size()), TRUE);
      for (size_t i = 0; i < p.tab_stops_mm.size(); ++i)
        pango_tab_array_set_tab(tabs, static_cast<gint>(i), PANGO_TAB_LEFT,
                                static_cast<gint>(p.tab_stops_mm[i] * kPointsPerMm));
      pango_layout_set_tabs(layout.get(), tabs);
      pango_tab_array_free(tabs);
    }

    PangoLayoutIter* it = pango_layout_get_iter(layout.get());
    int index = 0;
    do {
      int y0 = 0, y1 = 0;
      // The line ranges share out the full height of the layout, spacing included, so the heights
      // add up to the paragraph's height with no gaps.
      pango_layout_iter_get_line_yrange(it, &y0, &y1);
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      // The baseline is counted from the top of the layout. Subtracting y0 makes it relative to
      // its own line, which may end up on another page than the line before it. The logical x
      // carries the alignment: a 100-point line centred in 300 starts at 100.
      const int baseline = pango_layout_iter_get_baseline(it);
      out.push_back(Line{static_cast<double>(y1 - y0) / PANGO_SCALE, layout, index++,
                         x + static_cast<double>(logical.x) / PANGO_SCALE,
                         static_cast<double>(baseline - y0) / PANGO_SCALE});
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
  }

  // The element as lines of one column, for the inside of a cell.
  Result<void> lay_stacked(const Element& e, double width, double x, std::vector<Line>& out) const {
    if (const auto* p = std::get_if<Paragraph>(&e)) {
      lay_paragraph(*p, width, x, out);
    } else if (const auto* b = std::get_if<Break>(&e)) {
      out.push_back(Line{b->lines * default_line_});
    } else {
      // A cell is one column of lines, so it holds paragraphs and breaks only.
      return fail(AppError::validation("tables cannot be nested in a cell"));
    }
    return {};
  }

  // Appends one block per row. Weights are relative shares: with a width of 400, weights 1 and 3
  // give columns of 100 and 300. Rows already appended stay in out on an error, so the caller must
  // discard it.
  Result<void> lay_table(const Table& t, double width, std::vector<Block>& out) const {
    double total = 0;
    for (double w : t.weights) total += w;
    if (t.weights.empty() || total <= 0) return fail(AppError::validation("a table needs columns with positive weights"));
    for (const auto& row : t.rows) {
      if (row.size() != t.weights.size())
        return fail(AppError::validation(
            fmt::format("a row has {} cells, the table {} columns", row.size(), t.weights.size())));
      Block block;
      double x = 0;
      for (size_t i = 0; i < row.size(); ++i) {
        const double col_width = width * t.weights[i] / total;
        const Cell& cell = row[i];
        Column col;
        // Stays 0 because inner_x already holds the column's position and goes into each line's
        // offset; setting it here as well would shift the text twice.
        col.x = 0;
        const double inner_x = x + cell.padding.left * kPointsPerMm;
        // Padding wider than the column would give a negative width, which Pango takes as no
        // wrapping at all, so at least one point is kept.
        const double inner_w = std::max(1.0, col_width - (cell.padding.left + cell.padding.right) * kPointsPerMm);
        // Padding is a line without a layout: it takes up height in the paginator and draws
        // nothing.
        if (cell.padding.top > 0) col.lines.push_back(Line{cell.padding.top * kPointsPerMm});
        for (const auto& e : cell.content) {
          MV_TRYV(lay_stacked(e, inner_w, inner_x, col.lines));
        }
        if (cell.padding.bottom > 0) col.lines.push_back(Line{cell.padding.bottom * kPointsPerMm});
        block.columns.push_back(std::move(col));
        x += col_width;
      }
      out.push_back(std::move(block));
    }
    return {};
  }

 private:
  PangoContext* context_;
  double default_line_ = 0;
};

// Cairo calls this repeatedly with pieces of the file, up to the finishing of the surface, so the
// string must outlive it.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void draw_line(cairo_t* cr, const Line& line, double left, double top) {
  if (!line.layout) return;
  PangoLayoutLine* l = pango_layout_get_line_readonly(line.layout.get(), line.index);
  if (l == nullptr) return;
  // Pango draws a line from the left end of its baseline, not from its top corner.
  cairo_move_to(cr, left + line.x_offset, top + line.baseline);
  pango_cairo_show_layout_line(cr, l);
}

}  // namespace

Document::Document(PdfFontFamily fonts, std::string title, Page page)
    : fonts_(std::move(fonts)), title_(to_valid_utf8(title)), page_(page) {}

std::expected<std::string, Document::Failure> Document::render() const {
  using Kind = Failure::Kind;
  const double page_w = page_.width_mm * kPointsPerMm;
  const double page_h = page_.height_mm * kPointsPerMm;
  const double margin = page_.margin_mm * kPointsPerMm;
  const double content_w = page_w - 2 * margin;
  const double bottom = page_h - margin;

  PangoContext* context = pango_font_map_create_context(fonts_.font_map());
  pango_cairo_context_set_resolution(context, 72);  // a point is a unit of the page
  cairo_font_options_t* options = cairo_font_options_create();
  // Without hinting, glyph widths are not rounded to whole units, which at one unit per point
  // would visibly distort spacing and line breaks.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  // Releases the context on every return, the early one for a bad table included.
  std::unique_ptr<PangoContext, void (*)(PangoContext*)> context_guard(
      context, [](PangoContext* c) { g_object_unref(c); });

  // The whole layout first; the document is drawn only once every element has its place.
  const Builder builder(context);
  std::vector<Block> blocks;
  for (const auto& e : elements_) {
    if (const auto* p = std::get_if<Paragraph>(&e)) {
      Block b;
      b.splits_freely = true;
      b.columns.emplace_back();
      builder.lay_paragraph(*p, content_w, 0, b.columns.back().lines);
      blocks.push_back(std::move(b));
    } else if (const auto* br = std::get_if<Break>(&e)) {
      Block b;
      b.splits_freely = true;
      b.columns.push_back(Column{0, {Line{br->lines * builder.default_line()}}});
      blocks.push_back(std::move(b));
    } else if (auto r = builder.lay_table(std::get<Table>(e), content_w, blocks); !r) {
      return std::unexpected(Failure{Kind::table, r.error().message()});
    }
  }

  std::string bytes;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &bytes, page_w, page_h);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title_.c_str());
  cairo_t* cr = cairo_create(surface);

  double y = margin;
  auto new_page = [&] {
    cairo_show_page(cr);
    y = margin;
  };
  // With margin 50, bottom 750 and y at 700, a row of 100 moves to a new page. A row of 900 fits
  // on no page, so it starts where it is and is cut between lines.
  for (Block& block : blocks) {
    // A row that fits on a fresh page is not cut.
    if (!block.splits_freely && y + block.height() > bottom && y > margin && block.height() <= bottom - margin)
      new_page();
    // The first line not yet drawn in each column. Columns of a cut row advance independently, so
    // a short cell can be finished while its neighbour runs on to the next page.
    std::vector<size_t> next(block.columns.size(), 0);
    for (;;) {
      const double room = bottom - y;
      double used = 0;
      bool placed_any = false;
      bool rest = false;
      for (size_t i = 0; i < block.columns.size(); ++i) {
        const auto& lines = block.columns[i].lines;
        double h = 0;
        size_t k = next[i];
        // On a fresh page at least one line goes down, however tall, so the flow always ends.
        while (k < lines.size() && (h + lines[k].height <= room + 1e-6 || (h == 0 && y == margin))) {
          draw_line(cr, lines[k], margin + block.columns[i].x, y + h);
          h += lines[k].height;
          ++k;
          placed_any = true;
        }
        next[i] = k;
        // The tallest part placed on this page sets how far y moves, so whatever follows starts
        // below all columns.
        used = std::max(used, h);
        if (k < lines.size()) rest = true;
      }
      y += used;
      if (!rest) break;
      if (!placed_any && y == margin) break;  // nothing left that can be placed
      new_page();
    }
  }
  // Ends the last page; a document without elements still gets one blank page.
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing writes the remaining bytes into the string, so the status is read after it and
  // before the surface is released.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(Failure{Kind::render, cairo_status_to_string(status)});
  return bytes;
}

}  // namespace marvolt::exports::pdf
