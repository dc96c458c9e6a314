// Attendance as the bookkeeping's calendar reads it: the classes held on each day (from the
// session log) and the lists taken on the course's meetings.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <functional>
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
// The group's live classes stored from `desde` to before `tras` (ISO texts compared as text).
Result<std::vector<AsistentesDeClase>> query_asistentes_de_clases_entre(Connection& c, std::string_view grupo_id,
                                                                        std::string_view desde,
                                                                        std::string_view tras);
// The same classes' local days alone, each with no number present (0).
Result<std::vector<AsistentesDeClase>> query_dias_de_clases_entre(Connection& c, std::string_view grupo_id,
                                                                  std::string_view desde, std::string_view tras);
// The marks of the group's live classes.
Result<std::vector<PresenciaEnClase>> query_presencias_en_clases(Connection& c, std::string_view grupo_id);
// The lists of the live, not cancelled meetings of the group's live courses, by course id.
Result<std::vector<ListaDeEncuentro>> query_listas_de_encuentros(Connection& c, std::string_view grupo_id);

// The marks of the live classes of the user's live groups whose local date falls in the months
// from `primer_mes` to `ultimo_mes` ("%Y-%m"), with their group, each handed to `each`. Class
// times are stored as ISO texts, so the classes are looked for among those stored from `desde`
// to before `tras`, a range wide enough to hold every local date of those months.
Result<void> for_each_presencia_de_usuario_entre(Connection& c, std::string_view usuario_id,
                                                 std::string_view primer_mes, std::string_view ultimo_mes,
                                                 std::string_view desde, std::string_view tras,
                                                 const std::function<void(std::string&&, PresenciaEnClase&&)>& each);
// The meeting lists of the user's live groups dated from `desde` to before `tras`, as the
// group's own read gives them (by course id, then date), with their group.
Result<void> for_each_lista_de_usuario_entre(Connection& c, std::string_view usuario_id, std::string_view desde,
                                             std::string_view tras,
                                             const std::function<void(std::string&&, ListaDeEncuentro&&)>& each);

}  // namespace marvolt::db

MV_ROW(marvolt::db::AsistentesDeClase, fecha, presentes);
MV_ROW(marvolt::db::PresenciaEnClase, fecha, alumno_id, presente);
MV_ROW(marvolt::db::ListaDeEncuentro, fecha, presentes);
