/*
 * Stores a user's personal notes on dances and records each change in the outbox. Creating,
 * updating and deleting follow one path: write the row, then enqueue the whole note with the
 * matching operation. Updates and deletes are limited to the user's own live notes and read the
 * row back before recording it.
 */
#include "db/queries/notas_personales.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"
#include "db/outbox.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

namespace {

constexpr std::string_view kNotaColumns = column_list<NotaPersonalDanza>();

// The payload is the full note, also for a delete, and the note's id is the record's key.
Result<void> enqueue_nota_change(Connection& c, const NotaPersonalDanza& nota, SyncOperation op) {
  MV_TRY(enqueue(c, "nota_personal_danza", nota.id, op, codec::write(nota)));
  return {};
}

// Has no filter on eliminado because the delete reads the note after marking it. Ownership is not
// checked here either; callers reach it only after an UPDATE that matched the user.
Result<NotaPersonalDanza> read_nota(Connection& c, std::string_view id) {
  static const std::string sql = fmt::format("SELECT {} FROM nota_personal_danza WHERE id = ?1", kNotaColumns);
  return query_one(c, sql, read_row<NotaPersonalDanza>, id);
}

// One message for a note that is absent, already deleted or owned by someone else, so the answer
// does not tell which.
AppError nota_not_found() { return AppError::not_found("Nota not found"); }

}  // namespace

Result<std::vector<NotaPersonalDanza>> list_notas_danza_rows(Connection& c, std::string_view usuario_id,
                                                             std::string_view danza_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM nota_personal_danza WHERE usuario_id = ?1 AND danza_id = ?2 AND eliminado = 0 "
      "ORDER BY created_at DESC",
      kNotaColumns);
  return query(c, sql, read_row<NotaPersonalDanza>, usuario_id, danza_id);
}

Result<std::vector<NotaPersonalDanza>> list_all_notas_danza_rows(Connection& c, std::string_view usuario_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM nota_personal_danza WHERE usuario_id = ?1 AND eliminado = 0 ORDER BY created_at DESC",
      kNotaColumns);
  return query(c, sql, read_row<NotaPersonalDanza>, usuario_id);
}

Result<NotaPersonalDanza> create_nota_danza_row(Connection& c, std::string_view usuario_id, std::string_view danza_id,
                                                std::string_view titulo, const std::optional<std::string>& contenido,
                                                std::string_view now) {
  // Filled by position, so the values must follow the field order of the record; both timestamps
  // start equal. The same object supplies the insert, the outbox record and the answer, which
  // saves a read.
  NotaPersonalDanza nota{new_uuid_v4(), std::string(usuario_id), std::string(danza_id), std::string(titulo),
                         contenido,     std::string(now),        std::string(now)};
  MV_TRY(execute(c,
                 "INSERT INTO nota_personal_danza (id, usuario_id, danza_id, titulo, contenido, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                 nota.id, nota.usuario_id, nota.danza_id, nota.titulo, nota.contenido, nota.created_at));
  MV_TRYV(enqueue_nota_change(c, nota, SyncOperation::Create));
  return nota;
}

// Title and content are both replaced: an absent contenido empties the column instead of keeping
// the old text.
Result<NotaPersonalDanza> update_nota_danza_row(Connection& c, std::string_view id, std::string_view usuario_id,
                                                std::string_view titulo, const std::optional<std::string>& contenido,
                                                std::string_view now) {
  const int64_t changed = MV_TRY(execute(c,
                                         "UPDATE nota_personal_danza SET titulo = ?1, contenido = ?2, updated_at = ?3 "
                                         "WHERE id = ?4 AND usuario_id = ?5 AND eliminado = 0",
                                         titulo, contenido, now, id, usuario_id));
  // SQLite counts matched rows even when the values are the same, so saving an unedited note
  // succeeds and is recorded; zero means no live note of this user has the id.
  if (changed == 0) return fail(nota_not_found());
  // The dance and the creation time are not among the arguments, so the record needs the stored
  // row.
  NotaPersonalDanza nota = MV_TRY(read_nota(c, id));
  MV_TRYV(enqueue_nota_change(c, nota, SyncOperation::Update));
  return nota;
}

// The row stays and is only marked. A second delete matches nothing, answers NotFound and leaves
// no second outbox record.
Result<void> delete_nota_danza_row(Connection& c, std::string_view id, std::string_view usuario_id,
                                   std::string_view now) {
  const int64_t changed = MV_TRY(execute(c,
                                         "UPDATE nota_personal_danza SET eliminado = 1, eliminado_at = ?1, "
                                         "updated_at = ?1 WHERE id = ?2 AND usuario_id = ?3 AND eliminado = 0",
                                         now, id, usuario_id));
  if (changed == 0) return fail(nota_not_found());
  const NotaPersonalDanza nota = MV_TRY(read_nota(c, id));
  return enqueue_nota_change(c, nota, SyncOperation::Delete);
}

}  // namespace marvolt::db
