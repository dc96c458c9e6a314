// A PDF read back with the poppler tools: its text as laid out, its facts and its fonts.
#pragma once

#include <filesystem>
#include <string>

namespace marvolt::testing {

struct PdfFacts {
  std::string text;   // pdftotext, line by line as laid out on the page
  std::string info;   // pdfinfo
  std::string fonts;  // pdffonts
};

PdfFacts read_pdf_file(const std::filesystem::path& file);
PdfFacts read_pdf(const std::string& bytes);

// The pdffonts line of the face, or "".
std::string font_line(const std::string& fonts, const std::string& face);

}  // namespace marvolt::testing
