// A small store for the export tests, written with the sessions' own creation routine and
// plain SQL: one session that has a bit of everything (credited artists in two roles, a
// fingerprint kept only in the fingerprint table, principal and unavailable files, a song
// without any file, an image, tags, a known and an unknown group, deleted rows), two sessions
// of the same title, a session of another facilitator, a collection with a subcollection, a
// personal and an official song set, favourites, notes, a group with students and settings
// that include a streaming token.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing {

struct ExportFixture {
  std::string user = "u1";
  std::string other_user = "u2";
  std::string tarde;        // "Tarde de agua", the full session
  std::string clase_a;      // "Clase"
  std::string clase_b;      // "Clase"
  std::string ajena;        // "Ajena", authored by the other user only
  std::string coleccion = "col-top";
  std::string subcoleccion = "col-sub";
  std::string elenco = "el-personal";
  std::string elenco_oficial = "el-oficial";
};

ExportFixture seed_export_store(db::Connection& c);

// A test on that store, with one connection held.
class ExportStoreTest : public ::testing::Test {
 protected:
  TestDb db_;
  db::PooledConnection conn_ = db_.conn();
  ExportFixture f_ = seed_export_store(*conn_);
};

}  // namespace marvolt::testing
