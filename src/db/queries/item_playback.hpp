// How a session item's music plays, described once for every record that carries it: the
// item's row and answer, the audio settings the editor saves, the exchange file's item as it is
// written and as it is read back. Each holds these records as inline members, so their keys sit
// in the outer object and their columns in the outer row, in the member's place.
#pragma once

#include <cstdint>
#include <optional>

#include "core/json_codec.hpp"

namespace marvolt::db {

// The stretch of the song between the marks, its fades and its loop: what the exchange file
// carries of an item's playback.
struct ItemPlayback {
  double marcador_inicio_seg = 0;
  std::optional<double> marcador_fin_seg;
  bool fade_in_activo = false;
  double fade_in_segundos = 0;
  bool fade_out_activo = false;
  double fade_out_segundos = 0;
  bool bucle_activo = false;
  std::optional<int32_t> bucle_repeticiones;
  bool bucle_fades_entre_rep = false;

  bool operator==(const ItemPlayback&) const = default;
};

// The waits around the music (before it, between loop passes) and the partner changes: the
// rest of an item's playback, which the exchange file leaves out.
struct ItemPlaybackTiming {
  double demora_segundos = 0;
  double bucle_demora_entre_segundos = 0;
  int32_t cambios_numero = 0;
  std::optional<double> cambios_volumen;
  std::optional<double> cambios_duracion_segundos;

  bool operator==(const ItemPlaybackTiming&) const = default;
};

// The excerpt of the song played before the dance, with its own fades and the wait after it.
struct ItemMuestra {
  bool muestra_activa = false;
  double muestra_inicio_seg = 0;
  std::optional<double> muestra_fin_seg;
  bool muestra_fade_in_activo = true;
  double muestra_fade_in_segundos = 2;
  bool muestra_fade_out_activo = true;
  double muestra_fade_out_segundos = 3;
  double muestra_demora_segundos = 5;

  bool operator==(const ItemMuestra&) const = default;
};

}  // namespace marvolt::db

MV_RECORD(marvolt::db::ItemPlayback, marcador_inicio_seg, marcador_fin_seg, fade_in_activo, fade_in_segundos,
          fade_out_activo, fade_out_segundos, bucle_activo, bucle_repeticiones, bucle_fades_entre_rep);
MV_RECORD(marvolt::db::ItemPlaybackTiming, demora_segundos, bucle_demora_entre_segundos, cambios_numero,
          cambios_volumen, cambios_duracion_segundos);
MV_RECORD(marvolt::db::ItemMuestra, muestra_activa, muestra_inicio_seg, muestra_fin_seg, muestra_fade_in_activo,
          muestra_fade_in_segundos, muestra_fade_out_activo, muestra_fade_out_segundos, muestra_demora_segundos);
