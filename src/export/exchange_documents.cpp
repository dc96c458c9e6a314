/*
 * Gathers a session or a song set from the database into one document and writes documents as
 * pretty JSON. A session document takes a path of its own: its image is removed before the codec
 * runs, which leaves null in the text, and the bytes are then spliced in over that null. A failing
 * query ends the build with its error.
 */
#include "export/exchange_documents.hpp"

#include <array>

#include <fmt/format.h>

#include "db/queries/elencos.hpp"
#include "export/pretty_json.hpp"

namespace marvolt::exports {

namespace {

// "0" to "255".
const std::array<std::string, 256> kByteTexts = [] {
  std::array<std::string, 256> out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = std::to_string(i);
  return out;
}();

}  // namespace

Result<BiodanzaExportData> build_biodanza_export_data(db::Connection& c, std::string_view sesion_id) {
  BiodanzaExportData doc;
  doc.sesion = MV_TRY(db::load_sesion(c, sesion_id));
  doc.items = MV_TRY(db::list_sesion_export_items(c, sesion_id));
  // Of the session's summary the document needs only the tags and the group names.
  doc.tags = MV_TRY(db::load_sesion_tags(c, sesion_id));
  doc.grupos = MV_TRY(db::list_sesion_group_names(c, sesion_id));
  return doc;
}

Result<ElencoExportData> build_elenco_export_data(db::Connection& c, std::string_view elenco_id) {
  const db::ElencoRow elenco = MV_TRY(db::get_elenco_by_id(c, elenco_id));
  ElencoExportData doc;
  doc.danzas = MV_TRY(db::list_elenco_export_danzas(c, elenco_id));
  doc.canciones = MV_TRY(db::list_elenco_export_canciones(c, elenco_id));
  if (elenco.tipo == "oficial") return fail(AppError::validation("Cannot export official elencos"));
  doc.elenco_nombre = elenco.nombre;
  doc.elenco_descripcion = elenco.descripcion;
  return doc;
}

Result<std::string> serialize_export_json(const json& document) {
  auto text = to_pretty_json(document);
  if (!text) return fail(AppError::io(fmt::format("JSON serialization failed: {}", text.error().message())));
  return std::move(*text);
}

Result<std::string> serialize_biodanza_document(BiodanzaExportData doc, int depth) {
  // Remembered apart from the bytes, so that a present but empty image becomes [] while an absent
  // one stays null.
  const bool has_image = doc.sesion.imagen.has_value();
  db::Blob image;
  if (has_image) image.swap(*doc.sesion.imagen);
  doc.sesion.imagen.reset();
  std::string text = MV_TRY(to_pretty_json(codec::write(doc)));
  if (has_image) {
    // The only member written at this depth under that name is the session's: texts never
    // hold a raw line break.
    constexpr std::string_view kMember = "\n    \"imagen\": ";
    constexpr std::string_view kNoCover = "\n    \"imagen\": null,\n";
    // Relies on the reset above having made the member null, and on another member following it,
    // since the pattern ends in a comma.
    const size_t at = text.find(kNoCover);
    if (at == std::string::npos) return fail(AppError::io("the session has no cover member"));
    std::string bytes;
    if (image.empty()) {
      bytes = "[]";
    } else {
      // Each byte takes a line break, six spaces, up to three digits and a comma: 11 characters at
      // most. Bytes 7 and 255 fill four lines: "[", "7,", "255" and "]".
      bytes.reserve(image.size() * 11 + 8);
      bytes += '[';
      for (uint8_t b : image) {
        bytes += "\n      ";
        bytes += kByteTexts[b];
        bytes += ',';
      }
      // Turns the comma after the last number into the line break before the closing bracket.
      bytes.back() = '\n';
      bytes += "    ]";
    }
    // Skips the member's name and overwrites the four letters of null.
    text.replace(at + kMember.size(), 4, bytes);
  }
  if (depth <= 0) return text;
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  std::string nested;
  nested.reserve(text.size() + text.size() / 8);
  for (char ch : text) {
    nested += ch;
    // Line breaks in the text are layout only, so the indent cannot end up inside a string value.
    if (ch == '\n') nested += indent;
  }
  return nested;
}

Result<std::string> serialize_biodanza_documents(std::vector<BiodanzaExportData> docs) {
  if (docs.empty()) return std::string("[]");
  std::string out = "[";
  for (auto& doc : docs) {
    // A size of 1 means only the opening bracket is there, so no comma is due.
    out += out.size() == 1 ? "\n  " : ",\n  ";
    out += MV_TRY(serialize_biodanza_document(std::move(doc), 1));
  }
  return out + "\n]";
}

}  // namespace marvolt::exports
