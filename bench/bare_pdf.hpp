// The floor of the PDF benchmarks: the same texts set with bare Pango layouts on a cairo PDF
// surface, one after the other down an A4 page, with the program's faces, then written out.
#pragma once

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/fs_util.hpp"
#include "export/pdf_fonts.hpp"

namespace marvolt::bench {

// One paragraph to lay out; size is in points and may be fractional.
struct SheetText {
  std::string text;
  double size;
  bool bold, italic;
};

inline void bare_sheet(const std::vector<SheetText>& texts, const std::string& path) {
  auto fonts = exports::load_pdf_font_family().value();
  std::string bytes;
  // The lambda captures nothing, so it converts to the plain C callback cairo expects; the target
  // string travels as the closure pointer and must outlive the surface.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* data, unsigned int n) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes, 595.28, 841.89);
  cairo_t* cr = cairo_create(surface);
  PangoContext* ctx = pango_font_map_create_context(fonts.font_map());
  double y = 71;
  for (const auto& t : texts) {
    PangoLayout* layout = pango_layout_new(ctx);
    PangoFontDescription* d = pango_font_description_from_string(exports::kPdfFontFamily);
    // Pango counts in 1/1024 of a point; multiplying before the cast keeps fractions, so 10.5
    // becomes 10752.
    pango_font_description_set_size(d, static_cast<int>(t.size * PANGO_SCALE));
    pango_font_description_set_weight(d, t.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, t.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    // 453 is the A4 width less a margin of 71 on both sides, 595.28 - 142, rounded down.
    pango_layout_set_width(layout, 453 * PANGO_SCALE);
    pango_layout_set_text(layout, t.text.data(), static_cast<int>(t.text.size()));
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    // A text is never split: at y = 760 a height of 15 gives 775, past 770, so it moves whole to
    // the top of a new page.
    if (y + h / PANGO_SCALE > 770) {
      cairo_show_page(cr);
      y = 71;
    }
    cairo_move_to(cr, 71, y);
    pango_cairo_show_layout(cr, layout);
    y += h / PANGO_SCALE;
    g_object_unref(layout);
  }
  g_object_unref(ctx);
  cairo_destroy(cr);
  // Finishing flushes the end of the PDF through the callback, so bytes is complete only after
  // this call.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  if (!write_file_atomically(path, bytes, 0644, MissingFolders::refuse)) std::abort();
}

}  // namespace marvolt::bench
