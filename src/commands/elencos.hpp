// Song-set commands: the root set, the user's own sets, membership of dances and songs,
// listing, catalogue folders, deletion and publication.
//
// Every write runs in one transaction with its outbox records and acts for the signed-in user:
// a `usuarioId` naming someone else is refused, and a set that has an owner is changed only by
// that owner. Sets received from another user are read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "db/queries/elenco_deletion.hpp"
#include "db/queries/elencos.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

struct CreateElencoInput {
  std::string nombre;
  std::optional<std::string> descripcion;
  std::string usuario_id;
};

struct UpdateElencoInput {
  std::string id;
  std::string nombre;
  std::optional<std::string> descripcion;
};

Result<std::string> ensure_root_elenco(db::DbPool& pool, std::string usuario_id);
Result<db::ElencoRow> create_elenco(db::DbPool& pool, CreateElencoInput input);
Result<db::ElencoRow> update_elenco(db::DbPool& pool, UpdateElencoInput input);
Result<void> update_elenco_publica(db::DbPool& pool, std::string elenco_id, std::string usuario_id, bool es_publica);
Result<void> delete_elenco(db::DbPool& pool, std::string elenco_id, std::string usuario_id, db::DeleteElencoMode mode);
Result<db::ElencoDeleteInfo> get_elenco_delete_info(db::DbPool& pool, std::string elenco_id);

Result<void> add_danza_to_elenco(db::DbPool& pool, std::string elenco_id, std::string danza_id);
Result<void> remove_danza_from_elenco(db::DbPool& pool, std::string elenco_id, std::string danza_id);
Result<void> add_cancion_to_elenco(db::DbPool& pool, std::string elenco_id, std::string cancion_id);
Result<void> remove_cancion_from_elenco(db::DbPool& pool, std::string elenco_id, std::string cancion_id);
Result<int64_t> delete_cancion_from_my_collection(db::DbPool& pool, std::string cancion_id);
Result<std::vector<db::ElencoMembership>> list_elencos_with_cancion_for_user(db::DbPool& pool, std::string cancion_id);
Result<void> adoptar_cancion_recibida(db::DbPool& pool, std::string cancion_id, std::optional<std::string> elenco_id);

Result<std::vector<db::ElencoListItem>> list_elencos(db::DbPool& pool, std::string usuario_id);
Result<std::vector<db::ElencoListItem>> list_elencos_recibidos(db::DbPool& pool, std::string usuario_id);
Result<db::ElencoRow> get_elenco(db::DbPool& pool, std::string id);
Result<std::vector<db::ElencoCarpetaView>> list_elenco_carpetas(db::DbPool& pool, std::string elenco_id);

void register_elencos(dispatch::CommandTable& t);

}  // namespace marvolt::commands

MV_RECORD(marvolt::commands::CreateElencoInput, nombre, descripcion, usuario_id);
MV_RECORD(marvolt::commands::UpdateElencoInput, id, nombre, descripcion);

// The deletion policy arrives as its name, or as an object holding the name with a null value.
template <>
struct marvolt::codec::Codec<marvolt::db::DeleteElencoMode> {
  using Mode = marvolt::db::DeleteElencoMode;
  static ReadResult<Mode> read(const json& v) {
    std::string name;
    if (v.is_string()) {
      name = v.get<std::string>();
    } else if (v.is_object() && v.size() == 1) {
      if (!v.begin().value().is_null()) return mismatch(invalid_type(v.begin().value(), "unit"));
      name = v.begin().key();
    } else {
      return mismatch(invalid_type(v, "enum DeleteElencoMode"));
    }
    if (name == "MoveToRoot") return Mode::MoveToRoot;
    if (name == "DeleteAll") return Mode::DeleteAll;
    return mismatch(unknown_variant(name, {"MoveToRoot", "DeleteAll"}));
  }
  static json write(Mode m) { return m == Mode::MoveToRoot ? "MoveToRoot" : "DeleteAll"; }
};
