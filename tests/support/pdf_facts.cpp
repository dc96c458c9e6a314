/*
 * Runs three poppler tools over a PDF and keeps their standard output; exit statuses aren't looked
 * at, so a failed tool shows up as missing text.
 */
#include "support/pdf_facts.hpp"

#include <gtest/gtest.h>

#include "core/fs_util.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {

PdfFacts read_pdf_file(const std::filesystem::path& file) {
  PdfFacts f;
  f.text = run_process({"/usr/bin/pdftotext", "-layout", "-enc", "UTF-8", file.string(), "-"}, "").out;
  f.info = run_process({"/usr/bin/pdfinfo", file.string()}, "").out;
  f.fonts = run_process({"/usr/bin/pdffonts", file.string()}, "").out;
  return f;
}

// The temporary file can go on return, because the facts are plain strings.
PdfFacts read_pdf(const std::string& bytes) {
  TempDir dir;
  const auto file = dir / "document.pdf";
  EXPECT_TRUE(write_file_atomically(file, bytes));
  return read_pdf_file(file);
}

std::string font_line(const std::string& fonts, const std::string& face) {
  size_t at = fonts.find(face);
  if (at == std::string::npos) return {};
  // On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the text.
  const size_t start = fonts.rfind('\n', at) + 1;
  return fonts.substr(start, fonts.find('\n', at) - start);
}

}  // namespace marvolt::testing
