// The payment and due JSON every bookkeeping reply shares: key order, nulls, compact form.
#include <gtest/gtest.h>

#include "bookkeeping/cobro_json.hpp"

namespace marvolt::commands::bookkeeping {
namespace {

using marvolt::bookkeeping::Cobro;
using marvolt::bookkeeping::Cuota;

// Compares the dumped text because key order, explicit nulls and the absence of spaces are all
// part of the contract, and a check of single values would miss a reordered or dropped key.
TEST(CuentasJson, PaymentAndDueKeepTheirKeyOrderAndNulls) {
  // Filled by position, so a field added or moved in the struct shifts these values. The five
  // absent ones must appear as null, not be left out.
  Cobro cobro{"p1", "a1", "g1", "Ana", std::nullopt, 1250, "2025-03-07", std::nullopt, std::nullopt,
              "R-2025-007", std::nullopt, std::nullopt, "t0", "t1"};
  EXPECT_EQ(marvolt::bookkeeping::cobro_json(cobro).dump(),
            R"({"id":"p1","alumno_id":"a1","grupo_id":"g1","alumno_nombre":"Ana","alumno_apellidos":null,)"
            R"("importe_centimos":1250,"fecha":"2025-03-07","metodo":null,"notas":null,"recibo_numero":"R-2025-007",)"
            R"("recibo_concepto":null,"recibo_emitido_at":null,"created_at":"t0","updated_at":"t1"})");

  // Has no amount but a base of 2000, so the two amount keys cannot be swapped unnoticed.
  Cuota cuota{"c1", "g1", "a1", std::nullopt, "t", "clase", "clase:2025-03-07", "2025-03-07", "2025-03-07", "",
              std::nullopt, 2000, "activa", std::nullopt, std::nullopt, "t0", "t0"};
  EXPECT_EQ(marvolt::bookkeeping::cuota_json(cuota).dump(),
            R"({"id":"c1","grupo_id":"g1","alumno_id":"a1","curso_id":null,"tarifa_id":"t","tipo":"clase",)"
            R"("clave_periodo":"clase:2025-03-07","periodo_inicio":"2025-03-07","periodo_fin":"2025-03-07",)"
            R"("concepto":"","importe_centimos":null,"importe_base_centimos":2000,"estado":"activa","motivo":null,)"
            R"("recordada_at":null,"created_at":"t0","updated_at":"t0"})");

  // The payment is nested whole, in the same form as when it is sent alone, and comes first of the
  // three keys.
  const json registrado = marvolt::bookkeeping::cobro_registrado_json({cobro, {"c1", "c2"}, 300});
  EXPECT_EQ(registrado.size(), 3u);
  EXPECT_EQ(registrado.begin().key(), "cobro");
  EXPECT_EQ(registrado["cobro"], marvolt::bookkeeping::cobro_json(cobro));
  EXPECT_EQ(registrado["cuotas_cubiertas"].dump(), R"(["c1","c2"])");
  EXPECT_EQ(registrado["a_favor_centimos"], 300);
  // With no dues covered the key stays, as an empty array and not null.
  EXPECT_EQ(marvolt::bookkeeping::cobro_registrado_json({cobro, {}, 0})["cuotas_cubiertas"].dump(), "[]");
}

}  // namespace
}  // namespace marvolt::commands::bookkeeping
