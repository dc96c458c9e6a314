// Payments of the old form (`registro_pago` with a pending state, an amount in euros and a period
// text) as their one-off conversion reads and rewrites them, and the markers that it ran.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// A live pending payment; `huerfano` when its student or its group is missing.
struct PagoLegacyPendiente {
  std::string id;
  std::string grupo_id;
  std::string alumno_id;
  double importe = 0;
  std::string fecha;
  std::optional<std::string> periodo_cubierto;
  bool huerfano = false;
};

// A live settled payment of a known student whose period text is not blank.
struct PagoLegacyConPeriodo {
  std::string id;
  std::string periodo_cubierto;
  std::optional<std::string> notas;
};

// A live charge made from a pending payment whose notes (trimmed) are to become its reason.
struct CargoLegacyConNotas {
  std::string id;
  std::string motivo;
};

Result<std::vector<PagoLegacyPendiente>> query_pagos_legacy_pendientes(Connection& c);
Result<std::vector<PagoLegacyConPeriodo>> query_pagos_legacy_con_periodo(Connection& c);
// The live charges without a reason whose pending payment of the same id has notes.
Result<std::vector<CargoLegacyConNotas>> query_cargos_legacy_con_notas(Connection& c);
// Writes the payment's notes and clears its period text.
Result<void> move_periodo_a_notas(Connection& c, std::string_view id, std::string_view notas, std::string_view now);
// Whether the marker is stored.
Result<bool> legacy_marker_present(Connection& c, std::string_view clave);
// Stores the marker with the stamp, over any earlier one.
Result<void> write_legacy_marker(Connection& c, std::string_view clave, std::string_view stamp);

}  // namespace marvolt::db

MV_ROW(marvolt::db::PagoLegacyPendiente, id, grupo_id, alumno_id, importe, fecha, periodo_cubierto, huerfano);
MV_ROW(marvolt::db::PagoLegacyConPeriodo, id, periodo_cubierto, notas);
MV_ROW(marvolt::db::CargoLegacyConNotas, id, motivo);
