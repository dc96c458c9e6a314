// The synced rows of a device's store read whole, for comparing stores with each other and with
// the stand-in server's copy, and a store before and after a run of the program.
//
//   const StoreRows rows = read_store_rows(conn, {{"sesion"}, {"grupo_alumno", {"grupo_id", "alumno_id"}}});
//   rows.at("sesion").at(id)["titulo"]
//   const auto waiting = read_waiting_changes(conn);   // (type, id) → payload of each unsent change
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"

namespace marvolt::testing {

// A synced table and the columns its entity ids are made of: "id", or a link table's two keys,
// which the outbox joins with ':'.
struct SyncedTable {
  std::string name;
  std::vector<std::string> keys = {"id"};
};

// Each row as an object of its columns in table order: integers and reals as numbers, texts as
// texts, NULL as null, a blob as "blob:" with its size and SHA-256.
using TableRows = std::map<std::string, nlohmann::ordered_json>;  // entity id → row
using StoreRows = std::map<std::string, TableRows>;                // table → its rows

// Every row of each table; a failed read fails the test and leaves that table empty.
StoreRows read_store_rows(db::Connection& c, const std::vector<SyncedTable>& tables);

// The changes the outbox has not got through yet ('pendiente', or 'error' until the next cycle
// retries them), by entity type and id, with the payload waiting.
using WaitingChanges = std::map<std::pair<std::string, std::string>, std::string>;
WaitingChanges read_waiting_changes(db::Connection& c);

// A value as one comparable text: a boolean as 0 or 1 and a whole real as an integer, as the
// store holds them, so that a pushed payload and a row compare alike.
std::string comparable_text(const nlohmann::ordered_json& value);

}  // namespace marvolt::testing
