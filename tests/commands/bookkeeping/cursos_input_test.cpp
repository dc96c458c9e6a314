// What the course, rate, price and calendar inputs accept as they are read, and the order in
// which a course input is checked: the first failure is the answer.
#include <gtest/gtest.h>

#include <functional>

#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "core/json_tree.hpp"

namespace marvolt::commands::bookkeeping {
namespace {

using marvolt::bookkeeping::BloqueCobro;
using marvolt::bookkeeping::PausaCurso;
using marvolt::bookkeeping::RepartoCurso;
using marvolt::bookkeeping::TramoCurso;

// Starts from one valid weekly course and changes it case by case, so each expected message can be
// put down to the fields the case touches. The checks come in two layers. Reading turns JSON into
// typed inputs and refuses missing, repeated or out-of-range fields with plain text;
// validate_curso then judges the meaning of the values and returns a validation error. No database
// or clock is involved. curso_desde_input stands between input and stored course, where lists that
// were not given become empty ones.
marvolt::bookkeeping::GuardarCursoInput valido() {
  marvolt::bookkeeping::GuardarCursoInput in;
  in.nombre = "2025-26";
  in.inicio = "2025-09-01";
  in.fin = "2026-06-30";
  in.frecuencia = "semanal";
  in.dia_semana = "lunes";
  return in;
}

// Several cases break two things at once, and the message shows which check runs first. The order
// they fix is rhythm, start date, end date, end before start, segments, pauses, blocks, splits.
// Moving a check changes the answer a caller gets even when the same inputs are still refused.
TEST(CuentasCursoInput, ChecksRunInOrderAndTheFirstFailureWins) {
  struct Case {
    const char* name;
    std::function<void(marvolt::bookkeeping::GuardarCursoInput&)> change;
    std::string message;  // empty: accepted
  };
  // The second date is what lets this segment pass without a weekday. The case "fortnight without
  // anchor" has the same start and rhythm but leaves that date out, and is refused for the missing
  // weekday.
  const TramoCurso quincenal_anclado{"2025-10-06", "2025-10-06", "quincenal", std::nullopt, std::nullopt};
  // Bounds are tried from both sides: a course may end on the day it starts (2025-09-01) but not
  // one day before, and a split may be 0 or 100 but not -1 or 101. Rhythms are matched exactly, so
  // "Semanal" fails, while a weekday is read leniently, so "Sábado " passes.
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, ""},
      {"time after the date", [](auto& in) { in.inicio = "2025-09-01T10:00:00"; }, ""},
      // Stored as sent and read later by its leading date, a course date is the whole text: a
      // time with an offset (whose UTC day may be another) is refused like any other tail.
      {"text after the date", [](auto& in) { in.inicio = "2025-09-01xyz"; }, "fecha inválida: 2025-09-01xyz"},
      {"time with an offset", [](auto& in) { in.fin = "2026-06-30T23:30:00-05:00"; },
       "fecha inválida: 2026-06-30T23:30:00-05:00"},
      {"stamp in UTC", [](auto& in) { in.fin = "2026-06-30T10:00:00.000Z"; }, "fecha inválida: 2026-06-30T10:00:00.000Z"},
      {"pause with a tail", [](auto& in) { in.pausas = std::vector{PausaCurso{"2025-12-22", "2025-12-31!", std::nullopt}}; },
       "fecha inválida: 2025-12-31!"},
      {"block with a tail",
       [](auto& in) { in.bloques = {BloqueCobro{"t1", "", "trimestre", "2025-09-01 ", "2025-12-31"}}; },
       "fecha inválida: 2025-09-01 "},
      {"segment with a tail",
       [](auto& in) { in.tramos = std::vector{TramoCurso{"2025-10-06.", std::nullopt, "semanal", "lunes", std::nullopt}}; },
       "fecha inválida: 2025-10-06."},
      {"same day", [](auto& in) { in.fin = "2025-09-01"; }, ""},
      {"capital rhythm", [](auto& in) { in.frecuencia = "Semanal"; }, "frecuencia inválida: Semanal"},
      {"rhythm before dates", [](auto& in) { in.frecuencia = "x"; in.inicio = "nope"; }, "frecuencia inválida: x"},
      {"bad start", [](auto& in) { in.inicio = "2025-13-01"; in.fin = "bad"; }, "fecha inválida: 2025-13-01"},
      {"bad end", [](auto& in) { in.fin = "2026/06/30"; }, "fecha inválida: 2026/06/30"},
      {"ends a day early", [](auto& in) { in.fin = "2025-08-31"; }, "el fin del curso es anterior al inicio"},
      {"no weekday", [](auto& in) { in.dia_semana.reset(); }, "falta el día de la semana"},
      {"english weekday", [](auto& in) { in.dia_semana = "saturday"; }, "falta el día de la semana"},
      {"accent, capital and space", [](auto& in) { in.dia_semana = "Sábado "; }, ""},
      {"puntual needs no weekday", [](auto& in) { in.frecuencia = "puntual"; in.dia_semana.reset(); }, ""},
      {"a_mano needs no weekday", [](auto& in) { in.frecuencia = "a_mano"; in.dia_semana.reset(); }, ""},
      {"anchored fortnight", [&](auto& in) { in.tramos = std::vector{quincenal_anclado}; }, ""},
      {"fortnight without anchor",
       [](auto& in) { in.tramos = std::vector{TramoCurso{"2025-10-06", std::nullopt, "quincenal", std::nullopt, std::nullopt}}; },
       "falta el día de la semana"},
      {"segment puntual",
       [](auto& in) { in.tramos = std::vector{TramoCurso{"2025-10-06", std::nullopt, "puntual", "lunes", std::nullopt}}; },
       "ritmo inválido: puntual"},
      {"dates before segments",
       [](auto& in) {
         // The end now precedes the start, and the segment added next has both a bad date and a
         // rhythm that segments do not take. Only the course's own dates are reported, so segments
         // are not looked at before those dates agree.
         in.fin = "2025-01-01";
         in.tramos = std::vector{TramoCurso{"x", std::nullopt, "puntual", "lunes", std::nullopt}};
       },
       "el fin del curso es anterior al inicio"},
      {"segments before pauses",
       [](auto& in) {
         // The segment's "x" is reported and the pause's "b" is not. Alone, the same pause answers
         // with "b", its end, because a pause's end is parsed before its start.
         in.tramos = std::vector{TramoCurso{"x", std::nullopt, "semanal", "lunes", std::nullopt}};
         in.pausas = std::vector{PausaCurso{"a", "b", std::nullopt}};
       },
       "fecha inválida: x"},
      {"pause reports its end first", [](auto& in) { in.pausas = std::vector{PausaCurso{"a", "b", std::nullopt}}; },
       "fecha inválida: b"},
      {"reversed pause",
       [](auto& in) { in.pausas = std::vector{PausaCurso{"2025-12-31", "2025-12-22", std::nullopt}}; },
       "una pausa termina antes de empezar"},
      {"pauses before blocks",
       [](auto& in) {
         // The dates are valid but reversed, and the block below has the unknown kind "mes".
         // Getting the pause message shows that blocks are checked later.
         in.pausas = std::vector{PausaCurso{"2025-12-31", "2025-12-22", std::nullopt}};
         in.bloques = {BloqueCobro{"t1", "", "mes", "2025-09-01", "2025-12-31"}};
       },
       "una pausa termina antes de empezar"},
      {"block kind before its dates",
       [](auto& in) { in.bloques = {BloqueCobro{"t1", "", "mes", "2025-12-31", "2025-09-01"}}; },
       "tipo de bloque inválido: mes"},
      {"reversed block",
       [](auto& in) { in.bloques = {BloqueCobro{"t1", "", "trimestre", "2025-12-31", "2025-09-01"}}; },
       "un bloque termina antes de empezar"},
      {"blocks before splits",
       [](auto& in) {
         // A reversed block next to a split of 101: the block answers first, which leaves splits
         // as the last check.
         in.bloques = {BloqueCobro{"t1", "", "trimestre", "2025-12-31", "2025-09-01"}};
         in.repartos = {RepartoCurso{"Sala", 101, "ingresos"}};
       },
       "un bloque termina antes de empezar"},
      {"splits 0 and 100",
       [](auto& in) { in.repartos = {RepartoCurso{"a", 0, "beneficio"}, RepartoCurso{"b", 100, "ingresos"}}; }, ""},
      {"split 101", [](auto& in) { in.repartos = {RepartoCurso{"a", 101, "ingresos"}}; }, "reparto inválido"},
      {"split -1", [](auto& in) { in.repartos = {RepartoCurso{"a", -1, "ingresos"}}; }, "reparto inválido"},
      {"split base", [](auto& in) { in.repartos = {RepartoCurso{"a", 10, "ventas"}}; }, "reparto inválido"},
  };
  for (const Case& k : cases) {
    // A fresh input for each case keeps one case's change from leaking into the next.
    marvolt::bookkeeping::GuardarCursoInput in = valido();
    k.change(in);
    const auto r = marvolt::bookkeeping::validate_curso(in);
    if (k.message.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not asked of
      // a result that holds a value.
      EXPECT_TRUE(r) << k.name << ": " << r.error().message();
    } else {
      // Compared as a whole AppError, so an equal text under another kind of error would not pass.
      EXPECT_EQ(r.error(), AppError::validation(k.message)) << k.name;
    }
  }
}

TEST(CuentasCursoInput, InputsReadFromObjectsAndArraysWithTheReadersTexts) {
  // "otra" is not a field of the input and is ignored rather than refused. Optional fields may be
  // left out, as "hora", "tramos" and "pausas" are here.
  const json objeto = json::parse(
      R"({"nombre":"C","inicio":"2025-09-01","fin":"2026-06-30","frecuencia":"semanal","dia_semana":"lunes",)"
      R"("bloques":[],"repartos":[{"nombre":"Sala","porcentaje":10,"base":"ingresos"}],"otra":1})");
  const auto leido = codec::read<marvolt::bookkeeping::GuardarCursoInput>(objeto).value();
  EXPECT_EQ(leido.hora, std::nullopt);
  EXPECT_EQ(leido.tramos, std::nullopt);  // not given, unlike an empty list
  EXPECT_EQ(leido.repartos.at(0).porcentaje, 10);
  // The two ids come from the caller, not from the JSON. The timestamps stay empty at this stage,
  // and the absent segment list becomes an empty one.
  const auto curso = marvolt::bookkeeping::curso_desde_input("x", "g", leido);
  EXPECT_TRUE(curso.tramos.empty());
  EXPECT_EQ(curso.created_at, "");
  // Comparing the written text also fixes the order of the keys and the rule that an empty
  // optional is written as null instead of being left out.
  EXPECT_EQ(codec::write(curso).dump(),
            R"({"id":"x","grupo_id":"g","nombre":"C","inicio":"2025-09-01","fin":"2026-06-30","frecuencia":"semanal",)"
            R"("dia_semana":"lunes","semanas_mes":null,"hora":null,"bloques":[],"repartos":[{"nombre":"Sala",)"
            R"("porcentaje":10,"base":"ingresos"}],"tramos":[],"pausas":[],"created_at":"","updated_at":""})");

  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: read
  };
  // In array form the position decides the field: name, start, end, rhythm, weekday, weeks, time,
  // blocks, splits, segments, pauses. The last two may be cut off, so nine or eleven elements are
  // read but eight are not. Dates such as "a" and the rhythm "f" pass here because reading checks
  // shape and type only; validate_curso is what would refuse them.
  const std::vector<Case> curso_cases = {
      {"no bloques", R"({"nombre":"C","inicio":"a","fin":"b","frecuencia":"f","repartos":[]})", "missing field `bloques`"},
      {"twice", R"({"nombre":"C","nombre":"D","inicio":"a","fin":"b","frecuencia":"f","bloques":[],"repartos":[]})",
       "duplicate field `nombre`"},
      {"not a record", R"("curso")", "invalid type: string \"curso\", expected struct GuardarCursoInput"},
      {"fraction", R"({"nombre":"C","inicio":"a","fin":"b","frecuencia":"f","bloques":[],)"
                   R"("repartos":[{"nombre":"S","porcentaje":12.5,"base":"ingresos"}]})",
       "invalid type: floating point `12.5`, expected i32"},
      {"array without the two lists", R"(["C","a","b","f",null,null,null,[],[]])", ""},
      {"array of eleven", R"(["C","a","b","f",null,null,null,[],[],[],null])", ""},
      {"array too short", R"(["C","a","b","f",null,null,null,[]])",
       "invalid length 8, expected struct GuardarCursoInput with 11 elements"},
  };
  for (const Case& k : curso_cases) {
    // Parsed as the command layer parses: a key given twice stays two members.
    const auto r = codec::read<marvolt::bookkeeping::GuardarCursoInput>(parse_json(k.text).value());
    if (k.error.empty()) {
      EXPECT_TRUE(r) << k.name << ": " << r.error();
    } else {
      // Reader errors are plain strings, unlike the AppError that validation returns, and the text
      // is compared to the last character.
      EXPECT_EQ(r.error(), k.error) << k.name;
    }
  }

  // Rates can also be read by position; the amount is the third of four elements.
  EXPECT_EQ(codec::read<marvolt::bookkeeping::GuardarTarifaInput>(json::parse(R"(["T","mensual",4500,true])"))->importe_centimos,
            4500);
  // 2147483648 is one more than a signed 32-bit integer can hold. The amount is refused instead of
  // wrapping round to a negative price.
  EXPECT_EQ(codec::read<marvolt::bookkeeping::GuardarTarifaInput>(json::parse(R"({"nombre":"T","modalidad":"m",)"
                                                                       R"("importe_centimos":2147483648,"predeterminada":true})"))
                .error(),
            "invalid value: integer `2147483648`, expected i32");
  // Six elements are needed even when each of them is null. Five and seven both fail, so this
  // input has no tail that can be cut off as the course's last two lists can.
  EXPECT_TRUE(codec::read<PrecioAlumnoInput>(json::parse(R"([null,null,null,null,null,null])")));
  EXPECT_FALSE(codec::read<PrecioAlumnoInput>(json::parse(R"([null,null,null,null,null])")));
  EXPECT_FALSE(codec::read<PrecioAlumnoInput>(json::parse(R"([null,null,null,null,null,null,null])")));
  // A negative count is refused by the reader and does not wrap to a large unsigned number.
  EXPECT_EQ(codec::read<std::optional<uint32_t>>(json(-1)).error(), "invalid value: integer `-1`, expected u32");

  using Ops = std::vector<marvolt::bookkeeping::OperacionCalendario>;
  // The first operation is complete and the second has no "tipo". One bad element fails the whole
  // list, so no partial list of edits comes out of the reader.
  EXPECT_EQ(codec::read<Ops>(json::parse(R"([{"tipo":"anadir","fecha":"2025-01-08"},{"fecha":"2025-01-09"}])")).error(),
            "missing field `tipo`");
  // An unknown operation is stopped while reading, and the message lists the accepted names in a
  // fixed order.
  EXPECT_EQ(codec::read<Ops>(json::parse(R"([{"tipo":"borrar","fecha":"2025-01-08"}])")).error(),
            "unknown variant `borrar`, expected one of `anadir`, `quitar`, `restaurar`, `mover`, `pausa`, "
            "`quitar_pausa`, `ritmo`, `copiar_mes`");
  // The kind decides which fields are required: "anadir" above was read with a date alone, while
  // "mover" needs "alcance" besides its two days.
  EXPECT_EQ(codec::read<Ops>(json::parse(R"([{"tipo":"mover","desde":"2025-01-08","a":"2025-01-09"}])")).error(),
            "missing field `alcance`");
}

}  // namespace
}  // namespace marvolt::commands::bookkeeping
