// The optional catalogue sets ('escuela' and 'comunidad'): their bundles as the catalogue apply
// stores them, the local install state, and the listings shown before and after an install.
// Nothing here is queued for sync: the install state belongs to this device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/elenco_row.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// The two lists of a stored bundle that an install reads; its other keys are ignored.
struct BundlePayload {
  std::vector<std::string> danza_ids;
  std::vector<std::string> cancion_ids;
};

struct BundleImportResult {
  std::string elenco_id;
  int32_t danzas_linked = 0;
  int32_t canciones_linked = 0;
};

struct AvailableBundle {
  std::string elenco_id;
  int32_t catalog_version = 0;
  std::string tipo;
  std::optional<std::string> nombre;
  std::optional<std::string> autor_nombre;
  std::string downloaded_at;
  std::optional<int32_t> applied_version;
  bool installed = false;
};

struct BundlePreviewElenco {
  std::string id;
  std::string nombre;
  std::string tipo;
  std::optional<std::string> etiqueta;
  std::optional<std::string> autor_nombre;
  std::optional<std::string> descripcion_publica;
};

struct BundlePreviewDanza {
  std::string id;
  std::string nombre;
  std::vector<int32_t> lineas_vivencia;
};

struct BundlePreviewCancion {
  std::string id;
  std::string titulo;
  std::optional<std::string> artista;
  std::optional<std::string> album;
};

struct BundlePreview {
  BundlePreviewElenco elenco;
  std::vector<BundlePreviewDanza> danzas;
  std::vector<BundlePreviewCancion> canciones;
  int32_t danza_count = 0;
  int32_t cancion_count = 0;
};

struct DanzaOrigin {
  std::string elenco_id;
  std::string elenco_nombre;
  std::string elenco_tipo;
  std::optional<std::string> autor_nombre;
  bool is_installed = false;
};

// Writes the set's links from its bundle, marks it installed and records the imported version,
// all in one transaction. NotFound when no bundle is stored for the set; Database when the
// stored text does not read as a bundle (nothing changed then).
Result<BundleImportResult> import_catalog_bundle(Connection& c, std::string_view elenco_id);

// Marks an 'escuela' or 'comunidad' set uninstalled; its links stay. Validation for any other kind.
Result<void> uninstall_catalog_bundle(Connection& c, std::string_view elenco_id);

// Marks the set installed again. A set with a stored bundle is imported afresh, so the links
// published while it was uninstalled are written too.
Result<void> reinstall_catalog_bundle(Connection& c, std::string_view elenco_id);

Result<std::vector<AvailableBundle>> list_available_bundles(Connection& c);

// The set and those of the bundle's dances and songs that this device holds. The id lists go to
// the database as one JSON value, so a bundle of any length previews.
Result<BundlePreview> preview_catalog_bundle(Connection& c, std::string_view elenco_id);

// The live installed sets, of one kind when a filter is given.
Result<std::vector<ElencoRow>> list_installed_elencos(Connection& c, const std::optional<std::string>& tipo);

// The set that first brought a non-canonical dance; none otherwise.
Result<std::optional<DanzaOrigin>> get_danza_origin(Connection& c, std::string_view danza_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::BundleImportResult, elenco_id, danzas_linked, canciones_linked);
MV_RECORD(marvolt::db::AvailableBundle, elenco_id, catalog_version, tipo, nombre, autor_nombre, downloaded_at,
          applied_version, installed);
MV_RECORD(marvolt::db::BundlePreviewElenco, id, nombre, tipo, etiqueta, autor_nombre, descripcion_publica);
MV_RECORD(marvolt::db::BundlePreviewDanza, id, nombre, lineas_vivencia);
// Its lines are read apart, from their own table.
MV_ROW(marvolt::db::BundlePreviewDanza, id, nombre);
MV_RECORD(marvolt::db::BundlePreviewCancion, id, titulo, artista, album);
MV_RECORD(marvolt::db::BundlePreview, elenco, danzas, canciones, danza_count, cancion_count);
MV_RECORD(marvolt::db::DanzaOrigin, elenco_id, elenco_nombre, elenco_tipo, autor_nombre, is_installed);

MV_RECORD_CAMEL(marvolt::db::BundlePayload, danza_ids, cancion_ids);
