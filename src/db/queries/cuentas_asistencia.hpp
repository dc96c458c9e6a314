// Attendance as the bookkeeping's calendar reads it: the classes held on each day (from the
// session log) and the lists taken on the course's meetings.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// One class of the group held on a local day, with how many were present.
struct AsistentesDeClase {
  std::string fecha;
  int32_t presentes = 0;
};

// One student's mark in a class of the group held on a local day.
struct PresenciaEnClase {
  std::string fecha;
  std::string alumno_id;
  bool presente = false;
};

// The attendance list taken on a meeting, as stored (a JSON list of ids).
struct ListaDeEncuentro {
  std::string fecha;
  std::string presentes;
};

// The group's live classes.
Result<std::vector<AsistentesDeClase>> query_asistentes_de_clases(Connection& c, std::string_view grupo_id);
// The marks of the group's live classes.
Result<std::vector<PresenciaEnClase>> query_presencias_en_clases(Connection& c, std::string_view grupo_id);
// The lists of the live, not cancelled meetings of the group's live courses, by course id.
Result<std::vector<ListaDeEncuentro>> query_listas_de_encuentros(Connection& c, std::string_view grupo_id);

}  // namespace marvolt::db

MV_ROW(marvolt::db::AsistentesDeClase, fecha, presentes);
MV_ROW(marvolt::db::PresenciaEnClase, fecha, alumno_id, presente);
MV_ROW(marvolt::db::ListaDeEncuentro, fecha, presentes);
