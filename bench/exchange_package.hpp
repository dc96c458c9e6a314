// Exchange packages for the benchmarks: session documents as the export writes them, zipped
// with libzip under sesiones/.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace marvolt::bench {

using json = nlohmann::ordered_json;

// The package's shape: its sessions, the items of each, and the dances and songs they name
// ("Danza 1"…, songs by the fingerprints "AQAA1"…, which the benchmark's store holds).
struct SessionPackage {
  int sessions = 0;
  int items = 0;
  // A divisor in the name arithmetic of package_session_document, as songs is too, so both must be
  // above zero whenever items is.
  int danzas = 0;
  int songs = 0;
  int indent = -1;  // the documents' JSON indent; -1 writes them on one line
};

// The store rows a package's documents name: the user, the songs with their fingerprints and
// the dances, in one transaction.
inline std::string package_store_sql(std::string_view user, int songs, int danzas) {
  // The recursive queries count from 1 to the given number. The fingerprints are numbered by the
  // song's rowid, so 'AQAA7' belongs to 'c-7' only if the song table was empty before and its
  // rowids start at 1.
  return fmt::format(R"sql(
BEGIN;
INSERT INTO usuario (id, email, nombre, created_at, updated_at)
  VALUES ('{user}', 'bench@example.org', 'Bench', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {songs})
INSERT INTO cancion (id, titulo, duracion_segundos, created_at, updated_at)
  SELECT 'c-' || i, 'Canción ' || i, 150 + i % 200, 'x', 'x' FROM n;
INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, duracion_segundos, created_at)
  SELECT 'cfp-' || rowid, id, 'AQAA' || rowid, 170.5, 'x' FROM cancion;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {danzas})
INSERT INTO danza (id, nombre, created_at, updated_at) SELECT 'd-' || i, 'Danza ' || i, 'x', 'x' FROM n;
COMMIT;
)sql",
                     fmt::arg("user", user), fmt::arg("songs", songs), fmt::arg("danzas", danzas));
}

inline json package_session_document(const SessionPackage& p, int s) {
  json items = json::array();
  // Dances move on by one per item and per session, while songs run on without overlap until they
  // wrap. With 10 items, 50 dances and 2000 songs, item 4 of session 3 names Danza 8 and AQAA35,
  // and session 200 starts again at AQAA1.
  for (int i = 0; i < p.items; ++i)
    items.push_back({{"posicion", i},
                     {"danza_nombre", fmt::format("Danza {}", 1 + (s + i) % p.danzas)},
                     {"cancion_titulo", "T"},
                     {"cancion_artista", nullptr},
                     {"cancion_fingerprint", fmt::format("AQAA{}", 1 + (s * p.items + i) % p.songs)},
                     {"es_sin_musica", false},
                     {"notas", nullptr},
                     {"marcador_inicio_seg", 0.0},
                     {"marcador_fin_seg", nullptr},
                     {"fade_in_activo", false},
                     {"fade_in_segundos", 0.0},
                     {"fade_out_activo", false},
                     {"fade_out_segundos", 0.0},
                     {"bucle_activo", false},
                     {"bucle_repeticiones", nullptr},
                     {"bucle_fades_entre_rep", false}});
  // The ordered json type keeps the keys in the order written here. The tags come from a pool of
  // 21: twenty of the form 'tema N', chosen by s % 20, and 'clase' in every session.
  return {{"format_version", "1.0"},
          {"export_type", "session"},
          {"sesion",
           {{"id", fmt::format("s-{}", s)},
            {"titulo", fmt::format("Sesión {}", s)},
            {"descripcion", nullptr},
            {"imagen", nullptr},
            {"imagen_url", nullptr},
            {"fecha", nullptr},
            {"linea_vivencial_principal_id", nullptr},
            {"nivel_id", nullptr},
            {"notas_generales", nullptr},
            {"es_publica", false},
            {"notas_publicas", false},
            {"es_colaborativa", false},
            {"cadena_autoria", nullptr},
            {"duracion_estimada_segundos", nullptr},
            {"created_at", "2024-01-01T00:00:00.000Z"},
            {"updated_at", "2024-01-01T00:00:00.000Z"}}},
          {"items", items},
          {"tags", json::array({fmt::format("tema {}", s % 20), "clase"})},
          {"grupos", json::array()}};
}

inline void write_session_package(const std::string& path, const SessionPackage& p) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip_open");
  for (int s = 0; s < p.sessions; ++s) {
    const std::string text = package_session_document(p, s).dump(p.indent);
    // libzip reads a buffer source only at zip_close, when text is long gone, so each document
    // gets its own heap copy. The final 1 passed to zip_source_buffer hands the copy to libzip,
    // which releases it with free, hence malloc.
    char* copy = static_cast<char*>(std::malloc(text.size()));
    std::copy(text.begin(), text.end(), copy);
    zip_source_t* src = zip_source_buffer(za, copy, text.size(), 1);
    // The session number keeps the entry names apart; without the overwrite flag libzip refuses a
    // second entry of the same name.
    if (!src || zip_file_add(za, fmt::format("sesiones/Sesion {}.biodanza", s).c_str(), src, 0) < 0)
      throw std::runtime_error("zip_file_add");
  }
  // Compression and writing happen here, so a full disk shows up only now. Until then all the
  // documents are in memory.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
}

}  // namespace marvolt::bench
