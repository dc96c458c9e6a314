// Rows the session tests need: a few dances and songs written with plain SQL, sessions made
// through the real creation routine, and a look at the outbox.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"

namespace marvolt::testing {

using json = nlohmann::ordered_json;

inline constexpr const char* kT0 = "2024-01-01T00:00:00.000Z";

// Runs SQL that must succeed.
void exec_ok(db::Connection& c, const std::string& sql);

struct DanzaRow {
  std::string id;
  std::string nombre = "Danza";
  std::vector<int> fases;   // danza_fase_curva ids
  std::vector<int> lineas;  // danza_linea_vivencia ids
};
void add_danza(db::Connection& c, const DanzaRow& d);

struct CancionRow {
  std::string id;
  std::string titulo = "Canción";
  std::optional<double> duracion;
  std::optional<double> energia;
  std::optional<std::string> uri_spotify;
};
void add_cancion(db::Connection& c, const CancionRow& s);
void add_fingerprint(db::Connection& c, const std::string& cancion_id, double duracion, const std::string& created_at);
void add_archivo(db::Connection& c, const std::string& cancion_id, bool principal, bool disponible);
void add_artista(db::Connection& c, const std::string& cancion_id, const std::string& nombre, const std::string& rol,
                 int orden);
void add_usuario(db::Connection& c, const std::string& id);

// A session owned by the user, made through the creation routine.
std::string add_sesion(db::Connection& c, const std::string& owner, const std::string& titulo = "Sesión");
// An item of the session with these columns (name → SQL literal), e.g. {{"cancion_id", "'c1'"}}.
// An "id" among them is the item's id; otherwise it gets a new one. Answers the id.
std::string add_item(db::Connection& c, const std::string& sesion_id, int posicion,
                     const std::vector<std::pair<std::string, std::string>>& columns = {});

struct OutboxEntry {
  std::string tipo, id, op, datos;
  std::string changed_at;  // the time of its latest change, which the push sends
};
// The waiting outbox rows in sending order.
std::vector<OutboxEntry> outbox(db::Connection& c);
void clear_outbox(db::Connection& c);
int64_t count(db::Connection& c, const std::string& sql);

}  // namespace marvolt::testing
