/*
 * Exercises move_sesion, move_coleccion and clamped_index against a small library that SetUp
 * builds afresh for each fixture test. The accepted moves are table-driven: trial opens a
 * transaction, runs the move, and hands its result to a lambda that reads the live lists and the
 * outbox before the rollback. Each table row therefore states the final order with its position
 * numbers and the exact queue of sync operations. Refused moves run outside trial, and the outbox
 * is then checked to be still empty, so anything they wrote would show.
 */
#include <gtest/gtest.h>

#include "db/queries/colecciones.hpp"
#include "db/queries/library_moves.hpp"
#include "support/coleccion_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;
using Ops = std::vector<std::string>;

// u1's library: A (with the subcollections A1, A2), B and C at the top; A holds s1, s2, s3 with
// a gap, B holds s4 and s2; s5 is loose; s6 was once in A. u2 has T2 with T2a below it.
class LibraryMovesTest : public ::testing::Test {
 protected:
  // The numbers are uneven on purpose for the cases below. A3 sits at 3 with nothing at 2, so
  // moves into A show whether gaps close, and the deleted top-level row "gone" also holds number
  // 3, which a collection placed after C must still be able to take.
  void SetUp() override {
    add_coleccion(*c, {"A", "u1", std::nullopt, 0});
    add_coleccion(*c, {"B", "u1", std::nullopt, 1});
    add_coleccion(*c, {"C", "u1", std::nullopt, 2});
    add_coleccion(*c, {"A1", "u1", std::string("A"), 0});
    add_coleccion(*c, {"A2", "u1", std::string("A"), 1});
    add_coleccion(*c, {"A3", "u1", std::string("A"), 3});
    add_coleccion(*c, {"gone", "u1", std::nullopt, 3, kT0, true});
    add_coleccion(*c, {"T2", "u2", std::nullopt, 0});
    add_coleccion(*c, {"T2a", "u2", std::string("T2"), 0});
    for (const char* s : {"s1", "s2", "s3", "s4", "s5", "s6"}) add_sesion_row(*c, s);
    add_sesion_row(*c, "deleted");
    // The row stays in the table with its flag set, so the refusals below cover a deleted session
    // as well as an id that has no row; both are expected to give the same kind of error.
    exec_ok(*c, "UPDATE sesion SET eliminado = 1 WHERE id = 'deleted'");
    add_link(*c, "A", "s1", 0);
    add_link(*c, "A", "s2", 2);
    add_link(*c, "A", "s3", 3);
    // This deleted link holds number 1 in A. The live links read s1@0 s2@2 s3@3, and the revival
    // case can put s6 back in exactly the place it had.
    add_link(*c, "A", "s6", 1, true);
    add_link(*c, "B", "s4", 0);
    add_link(*c, "B", "s2", 1);
    // Building the fixture may leave rows in the outbox. They are cleared so that the operations
    // compared later are those of the move alone.
    clear_outbox(*c);
  }

  // Runs the move in a transaction that is rolled back afterwards, so every case starts from
  // the fixture; `look` sees the state the move left.
  template <class Move, class Look>
  void trial(Move move, Look look) {
    // Nothing commits tx, so leaving this scope undoes the move. The look callback has to do its
    // reading before it returns, and through the same connection, or it would see the fixture
    // again.
    Transaction tx = Transaction::begin(*c).value();
    look(move());
  }

  // The order of these two members matters: c is initialised from db, and members are destroyed in
  // reverse, so the connection is gone before the database it came from.
  TestDb db;
  PooledConnection c = db.conn();
};

// Checks where a session ends up for each mix of source, target, copy flag and index. A source
// link is removed only when the target differs and it is not a copy, and the list it leaves is not
// renumbered: taking s4 out of B leaves s2@1.
TEST_F(LibraryMovesTest, SessionDropsLinkPlaceAndUnlinkAsTheSourceAndTargetSay) {
  struct Case {
    const char* name;
    // The values are, in order, the session, the source collection, the target collection, the
    // copy flag and the index. No collection on either side means the loose list.
    MoveSesionInput in;
    const char* a;  // A's live links afterwards
    const char* b;  // B's
    // Order counts here. Links are queued by their final place, and one whose number did not
    // change is absent.
    Ops ops;
  };
  const std::optional<std::string> A = "A", B = "B", none;
  // In the first case -5 is clamped to 0 and the list becomes s5, s1, s2, s3 numbered 0 to 3. s2
  // and s3 already had 2 and 3, so only s5 and s1 are queued. A missing index means the end for a
  // new link or a reorder within one collection, but leaves a link alone when the session comes
  // from elsewhere and is already in the target.
  const Case cases[] = {
      {"new link at -5 goes first", {"s5", none, A, false, -5}, "s5@0 s1@1 s2@2 s3@3", "s4@0 s2@1",
       {"coleccion_sesion crear A:s5", "coleccion_sesion actualizar A:s1"}},
      {"new link past the end goes last and closes the gaps", {"s5", none, A, false, 99}, "s1@0 s2@1 s3@2 s5@3",
       "s4@0 s2@1",
       {"coleccion_sesion actualizar A:s2", "coleccion_sesion actualizar A:s3", "coleccion_sesion crear A:s5"}},
      {"no index is the end", {"s5", none, A, false, std::nullopt}, "s1@0 s2@1 s3@2 s5@3", "s4@0 s2@1",
       {"coleccion_sesion actualizar A:s2", "coleccion_sesion actualizar A:s3", "coleccion_sesion crear A:s5"}},
      {"reorder inside one collection keeps the source", {"s1", A, A, false, std::nullopt}, "s2@0 s3@1 s1@2",
       "s4@0 s2@1",
       {"coleccion_sesion actualizar A:s2", "coleccion_sesion actualizar A:s3", "coleccion_sesion actualizar A:s1"}},
      {"already in the target without an index keeps its place", {"s2", B, A, false, std::nullopt}, "s1@0 s2@2 s3@3",
       "s4@0", {"coleccion_sesion eliminar B:s2"}},
      {"already in the target with an index is placed", {"s3", none, A, false, 0}, "s3@0 s1@1 s2@2", "s4@0 s2@1",
       {"coleccion_sesion actualizar A:s3", "coleccion_sesion actualizar A:s1"}},
      {"a copy keeps the source", {"s4", B, A, true, 1}, "s1@0 s4@1 s2@2 s3@3", "s4@0 s2@1",
       {"coleccion_sesion crear A:s4"}},
      {"a revived link is queued as new even in its old place", {"s6", none, A, false, 1}, "s1@0 s6@1 s2@2 s3@3",
       "s4@0 s2@1", {"coleccion_sesion crear A:s6"}},
      {"onto the loose list", {"s4", B, none, false, std::nullopt}, "s1@0 s2@2 s3@3", "s2@1",
       {"coleccion_sesion eliminar B:s4"}},
      {"onto the loose list as a copy", {"s4", B, none, true, std::nullopt}, "s1@0 s2@2 s3@3", "s4@0 s2@1", {}},
      {"loose to loose", {"s5", none, none, false, 0}, "s1@0 s2@2 s3@3", "s4@0 s2@1", {}},
  };
  for (const Case& k : cases) {
    trial([&] { return move_sesion(*c, k.in); },
          [&](const Result<void>& r) {
            // A failed ASSERT returns from this lambda only, so the remaining cases still run.
            ASSERT_TRUE(r) << k.name << ": " << r.error().display();
            EXPECT_EQ(links_of(*c, "A"), k.a) << k.name;
            EXPECT_EQ(links_of(*c, "B"), k.b) << k.name;
            EXPECT_EQ(outbox_ops(*c), k.ops) << k.name;
          });
  }
  // The outbox rows are copied into the return value before tx is destroyed, so they outlive the
  // rollback. EXPECT is used because a fatal ASSERT cannot stand in a function that returns a
  // value.
  const auto rows = [&] {
    Transaction tx = Transaction::begin(*c).value();
    EXPECT_TRUE(move_sesion(*c, {"s6", std::nullopt, A, false, 1}));
    return outbox(*c);
  }();
  // The queued data must describe the link as it is after the revival, with the deleted flag
  // cleared and not as it was stored before.
  const json revived = json::parse(rows.at(0).datos);
  EXPECT_EQ(revived["posicion"], 1);
  EXPECT_EQ(revived["eliminado"], false);

  // "nope" has neither source nor target, yet is refused, whereas the existing s5 going from loose
  // to loose succeeds and writes nothing. The session is thus looked up even when there is no link
  // to change.
  const std::pair<MoveSesionInput, AppError> refused[] = {
      {{"deleted", none, A, false, std::nullopt}, AppError::not_found("Session not found: deleted")},
      {{"nope", none, none, false, std::nullopt}, AppError::not_found("Session not found: nope")},
      {{"s5", none, std::string("gone"), false, std::nullopt}, AppError::not_found("Collection not found: gone")},
  };
  for (const auto& [in, error] : refused) EXPECT_EQ(move_sesion(*c, in).error(), error) << in.sesion_id;
  EXPECT_TRUE(outbox(*c).empty());
}

// The list a collection arrives in is numbered from 0 without gaps, and only rows whose number or
// parent changed are queued.
TEST_F(LibraryMovesTest, CollectionMovesRenumberTheNewSiblings) {
  struct Case {
    const char* name;
    MoveColeccionInput in;
    std::optional<std::string> list;  // the parent whose children are looked at (none: u1's top level)
    const char* children;
    Ops ops;
    // Top-level lists belong to one user, so the case that moves T2a has to be read as u2; the
    // other cases keep the default.
    const char* owner = "u1";
  };
  const std::optional<std::string> none;
  // A3 shows why comparing numbers is not enough: it leaves A with number 3 and lands at 3 on the
  // top level, yet must be queued because its parent changed. Moving C into A closes the gap there
  // as well, taking A3 from 3 to 2 before C gets 3.
  const Case cases[] = {
      {"to the front of the top level", {"C", none, 0}, none, "C@0 A@1 B@2",
       {"coleccion actualizar C", "coleccion actualizar A", "coleccion actualizar B"}},
      {"to its own place writes nothing", {"B", none, 1}, none, "A@0 B@1 C@2", {}},
      {"a collection with subcollections can still be reordered", {"A", none, 2}, none, "B@0 C@1 A@2",
       {"coleccion actualizar B", "coleccion actualizar C", "coleccion actualizar A"}},
      {"a subcollection made top-level", {"A2", none, std::nullopt}, none, "A@0 B@1 C@2 A2@3",
       {"coleccion actualizar A2"}},
      {"made top-level in a place equal to its number", {"A3", none, std::nullopt}, none, "A@0 B@1 C@2 A3@3",
       {"coleccion actualizar A3"}},
      {"into another collection", {"C", std::string("A"), std::nullopt}, std::string("A"), "A1@0 A2@1 A3@2 C@3",
       {"coleccion actualizar A3", "coleccion actualizar C"}},
      {"from one parent to another", {"A1", std::string("B"), 0}, std::string("B"), "A1@0",
       {"coleccion actualizar A1"}},
      {"another user's subcollection rises among that user's collections", {"T2a", none, 0}, none, "T2a@0 T2@1",
       {"coleccion actualizar T2a", "coleccion actualizar T2"}, "u2"},
  };
  for (const Case& k : cases) {
    trial([&] { return move_coleccion(*c, k.in); },
          [&](const Result<void>& r) {
            ASSERT_TRUE(r) << k.name << ": " << r.error().display();
            const std::string got = children_of(*c, k.list, k.owner);
            EXPECT_EQ(got, k.children) << k.name;
            EXPECT_EQ(outbox_ops(*c), k.ops) << k.name;
          });
  }
  // The list a collection left keeps its gap.
  trial([&] { return move_coleccion(*c, {"A1", std::string("B"), 0}); },
        [&](const Result<void>& r) {
          ASSERT_TRUE(r);
          // A1 had number 0, and neither that place nor the gap at 2 is filled.
          EXPECT_EQ(children_of(*c, std::string("A")), "A2@1 A3@3");
          EXPECT_EQ(children_of(*c, std::nullopt), "A@0 B@1 C@2");
        });
}

// Several inputs break two rules at once, so the table also fixes which one is reported. A into A1
// breaks both depth rules, and the one about the target comes before the one about A's own
// subcollections.
TEST_F(LibraryMovesTest, CollectionMovesKeepTwoLevelsAndOneOwner) {
  const std::pair<MoveColeccionInput, AppError> cases[] = {
      {{"A", std::string("A"), std::nullopt}, AppError::validation("A collection cannot be moved into itself")},
      {{"B", std::string("nope"), std::nullopt}, AppError::not_found("Parent collection not found: nope")},
      {{"B", std::string("gone"), std::nullopt}, AppError::not_found("Parent collection not found: gone")},
      {{"B", std::string("T2"), std::nullopt},
       AppError::validation("The target parent collection belongs to another user")},
      // The owner rule is told first, even for a collection that has subcollections.
      {{"A", std::string("T2"), std::nullopt},
       AppError::validation("The target parent collection belongs to another user")},
      {{"B", std::string("A1"), std::nullopt},
       AppError::validation("Maximum 2 levels: a subcollection cannot contain collections")},
      // Into its own subcollection, which would make a loop.
      {{"A", std::string("A1"), std::nullopt},
       AppError::validation("Maximum 2 levels: a subcollection cannot contain collections")},
      {{"A", std::string("B"), std::nullopt},
       AppError::validation("Maximum 2 levels: a collection with subcollections cannot become a subcollection")},
      {{"gone", std::nullopt, 0}, AppError::not_found("Collection not found: gone")},
  };
  for (const auto& [in, error] : cases) {
    EXPECT_EQ(move_coleccion(*c, in).error(), error) << in.coleccion_id << " -> " << in.to_padre_id.value_or("-");
  }
  // These calls had no transaction around them to undo their work, so a write made before a
  // refusal would show here or in the order read next.
  EXPECT_TRUE(outbox(*c).empty());
  EXPECT_EQ(children_of(*c, std::nullopt), "A@0 B@1 C@2");
}

// The index is a place to insert at, so for a list of 3 the value 3 is valid and means after the
// last element; 9 and no index both come to it.
TEST(ClampedIndexTest, ClampsToTheList) {
  const std::pair<std::optional<int32_t>, size_t> cases[] = {{-5, 0}, {0, 0}, {2, 2}, {3, 3}, {9, 3}, {std::nullopt, 3}};
  // -99 only labels the case without an index in a failure message; no input has that value.
  for (const auto& [in, out] : cases) EXPECT_EQ(clamped_index(in, 3), out) << in.value_or(-99);
}

}  // namespace
}  // namespace marvolt::db
