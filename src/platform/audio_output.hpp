// The system's audio output as the player needs it: the default output device and its name,
// and a stream of 32-bit float samples at a given rate and channel count on that device, fed
// by a callback that must never block.
//
// Two implementations: PulseAudio (which PipeWire serves too) and a capture output that
// consumes samples at a controllable pace and can record them, for tests and for machines
// without a sound server. choose_audio_output picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marvolt::platform {

struct OutputDevice {
  std::string id;                   // what a stream is opened on
  std::optional<std::string> name;  // the name shown to the user; none when it cannot be read
};

// Called by the output's own thread.
class StreamCallbacks {
 public:
  virtual ~StreamCallbacks() = default;
  // Fills `out` with up to n interleaved samples and returns how many were real (the rest is
  // already zero-filled). Must not block, lock or allocate.
  virtual size_t render(float* out, size_t n) noexcept = 0;
  // The stream failed (for example, its device went away).
  virtual void stream_error(std::string_view text) noexcept = 0;
};

// A running stream; destroying it stops it at once, without playing out what is buffered.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // The error is Audio with the sound system's text.
  virtual Result<void> start() = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual std::optional<OutputDevice> default_device() = 0;
  // The stream is bound to the device, not to whatever is default later. The callbacks must
  // outlive the stream. The error is Audio with the sound system's text.
  virtual Result<std::unique_ptr<OutputStream>> open_stream(const OutputDevice& device, uint32_t sample_rate,
                                                            uint16_t channels, StreamCallbacks* callbacks) = 0;
};

// PulseAudio through libpulse, or nothing when no server answers.
std::shared_ptr<AudioOutput> connect_pulse_output();

// MARVOLT_AUDIO_OUTPUT=capture forces the capture output; otherwise PulseAudio when a server
// answers, else the capture output (with one warning).
std::shared_ptr<AudioOutput> choose_audio_output();

}  // namespace marvolt::platform
