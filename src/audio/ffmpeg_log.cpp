#include "audio/ffmpeg_log.hpp"

#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
}

namespace marvolt::audio {

namespace {

// Longer pieces are cut; a message without its newline is not held back beyond this.
constexpr size_t kMaxLine = 4096;

struct Pending {
  std::string text;
  int level = AV_LOG_INFO;
  int print_prefix = 1;  // FFmpeg's own state: the next piece begins a line
};

void emit_line(int av_level, std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.empty()) return;
  log::emit(ffmpeg_log_level(av_level), kFfmpegLogTarget, line);
}

// FFmpeg writes one message in several calls and ends it with a newline; the pieces of each
// thread are gathered into whole lines.
void on_ffmpeg_log(void* avcl, int av_level, const char* fmt, va_list args) {
  if (av_level < 0) return;  // AV_LOG_QUIET
  if (!log::enabled(ffmpeg_log_level(av_level), kFfmpegLogTarget)) return;
  thread_local Pending pending;
  char piece[1024];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(avcl, av_level, fmt, copy, piece, sizeof piece, &pending.print_prefix);
  va_end(copy);
  if (pending.text.empty()) pending.level = av_level;
  pending.text += piece;
  for (size_t nl = pending.text.find('\n'); nl != std::string::npos; nl = pending.text.find('\n')) {
    emit_line(pending.level, std::string_view(pending.text).substr(0, nl));
    pending.text.erase(0, nl + 1);
    pending.level = av_level;
  }
  if (pending.text.size() > kMaxLine) {
    emit_line(pending.level, pending.text);
    pending.text.clear();
  }
}

}  // namespace

log::Level ffmpeg_log_level(int av_level) {
  if (av_level <= AV_LOG_ERROR) return log::Level::Error;  // panic, fatal, error
  if (av_level <= AV_LOG_WARNING) return log::Level::Warn;
  if (av_level <= AV_LOG_INFO) return log::Level::Debug;
  return log::Level::Trace;  // verbose, debug, trace
}

void install_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(on_ffmpeg_log); });
}

}  // namespace marvolt::audio
