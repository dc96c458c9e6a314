/*
 * Creates a user's dance inside a song set, writing the local rows and the outbox records on the
 * caller's connection. The dance row goes first, then its optional instruction text, its outbox
 * record, its place in the set and last its classification links, all tied to the new dance id. A
 * failing insert ends the call with its error, and the rows already written are left for the
 * caller's transaction to undo.
 */
#include "db/queries/personal_danzas.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "db/outbox.hpp"
#include "db/queries/elencos.hpp"

namespace marvolt::db {

namespace {

// Blank text counts as no text: a `descripcion` of two spaces becomes nullopt and is stored as
// NULL, while " suave " becomes "suave".
std::optional<std::string> trimmed_text(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const std::string_view t = trim_unicode(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Every statement passed here must take the dance as ?1 and the linked id as ?2. An empty list
// writes nothing.
Result<void> insert_links(Connection& c, std::string_view sql, std::string_view danza_id,
                          const std::vector<int32_t>& ids) {
  for (const int32_t id : ids) MV_TRY(execute(c, sql, danza_id, static_cast<int64_t>(id)));
  return {};
}

}  // namespace

std::string personal_danza_code(std::string_view danza_id) { return fmt::format("usr-{}", danza_id); }

Result<std::string> create_personal_danza_rows(Connection& c, const CreatePersonalDanzaInput& input,
                                               std::string_view now) {
  const std::string id = new_uuid_v4();
  const std::string nombre(trim_unicode(input.nombre));
  if (nombre.empty()) return fail(AppError::validation("nombre is required"));
  const std::string code = personal_danza_code(id);
  const auto resumen = trimmed_text(input.descripcion);
  const auto consigna = trimmed_text(input.consigna);

  MV_TRY(execute(c,
                 "INSERT INTO danza (id, code, nombre, resumen, es_oficial, creado_por_usuario_id, is_canonical, "
                 "primera_fuente_elenco_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, ?5, 0, ?6, ?7, ?8)",
                 id, code, nombre, resumen, input.usuario_id, input.elenco_id, now, now));
  // The text hangs from the dance through a source row for this song set, so that row is inserted
  // before its block.
  if (consigna) {
    const std::string fuente_id = new_uuid_v4();
    MV_TRY(execute(c,
                   "INSERT INTO danza_contenido_fuente (id, danza_id, elenco_id, created_at, updated_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                   fuente_id, id, input.elenco_id, now, now));
    MV_TRY(execute(c,
                   "INSERT INTO danza_contenido_bloque (id, contenido_fuente_id, clave, contenido, orden, created_at, "
                   "updated_at) VALUES (?1, ?2, 'descripcion_consigna', ?3, 3, ?4, ?5)",
                   new_uuid_v4(), fuente_id, *consigna, now, now));
  }
  // Carries `consigna` inside the dance's own record; the source and block rows are not queued
  // separately here.
  const json payload = {
      {"id", id},
      {"code", code},
      {"nombre", nombre},
      {"resumen", resumen ? json(*resumen) : json(nullptr)},
      {"es_oficial", false},
      {"creado_por_usuario_id", input.usuario_id},
      {"is_canonical", false},
      {"primera_fuente_elenco_id", input.elenco_id},
      {"consigna", consigna ? json(*consigna) : json(nullptr)},
      {"created_at", std::string(now)},
      {"updated_at", std::string(now)},
  };
  MV_TRY(enqueue(c, "danza", id, SyncOperation::Create, payload));

  if (MV_TRY(insert_elenco_danza(c, input.elenco_id, id))) {
    // The membership's record is queued only for a live set of type `personalizado`; in another
    // set the row stays local to this call's inserts.
    const auto tipo = query_optional(c, "SELECT tipo FROM elenco WHERE id = ?1 AND eliminado = 0",
                                     [](const Row& r) { return r.get<std::string>(0); }, input.elenco_id);
    if (tipo && *tipo == std::optional<std::string>("personalizado"))
      MV_TRYV(enqueue_elenco_join(c, "elenco_danza", input.elenco_id, id, SyncOperation::Create));
  }
  MV_TRYV(insert_links(c, "INSERT INTO danza_linea_vivencia (danza_id, linea_vivencia_id, es_principal) VALUES (?1, ?2, 0)",
                       id, input.linea_vivencia_ids));
  MV_TRYV(insert_links(c, "INSERT INTO danza_nivel (danza_id, nivel_id) VALUES (?1, ?2)", id, input.nivel_ids));
  MV_TRYV(insert_links(c, "INSERT INTO danza_fase_curva (danza_id, fase_curva_id) VALUES (?1, ?2)", id,
                       input.fase_curva_ids));
  MV_TRYV(insert_links(c, "INSERT INTO danza_agrupacion (danza_id, agrupacion_id) VALUES (?1, ?2)", id,
                       input.agrupacion_ids));
  // Under OR IGNORE a category link that breaks a uniqueness rule is skipped, while in the four
  // inserts above it would fail the call.
  MV_TRYV(insert_links(c, "INSERT OR IGNORE INTO danza_categoria (danza_id, categoria_id) VALUES (?1, ?2)", id,
                       input.categoria_ids));
  return id;
}

}  // namespace marvolt::db
