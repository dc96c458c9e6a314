/*
 * Registers the payment, due, expense, receipt and reminder commands in the dispatch table. One
 * chained call ties each command name to its handler function and to the names of its arguments;
 * the handlers come from the command headers included here.
 */
#include "commands/bookkeeping/cobros_registro.hpp"

#include "commands/bookkeeping/cargos.hpp"
#include "commands/bookkeeping/cobros.hpp"
#include "commands/bookkeeping/gastos.hpp"
#include "commands/bookkeeping/recibos.hpp"
#include "commands/bookkeeping/recordatorios.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands::bookkeeping {

// Handlers keep short names while the command names carry the prefix cuentas_: crear_cobro answers
// to cuentas_crear_cobro.
void register_cuentas_cobros(dispatch::CommandTable& t) {
  // The family string equals kCuentasTarget, which register_cuentas_cursos uses, so both sets
  // share one family. Argument names follow the order of the handler's parameters after the pool:
  // ajustar_cuota takes id, importe_centimos and motivo, listed as id, importeCentimos and motivo.
  // Reordering one side alone would pair values with the wrong parameters, and where both are
  // texts, as in perdonar_cuota, the types would hardly show it.
  t.family("marvolt_lib::commands::cuentas")
      .sync("cuentas_crear_cobro", crear_cobro, {"input"})
      .sync("cuentas_actualizar_cobro", actualizar_cobro, {"id", "input"})
      .sync("cuentas_borrar_cobro", borrar_cobro, {"id"})
      .sync("cuentas_restaurar_cobro", restaurar_cobro, {"id"})
      .async("cuentas_posible_duplicado", posible_duplicado,
             {"grupoId", "alumnoId", "importeCentimos", "fecha", "excluirId"})
      .sync("cuentas_crear_cargo", crear_cargo, {"input"})
      .sync("cuentas_perdonar_cuota", perdonar_cuota, {"id", "motivo"})
      .sync("cuentas_volver_a_cobrar", volver_a_cobrar, {"id"})
      .sync("cuentas_ajustar_cuota", ajustar_cuota, {"id", "importeCentimos", "motivo"})
      .sync("cuentas_borrar_cargo", borrar_cargo, {"id"})
      .sync("cuentas_restaurar_cargo", restaurar_cargo, {"id"})
      .sync("cuentas_crear_gasto", crear_gasto, {"usuarioId", "input"})
      .sync("cuentas_actualizar_gasto", actualizar_gasto, {"id", "input"})
      .sync("cuentas_marcar_gasto_pagado", marcar_gasto_pagado, {"id", "fecha", "metodo"})
      .sync("cuentas_borrar_gasto", borrar_gasto, {"id"})
      .sync("cuentas_restaurar_gasto", restaurar_gasto, {"id"})
      .async("cuentas_listar_gastos_recurrentes", listar_gastos_recurrentes, {"usuarioId", "grupoId"})
      .sync("cuentas_crear_gasto_recurrente", crear_gasto_recurrente, {"usuarioId", "input"})
      .sync("cuentas_actualizar_gasto_recurrente", actualizar_gasto_recurrente, {"usuarioId", "id", "input"})
      .sync("cuentas_borrar_gasto_recurrente", borrar_gasto_recurrente, {"id"})
      .async("cuentas_gastos_previstos", gastos_previstos, {"usuarioId", "hasta"})
      .sync("cuentas_liquidar_reparto", liquidar_reparto,
            {"usuarioId", "grupoId", "nombre", "importeCentimos", "fecha", "metodo", "periodoInicio", "periodoFin"})
      .sync("cuentas_emitir_recibo", emitir_recibo, {"cobroId", "concepto"})
      .async("cuentas_guardar_recibo_pdf", guardar_recibo_pdf, {"cobroId", "emisor", "textos", "ruta"})
      .sync("cuentas_marcar_recordadas", marcar_recordadas, {"ids"})
      .sync("cuentas_enlace_whatsapp", enlace_whatsapp, {"telefono", "mensaje", "prefijo"})
      .sync("cuentas_mostrar_en_carpeta", mostrar_en_carpeta, {"ruta"});
}

}  // namespace marvolt::commands::bookkeeping
