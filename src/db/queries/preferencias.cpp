/*
 * Reads, sets and soft-deletes a user's preferences, and puts the changes into the sync outbox. A
 * write changes the row first and then queues a record built from the same key, value and time, so
 * that the two agree. Removal keeps the row with its deletion flag set, which is why reads filter
 * on eliminado = 0 and a later set can bring the same row back.
 */
#include "db/queries/preferencias.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "db/outbox.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {
namespace {

// One live preference of a user.
struct PreferenciaValor {
  std::string clave;
  std::string valor;
};

}  // namespace
}  // namespace marvolt::db

// The mapping has to come before live_preferencias, whose column_list and read_row work from it.
MV_ROW(marvolt::db::PreferenciaValor, clave, valor);

namespace marvolt::db {
namespace {

// The record of a preference: its row but this device's version and the deletion flags.
json preferencia_record(std::string_view usuario_id, std::string_view clave, std::string_view valor,
                        std::string_view updated_at) {
  json datos = json::object();
  datos["usuario_id"] = usuario_id;
  datos["clave"] = clave;
  datos["valor"] = valor;
  datos["updated_at"] = updated_at;
  return datos;
}

}  // namespace

Result<json> live_preferencias(Connection& c, std::string_view usuario_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM preferencia_usuario WHERE usuario_id = ?1 AND eliminado = 0", column_list<PreferenciaValor>());
  // Starting from an object gives a user without preferences {} and not null. Each value goes in
  // as a JSON string, unparsed.
  json out = json::object();
  MV_TRYV(for_each_row(
      c, sql,
      [&](const Row& r) {
        auto p = read_row<PreferenciaValor>(r);
        out[p.clave] = std::move(p.valor);
      },
      usuario_id));
  return out;
}

Result<void> upsert_preferencia(Connection& c, std::string_view usuario_id, std::string_view clave,
                                std::string_view valor, std::string_view now) {
  // The pair (usuario_id, clave) is the conflict key, so a removed row is revived, not duplicated:
  // one deleted at version 3 comes back live at version 4, while a new pair starts at 1.
  MV_TRY(execute(c,
                 "INSERT INTO preferencia_usuario (usuario_id, clave, valor, updated_at, sync_version, eliminado, "
                 "eliminado_at) VALUES (?1, ?2, ?3, ?4, 1, 0, NULL) ON CONFLICT(usuario_id, clave) DO UPDATE SET "
                 "valor = excluded.valor, updated_at = excluded.updated_at, "
                 "sync_version = preferencia_usuario.sync_version + 1, eliminado = 0, eliminado_at = NULL",
                 usuario_id, clave, valor, now));
  MV_TRY(enqueue(c, "preferencia_usuario", link_id(usuario_id, clave), SyncOperation::Create,
                 preferencia_record(usuario_id, clave, valor, now)));
  return {};
}

Result<void> remove_preferencia(Connection& c, std::string_view usuario_id, std::string_view clave,
                                std::string_view now) {
  // The value is read before the update, since this query sees live rows only and would find
  // nothing afterwards.
  const auto valor = MV_TRY(query_optional(
      c, "SELECT valor FROM preferencia_usuario WHERE usuario_id = ?1 AND clave = ?2 AND eliminado = 0",
      [](const Row& r) { return r.get<std::string>(0); }, usuario_id, clave));
  // A second removal thus leaves the version alone and queues nothing.
  if (!valor) return {};
  MV_TRY(execute(c,
                 "UPDATE preferencia_usuario SET eliminado = 1, eliminado_at = ?3, "
                 "updated_at = ?3, sync_version = sync_version + 1 "
                 "WHERE usuario_id = ?1 AND clave = ?2 AND eliminado = 0",
                 usuario_id, clave, now));
  // The deletion carries the preference as it stands, its value included, deleted.
  MV_TRY(enqueue(c, "preferencia_usuario", link_id(usuario_id, clave), SyncOperation::Delete,
                 deleted_row_payload(preferencia_record(usuario_id, clave, *valor, now), now)));
  return {};
}

}  // namespace marvolt::db
