// The exchange files another installation reads back: one session (with its items' dances and
// songs described by name, title, artists and fingerprint rather than by row id) and one song
// set. The same session document is stored in the bulk session package and the personal-data
// package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/export_documents.hpp"
#include "db/queries/sesion_summary.hpp"
#include "db/queries/sesiones.hpp"

namespace marvolt::exports {

struct BiodanzaExportData {
  std::string format_version = "1.0";
  std::string export_type = "session";
  db::Sesion sesion;
  std::vector<db::BiodanzaExportItem> items;
  std::vector<std::string> tags;
  std::vector<std::string> grupos;  // group names, or the id of a group not known here
};

// The document of the live session; NotFound "Session not found: {}" otherwise.
Result<BiodanzaExportData> build_biodanza_export_data(db::Connection& c, std::string_view sesion_id);

using ElencoExportDanza = db::ElencoExportDanza;
using ElencoExportCancion = db::ElencoExportCancion;

struct ElencoExportData {
  std::string format_version = "1.0";
  std::string export_type = "elenco";
  std::string elenco_nombre;
  std::optional<std::string> elenco_descripcion;
  std::vector<ElencoExportDanza> danzas;
  std::vector<ElencoExportCancion> canciones;
};

// The document of the live set; NotFound "Elenco not found: {}" otherwise, and Validation
// "Cannot export official elencos" for a set of the official catalogue.
Result<ElencoExportData> build_elenco_export_data(db::Connection& c, std::string_view elenco_id);

// An export's bytes as the pretty JSON text; Io "JSON serialization failed: {}" otherwise.
Result<std::string> serialize_export_json(const json& document);

// The same text for a session document, nested `depth` levels deep inside an enclosing array
// (every line after the first indented two spaces more per level). The cover, a megabyte or
// more written one byte per line, goes straight from its bytes into the text. The error is Io
// with the writer's message.
Result<std::string> serialize_biodanza_document(BiodanzaExportData doc, int depth = 0);

// The pretty text of an array of session documents.
Result<std::string> serialize_biodanza_documents(std::vector<BiodanzaExportData> docs);

}  // namespace marvolt::exports

MV_RECORD(marvolt::exports::BiodanzaExportData, format_version, export_type, sesion, items, tags, grupos);
MV_RECORD(marvolt::exports::ElencoExportData, format_version, export_type, elenco_nombre, elenco_descripcion, danzas,
          canciones);
