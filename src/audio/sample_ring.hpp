// A single-producer, single-consumer ring of float samples between the player thread (writer)
// and the output's real-time callback (reader). Neither side locks or allocates.
//
// Positions count samples since the ring was made. The writer can mark an edge at its position
// (where the audio jumps, as at a seek), which the reader finds as it comes near.
//
// The reader runs on another core and has read every line of the ring on its last round, so
// the writer's copies go to memory past the caches (streaming stores): ordinary stores would
// each wait for the line to be taken back from the reader's core, a wait for every 16 samples
// that costs the writer more than the rest of its work on them.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marvolt::audio {

class SampleRing {
 public:
  explicit SampleRing(size_t capacity) : capacity_(capacity), data_(new float[capacity]) {}

  size_t capacity() const { return capacity_; }

  // Writer side: copies as many samples as fit and returns how many.
  size_t write(const float* src, size_t n) {
    const size_t w = write_.load(std::memory_order_relaxed);
    const size_t r = read_.load(std::memory_order_acquire);
    const size_t n_free = capacity_ - (w - r);
    n = std::min(n, n_free);
    copy_in(w, src, n);
#if defined(__SSE2__)
    _mm_sfence();  // streaming stores are not ordered by the release below
#endif
    write_.store(w + n, std::memory_order_release);
    return n;
  }
  // Writer side: writes n zero samples, as many as fit.
  size_t write_zeros(size_t n) {
    const size_t w = write_.load(std::memory_order_relaxed);
    const size_t r = read_.load(std::memory_order_acquire);
    n = std::min(n, capacity_ - (w - r));
    const size_t at = w % capacity_;
    const size_t first = std::min(n, capacity_ - at);
    std::fill_n(data_.get() + at, first, 0.0f);
    std::fill_n(data_.get(), n - first, 0.0f);
    write_.store(w + n, std::memory_order_release);
    return n;
  }

  // Reader side: copies up to n samples and returns how many.
  size_t read(float* dst, size_t n) {
    const size_t r = read_.load(std::memory_order_relaxed);
    const size_t w = write_.load(std::memory_order_acquire);
    n = std::min(n, w - r);
    const size_t at = r % capacity_;
    const size_t first = std::min(n, capacity_ - at);
    std::memcpy(dst, data_.get() + at, first * sizeof(float));
    std::memcpy(dst + first, data_.get(), (n - first) * sizeof(float));
    read_.store(r + n, std::memory_order_release);
    return n;
  }

  // Writer side: marks an edge at the write position; false when too many edges are still
  // ahead of the reader to keep another.
  bool mark_edge() {
    const size_t h = edge_head_.load(std::memory_order_relaxed);
    if (h - edge_tail_.load(std::memory_order_acquire) == edges_.size()) return false;
    edges_[h % edges_.size()].store(write_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    edge_head_.store(h + 1, std::memory_order_release);
    return true;
  }
  // Reader side: the first edge not yet passed (its position), or none.
  std::optional<size_t> next_edge() const {
    const size_t t = edge_tail_.load(std::memory_order_relaxed);
    if (t == edge_head_.load(std::memory_order_acquire)) return std::nullopt;
    return edges_[t % edges_.size()].load(std::memory_order_relaxed);
  }
  // Reader side: the edge next_edge gave has been passed.
  void pass_edge() { edge_tail_.store(edge_tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Where the reader and the writer are (either side may ask).
  size_t read_position() const { return read_.load(std::memory_order_acquire); }
  size_t write_position() const { return write_.load(std::memory_order_acquire); }

  // Samples waiting to be read (either side may ask).
  size_t size() const { return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire); }
  // Writer side: samples that can be written now.
  size_t free_space() const { return capacity_ - size(); }

 private:
  void copy_in(size_t w, const float* src, size_t n) {
    const size_t at = w % capacity_;
    const size_t first = std::min(n, capacity_ - at);
    stream(data_.get() + at, src, first);
    stream(data_.get(), src + first, n - first);
  }

  // Copies n samples with streaming stores for the whole cache lines of `dst` and ordinary
  // ones before the first and after the last, since a line streamed in part goes to memory
  // in pieces.
  static void stream(float* dst, const float* src, size_t n) {
#if defined(__SSE2__)
    constexpr size_t kLine = 64 / sizeof(float);
    const size_t head = std::min(n, (kLine - reinterpret_cast<uintptr_t>(dst) / sizeof(float) % kLine) % kLine);
    std::memcpy(dst, src, head * sizeof(float));
    float* d = dst + head;
    const float* s = src + head;
    for (float* const end = d + (n - head) / kLine * kLine; d != end; d += kLine, s += kLine) {
      const __m128 a = _mm_loadu_ps(s), b = _mm_loadu_ps(s + 4), c = _mm_loadu_ps(s + 8), e = _mm_loadu_ps(s + 12);
      _mm_stream_ps(d, a);
      _mm_stream_ps(d + 4, b);
      _mm_stream_ps(d + 8, c);
      _mm_stream_ps(d + 12, e);
    }
    std::memcpy(d, s, static_cast<size_t>(dst + n - d) * sizeof(float));
#else
    std::memcpy(dst, src, n * sizeof(float));
#endif
  }

  const size_t capacity_;
  std::unique_ptr<float[]> data_;
  alignas(64) std::atomic<size_t> write_{0};
  alignas(64) std::atomic<size_t> read_{0};
  std::array<std::atomic<size_t>, 8> edges_{};
  alignas(64) std::atomic<size_t> edge_head_{0};  // advanced by the writer
  alignas(64) std::atomic<size_t> edge_tail_{0};  // advanced by the reader
};

}  // namespace marvolt::audio
