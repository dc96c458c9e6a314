// essentia_analyze --input <audio file> --output <file or "-">
//
// The analysis program the analysis queue runs beside marvolt: it analyses one audio file
// and writes one JSON document (tempo, loudness, energy, density, duration and waveform) to
// the output file or, for "-", to standard output. Failures go to standard error with exit
// status 1; wrong arguments give status 2.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/analysis.hpp"
#include "core/fs_util.hpp"
#include "core/json_codec.hpp"

namespace {

struct AnalysisDocument {
  std::optional<double> bpm;
  double lufs = 0;
  double energia = 0;
  double densidad = 0;
  double duration_secs = 0;
  std::vector<uint8_t> waveform_data;
};

}  // namespace

MV_RECORD(AnalysisDocument, bpm, lufs, energia, densidad, duration_secs, waveform_data);

int main(int argc, char** argv) {
  std::string input, output;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--input") == 0) input = argv[i + 1];
    else if (std::strcmp(argv[i], "--output") == 0) output = argv[i + 1];
  }
  if (input.empty() || output.empty() || argc != 5) {
    std::fprintf(stderr, "usage: essentia_analyze --input <audio file> --output <file or ->\n");
    return 2;
  }
  auto result = marvolt::audio::analyze(input);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    return 1;
  }
  AnalysisDocument doc{result->bpm,     result->lufs,          result->energia,
                       result->densidad, result->duration_secs, {result->waveform_data.begin(), result->waveform_data.end()}};
  const std::string text = marvolt::codec::write(doc).dump() + "\n";
  if (output == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (auto w = marvolt::write_file_atomically(output, text); !w) {
    std::fprintf(stderr, "cannot write %s: %s\n", output.c_str(), w.error().message().c_str());
    return 1;
  }
  return 0;
}
