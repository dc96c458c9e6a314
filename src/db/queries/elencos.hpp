// Song sets (`elenco`) and their links to songs and dances.
//
// Every function works on the caller's connection and opens no transaction of its own, except
// `get_or_create_root_elenco` when the caller holds none: a caller that writes wraps the whole
// operation, outbox records included, in one transaction. Only 'personalizado' sets are queued
// for sync; link ids are "{set}:{other}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "db/queries/elenco_row.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// ---- records and the root set -------------------------------------------------------------

// The live set; NotFound "Elenco not found: {id}" otherwise.
Result<ElencoRow> get_elenco_by_id(Connection& c, std::string_view id);

// The id of the user's one live root set "Mis Elencos", created (and queued) when missing. The
// look-up and the insert run under a write lock, and a partial unique index stands behind them,
// so two callers never make two roots.
Result<std::string> get_or_create_root_elenco(Connection& c, std::string_view usuario_id, std::string_view now);

// Start-up repair: folds duplicate live roots of a user into the oldest one (links moved, the
// others soft-deleted, all queued), then creates the unique index that keeps roots single.
// Answers the number of roots folded away.
Result<int64_t> ensure_single_root_elencos(Connection& c, std::string_view now);

// Two roots of one user fold into the older, by creation time and then id: what the other held
// is linked into it, and the other is soft-deleted with its links (the start-up repair above, and
// a root pulled from another device, sync/root_fold.cpp).
struct RootElencoMark {
  std::string id;
  std::string created_at;
};
// The user's live root, if any.
Result<std::optional<RootElencoMark>> find_live_root_elenco(Connection& c, std::string_view usuario_id);
// Whether the first root is kept over the second when two roots of one user fold.
bool root_elenco_is_kept_over(const RootElencoMark& one, const RootElencoMark& other);

// What a set holds: its songs and its dances.
struct ElencoContents {
  std::vector<std::string> canciones;
  std::vector<std::string> danzas;
};
Result<ElencoContents> read_elenco_contents(Connection& c, std::string_view elenco_id);
// Links each song and dance into the set; each link it makes is queued as a creation.
Result<void> file_into_elenco(Connection& c, std::string_view elenco_id, const ElencoContents& contents);

// The user's live root that the set, a root of the same user held deleted, was folded into; none
// when the set is no such root.
Result<std::optional<std::string>> live_root_in_place_of(Connection& c, std::string_view elenco_id);

// A new personal set of the user (not a root), queued as a creation.
Result<ElencoRow> create_personal_elenco(Connection& c, std::string_view nombre,
                                         const std::optional<std::string>& descripcion, std::string_view usuario_id,
                                         std::string_view now);

// Sets the name and description of the live set and queues it as an update.
Result<ElencoRow> update_elenco_texts(Connection& c, std::string_view elenco_id, std::string_view nombre,
                                      const std::optional<std::string>& descripcion, std::string_view now);

// ---- links --------------------------------------------------------------------------------

// Adds the link row alone, nothing queued; true when it is new.
Result<bool> insert_elenco_danza(Connection& c, std::string_view elenco_id, std::string_view danza_id);

// Deletes the link row ("elenco_cancion" or "elenco_danza") alone, nothing queued; true when
// there was one.
Result<bool> delete_elenco_link(Connection& c, std::string_view entity_type, std::string_view elenco_id,
                                std::string_view other_id);

// Idempotent links; a new link row is queued as a creation, an existing one is not.
Result<void> link_cancion_to_elenco(Connection& c, std::string_view elenco_id, std::string_view cancion_id);
Result<void> link_danza_to_elenco(Connection& c, std::string_view elenco_id, std::string_view danza_id);

// Queues a change of a link row ("elenco_cancion" or "elenco_danza").
Result<void> enqueue_elenco_join(Connection& c, std::string_view entity_type, std::string_view elenco_id,
                                 std::string_view other_id, SyncOperation op);

// Queues the set row itself; sets other than 'personalizado' are left alone.
Result<void> enqueue_elenco_upsert(Connection& c, const ElencoRow& row, SyncOperation op);

// A live personal (non-official) dance created by the user.
Result<bool> is_own_personal_danza(Connection& c, std::string_view usuario_id, std::string_view danza_id);

// The song is in the user's live pool.
Result<bool> usuario_has_cancion(Connection& c, std::string_view usuario_id, std::string_view cancion_id);

// Unlinks the song from the root and every live own set of the user (received sets excepted)
// and soft-deletes the user's pool row, all queued; answers the number of sets.
Result<int64_t> remove_cancion_from_collection(Connection& c, std::string_view usuario_id,
                                               std::string_view cancion_id, std::string_view now);

// The live set when it may be edited: not 'oficial' ("Cannot modify official elencos") and not
// received from another user ("A catalog received with an imported session is read-only").
Result<ElencoRow> load_editable_elenco(Connection& c, std::string_view elenco_id);

// NotFound "Elenco not found: {id}" when the set is a personal set of anyone but the user: to
// them another user's set is as good as missing.
Result<void> refuse_foreign_personal_elenco(const ElencoRow& row, std::string_view usuario_id);

// For reading, only a personal set that another user owns is another user's: the catalogue's
// sets and a set without an owner are everyone's to read.
bool is_other_users_elenco(std::string_view tipo, const std::optional<std::string>& owner, std::string_view usuario_id);
// NotFound "Elenco not found: {id}" for such a set.
Result<void> refuse_other_users_elenco(const ElencoRow& row, std::string_view usuario_id);
// Whether the live set is such a set; a missing set is nobody's.
Result<bool> elenco_is_other_users(Connection& c, std::string_view elenco_id, std::string_view usuario_id);

// Links a song to an editable set; in a personal set with an owner, a song of the owner's pool
// also goes into the owner's root.
Result<void> insert_elenco_cancion(Connection& c, std::string_view elenco_id, std::string_view cancion_id);

// ---- counts and lists ---------------------------------------------------------------------

// Live dances and live songs linked to the set.
Result<int32_t> count_elenco_danzas(Connection& c, std::string_view elenco_id);
Result<int32_t> count_elenco_canciones(Connection& c, std::string_view elenco_id);

struct ElencoListItem {
  ElencoRow elenco;
  int32_t danza_count = 0;
  int32_t cancion_count = 0;
  int32_t offline_count = 0;
  int32_t streaming_only_count = 0;
  int32_t unplayable_count = 0;
  int32_t asociacion_count = 0;
};

// The sets the user can see: live, not received, and official, the user's own, or installed
// school and community sets; personal first.
Result<std::vector<ElencoListItem>> list_visible_elencos(Connection& c, std::string_view usuario_id);
// The sets the user holds as received from others, most recently updated first.
Result<std::vector<ElencoListItem>> list_received_elencos(Connection& c, std::string_view usuario_id);

struct ElencoMembership {
  std::string elenco_id;
  std::string nombre;
  bool es_raiz = false;
};

// The user's own live sets (root first, then by name) that hold the song.
Result<std::vector<ElencoMembership>> list_own_elencos_with_cancion(Connection& c, std::string_view usuario_id,
                                                                     std::string_view cancion_id);

// ---- folders ------------------------------------------------------------------------------

struct ElencoCarpetaCancionView {
  std::string cancion_id;
  int32_t orden = 0;
  std::optional<int32_t> numero;
  std::optional<std::string> nota;
};

struct ElencoCarpetaView {
  std::string id;
  int32_t orden = 0;
  std::optional<int32_t> numero;
  std::string nombre;
  std::optional<std::string> nombre_original;
  std::vector<ElencoCarpetaCancionView> canciones;
};

// A catalogue set's folders in order, each with its live songs in order.
Result<std::vector<ElencoCarpetaView>> list_elenco_carpetas(Connection& c, std::string_view elenco_id);

// ---- publication --------------------------------------------------------------------------

// Sets the publication flag of a personal, non-root set that the user owns, and queues it.
Result<void> set_elenco_publica(Connection& c, std::string_view elenco_id, std::string_view usuario_id,
                                bool es_publica, std::string_view now);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::ElencoListItem, elenco, danza_count, cancion_count, offline_count, streaming_only_count,
          unplayable_count, asociacion_count);

MV_RECORD_CAMEL(marvolt::db::ElencoMembership, elenco_id, nombre, es_raiz);

MV_RECORD(marvolt::db::ElencoCarpetaCancionView, cancion_id, orden, numero, nota);
MV_RECORD(marvolt::db::ElencoCarpetaView, id, orden, numero, nombre, nombre_original, canciones);
// The folder's own columns; its songs are read afterwards.
MV_ROW(marvolt::db::ElencoCarpetaView, id, orden, numero, nombre, nombre_original);
