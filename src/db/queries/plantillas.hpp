// Session templates: named outlines of a class, one slot per dance with the curve phase it
// belongs to. Three predefined ones come with the schema; users save their own from sessions
// and start new sessions from any of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/sesiones.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct PlantillaItem {
  int32_t posicion = 0;
  std::optional<int32_t> fase_curva_id;
  std::optional<std::string> etiqueta;
};

struct PlantillaSesion {
  std::string id;
  std::string nombre;
  std::optional<std::string> descripcion;
  bool es_predefinida = false;
  std::vector<PlantillaItem> estructura;
  std::string created_at;
  std::string updated_at;
};

// The most items a session made from a template may ask for.
inline constexpr int32_t kMaxTemplateItems = 200;

// The slots stored in `estructura`, or the reader's description of what is wrong.
codec::ReadResult<std::vector<PlantillaItem>> read_estructura(std::string_view text);
// The slots stored in `estructura`; none when the text does not read as slots, so that such a
// template is still listed.
std::vector<PlantillaItem> read_estructura_or_none(const std::string& text);
// The compact JSON text stored in `estructura`.
std::string write_estructura(const std::vector<PlantillaItem>& slots);

// The live predefined templates and the user's own: predefined first, then by name.
Result<std::vector<PlantillaSesion>> list_plantillas_of(Connection& c, std::string_view usuario_id);

// Soft-deletes the user's template and records it. Predefined templates cannot be deleted.
Result<void> delete_plantilla_of(Connection& c, std::string_view plantilla_id, std::string_view usuario_id);

// A new template of the user with one slot per live item of the session, each with the curve
// phase of the item's dance.
Result<PlantillaSesion> save_sesion_as_plantilla(Connection& c, std::string_view sesion_id, std::string_view nombre,
                                                 std::string_view usuario_id);

// `n` slots spread over the phases of the template in proportion to its own slots: the slots
// without phase first, then by phase id, the last group taking what rounding left.
std::vector<PlantillaItem> spread_slots(const std::vector<PlantillaItem>& slots, int32_t n);

struct CreateSesionFromPlantillaInput {
  std::string plantilla_id;
  std::string titulo;
  std::optional<int32_t> num_items_override;
};

// A new session of the user with one empty item per slot (or per spread slot).
Result<Sesion> create_sesion_from_plantilla_rows(Connection& c, const CreateSesionFromPlantillaInput& input,
                                                 std::string_view usuario_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::PlantillaItem, posicion, fase_curva_id, etiqueta);
MV_RECORD(marvolt::db::PlantillaSesion, id, nombre, descripcion, es_predefinida, estructura, created_at, updated_at);
MV_ROW_DECODED(marvolt::db::PlantillaSesion, (estructura, marvolt::db::read_estructura_or_none));
MV_RECORD(marvolt::db::CreateSesionFromPlantillaInput, plantilla_id, titulo, num_items_override);
