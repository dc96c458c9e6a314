// Rates of a course (`tarifa`) as stored, and the reads and writes of the rows. The outbox records
// of these changes are the caller's.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct Tarifa {
  std::string id;
  std::string curso_id;
  std::string nombre;
  std::string modalidad;
  int32_t importe_centimos = 0;
  std::optional<int32_t> tope_mensual_centimos;
  bool predeterminada = false;
  int32_t orden = 0;
  bool archivada = false;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Tarifa&) const = default;
};

// Live rates of the course (archived ones included) by order, then creation.
Result<std::vector<Tarifa>> query_tarifas_de_curso(Connection& c, std::string_view curso_id);
// The rate whether deleted or not.
Result<std::optional<Tarifa>> find_tarifa(Connection& c, std::string_view id);
// The live default rates of the course other than the one named.
Result<std::vector<std::string>> query_otras_predeterminadas(Connection& c, std::string_view curso_id,
                                                             std::string_view tarifa_id);
// Takes the default mark off the rate.
Result<void> clear_tarifa_predeterminada(Connection& c, std::string_view id, std::string_view now);

// The place after every rate of the course, deleted ones included.
Result<int64_t> next_tarifa_orden(Connection& c, std::string_view curso_id);
// Inserts an unarchived rate, stamped `now`.
Result<void> insert_tarifa(Connection& c, std::string_view id, std::string_view curso_id, std::string_view nombre,
                           std::string_view modalidad, int32_t importe_centimos, bool predeterminada, int64_t orden,
                           std::optional<int32_t> tope_mensual_centimos, std::string_view now);
// Writes a live rate's fields; the rows changed.
Result<int64_t> update_tarifa(Connection& c, std::string_view id, std::string_view nombre, std::string_view modalidad,
                              int32_t importe_centimos, bool predeterminada,
                              std::optional<int32_t> tope_mensual_centimos, std::string_view now);
// Archives the rate (no longer the default) or takes it out of the archive.
Result<void> set_tarifa_archivada(Connection& c, std::string_view id, bool archivada, std::string_view now);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::Tarifa, id, curso_id, nombre, modalidad, importe_centimos, tope_mensual_centimos, predeterminada,
          orden, archivada, created_at, updated_at);
// The cap was added last to the table, and its column comes last.
MV_ROW(marvolt::db::Tarifa, id, curso_id, nombre, modalidad, importe_centimos, predeterminada, orden, archivada,
       created_at, updated_at, tope_mensual_centimos);
