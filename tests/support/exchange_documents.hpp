// Exchange documents and packages the import tests write: JSON in the shape the export gives,
// and ZIP archives put together byte by byte, so that a test can also write what no honest
// writer would (a wrong checksum, a size that lies, a name that climbs out of its folder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace marvolt::testing {

using json = nlohmann::ordered_json;

// One item with every key of the export; change `fields` to taste.
struct ExchangeItemJson {
  json fields = json{{"posicion", 0},          {"danza_nombre", nullptr},     {"cancion_titulo", nullptr},
                     {"cancion_artista", nullptr}, {"cancion_fingerprint", nullptr}, {"es_sin_musica", false},
                     {"notas", nullptr},       {"marcador_inicio_seg", 0.0}, {"marcador_fin_seg", nullptr},
                     {"fade_in_activo", false}, {"fade_in_segundos", 0.0},  {"fade_out_activo", false},
                     {"fade_out_segundos", 0.0}, {"bucle_activo", false},   {"bucle_repeticiones", nullptr},
                     {"bucle_fades_entre_rep", false}};
};

// A session document titled "Sesión de agua" whose exported id is `sesion_id`.
json session_document(const std::vector<ExchangeItemJson>& items, const std::vector<std::string>& tags,
                      const std::string& sesion_id = "exported-1", const std::string& titulo = "Sesión de agua");

// A song-set document named "Set importado" with these dance names and song fingerprints.
json elenco_document(const std::vector<std::string>& danzas, const std::vector<std::string>& fingerprints);

struct ZipEntryPlan {
  std::string name;
  std::string data;
  bool deflate = true;
  std::optional<std::string> compressed;     // raw deflate bytes to store instead of compressing `data`
  std::optional<uint32_t> crc;               // the checksum to claim instead of the real one
  std::optional<uint32_t> declared_size;     // the inflated size to claim
};

// A ZIP archive of the entries in order (central directory included).
std::string build_zip(const std::vector<ZipEntryPlan>& entries);

// Raw deflate of the bytes (no zlib header), as ZIP method 8 stores them.
std::string raw_deflate(const std::string& bytes);
// The raw deflate of `size` zero bytes, made a chunk at a time; and their CRC-32.
std::string deflated_zeros(uint64_t size);
uint32_t crc_of_zeros(uint64_t size);

}  // namespace marvolt::testing
