// The database of one facilitator after eight years, at a scale: 1 is 30,000 pool songs with
// their files (filed in the root set) and a 3,000-song, 400-dance catalogue with 21,000
// associations, 4,000 sessions of 25 items, 300 song sets, 40 collections, 150 groups (one school
// year each, from 2018 to 2025) of 30 students out of 3,000, 53 classes a group with a mark for
// every student, 48 meetings a group, about 58,000 dues made by the dues generation over the
// years (39,000 monthly, the rest per class) and a payment for nine in ten of them, 288 expenses and 100,000 local reminders. Counts scale
// linearly; a group keeps its 30 students and a session its 25 items at every scale. The
// bookkeeping (the sessions, the groups with their students, classes, marks, meetings, dues,
// payments and expenses) and the rest (the pool, the catalogue, song sets, collections and
// reminders) can take scales of their own.
#pragma once

#include <string>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::testing {

inline constexpr const char* kBigHomeUser = "bench-user";
// "Today" in the big home: the last school year's groups are in their course.
inline constexpr const char* kBigHomeNow = "2026-05-20T10:00:00.000Z";
inline constexpr const char* kBigHomeToday = "2026-05-20";

struct BigHomeScales {
  double library = 1;  // the pool, the catalogue, song sets, collections and reminders
  double books = 1;    // the sessions, groups, students, their classes, dues, payments and expenses
};

struct BigHomeCounts {
  int pool_songs, catalog_songs, artists, catalog_artists, dances, associations, sessions, song_sets, collections,
      groups, expenses, reminders;
  explicit BigHomeCounts(double scale) : BigHomeCounts(BigHomeScales{scale, scale}) {}
  explicit BigHomeCounts(BigHomeScales scales);
  int students() const { return 20 * groups; }
};

// How the groups lie over the years.
enum class BigHomeShape {
  // Each school year's groups on a course from September to June (ten monthly dues), every
  // group of the last school year active.
  school_years,
  // Each school year's groups on a course of a whole year from September (twelve monthly dues),
  // and only the twelve newest groups active, whatever the home's size: the rest are finished.
  twelve_active,
};

struct BigHomeOptions {
  BigHomeScales scales;
  BigHomeShape shape = BigHomeShape::school_years;
  // The accounts out of the ordinary beside the usual ones: a group of this year without
  // students, payments of no due and payments beyond their dues, partial ones, duplicated ones,
  // old rows without cents and dates with a time of day, dues of months to come, forgiven and
  // discounted dues, payments set apart by a later start, deleted dues, payments, enrolments, a
  // deleted student and a deleted group, cancelled and unconfirmed meetings, per-course and
  // per-block rates, courses with splits and cycles of unequal length, recurring, planned,
  // spread and split expenses.
  bool edge_cases = false;
  // The changes the generation queued taken as sent long ago, as on a home synced for years.
  bool synced = false;
};

// Fills a migrated, empty database: the rows by SQL in the shapes the program writes them, the
// dues by the program's own generation, then the payments of the dues.
Result<void> fill_big_home(db::Connection& c, double scale);
Result<void> fill_big_home(db::Connection& c, const BigHomeOptions& options);

}  // namespace marvolt::testing
