// A single-producer, single-consumer ring of float samples between the player thread (writer)
// and the output's real-time callback (reader). Neither side locks or allocates.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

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
    write_.store(w + n, std::memory_order_release);
    return n;
  }
  // Writer side: room for the next n samples in one piece, or nullptr when fewer are free or
  // they would wrap round the end. commit(n) makes what was written there readable.
  float* room(size_t n) {
    const size_t w = write_.load(std::memory_order_relaxed);
    const size_t r = read_.load(std::memory_order_acquire);
    const size_t at = w % capacity_;
    if (capacity_ - (w - r) < n || capacity_ - at < n) return nullptr;
    return data_.get() + at;
  }
  void commit(size_t n) { write_.store(write_.load(std::memory_order_relaxed) + n, std::memory_order_release); }
  // Writer side: writes n zero samples, as many as fit.
  size_t write_zeros(size_t n) {
    const size_t w = write_.load(std::memory_order_relaxed);
    const size_t r = read_.load(std::memory_order_acquire);
    n = std::min(n, capacity_ - (w - r));
    for (size_t i = 0; i < n; ++i) data_[(w + i) % capacity_] = 0.0f;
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

  // Samples waiting to be read (either side may ask).
  size_t size() const { return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire); }
  // Writer side: samples that can be written now.
  size_t free_space() const { return capacity_ - size(); }

 private:
  void copy_in(size_t w, const float* src, size_t n) {
    const size_t at = w % capacity_;
    const size_t first = std::min(n, capacity_ - at);
    std::memcpy(data_.get() + at, src, first * sizeof(float));
    std::memcpy(data_.get(), src + first, (n - first) * sizeof(float));
  }

  const size_t capacity_;
  std::unique_ptr<float[]> data_;
  alignas(64) std::atomic<size_t> write_{0};
  alignas(64) std::atomic<size_t> read_{0};
};

}  // namespace marvolt::audio
