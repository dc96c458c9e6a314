// Groups (`grupo`) as the bookkeeping reads them: names, states and what a course is drawn from.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// A group's id and name.
struct NombreDeGrupo {
  std::string id;
  std::string nombre;
};

// A live group as the money summary reads it.
struct GrupoDeMetricas {
  std::string id;
  std::string nombre;
  std::string estado;
  std::optional<std::string> periodicidad;
};

// What a proposed course is drawn from, and the group's owner.
struct GrupoParaCurso {
  std::optional<std::string> periodicidad;
  std::optional<std::string> dia_semana;
  std::optional<std::string> fecha_inicio;
  std::optional<std::string> horario;
  std::string usuario_id;
};

// Every group of the user, deleted or not.
Result<std::vector<NombreDeGrupo>> query_nombres_de_grupos(Connection& c, std::string_view usuario_id);
// The user's live active groups.
Result<std::vector<NombreDeGrupo>> query_nombres_de_grupos_activos(Connection& c, std::string_view usuario_id);
// The ids of the user's live active groups.
Result<std::vector<std::string>> query_ids_de_grupos_activos(Connection& c, std::string_view usuario_id);
// The group's id when it is the user's, deleted or not; empty otherwise.
Result<std::vector<std::string>> query_id_de_grupo_del_usuario(Connection& c, std::string_view grupo_id,
                                                               std::string_view usuario_id);
// The user's live groups by name.
Result<std::vector<GrupoDeMetricas>> query_grupos_de_metricas(Connection& c, std::string_view usuario_id);
// The user's groups with a live due whose period starts before `tras` and starts or ends on
// `desde` or later, or with a live payment dated from `desde` to before `tras`; when every stored
// date lies in that range, the groups with any live due or payment, found without reading them all.
Result<std::vector<std::string>> query_grupos_con_dinero_entre(Connection& c, std::string_view usuario_id,
                                                               std::string_view desde, std::string_view tras);
// The state of a live group; none when it is not live.
Result<std::optional<std::string>> find_estado_de_grupo_vivo(Connection& c, std::string_view grupo_id);
// The live group's course defaults.
Result<std::optional<GrupoParaCurso>> find_grupo_para_curso(Connection& c, std::string_view grupo_id);

}  // namespace marvolt::db

MV_ROW(marvolt::db::NombreDeGrupo, id, nombre);
MV_ROW(marvolt::db::GrupoDeMetricas, id, nombre, estado, periodicidad);
MV_ROW(marvolt::db::GrupoParaCurso, periodicidad, dia_semana, fecha_inicio, horario, usuario_id);
