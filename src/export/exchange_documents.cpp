#include "export/exchange_documents.hpp"

#include <array>

#include <fmt/format.h>

#include "db/queries/elencos.hpp"
#include "db/row_reader.hpp"
#include "export/pretty_json.hpp"
#include "export/song_text.hpp"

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
  // Optional joins: a deleted dance or song still gives its name.
  static const std::string items_sql = fmt::format(
      "SELECT i.posicion, d.nombre, c.titulo, {}, {}, i.es_sin_musica, i.notas, i.marcador_inicio_seg, "
      "i.marcador_fin_seg, i.fade_in_activo, i.fade_in_segundos, i.fade_out_activo, i.fade_out_segundos, "
      "i.bucle_activo, i.bucle_repeticiones, i.bucle_fades_entre_rep FROM item_sesion i LEFT JOIN danza d ON d.id = "
      "i.danza_id LEFT JOIN cancion c ON c.id = i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 "
      "ORDER BY i.posicion",
      kSongArtistsSql, kSongFingerprintSql);
  doc.items = MV_TRY(db::query(c, items_sql, db::map_sesion_export_item_row, sesion_id));
  // Of the session's summary the document needs only the tags and the group names.
  doc.tags = MV_TRY(db::load_sesion_tags(c, sesion_id));
  doc.grupos = MV_TRY(load_sesion_group_names(c, sesion_id));
  return doc;
}

Result<std::vector<std::string>> load_sesion_group_names(db::Connection& c, std::string_view sesion_id) {
  return db::query(
      c,
      "SELECT COALESCE(g.nombre, sg.grupo_id) FROM sesion_grupo sg LEFT JOIN grupo g ON g.id = sg.grupo_id WHERE "
      "sg.sesion_id = ?1",
      [](const db::Row& r) { return r.get<std::string>(0); }, sesion_id);
}

Result<ElencoExportData> build_elenco_export_data(db::Connection& c, std::string_view elenco_id) {
  const db::ElencoRow elenco = MV_TRY(db::get_elenco_by_id(c, elenco_id));
  static const std::string danzas_sql =
      "SELECT d.nombre, d.alias, d.resumen, (SELECT GROUP_CONCAT(COALESCE(et.nombre, cd.codigo), ', ') FROM "
      "danza_categoria dc JOIN categoria_danza cd ON cd.id = dc.categoria_id LEFT JOIN enum_traduccion et ON "
      "et.tabla = 'categoria_danza' AND et.id_enum = cd.id AND et.idioma = 'es' WHERE dc.danza_id = d.id) "
      "FROM elenco_danza ed JOIN danza d ON d.id = ed.danza_id WHERE ed.elenco_id = ?1 AND d.eliminado = 0 "
      "ORDER BY d.nombre";
  static const std::string canciones_sql = fmt::format(
      "SELECT c.titulo, {}, {}, c.duracion_segundos FROM elenco_cancion ec JOIN cancion c ON c.id = ec.cancion_id "
      "WHERE ec.elenco_id = ?1 AND c.eliminado = 0 ORDER BY c.titulo",
      kSongArtistsSql, kSongFingerprintSql);
  ElencoExportData doc;
  doc.danzas = MV_TRY(db::query(c, danzas_sql, db::read_row<ElencoExportDanza>, elenco_id));
  doc.canciones = MV_TRY(db::query(c, canciones_sql, db::read_row<ElencoExportCancion>, elenco_id));
  if (elenco.tipo == "oficial") return fail(AppError::validation("Cannot export official elencos"));
  doc.elenco_nombre = elenco.nombre;
  doc.elenco_descripcion = elenco.descripcion;
  return doc;
}

Result<std::string> serialize_export_json(const json& document) {
  auto text = to_pretty_json(document);
  if (!text) return fail(AppError::io(fmt::format("JSON serialization failed: {}", text.error())));
  return std::move(*text);
}

std::expected<std::string, std::string> serialize_biodanza_document(BiodanzaExportData doc, int depth) {
  const bool has_image = doc.sesion.imagen.has_value();
  db::Blob image;
  if (has_image) image.swap(*doc.sesion.imagen);
  doc.sesion.imagen.reset();
  auto written = to_pretty_json(codec::write(doc));
  if (!written) return written;
  std::string text = std::move(*written);
  if (has_image) {
    // The only member written at this depth under that name is the session's: texts never
    // hold a raw line break.
    constexpr std::string_view kMember = "\n    \"imagen\": ";
    const size_t at = text.find(std::string(kMember) + "null,\n");
    if (at == std::string::npos) return std::unexpected("the session has no cover member");
    std::string bytes;
    if (image.empty()) {
      bytes = "[]";
    } else {
      bytes.reserve(image.size() * 11 + 8);
      bytes += '[';
      for (uint8_t b : image) {
        bytes += "\n      ";
        bytes += kByteTexts[b];
        bytes += ',';
      }
      bytes.back() = '\n';
      bytes += "    ]";
    }
    text.replace(at + kMember.size(), 4, bytes);
  }
  if (depth <= 0) return text;
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  std::string nested;
  nested.reserve(text.size() + text.size() / 8);
  for (char ch : text) {
    nested += ch;
    if (ch == '\n') nested += indent;
  }
  return nested;
}

std::expected<std::string, std::string> serialize_biodanza_documents(std::vector<BiodanzaExportData> docs) {
  if (docs.empty()) return std::string("[]");
  std::string out = "[";
  for (auto& doc : docs) {
    out += out.size() == 1 ? "\n  " : ",\n  ";
    auto text = serialize_biodanza_document(std::move(doc), 1);
    if (!text) return text;
    out += *text;
  }
  return out + "\n]";
}

}  // namespace marvolt::exports
