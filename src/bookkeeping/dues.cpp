/*
 * Makes, changes, deletes and reads dues, and pairs each change of a row with an outbox record.
 * The writes run in a savepoint, either their own or one the caller holds, so a failed record also
 * undoes the row. Making a due tries to insert it, then to revive it, then to rewrite its amount,
 * and stops at the first step that changes a row. A write that changes nothing records nothing.
 */
#include "bookkeeping/dues.hpp"

#include <fmt/format.h>

#include "bookkeeping/ids.hpp"
#include "core/json_sorted_text.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

// The same three parts give the same id each time, which lets a repeated generation meet the row
// it made before. Changing the separator or the order would give existing dues new ids.
std::string id_cuota(std::string_view grupo_id, std::string_view alumno_id, std::string_view clave_periodo) {
  // "grupo|alumno|clave", joined as it is: a generation works out an id for every due it may owe.
  std::string name;
  // The 2 is for the two separators.
  name.reserve(grupo_id.size() + alumno_id.size() + clave_periodo.size() + 2);
  name.append(grupo_id).append(1, '|').append(alumno_id).append(1, '|').append(clave_periodo);
  return uuid_v5(NS_CUOTA, name);
}

Result<Cuota> cuota_por_id(db::Connection& c, std::string_view id) {
  auto q = MV_TRY(db::find_cuota(c, id));
  if (!q) return fail(AppError::not_found(fmt::format("cuota {}", id)));
  return std::move(*q);
}

Result<std::vector<Cuota>> cuotas_de_alumno(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id) {
  return db::query_cuotas_de_alumno(c, grupo_id, alumno_id);
}

Result<CuotasPorAlumno> cuotas_por_alumno_de_grupo(db::Connection& c, std::string_view grupo_id) {
  CuotasPorAlumno out;
  // The dues come student by student; students of a group have about as many dues each, so the
  // next student's list starts with room for as many as the last one's.
  std::vector<Cuota>* suyas = nullptr;
  MV_TRYV(db::for_each_cuota_de_grupo(c, grupo_id, [&](Cuota&& q) {
    // A list is never empty once `suyas` points to it, since a due is pushed right after, so
    // back() is valid. The pointer survives later insertions because an unordered_map does not
    // move its elements when it rehashes.
    if (!suyas || suyas->back().alumno_id != q.alumno_id) {
      const size_t anteriores = suyas ? suyas->size() : 0;
      // The student's id is copied into the key here, before the due is moved into the list.
      // Should a student turn up again later, the existing list is found and continued.
      auto [lista, nueva] = out.try_emplace(q.alumno_id);
      suyas = &lista->second;
      if (nueva) suyas->reserve(anteriores);
    }
    suyas->push_back(std::move(q));
  }));
  return out;
}

json payload_cuota(const Cuota& q, bool eliminado) {
  return with_deletion_state(codec::write(q), eliminado, q.updated_at);
}

Result<void> enqueue_cuota(db::Connection& c, const Cuota& q, bool eliminado, db::SyncOperation op) {
  // The text of payload_cuota(q, eliminado), written without its tree: a generation records
  // thousands of dues.
  MV_TRY(db::enqueue_text(c, "cuota", q.id, op, [&] {
    // `eliminado_at` takes the row's last update as the time of deletion, and is null for a live
    // due.
    return codec::to_sorted_text(
        q, {{"eliminado", eliminado}, {"eliminado_at", eliminado ? json(q.updated_at) : json(nullptr)}});
  }));
  return {};
}

namespace {

// Reads the row after the write, so the record carries the stored values and not the ones asked
// for.
Result<void> reload_and_enqueue_cuota(db::Connection& c, std::string_view id, bool eliminado, db::SyncOperation op) {
  const Cuota q = MV_TRY(cuota_por_id(c, id));
  return enqueue_cuota(c, q, eliminado, op);
}

}  // namespace

Result<Cuota> update_cuota(db::Connection& c, std::string_view id, const std::function<Result<int64_t>()>& write) {
  return in_savepoint(c, [&]() -> Result<Cuota> {
    const int64_t changed = MV_TRY(write());
    // No row changed means there is no such due to write; the error also rolls back the savepoint.
    if (changed == 0) return fail(AppError::not_found(fmt::format("cuota {}", id)));
    Cuota q = MV_TRY(cuota_por_id(c, id));
    MV_TRYV(enqueue_cuota(c, q, false, db::SyncOperation::Update));
    return q;
  });
}

Result<bool> materializar_cuota(db::Connection& c, const CuotaNueva& n, bool actualizar_importe) {
  const auto hecho =
      MV_TRY(in_savepoint(c, [&] { return materializar_cuota_sin_savepoint(c, n, actualizar_importe); }));
  return hecho != Materializada::No;
}

Result<Materializada> materializar_cuota_sin_savepoint(db::Connection& c, const CuotaNueva& n,
                                                       bool actualizar_importe) {
  // One stamp serves the row and its record, so both carry the same time.
  const std::string now = utc_now_iso();
  // A count of zero means the row was not inserted, and the steps below then deal with the stored
  // one.
  if (MV_TRY(db::insert_cuota_nueva(c, n, now)) > 0) {
    // The new row is exactly what was inserted: recorded without reading it back, since a
    // generation inserts thousands of them.
    const Cuota q{n.id,           n.grupo_id,   n.alumno_id,       n.curso_id,
                  n.tarifa_id,    n.tipo,       n.clave_periodo,   n.periodo_inicio,
                  n.periodo_fin,  "",           n.importe_centimos, n.importe_base_centimos,
                  "activa",       std::nullopt, std::nullopt,      now,
                  now};
    MV_TRYV(enqueue_cuota(c, q, false, db::SyncOperation::Create));
    return Materializada::Insertada;
  }
  // Revival comes before the rewrite and handles the amount itself, so a revived due is recorded
  // once.
  if (MV_TRY(db::revive_cuota(c, n.id, actualizar_importe, n.importe_centimos, now)) > 0) {
    MV_TRYV(reload_and_enqueue_cuota(c, n.id, false, db::SyncOperation::Update));
    return Materializada::Cambiada;
  }
  if (!actualizar_importe) return Materializada::No;
  // Zero rows changed here leaves the stored due as it was, and no update is sent.
  if (MV_TRY(db::rewrite_cuota_importe(c, n.id, n.importe_centimos, now)) == 0) return Materializada::No;
  MV_TRYV(reload_and_enqueue_cuota(c, n.id, false, db::SyncOperation::Update));
  return Materializada::Cambiada;
}

Result<bool> borrar_cuota(db::Connection& c, std::string_view id) {
  const std::string now = utc_now_iso();
  return in_savepoint(c, [&]() -> Result<bool> {
    const int64_t changed = MV_TRY(db::soft_delete_cuota(c, id, now));
    // A due that is not live answers false and leaves no second deletion record. The reload after
    // it works because the lookup by id also finds deleted rows.
    if (changed == 0) return false;
    MV_TRYV(reload_and_enqueue_cuota(c, id, true, db::SyncOperation::Delete));
    return true;
  });
}

}  // namespace marvolt::bookkeeping
