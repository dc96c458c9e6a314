#include "sync/reconcile.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/current_user.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/usuario_cancion.hpp"
#include "db/row_reader.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"
#include "db/outbox.hpp"
#include "db/queries/sync_payloads.hpp"

namespace marvolt::sync {

namespace {

constexpr const char* kTarget = "cancion-pool::reconcile";

using Ids = std::vector<std::string>;

// The columns a canonical row copies from the orphan; the reconciliation columns start afresh.
constexpr const char* kCopyCanonicalSql = R"sql(
INSERT OR IGNORE INTO cancion (
  id, titulo, album, album_anio, code, duracion_segundos, duracion_origen, fingerprint_chromaprint,
  portada_album_id, uri_spotify, uri_apple_music, uri_tidal, isrc, musicbrainz_recording_id, bpm, bpm_origen,
  energia, energia_origen, densidad, densidad_origen, lufs, lufs_origen, waveform_data, essentia_data,
  generos_musicales, artistas_concat, primer_usuario_id, acoustid_attempted_at, acoustid_no_match_at,
  acoustid_pending, acoustid_attempts, media_attempts, media_attempted_at, enrichment_attempted_at, sync_version,
  eliminado, eliminado_at, created_at,
  pending_reconciliation, client_provisional_id, reconciliation_attempts, reconciliation_last_error, updated_at)
SELECT
  ?1, titulo, album, album_anio, code, duracion_segundos, duracion_origen, fingerprint_chromaprint,
  portada_album_id, uri_spotify, uri_apple_music, uri_tidal, isrc, musicbrainz_recording_id, bpm, bpm_origen,
  energia, energia_origen, densidad, densidad_origen, lufs, lufs_origen, waveform_data, essentia_data,
  generos_musicales, artistas_concat, primer_usuario_id, acoustid_attempted_at, acoustid_no_match_at,
  acoustid_pending, acoustid_attempts, media_attempts, media_attempted_at, enrichment_attempted_at, sync_version,
  eliminado, eliminado_at, created_at,
  0, NULL, 0, NULL, ?3
FROM cancion WHERE id = ?2
)sql";

std::string read_text(const db::Row& r) { return r.get<std::string>(0); }

template <class... Args>
Result<Ids> select_ids(db::Connection& c, std::string_view sql, const Args&... args) {
  return db::query(c, sql, read_text, args...);
}

// "?2, ?3, …" for the ids bound after `before` leading values.
std::vector<db::Value> with_ids(std::vector<db::Value> before, const Ids& ids) {
  before.insert(before.end(), ids.begin(), ids.end());
  return before;
}

bool contains(const Ids& ids, const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

Ids not_in(const Ids& all, const Ids& left) {
  Ids out;
  for (const auto& id : all)
    if (!contains(left, id)) out.push_back(id);
  return out;
}

struct Merge {
  db::Connection& c;
  std::string orphan;
  std::string canonical;
  std::string now;
  bool requeue;
};

using Created = std::set<std::string>;

// Purges the waiting rows of those entities, answering the ids whose waiting row was a creation:
// the server has never seen them, so their new record must stay a creation.
Result<Created> purge_waiting(db::Connection& c, std::string_view entity_type, const Ids& ids) {
  Created created;
  if (ids.empty()) return created;
  const std::string sql = fmt::format(
      "SELECT entidad_id FROM cola_sincronizacion WHERE entidad_tipo = ?1 AND estado IN ('pendiente', 'error') AND "
      "operacion = 'crear' AND entidad_id IN ({})",
      db::placeholders(ids.size(), 2));
  for (auto& id : MV_TRY(db::query_values(c, sql, read_text, with_ids({db::Value(entity_type)}, ids))))
    created.insert(std::move(id));
  MV_TRY(purge_pending_queue_rows(c, entity_type, ids));
  return created;
}

db::SyncOperation requeue_operation(const Created& created, const std::string& id) {
  return created.contains(id) ? db::SyncOperation::Create : db::SyncOperation::Update;
}

// Purges the waiting rows of the links "{owner}:{orphan}" of each owner; answers those that
// were creations.
Result<Created> purge_links_to_orphan(Merge& m, std::string_view entity_type, const Ids& owners) {
  Ids ids;
  for (const auto& o : owners) ids.push_back(db::link_id(o, m.orphan));
  return purge_waiting(m.c, entity_type, ids);
}

// ---- re-queue of one rewritten row ---------------------------------------------------------

Result<void> requeue_item_sesion(db::Connection& c, const std::string& id, db::SyncOperation op) {
  const db::ItemSesion item = MV_TRY(db::load_item_sesion(c, id));
  MV_TRY(db::enqueue(c, "item_sesion", id, op, db::item_sesion_to_json(item)));
  return {};
}

Result<void> requeue_asociacion(db::Connection& c, const std::string& id, db::SyncOperation op) {
  static const std::string sql = fmt::format("SELECT {} FROM asociacion_danza_cancion WHERE id = ?1",
                                             db::column_list<db::AsociacionRow>());
  const db::AsociacionRow row = MV_TRY(db::query_one(c, sql, db::read_row<db::AsociacionRow>, id));
  auto payload = db::asociacion_sync_payload(row);
  if (!payload) return fail(AppError::sync(fmt::format("serialize asociacion: {}", payload.error().message())));
  MV_TRY(db::enqueue(c, "asociacion_danza_cancion", id, op, *payload));
  return {};
}

Result<void> requeue_favorito(db::Connection& c, const std::string& id, db::SyncOperation op) {
  const db::FavoritoRow row = MV_TRY(db::query_one(
      c, "SELECT id, usuario_id, tipo, referencia_id, created_at, updated_at FROM favorito WHERE id = ?1",
      db::read_row<db::FavoritoRow>, id));
  auto payload = db::favorito_sync_payload(row);
  if (!payload) return fail(AppError::sync(fmt::format("serialize favorito: {}", payload.error().message())));
  MV_TRY(db::enqueue(c, "favorito", id, op, *payload));
  return {};
}

// ---- the references ------------------------------------------------------------------------

Result<void> repoint_item_sesion(Merge& m) {
  const Ids ids = MV_TRY(select_ids(m.c, "SELECT id FROM item_sesion WHERE cancion_id = ?1", m.orphan));
  if (ids.empty()) return {};
  MV_TRY(db::execute(m.c,
                     "UPDATE item_sesion SET cancion_id = ?2, sync_version = sync_version + 1, updated_at = ?3 "
                     "WHERE cancion_id = ?1",
                     m.orphan, m.canonical, m.now));
  if (!m.requeue) return {};
  const Created created = MV_TRY(purge_waiting(m.c, "item_sesion", ids));
  const auto user = db::current_user_id(m.c, security::user_id_from_session());
  if (!user) {
    MV_WARN(kTarget, "No authenticated user; skipping item_sesion enqueue after rewrite",
            log::kv("items", ids.size()));
    return {};
  }
  for (const auto& id : MV_TRY(owned_item_sesion_ids(m.c, ids, user)))
    MV_TRYV(requeue_item_sesion(m.c, id, requeue_operation(created, id)));
  return {};
}

// Associations move where the canonical song has none with the same key, soft-deleted ones too
// (any row left on the orphan would keep it from being deleted); a colliding one is dropped in
// favour of the canonical song's own.
Result<void> repoint_asociaciones(Merge& m) {
  const Ids live = MV_TRY(
      select_ids(m.c, "SELECT id FROM asociacion_danza_cancion WHERE cancion_id = ?1 AND eliminado = 0", m.orphan));
  const Ids all = MV_TRY(select_ids(m.c, "SELECT id FROM asociacion_danza_cancion WHERE cancion_id = ?1", m.orphan));
  if (all.empty()) return {};
  MV_TRY(db::execute(m.c,
                     "UPDATE OR IGNORE asociacion_danza_cancion SET cancion_id = ?2, sync_version = sync_version + 1, "
                     "updated_at = ?3 WHERE cancion_id = ?1",
                     m.orphan, m.canonical, m.now));
  const Ids left = MV_TRY(select_ids(m.c, "SELECT id FROM asociacion_danza_cancion WHERE cancion_id = ?1", m.orphan));
  for (const auto& id : left)
    MV_INFO(kTarget, "Asociacion conflict: canonical song already has this association; dropping provisional row",
            log::kv("cancion_id", m.canonical), log::kv("asociacion_id", id));
  if (!left.empty())
    MV_TRY(db::execute(m.c, "DELETE FROM asociacion_danza_cancion WHERE cancion_id = ?1", m.orphan));
  if (!m.requeue || live.empty()) return {};

  const Created created = MV_TRY(purge_waiting(m.c, "asociacion_danza_cancion", live));
  const Ids moved = not_in(live, left);
  if (moved.empty()) return {};
  const std::string sql = fmt::format(
      "SELECT id FROM asociacion_danza_cancion WHERE origen_tipo = 'personal' AND eliminado = 0 AND id IN ({})",
      db::placeholders(moved.size()));
  const Ids personal = MV_TRY(db::query_values(m.c, sql, read_text, with_ids({}, moved)));
  for (const auto& id : personal) MV_TRYV(requeue_asociacion(m.c, id, requeue_operation(created, id)));
  return {};
}

Result<void> repoint_favoritos(Merge& m) {
  struct Fav {
    std::string id;
    std::string usuario_id;
  };
  auto read_fav = [](const db::Row& r) { return Fav{r.get<std::string>(0), r.get<std::string>(1)}; };
  const auto before = MV_TRY(db::query(
      m.c, "SELECT id, usuario_id FROM favorito WHERE tipo = 'cancion' AND referencia_id = ?1 AND eliminado = 0",
      read_fav, m.orphan));
  if (before.empty()) return {};
  MV_TRY(db::execute(m.c,
                     "UPDATE OR IGNORE favorito SET referencia_id = ?2, sync_version = sync_version + 1, "
                     "updated_at = ?3 WHERE tipo = 'cancion' AND referencia_id = ?1 AND eliminado = 0",
                     m.orphan, m.canonical, m.now));
  const auto left = MV_TRY(db::query(
      m.c, "SELECT id, usuario_id FROM favorito WHERE tipo = 'cancion' AND referencia_id = ?1", read_fav, m.orphan));
  Ids left_ids;
  for (const auto& f : left) {
    MV_INFO(kTarget, "Favorito conflict: canonical row already favorited; dropping provisional favorito row",
            log::kv("cancion_id", m.canonical), log::kv("usuario_id", f.usuario_id));
    left_ids.push_back(f.id);
  }
  MV_TRY(db::execute(m.c, "DELETE FROM favorito WHERE tipo = 'cancion' AND referencia_id = ?1", m.orphan));
  if (!m.requeue) return {};
  Ids moved;
  for (const auto& f : before)
    if (!contains(left_ids, f.id)) moved.push_back(f.id);
  const Created created = MV_TRY(purge_waiting(m.c, "favorito", moved));
  for (const auto& id : moved) MV_TRYV(requeue_favorito(m.c, id, requeue_operation(created, id)));
  return {};
}

// The fields of a pool row that a merge combines.
struct PoolFields {
  std::optional<std::string> path_relative;
  std::optional<int64_t> file_size_bytes;
  int32_t file_managed_by_app = 0;
  std::string source;
  int64_t eliminado = 0;
};

// A row that is missing or cannot be read counts as absent.
std::optional<PoolFields> read_pool_fields(db::Connection& c, const std::string& user, const std::string& song) {
  auto r = db::query_optional(
      c,
      "SELECT path_relative, file_size_bytes, file_managed_by_app, source, eliminado FROM usuario_cancion "
      "WHERE usuario_id = ?1 AND cancion_id = ?2",
      [](const db::Row& row) {
        return PoolFields{row.get<std::optional<std::string>>(0), row.get<std::optional<int64_t>>(1),
                          row.get<int32_t>(2), row.get<std::string>(3), row.get<int64_t>(4)};
      },
      user, song);
  if (!r) return std::nullopt;
  return *r;
}

// The pool row as it now stands; none when it cannot be read.
std::optional<db::UsuarioCancionRow> get_usuario_cancion_row(db::Connection& c, const std::string& user,
                                                             const std::string& song) {
  static const std::string sql = fmt::format("SELECT {} FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2",
                                             db::column_list<db::UsuarioCancionRow>());
  auto r = db::query_optional(c, sql, db::read_row<db::UsuarioCancionRow>, user, song);
  if (!r || !*r) return std::nullopt;
  return **r;
}

// The pool row's outbox payload: the row without its version and deletion time.
json pool_payload(const db::UsuarioCancionRow& r) {
  json p = codec::write(r);
  p.erase("sync_version");
  p.erase("eliminado_at");
  return db::sorted_payload(p);
}

Result<void> merge_usuario_cancion_rows(Merge& m) {
  const Ids users = MV_TRY(select_ids(m.c, "SELECT usuario_id FROM usuario_cancion WHERE cancion_id = ?1", m.orphan));
  if (users.empty()) return {};
  for (const auto& u : users) {
    const auto p = read_pool_fields(m.c, u, m.orphan);
    const auto c = read_pool_fields(m.c, u, m.canonical);
    if (!p || !c) continue;
    const bool resurrected = p->eliminado == 0 && c->eliminado != 0;
    PoolFields merged;
    merged.path_relative = c->path_relative ? c->path_relative : p->path_relative;
    merged.source = (!c->path_relative && p->path_relative) ? std::string("local_file") : c->source;
    merged.file_size_bytes = c->file_size_bytes ? c->file_size_bytes : p->file_size_bytes;
    merged.file_managed_by_app = c->file_managed_by_app | p->file_managed_by_app;
    merged.eliminado = resurrected ? 0 : c->eliminado;
    if (merged.path_relative == c->path_relative && merged.file_size_bytes == c->file_size_bytes &&
        merged.file_managed_by_app == c->file_managed_by_app && merged.source == c->source && !resurrected)
      continue;
    MV_TRY(db::execute(m.c,
                       "UPDATE usuario_cancion SET path_relative = ?1, file_size_bytes = ?2, file_managed_by_app = ?3, "
                       "source = ?4, eliminado = ?5, eliminado_at = CASE WHEN ?5 = 0 THEN NULL ELSE eliminado_at END, "
                       "sync_version = sync_version + 1, updated_at = ?6 WHERE usuario_id = ?7 AND cancion_id = ?8",
                       merged.path_relative, merged.file_size_bytes, merged.file_managed_by_app, merged.source,
                       merged.eliminado, m.now, u, m.canonical));
    MV_INFO(kTarget, "UsuarioCancion conflict resolved by merging provisional local-file fields onto canonical",
            log::kv("cancion_id", m.canonical), log::kv("usuario_id", u),
            log::kv("merged_path_relative", merged.path_relative ? json(*merged.path_relative) : json(nullptr)),
            log::kv("merged_source", merged.source), log::kv("resurrected", resurrected));
  }
  MV_TRY(db::execute(m.c,
                     "UPDATE OR IGNORE usuario_cancion SET cancion_id = ?2, sync_version = sync_version + 1, "
                     "updated_at = ?3 WHERE cancion_id = ?1",
                     m.orphan, m.canonical, m.now));
  MV_TRY(db::execute(m.c, "DELETE FROM usuario_cancion WHERE cancion_id = ?1", m.orphan));
  if (!m.requeue) return {};

  // A pool row created offline under the orphan is just as new to the server under the canonical id.
  const Created created_before = MV_TRY(purge_links_to_orphan(m, "usuario_cancion", users));
  for (const auto& u : users) {
    const std::string id = db::link_id(u, m.canonical);
    const Created created = MV_TRY(purge_waiting(m.c, "usuario_cancion", {id}));
    const auto row = get_usuario_cancion_row(m.c, u, m.canonical);
    if (!row) continue;
    const bool creation = created.contains(id) || created_before.contains(db::link_id(u, m.orphan));
    MV_TRY(db::enqueue(m.c, "usuario_cancion", id,
                   row->eliminado ? db::SyncOperation::Delete : creation ? db::SyncOperation::Create : db::SyncOperation::Update,
                   pool_payload(*row)));
  }
  return {};
}

Result<void> repoint_fingerprints(Merge& m) {
  MV_TRY(db::execute(m.c, "UPDATE OR IGNORE cancion_fingerprint SET cancion_id = ?2 WHERE cancion_id = ?1", m.orphan,
                     m.canonical));
  MV_TRY(db::execute(m.c, "DELETE FROM cancion_fingerprint WHERE cancion_id = ?1", m.orphan));
  return {};
}

int64_t next_cancion_artista_orden(db::Connection& c, const std::string& song) {
  auto r = db::query_scalar<int64_t>(c, "SELECT COALESCE(MAX(orden), -1) + 1 FROM cancion_artista WHERE cancion_id = ?1",
                                     song);
  return r ? *r : 0;
}

// Each artist of the orphan that the canonical song lacks is added once, as a main artist
// behind the canonical ones; an artist the orphan lists under two roles is added only once.
Result<void> preserve_artista_links(Merge& m) {
  const Ids have_list = MV_TRY(select_ids(m.c, "SELECT artista_id FROM cancion_artista WHERE cancion_id = ?1", m.canonical));
  std::set<std::string> have(have_list.begin(), have_list.end());
  const Ids list =
      MV_TRY(select_ids(m.c, "SELECT artista_id FROM cancion_artista WHERE cancion_id = ?1 ORDER BY orden", m.orphan));
  if (list.empty()) return {};
  int64_t next = next_cancion_artista_orden(m.c, m.canonical);
  for (const auto& artista : list) {
    if (!have.insert(artista).second) continue;
    MV_TRY(db::execute(m.c, "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, 'principal', ?3)",
                       m.canonical, artista, next));
    MV_INFO(kTarget, "Preserved provisional artista link onto canonical (M9.5)", log::kv("cancion_id", m.canonical),
            log::kv("artista_id", artista), log::kv("orden", next));
    ++next;
  }
  return {};
}

Result<void> repoint_elenco_links(Merge& m) {
  static constexpr const char* kLinksSql = "SELECT elenco_id FROM elenco_cancion WHERE cancion_id = ?1";
  const Ids before = MV_TRY(select_ids(m.c, kLinksSql, m.orphan));
  if (before.empty()) return {};
  MV_TRY(db::execute(m.c, "UPDATE OR IGNORE elenco_cancion SET cancion_id = ?2 WHERE cancion_id = ?1", m.orphan,
                     m.canonical));
  const Ids left = MV_TRY(select_ids(m.c, kLinksSql, m.orphan));
  for (const auto& e : left)
    MV_INFO(kTarget, "elenco_cancion conflict: (elenco, canonical) already linked locally; dropping provisional join",
            log::kv("elenco_id", e), log::kv("cancion_id", m.canonical));
  MV_TRY(db::execute(m.c, "DELETE FROM elenco_cancion WHERE cancion_id = ?1", m.orphan));
  if (!m.requeue) return {};
  MV_TRY(purge_links_to_orphan(m, "elenco_cancion", before));
  for (const auto& e : before) {
    if (contains(left, e)) continue;
    auto personal = db::query_scalar<bool>(
        m.c, "SELECT EXISTS(SELECT 1 FROM elenco WHERE id = ?1 AND eliminado = 0 AND tipo = 'personalizado')", e);
    if (!personal || !*personal) continue;
    MV_TRY(db::enqueue(m.c, "elenco_cancion", db::link_id(e, m.canonical), db::SyncOperation::Create,
                   db::link_payload("elenco_id", e, "cancion_id", m.canonical)));
  }
  return {};
}

Result<void> reparent_audio_files(Merge& m) {
  const bool demote = MV_TRY(db::query_scalar<bool>(
      m.c, "SELECT EXISTS(SELECT 1 FROM archivo_audio_local WHERE cancion_id = ?1 AND es_principal = 1)",
      m.canonical));
  const int64_t files = MV_TRY(db::execute(
      m.c,
      demote ? "UPDATE archivo_audio_local SET cancion_id = ?2, es_principal = 0 WHERE cancion_id = ?1"
             : "UPDATE archivo_audio_local SET cancion_id = ?2 WHERE cancion_id = ?1",
      m.orphan, m.canonical));
  if (files > 0)
    MV_INFO(kTarget, "Reparented device-local audio files from provisional to canonical",
            log::kv("cancion_id", m.canonical), log::kv("files", files), log::kv("demoted", demote));
  return {};
}

Result<void> merge_steps(Merge& m) {
  const int64_t copied = MV_TRY(db::execute(m.c, kCopyCanonicalSql, m.canonical, m.orphan, m.now));
  if (!m.requeue && copied > 0)
    MV_TRY(db::execute(m.c, "UPDATE cancion SET eliminado = 0, eliminado_at = NULL WHERE id = ?1", m.canonical));
  MV_TRYV(repoint_item_sesion(m));
  MV_TRYV(repoint_asociaciones(m));
  MV_TRYV(repoint_favoritos(m));
  MV_TRYV(merge_usuario_cancion_rows(m));
  MV_TRYV(repoint_fingerprints(m));
  if (m.requeue) MV_TRYV(preserve_artista_links(m));
  MV_TRYV(repoint_elenco_links(m));
  MV_TRY(db::execute(m.c, "UPDATE elenco_carpeta_cancion SET cancion_id = ?2 WHERE cancion_id = ?1", m.orphan,
                     m.canonical));
  MV_TRYV(reparent_audio_files(m));
  MV_TRY(db::execute(m.c, "UPDATE music_app_pista_cancion SET cancion_id = ?2 WHERE cancion_id = ?1", m.orphan,
                     m.canonical));
  MV_TRY(db::execute(m.c, "DELETE FROM cola_sincronizacion WHERE entidad_tipo = 'cancion' AND entidad_id = ?1",
                     m.orphan));
  MV_TRY(db::execute(m.c, "DELETE FROM cancion WHERE id = ?1", m.orphan));
  return {};
}

}  // namespace

Result<void> reconcile_orphan_cancion(db::Connection& conn, std::string_view orphan_id, std::string_view canonical_id,
                                      bool server_merged) {
  Merge m{conn, std::string(orphan_id), std::string(canonical_id), utc_now_iso(), !server_merged};
  db::Transaction tx = MV_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Deferred));
  MV_TRYV(merge_steps(m));
  return tx.commit();
}

Result<uint64_t> purge_pending_queue_rows(db::Connection& conn, std::string_view entity_type, const Ids& entity_ids) {
  if (entity_ids.empty()) return 0;
  const std::string sql = fmt::format(
      "DELETE FROM cola_sincronizacion WHERE entidad_tipo = ?1 AND estado IN ('pendiente', 'error') AND entidad_id IN "
      "({})",
      db::placeholders(entity_ids.size(), 2));
  const int64_t n = MV_TRY(db::execute_values(conn, sql, with_ids({db::Value(entity_type)}, entity_ids)));
  return static_cast<uint64_t>(n);
}

Result<Ids> owned_item_sesion_ids(db::Connection& conn, const Ids& item_ids, const std::optional<std::string>& user_id) {
  if (item_ids.empty() || !user_id) return Ids{};
  const std::string sql = fmt::format(
      "SELECT id FROM item_sesion WHERE eliminado = 0 AND EXISTS ( SELECT 1 FROM sesion s JOIN sesion_autor sa ON "
      "sa.sesion_id = s.id WHERE s.id = item_sesion.sesion_id AND s.eliminado = 0 AND sa.usuario_id = ?1 AND sa.rol = "
      "'propietario') AND id IN ({})",
      db::placeholders(item_ids.size(), 2));
  return db::query_values(conn, sql, read_text, with_ids({db::Value(*user_id)}, item_ids));
}

}  // namespace marvolt::sync
