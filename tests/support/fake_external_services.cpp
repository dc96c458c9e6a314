/*
 * Gives tests a clock that moves only when told to, and a scope that points four external services
 * at a fake server. One offset drives both the steady and the wall time, so they advance together,
 * and a mutex guards it along with the list of waits.
 */
#include "support/fake_external_services.hpp"

namespace marvolt::testing {

std::chrono::system_clock::time_point VirtualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset_);
}

void VirtualClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  offset_ += duration;
}

VirtualClock::time_point VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return start_ + offset_;
}

void VirtualClock::sleep_for(std::chrono::nanoseconds duration) const {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(duration);
  // Returns at once: after a wait of 2 s, now() reads 2 s later. A zero or negative wait is
  // recorded but never moves time back.
  if (duration > std::chrono::nanoseconds::zero()) offset_ += duration;
}

std::vector<std::chrono::nanoseconds> VirtualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

double VirtualClock::seconds() const {
  std::lock_guard lock(mutex_);
  return std::chrono::duration<double>(offset_).count();
}

ScopedExternalServices::ScopedExternalServices(const FakeServer& server) : api_(server) {
  using external::Service;
  (void)external::set_test_service_url(Service::MusicBrainz, server.origin() + kFakeMusicBrainz);
  (void)external::set_test_service_url(Service::CoverArtArchive, server.origin() + kFakeCoverArt);
  (void)external::set_test_service_url(Service::Spotify, server.origin() + kFakeSpotify);
  (void)external::set_test_service_url(Service::AppleMusic, server.origin() + kFakeAppleMusic);
}

ScopedExternalServices::~ScopedExternalServices() {
  using external::Service;
  // Must list the same services as the constructor, or an override would outlast this object.
  for (const auto s : {Service::MusicBrainz, Service::CoverArtArchive, Service::Spotify, Service::AppleMusic})
    (void)external::set_test_service_url(s, std::nullopt);
}

}  // namespace marvolt::testing
