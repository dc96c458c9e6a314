// A small page layout over Pango and cairo's PDF surface: paragraphs of styled runs
// (word-wrapped, blanks kept, aligned left, right or centre), breaks measured in lines of the
// default text, tables with weighted columns whose cells stack elements inside padding, and
// automatic page breaks. A paragraph runs on across pages line by line; a table row moves to
// the next page whole unless it is taller than a page, in which case it is cut between lines.
// User text is set as plain text with attributes, never parsed as markup.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "export/pdf_fonts.hpp"

namespace marvolt::exports::pdf {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// What a style leaves unset is inherited: 12 points, regular, black, line spacing 1.
struct Style {
  std::optional<double> size;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<Rgb> color;
  std::optional<double> line_spacing;
};

struct Run {
  std::string text;
  Style style;
};

enum class Align { left, right, center };

struct Paragraph {
  std::vector<Run> runs;
  Align align = Align::left;
  Style style;  // inherited by the runs
  // Left tab stops in millimetres from the paragraph's start: a tab in the text moves on to
  // the next, so rows of tab-separated cells line up in columns.
  std::vector<double> tab_stops_mm;
};

// Vertical space of this many lines of the default text.
struct Break {
  double lines = 1;
};

// Millimetres.
struct Padding {
  double top = 0, right = 0, bottom = 0, left = 0;
};

struct Table;
using Element = std::variant<Paragraph, Break, Table>;

struct Cell {
  std::vector<Element> content;  // stacked top to bottom
  Padding padding;
};

struct Table {
  std::vector<double> weights;  // relative column widths
  std::vector<std::vector<Cell>> rows;
};

struct Page {
  double width_mm = 210, height_mm = 297;
  double margin_mm = 25;  // on all four sides of every page
};

class Document {
 public:
  Document(PdfFontFamily fonts, std::string title, Page page = {});
  void push(Element e) { elements_.push_back(std::move(e)); }

  // Lays the elements out and writes the PDF into memory. Errors: "table: …" for a row the
  // layout refuses, else the renderer's text.
  struct Failure {
    enum class Kind { table, render } kind;
    std::string message;
  };
  std::expected<std::string, Failure> render() const;

 private:
  PdfFontFamily fonts_;
  std::string title_;
  Page page_;
  std::vector<Element> elements_;
};

}  // namespace marvolt::exports::pdf
