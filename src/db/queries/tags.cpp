#include "db/queries/tags.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/derived_ids.hpp"
#include "db/queries/sesiones.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {
namespace {

// The user's tag of one normalised text, deleted or not.
struct TagOfNormalizedText {
  std::string id;
  std::string texto;
  std::string created_at;
  bool eliminado = false;
};

// A tag row's own values.
struct TagValues {
  std::string usuario_id;
  std::string texto;
  std::string texto_normalizado;
  std::string created_at;
  std::string updated_at;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::TagOfNormalizedText, id, texto, created_at, eliminado);
MV_ROW(marvolt::db::TagValues, usuario_id, texto, texto_normalizado, created_at, updated_at);

namespace marvolt::db {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

json tag_creation_payload(std::string_view id, std::string_view usuario_id, std::string_view texto,
                          std::string_view key, std::string_view created_at, std::string_view updated_at,
                          TagRecords records) {
  json p = json::object();
  p["created_at"] = created_at;
  p["id"] = id;
  p["texto"] = texto;
  p["texto_normalizado"] = key;
  if (records == TagRecords::Coleccion) p["updated_at"] = updated_at;
  p["usuario_id"] = usuario_id;
  return p;
}

// Makes the deleted tag live again and records the revival at the one time the row then holds:
// above the time it held (its deletion's), even where the clock reads no later, so that the
// revival is the tag's latest change on the server and on every device that pulls it.
Result<void> revive_tag(Connection& c, std::string_view id, std::string_view usuario_id, std::string_view texto,
                        std::string_view key, std::string_view created_at, TagRecords records) {
  MV_TRY(execute(c,
                 "UPDATE tag SET eliminado = 0, eliminado_at = NULL, updated_at = CASE WHEN updated_at >= ?1 AND "
                 "updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]."
                 "[0-9][0-9][0-9]Z' THEN strftime('%Y-%m-%dT%H:%M:%fZ', updated_at, '+0.001 seconds') ELSE ?1 END "
                 "WHERE id = ?2",
                 utc_now_iso(), id));
  const std::string at = MV_TRY(query_scalar<std::string>(c, "SELECT updated_at FROM tag WHERE id = ?1", id));
  MV_TRY(enqueue_changed_at(c, "tag", id, SyncOperation::Create,
                            tag_creation_payload(id, usuario_id, texto, key, created_at, at, records), at));
  return {};
}

}  // namespace

std::string normalize_tag_text(std::string_view text) {
  std::string s = to_lower_unicode(text);
  static constexpr std::pair<std::string_view, std::string_view> kFolds[] = {
      {"á", "a"}, {"é", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}, {"ü", "u"}, {"ñ", "n"}};
  for (const auto& [from, to] : kFolds) replace_all(s, from, to);
  return std::string(trim_unicode(s));
}

Result<std::string> ensure_user_tag(Connection& c, std::string_view usuario_id, std::string_view texto,
                                    TagRecords records) {
  const std::string trimmed(trim_unicode(texto));
  const std::string key = normalize_tag_text(trimmed);
  // The key is unique per user over deleted rows too, so a deleted tag is looked up as well.
  static const std::string sql = fmt::format("SELECT {} FROM tag WHERE usuario_id = ?1 AND texto_normalizado = ?2",
                                             column_list<TagOfNormalizedText>());
  auto found = MV_TRY(query_optional(c, sql, read_row<TagOfNormalizedText>, usuario_id, key));
  if (found && !found->eliminado) return found->id;
  if (found) {
    MV_TRYV(revive_tag(c, found->id, usuario_id, found->texto, key, found->created_at, records));
    return found->id;
  }
  const std::string now = utc_now_iso();
  const std::string id = user_tag_id(usuario_id, key);
  MV_TRY(execute(c,
                 "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                 id, usuario_id, trimmed, key, now));
  // The record carries the one reading the row was stamped with, and so does its change, so that
  // every device that pulls the tag holds the times this one does.
  MV_TRY(enqueue_changed_at(c, "tag", id, SyncOperation::Create,
                            tag_creation_payload(id, usuario_id, trimmed, key, now, now, records), now));
  return id;
}

Result<std::optional<std::string>> find_live_tag(Connection& c, std::string_view usuario_id, std::string_view texto) {
  return query_optional(
      c, "SELECT id FROM tag WHERE usuario_id = ?1 AND texto_normalizado = ?2 AND eliminado = 0",
      [](const Row& r) { return r.get<std::string>(0); }, usuario_id, normalize_tag_text(texto));
}

Result<void> retire_tag_if_unused(Connection& c, std::string_view tag_id, TagRecords records) {
  const int32_t uses = MV_TRY(query_scalar<int32_t>(
      c, "SELECT (SELECT COUNT(*) FROM sesion_tag WHERE tag_id = ?1) + (SELECT COUNT(*) FROM coleccion_tag WHERE "
         "tag_id = ?1)",
      tag_id));
  if (uses != 0) return {};
  static const std::string sql = fmt::format("SELECT {} FROM tag WHERE id = ?1", column_list<TagValues>());
  const auto row = MV_TRY(query_optional(c, sql, read_row<TagValues>, tag_id));
  const std::string now = utc_now_iso();
  // The deletion is the row's latest change: the row holds its time, which its record is sent
  // with, as every device that pulls the deletion holds it.
  MV_TRY(execute(c, "UPDATE tag SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE id = ?2", now, tag_id));
  // The deletion carries the row as it stands, in the writer's record of a tag, deleted.
  const json payload = row ? tag_creation_payload(tag_id, row->usuario_id, row->texto, row->texto_normalizado,
                                                  row->created_at, now, records)
                           : json::object();
  MV_TRY(enqueue_changed_at(c, "tag", tag_id, SyncOperation::Delete, deleted_row_payload(payload, now), now));
  return {};
}

Result<bool> revive_tag_held_by(Connection& c, std::string_view tag_id, TagHolders holders) {
  static const std::string sql =
      fmt::format("SELECT {} FROM tag WHERE id = ?1 AND eliminado = 1", column_list<TagValues>());
  const auto row = MV_TRY(query_optional(c, sql, read_row<TagValues>, tag_id));
  if (!row) return false;
  // A link whose creation waits to be sent, or was refused, is one the server has not taken.
  const auto holding = [](std::string_view link_type, std::string_view holder, std::string_view holder_table,
                          bool unsent) {
    std::string sql = fmt::format(
        "SELECT EXISTS (SELECT 1 FROM {0} l JOIN {2} h ON h.id = l.{1}_id WHERE l.tag_id = ?1 AND h.eliminado = 0",
        link_type, holder, holder_table);
    if (unsent)
      sql += fmt::format(
          " AND EXISTS (SELECT 1 FROM cola_sincronizacion q WHERE q.entidad_tipo = '{0}' AND q.entidad_id = "
          "l.{1}_id || ':' || l.tag_id AND q.estado IN ('pendiente', 'error'))",
          link_type, holder);
    return sql + ")";
  };
  static const std::array<std::string, 4> holding_sql = {
      holding("sesion_tag", "sesion", "sesion", false), holding("coleccion_tag", "coleccion", "coleccion", false),
      holding("sesion_tag", "sesion", "sesion", true), holding("coleccion_tag", "coleccion", "coleccion", true)};
  const size_t at = holders == TagHolders::UnsentLinks ? 2 : 0;
  const bool by_sesion = MV_TRY(query_scalar<int64_t>(c, holding_sql[at], tag_id)) != 0;
  if (!by_sesion && MV_TRY(query_scalar<int64_t>(c, holding_sql[at + 1], tag_id)) == 0) return false;
  MV_TRYV(revive_tag(c, tag_id, row->usuario_id, row->texto, row->texto_normalizado, row->created_at,
                     by_sesion ? TagRecords::Sesion : TagRecords::Coleccion));
  return true;
}

Result<bool> tag_deleted_by_this_device(Connection& c, std::string_view tag_id) {
  // The outbox keeps the changes it sent; the one that deleted the tag carries the time the row
  // holds (one change, one time), which tells it from an older deletion made live again since.
  return query_scalar<bool>(
      c,
      "SELECT EXISTS (SELECT 1 FROM tag t JOIN cola_sincronizacion q ON q.entidad_tipo = 'tag' AND q.entidad_id = t.id "
      "AND q.operacion = 'eliminar' AND COALESCE(q.updated_at, q.created_at) = t.updated_at "
      "WHERE t.id = ?1 AND t.eliminado = 1)",
      tag_id);
}

Result<void> link_tag_to_sesion(Connection& c, std::string_view sesion_id, std::string_view tag_id) {
  if (MV_TRY(execute(c, "INSERT OR IGNORE INTO sesion_tag (sesion_id, tag_id) VALUES (?1, ?2)", sesion_id, tag_id)) > 0)
    MV_TRY(enqueue(c, "sesion_tag", link_id(sesion_id, tag_id), SyncOperation::Create,
                   link_payload("sesion_id", sesion_id, "tag_id", tag_id)));
  return {};
}

Result<std::string> attach_tag_to_sesion(Connection& c, std::string_view sesion_id, std::string_view texto,
                                         std::string_view usuario_id) {
  const int32_t links =
      MV_TRY(query_scalar<int32_t>(c, "SELECT COUNT(*) FROM sesion_tag WHERE sesion_id = ?1", sesion_id));
  if (links >= kMaxTagsPerSesion) return fail(AppError::validation("Maximum 10 tags per session"));
  const std::string tag_id = MV_TRY(ensure_user_tag(c, usuario_id, texto));
  MV_TRYV(link_tag_to_sesion(c, sesion_id, tag_id));
  MV_TRYV(touch_sesion(c, sesion_id));
  return std::string(trim_unicode(texto));
}

Result<void> detach_tag_from_sesion(Connection& c, std::string_view sesion_id, std::string_view texto,
                                    std::string_view usuario_id) {
  const auto tag_id = MV_TRY(find_live_tag(c, usuario_id, texto));
  if (tag_id) {
    if (MV_TRY(execute(c, "DELETE FROM sesion_tag WHERE sesion_id = ?1 AND tag_id = ?2", sesion_id, *tag_id)) > 0)
      MV_TRY(enqueue(c, "sesion_tag", link_id(sesion_id, *tag_id), SyncOperation::Delete,
                           link_deletion_payload("sesion_id", sesion_id, "tag_id", *tag_id, utc_now_iso())));
    MV_TRYV(retire_tag_if_unused(c, *tag_id));
  }
  return touch_sesion(c, sesion_id);
}

Result<std::vector<std::string>> autocomplete_user_tags(Connection& c, std::string_view usuario_id,
                                                        std::string_view prefix) {
  return query(
      c,
      "SELECT texto FROM tag WHERE usuario_id = ?1 AND texto_normalizado LIKE ?2 AND eliminado = 0 ORDER BY texto "
      "LIMIT 20",
      [](const Row& r) { return r.get<std::string>(0); }, usuario_id,
      fmt::format("{}%", normalize_tag_text(prefix)));
}

}  // namespace marvolt::db
