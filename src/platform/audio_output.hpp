// The system's audio output as the player needs it: the default output device and its name,
// and a stream of 32-bit float samples at a given rate and channel layout on that device, fed
// by a callback that must never block.
//
// Two implementations: PulseAudio (which PipeWire serves too), and a capture output that
// consumes samples at a controllable pace and can record them, which only the tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace marvolt::platform {

struct OutputDevice {
  std::string id;                   // what a stream is opened on, and what tells devices apart
  std::optional<std::string> name;  // the name shown to the user; none when it cannot be read
};

// The speaker a channel is meant for.
enum class Speaker : uint8_t {
  Mono,
  FrontLeft,
  FrontRight,
  FrontCenter,
  LowFrequency,
  BackLeft,
  BackRight,
  FrontLeftOfCenter,
  FrontRightOfCenter,
  BackCenter,
  SideLeft,
  SideRight,
  TopCenter,
  TopFrontLeft,
  TopFrontCenter,
  TopFrontRight,
  TopBackLeft,
  TopBackCenter,
  TopBackRight,
  Other,  // a channel with no place of its own
};

struct StreamFormat {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  // The speaker of each channel, in the order the samples come; empty when the source names
  // none, and then the sound system's usual layout for the channel count holds.
  std::vector<Speaker> speakers;
};

// Called by the output's own thread.
class StreamCallbacks {
 public:
  virtual ~StreamCallbacks() = default;
  // Fills `out` with up to n interleaved samples and returns how many were real (the rest is
  // already zero-filled). Must not block, lock or allocate.
  virtual size_t render(float* out, size_t n) noexcept = 0;
  // The stream failed (for example, its device went away or the sound server ended); the text
  // says why.
  virtual void stream_error(std::string_view text) noexcept = 0;
};

// A running stream; destroying it stops it at once, without playing out what is buffered.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // The error is Audio with the sound system's text.
  virtual Result<void> start() = 0;
  // From now on only real samples are written, and what the sound system still holds is
  // played out; drained() tells when it has been (or the stream can play nothing more).
  virtual void drain() {}
  virtual bool drained() { return true; }
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // None when there is no device, or no sound server to ask.
  virtual std::optional<OutputDevice> default_device() = 0;
  // The user asks to play: a sound server that did not answer lately is asked again at the
  // next question rather than after its pause between tries.
  virtual void retry_now() {}
  // The stream is bound to the device, not to whatever is default later. The callbacks must
  // outlive the stream. The error is Audio with the sound system's text.
  virtual Result<std::unique_ptr<OutputStream>> open_stream(const OutputDevice& device, const StreamFormat& format,
                                                            StreamCallbacks* callbacks) = 0;
};

// The sound server through libpulse. It connects when first asked and again whenever the
// connection was lost (the server stopped or restarted); while no server answers it has no
// default device.
std::shared_ptr<AudioOutput> connect_pulse_output();

// The output the player uses: the sound server, or the capture output where the test build's
// entry asked for it (force_capture_output).
std::shared_ptr<AudioOutput> choose_audio_output();
void force_capture_output();

}  // namespace marvolt::platform
