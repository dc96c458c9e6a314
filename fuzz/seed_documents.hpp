// Exchange documents and packages written by the program's own writers, for the seeds of the
// targets that read them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "export/exchange_documents.hpp"
#include "export/zip_package.hpp"

namespace marvolt::fuzz {

inline exports::BiodanzaExportData sample_session_document() {
  exports::BiodanzaExportData doc;
  doc.sesion.id = "5f0c3a52-7f0e-4d9e-9d6a-0c1b2d3e4f50";
  doc.sesion.titulo = "Vivencia de la alegría";
  doc.sesion.descripcion = "Clase de los lunes";
  doc.sesion.fecha = "2026-03-02";
  doc.sesion.nivel_id = 2;
  doc.sesion.imagen = db::Blob{0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10};
  doc.sesion.created_at = "2026-03-01T10:00:00Z";
  doc.sesion.updated_at = "2026-03-01T11:30:00Z";
  db::BiodanzaExportItem item;
  item.posicion = 1;
  item.danza_nombre = "Ronda de integración";
  item.cancion_titulo = "Canción \"primera\"";
  item.cancion_fingerprint = "AQADtEmSJEkSRZEiSpEi";
  item.playback.fade_out_activo = true;
  item.playback.fade_out_segundos = 3.5;
  doc.items.push_back(item);
  item.posicion = 2;
  item.es_sin_musica = true;
  item.cancion_titulo.reset();
  item.cancion_fingerprint.reset();
  doc.items.push_back(item);
  doc.tags = {"alegría", "ronda"};
  doc.grupos = {"Lunes"};
  return doc;
}

inline std::string sample_session_text() {
  auto text = exports::serialize_biodanza_document(sample_session_document());
  return text ? *text : std::string();
}

// A package of the given entries as the export writes one; empty when it cannot be written.
inline std::string package_of(std::vector<std::pair<std::string, std::string>> entries) {
  exports::ZipPackage zip;
  for (auto& [name, bytes] : entries) {
    if (!zip.add(name, std::move(bytes))) return {};
  }
  auto bytes = zip.finish();
  return bytes ? *bytes : std::string();
}

}  // namespace marvolt::fuzz
