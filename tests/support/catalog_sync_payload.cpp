#include "support/catalog_sync_payload.hpp"

#include <fmt/format.h>

namespace marvolt::testing::catalog {

namespace {

std::string cell(const db::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return "NULL";
        else if constexpr (std::is_same_v<T, db::Blob>) return fmt::format("blob[{}]", x.size());
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else return fmt::format("{}", x);
      },
      v.v);
}

}  // namespace

std::string catalog_dump(db::Connection& c) {
  static const char* const kQueries[] = {
      "SELECT * FROM artista ORDER BY id", "SELECT * FROM portada_album ORDER BY id", "SELECT * FROM elenco ORDER BY id",
      "SELECT * FROM danza ORDER BY id", "SELECT * FROM danza_categoria ORDER BY 1, 2",
      "SELECT * FROM danza_linea_vivencia ORDER BY 1, 2", "SELECT * FROM danza_nivel ORDER BY 1, 2",
      "SELECT * FROM danza_fase_curva ORDER BY 1, 2", "SELECT * FROM danza_agrupacion ORDER BY 1, 2",
      "SELECT * FROM danza_contenido_fuente ORDER BY id",
      "SELECT id, contenido_fuente_id, clave, contenido, orden FROM danza_contenido_bloque ORDER BY id",
      "SELECT * FROM danza_traduccion ORDER BY 1, 2", "SELECT * FROM enum_traduccion ORDER BY 1, 2, 3",
      "SELECT * FROM cancion ORDER BY id", "SELECT * FROM cancion_artista ORDER BY 1, 2, 3",
      "SELECT * FROM cancion_fingerprint ORDER BY id", "SELECT * FROM elenco_danza ORDER BY 1, 2",
      "SELECT * FROM elenco_cancion ORDER BY 1, 2", "SELECT * FROM elenco_carpeta ORDER BY id",
      "SELECT * FROM elenco_carpeta_cancion ORDER BY 1, 2", "SELECT * FROM catalog_bundle ORDER BY 1",
      "SELECT * FROM asociacion_danza_cancion ORDER BY id", "SELECT * FROM item_sesion ORDER BY id",
      "SELECT * FROM nota_personal_danza ORDER BY id", "SELECT * FROM usuario_cancion ORDER BY 1, 2",
      "SELECT * FROM archivo_audio_local ORDER BY id",
      "SELECT valor FROM configuracion_local WHERE clave = 'catalog_publication_version'"};
  std::string out;
  for (const char* sql : kQueries) {
    out += sql;
    out += '\n';
    auto st = c.prepare(sql).value();
    while (st.step().value()) {
      const db::Row row = st.row();
      for (int i = 0; i < row.column_count(); ++i) out += (i ? "|" : "") + cell(row.value(i));
      out += '\n';
    }
  }
  return out;
}

}  // namespace marvolt::testing::catalog
