// The world of the bookkeeping command tests: a signed-in facilitator with one group and two
// students, another user with a group and a student of her own, the shared clock fixed, and a
// look at the outbox by entity.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "support/bookkeeping_fixture.hpp"

namespace marvolt::testing {

// The process's local time zone for the life of the object.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> old_;
};

class CuentasTest : public ::testing::Test {
 protected:
  static constexpr const char* kOtra = "22222222-2222-4222-8222-222222222222";

  CuentasTest() {
    at("2025-01-20T12:00:00.000Z");
    add_grupo(*c, "g", me.id(), "Grupo");
    add_alumno(*c, "a1", me.id(), "Ana", ", apellidos", ", 'Ruiz'");
    add_alumno(*c, "a2", me.id(), "Berta");
    enrol(*c, "g", "a1");
    enrol(*c, "g", "a2");
    add_usuario(*c, kOtra);
    add_grupo(*c, "gx", kOtra, "Ajeno");
    add_alumno(*c, "ax", kOtra, "Xenia");
    enrol(*c, "gx", "ax");
  }
  ~CuentasTest() override { set_fixed_clock(std::nullopt); }

  void at(const char* instant) { set_fixed_clock(parse_iso_instant(instant)); }
  int64_t n(const std::string& sql) { return count(*c, sql); }
  // The waiting outbox rows of one entity type, in order.
  std::vector<OutboxEntry> queued(const std::string& tipo) {
    std::vector<OutboxEntry> out;
    for (auto& e : outbox(*c))
      if (e.tipo == tipo) out.push_back(std::move(e));
    return out;
  }

  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

}  // namespace marvolt::testing
