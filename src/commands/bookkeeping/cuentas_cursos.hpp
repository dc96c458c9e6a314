// The facilitator's course and calendar commands: courses and their proposal and block
// presets, calendar views, editing and preview, single meetings and their attendance, rates and
// each student's price, the group's accounts, and the monthly catch-up of dues and reminders.
//
// Every command acts for the signed-in user: another user's groups, courses and rates are
// answered as absent. A writing command keeps its rows and their outbox records together in one
// transaction, so a failure part-way leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/calendar.hpp"
#include "bookkeeping/calendar_edit.hpp"
#include "bookkeeping/meetings.hpp"
#include "bookkeeping/rates.hpp"
#include "bookkeeping/curso_input.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands::bookkeeping {

inline constexpr const char* kCuentasTarget = "marvolt_lib::commands::cuentas";

// ---- courses --------------------------------------------------------------------------------

struct PropuestaCurso {
  marvolt::bookkeeping::GuardarCursoInput input;
  uint32_t encuentros = 0;
  uint32_t meses_lectivos = 0;
};

Result<marvolt::bookkeeping::Curso> cuentas_crear_curso(db::DbPool& pool, std::string grupo_id, marvolt::bookkeeping::GuardarCursoInput input);
Result<marvolt::bookkeeping::Curso> cuentas_actualizar_curso(db::DbPool& pool, std::string curso_id, marvolt::bookkeeping::GuardarCursoInput input);
Result<std::optional<marvolt::bookkeeping::CalendarioCurso>> cuentas_calendario_grupo(db::DbPool& pool, std::string grupo_id);
Result<marvolt::bookkeeping::CalendarioCurso> cuentas_calendario_curso(db::DbPool& pool, std::string curso_id);
Result<PropuestaCurso> cuentas_proponer_curso(db::DbPool& pool, std::string grupo_id);
Result<std::vector<marvolt::bookkeeping::BloqueCobro>> cuentas_bloques_preset(marvolt::bookkeeping::GuardarCursoInput input, std::string preset,
                                                                     std::optional<uint32_t> encuentros_por_ciclo);

// The school terms of a course from `inicio` to `fin`, numbered across school years.
std::vector<marvolt::bookkeeping::BloqueCobro> bloques_por_trimestres(marvolt::bookkeeping::Fecha inicio, marvolt::bookkeeping::Fecha fin);

// ---- calendar editing -----------------------------------------------------------------------

Result<marvolt::bookkeeping::CalendarioCurso> cuentas_editar_calendario(db::DbPool& pool, std::string curso_id,
                                                               std::vector<marvolt::bookkeeping::OperacionCalendario> operaciones);
Result<marvolt::bookkeeping::CalendarioCurso> cuentas_previsualizar_calendario(
    db::DbPool& pool, std::string grupo_id, std::optional<std::string> curso_id, std::optional<marvolt::bookkeeping::GuardarCursoInput> curso,
    std::vector<marvolt::bookkeeping::OperacionCalendario> operaciones);

// ---- meetings and attendance ----------------------------------------------------------------

struct AsistenciaAlumno {
  std::string alumno_id;
  std::string nombre;
  std::optional<std::string> apellidos;
  bool presente = false;
  bool por_clase = false;
  std::optional<int32_t> importe_clase_centimos;
  bool pagada = false;
};

struct AsistenciaEncuentro {
  std::string fecha;
  bool con_lista = false;
  bool a_mano = false;
  std::vector<AsistenciaAlumno> alumnos;
};

Result<marvolt::bookkeeping::Encuentro> cuentas_cancelar_encuentro(db::DbPool& pool, std::string curso_id, std::string fecha,
                                                          std::optional<std::string> nota);
Result<marvolt::bookkeeping::Encuentro> cuentas_restaurar_encuentro(db::DbPool& pool, std::string curso_id, std::string fecha);
Result<marvolt::bookkeeping::Encuentro> cuentas_anadir_encuentro(db::DbPool& pool, std::string curso_id, std::string fecha,
                                                        std::optional<std::string> nota);
Result<marvolt::bookkeeping::Encuentro> cuentas_confirmar_encuentro(db::DbPool& pool, std::string curso_id, std::string fecha,
                                                           bool celebrado);
Result<AsistenciaEncuentro> cuentas_asistencia_encuentro(db::DbPool& pool, std::string curso_id, std::string fecha);
Result<marvolt::bookkeeping::Encuentro> cuentas_apuntar_asistencia(db::DbPool& pool, std::string curso_id, std::string fecha,
                                                          std::vector<std::string> presentes);

// ---- rates and prices -----------------------------------------------------------------------

struct PrecioAlumnoInput {
  std::optional<std::string> tarifa_id;
  std::optional<std::string> precio_tipo;
  std::optional<int32_t> precio_valor;
  std::optional<std::string> precio_motivo;
  std::optional<std::string> cobro_desde;
  std::optional<std::string> periodo_en_curso;
};

struct Periodo {
  std::string inicio;
  std::string fin;
  std::string clave;
  bool operator==(const Periodo&) const = default;
};

// The billing period of the modality that holds the date: the course, the first block, or a
// teaching month; none for a per-class modality.
std::optional<Periodo> periodo_de_fecha(const marvolt::bookkeeping::CalendarioCurso& calendario, std::string_view modalidad,
                                        marvolt::bookkeeping::Fecha fecha);
// Meeting days not cancelled from `primero` to `ultimo`, both included.
uint32_t contar_encuentros_entre(const std::vector<marvolt::bookkeeping::DiaCalendario>& dias, std::string_view primero,
                                 std::string_view ultimo);
// The due of the period still to come, in steps of 50 cents and never above the base.
int32_t importe_proporcional(int32_t base, uint32_t restantes, uint32_t total);

Result<std::vector<marvolt::bookkeeping::Tarifa>> cuentas_listar_tarifas(db::DbPool& pool, std::string curso_id);
Result<marvolt::bookkeeping::Tarifa> cuentas_crear_tarifa(db::DbPool& pool, std::string curso_id,
                                                 marvolt::bookkeeping::GuardarTarifaInput input);
Result<marvolt::bookkeeping::Tarifa> cuentas_actualizar_tarifa(db::DbPool& pool, std::string id,
                                                      marvolt::bookkeeping::GuardarTarifaInput input);
Result<marvolt::bookkeeping::Tarifa> cuentas_archivar_tarifa(db::DbPool& pool, std::string id, bool archivada);
Result<marvolt::bookkeeping::CuentaAlumno> cuentas_asignar_precio(db::DbPool& pool, std::string grupo_id, std::string alumno_id,
                                                         PrecioAlumnoInput input);

// ---- accounts and the monthly catch-up ------------------------------------------------------

struct AvisosCuentas {
  uint32_t dia_mes = 10;
  bool cuotas = true;
  bool gastos = true;
  bool encuentros = true;
};

// The reminder settings from the user's preferences; unusable values take the defaults.
AvisosCuentas avisos_de_preferencias(const std::unordered_map<std::string, std::string>& preferencias);

Result<marvolt::bookkeeping::CuentasGrupo> cuentas_grupo(db::DbPool& pool, std::string grupo_id);
Result<marvolt::bookkeeping::CuentaAlumno> cuentas_cuenta_alumno(db::DbPool& pool, std::string grupo_id, std::string alumno_id);
Result<uint32_t> cuentas_generar(db::DbPool& pool, std::string usuario_id);

void register_cuentas_cursos(dispatch::CommandTable& t);

}  // namespace marvolt::commands::bookkeeping

MV_RECORD(marvolt::commands::bookkeeping::PropuestaCurso, input, encuentros, meses_lectivos);
MV_RECORD(marvolt::commands::bookkeeping::AsistenciaAlumno, alumno_id, nombre, apellidos, presente, por_clase,
          importe_clase_centimos, pagada);
MV_RECORD(marvolt::commands::bookkeeping::AsistenciaEncuentro, fecha, con_lista, a_mano, alumnos);
MV_RECORD(marvolt::commands::bookkeeping::PrecioAlumnoInput, tarifa_id, precio_tipo, precio_valor, precio_motivo,
          cobro_desde, periodo_en_curso);
