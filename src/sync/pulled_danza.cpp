/*
 * Writes a pulled danza unless it belongs to the official catalogue, then files its instruction
 * text as separate content rows. apply_danza works on a copy of the pulled data: it takes out the
 * keys that are stored elsewhere, clears references to rows this store lacks, and hands the rest
 * to apply_row_by_id. Only after that does it call apply_danza_consigna, because the content rows
 * carry the danza's id.
 */
#include "sync/pulled_danza.hpp"

#include <limits>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "log/log.hpp"
#include "sync/pulled_row.hpp"
#include "sync/row_by_id.hpp"

namespace marvolt::sync {

namespace {

Result<void> apply_danza_consigna(db::Connection& conn, const std::string& danza_id,
                                  const std::optional<std::string>& elenco_id, const std::optional<std::string>& autor,
                                  std::string_view consigna, std::string_view updated_at) {
  // Empty text, which is what a pulled null or blanks become, removes the filed instruction.
  if (consigna.empty()) return db::delete_danza_consigna(conn, danza_id);
  std::optional<std::string> source;
  // The elenco wins over the author: with both given, the source is looked up by elenco and the
  // author is only recorded on it.
  if (elenco_id)
    source = MV_TRY(db::find_elenco_contenido_fuente(conn, danza_id, *elenco_id));
  else if (autor)
    source = MV_TRY(db::find_own_contenido_fuente(conn, danza_id));
  else
    return {};  // nowhere to file it
  // A source already held is reused, so pulling the same danza again does not add a second one.
  if (source) {
    MV_TRYV(db::set_contenido_fuente_autor(conn, *source, autor, updated_at));
  } else {
    source = new_uuid_v4();
    MV_TRYV(db::insert_contenido_fuente(conn, *source, danza_id, elenco_id, autor, updated_at));
  }
  return db::upsert_danza_consigna(conn, new_uuid_v4(), *source, consigna, updated_at);
}

}  // namespace

bool is_truthy_oficial(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) {
    // is_number_integer is also true for unsigned numbers, so they are split off here; one above
    // the int64 maximum counts as not official.
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      return u != 0 && u <= uint64_t(std::numeric_limits<int64_t>::max());
    }
    return v.get<int64_t>() != 0;
  }
  if (v.is_string()) {
    const std::string s = ascii_lower(v.get_ref<const std::string&>());
    return s == "1" || s == "true";
  }
  return false;
}

Result<bool> apply_danza(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  const auto local = MV_TRY(db::local_danza_es_oficial(conn, e.entity_id));
  // The flag of the row held here decides; the pulled flag counts only for a danza not held yet.
  const bool official = local ? *local != 0
                              : e.data.is_object() && e.data.contains("es_oficial") && is_truthy_oficial(e.data["es_oficial"]);
  if (official) {
    log::emit(log::Level::Warn, kApplyTarget,
              "refusing pulled danza that belongs to the official catalog — those arrive via catalog_apply",
              {log::kv("entity_id", e.entity_id), log::kv("existed_locally", local.has_value())});
    return false;
  }
  if (e.eliminado) return apply_row_by_id(conn, e, columns);

  PullEntity prepared = e;
  std::optional<std::string> consigna, autor, elenco_id;
  if (prepared.data.is_object()) {
    json& d = prepared.data;
    if (auto it = d.find("consigna"); it != d.end()) {
      // Three cases: a string is filed, null becomes empty text and so deletes, and a missing key
      // leaves the stored instruction alone.
      if (it->is_string()) consigna = it->get<std::string>();
      else if (it->is_null()) consigna = std::string();
      d.erase(it);
    }
    if (auto it = d.find("autor_nombre"); it != d.end()) {
      if (it->is_string() && !trim_unicode(it->get_ref<const std::string&>()).empty()) autor = it->get<std::string>();
      d.erase(it);
    }
    // The id stays in the row's data; when that elenco is missing it is nulled and elenco_id stays
    // unset, so the instruction can still be filed under the author.
    if (auto it = d.find("primera_fuente_elenco_id"); it != d.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      const std::string id = it->get<std::string>();
      if (MV_TRY(db::elenco_row_exists(conn, id))) {
        elenco_id = id;
      } else {
        *it = nullptr;
        log::emit(log::Level::Debug, kApplyTarget,
                  "pulled danza references an elenco missing locally — storing NULL attribution",
                  {log::kv("entity_id", e.entity_id), log::kv("elenco_id", id)});
      }
    }
    if (auto it = d.find("creado_por_usuario_id"); it != d.end() && it->is_string()) {
      if (!MV_TRY(db::usuario_row_exists(conn, it->get<std::string>()))) *it = nullptr;
    }
  }
  const bool wrote = MV_TRY(apply_row_by_id(conn, prepared, columns));
  // This and the filing below run even when apply_row_by_id answered false; the result speaks of
  // the row alone.
  MV_TRYV(db::revive_deleted_danza(conn, e.entity_id));
  if (consigna)
    MV_TRYV(apply_danza_consigna(conn, e.entity_id, elenco_id, autor, trim_unicode(*consigna), e.updated_at));
  return wrote;
}

}  // namespace marvolt::sync
