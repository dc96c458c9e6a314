// The song descriptors computed from a whole audio file: integrated loudness (EBU R128),
// tempo, energy and density scores, a 200-point waveform and the duration.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace marvolt::audio {

struct AudioAnalysis {
  std::optional<double> bpm;
  std::array<uint8_t, 200> waveform_data{};
  double lufs = 0;  // minus infinity for silence
  double energia = 0;
  double densidad = 0;
  double duration_secs = 0;
};

Result<AudioAnalysis> analyze(const std::string& path);

// The scores of a list of mono samples at a sample rate, as analyze computes them.
std::array<uint8_t, 200> waveform_of(const std::vector<float>& mono);
std::optional<double> tempo_of(const std::vector<float>& mono, uint32_t sample_rate);
double density_of(const std::vector<float>& mono, uint32_t sample_rate);
double energy_of(const std::vector<float>& mono, uint32_t sample_rate, std::optional<double> bpm, double lufs);

}  // namespace marvolt::audio
