// The readings of a bookkeeping period: at most three short coded observations (a duplicated
// payment, students owing several dues, an expense about to fall due, the profit against the
// previous period, …) built from the metrics, the movements and the debtors. The front end words
// them; here they only get their code and typed values. Nothing here writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bookkeeping/metrics.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

struct Lectura {
  std::string id;
  bool atencion = false;
  std::optional<std::string> grupo_id;
  std::optional<std::string> grupo_nombre;
  std::optional<std::string> alumno_id;
  std::optional<std::string> alumno_nombre;
  std::optional<int64_t> importe_centimos;
  std::optional<int32_t> pct;
  std::optional<int32_t> n;
  std::optional<std::string> fecha;
  std::optional<std::string> mes;
  std::optional<std::string> texto;
  std::optional<std::string> cobro_id;
  std::optional<std::string> gasto_id;
};

// The window of as many months as the period, ending with the month before desde's:
// (first month, last month) as "%Y-%m".
Result<std::pair<std::string, std::string>> meses_de_ventana(std::string_view desde, std::string_view hasta);

// The line with the highest room cost per thousand of income (the later one on a tie).
const ResumenGrupo* mayor_tasa(const std::vector<const ResumenGrupo*>& lineas);
// Among lines with at least two meetings held, the one with the largest profit per meeting
// (the later one on a tie; a line with the figure beats one without).
const ResumenGrupo* elegir_mayor_marcado(const std::vector<const ResumenGrupo*>& lineas);

struct TotalesDeGrupo {
  int64_t beneficio_centimos = 0;
  int64_t cobrado_centimos = 0;
  int64_t esperado_centimos = 0;
  bool operator==(const TotalesDeGrupo&) const = default;
};
// The totals, or the group line's figures; zeros for a group that is not among the lines.
TotalesDeGrupo totales_de_grupo(const ResumenCuentas& resumen, const std::optional<std::string>& grupo_id);

// The discounts granted on the user's active dues whose period starts in the range.
Result<int64_t> total_descuentos(db::Connection& c, std::string_view usuario_id, std::string_view desde,
                                 std::string_view hasta, const std::optional<std::string>& grupo_id);

bool falta_lectura_l12(const std::vector<Lectura>& lecturas);
// The display rank of a reading code, 0 (first) to 13.
int orden_lectura(std::string_view codigo);

// The readings of the period, limited to one group when one is given, ranked, at most three.
Result<std::vector<Lectura>> calcular_lecturas(db::Connection& c, std::string_view usuario_id,
                                               const std::optional<std::string>& grupo_id, std::string_view desde,
                                               std::string_view hasta, Fecha hoy);

}  // namespace marvolt::bookkeeping

MV_RECORD(marvolt::bookkeeping::Lectura, id, atencion, grupo_id, grupo_nombre, alumno_id, alumno_nombre,
          importe_centimos, pct, n, fecha, mes, texto, cobro_id, gasto_id);
