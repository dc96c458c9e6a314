// The engine's, SQLCipher's and FFmpeg's own messages as events of the pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sqlite3.h>

extern "C" {
#include <libavutil/log.h>
// The program's stand-in for SQLCipher's logger (db/engine_log.cpp).
void sqlcipher_log(unsigned int level, unsigned int source, const char* format, ...);
}

#include "audio/ffmpeg_log.hpp"
#include "db/engine_log.hpp"
#include "db/pool.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/scoped_locale.hpp"

namespace marvolt::log {
namespace {

using testing::LogCapture;

// Keeps the order in which the events were captured. The tests count and index the result, which
// events of other targets would otherwise shift.
std::vector<testing::CapturedEvent> events_of(std::string_view target) {
  std::vector<testing::CapturedEvent> out;
  const std::vector<testing::CapturedEvent> events = LogCapture::instance().events();
  for (auto& e : events)
    if (e.target == target) out.push_back(e);
  return out;
}

TEST(EngineLogTest, TheEnginesMessagesAreEventsOfTheirOwnTarget) {
  ASSERT_TRUE(db::install_engine_log()) << "the hook is set before the engine initialises";
  LogCapture::instance().clear();
  sqlite3_log(SQLITE_WARNING, "a warning about %s", "frames");
  sqlite3_log(SQLITE_CORRUPT, "database corruption at line %d", 7);
  sqlite3_log(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: t.x");
  sqlite3_log(SQLITE_ERROR, "near \"x\": syntax error in \"PRAGMA key = 'a secret passphrase'\"");
  const auto events = events_of("sqlite");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[0].message, "a warning about frames");
  EXPECT_EQ(events[0].fields["code"], SQLITE_WARNING);
  EXPECT_EQ(events[1].level, Level::Error);
  EXPECT_EQ(events[2].level, Level::Debug) << "the caller gets the failure too";
  EXPECT_EQ(events[2].fields["code"], SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(events[3].message, "near \"x\": syntax error in \"PRAGMA <key withheld>");
}

// An extended code holds its primary code in the low byte: SQLITE_IOERR_WRITE is 778, or 3 * 256 +
// 10, and 10 is SQLITE_IOERR. The level cannot come from the primary code alone, though:
// SQLITE_WARNING is Warn while SQLITE_WARNING_AUTOINDEX, with the same low byte, is Debug.
TEST(EngineLogTest, LevelsAndKeyStatements) {
  struct Row {
    int code;
    Level level;
  };
  for (const Row& r : {Row{SQLITE_WARNING, Level::Warn}, Row{SQLITE_WARNING_AUTOINDEX, Level::Debug},
                       Row{SQLITE_NOTICE, Level::Info}, Row{SQLITE_NOTICE_RECOVER_WAL, Level::Info},
                       Row{SQLITE_CORRUPT, Level::Error}, Row{SQLITE_IOERR_WRITE, Level::Error},
                       Row{SQLITE_CANTOPEN, Level::Error}, Row{SQLITE_FULL, Level::Error},
                       Row{SQLITE_NOTADB, Level::Error}, Row{SQLITE_READONLY, Level::Error},
                       Row{SQLITE_ERROR, Level::Debug}, Row{SQLITE_BUSY, Level::Debug},
                       Row{SQLITE_LOCKED, Level::Debug}, Row{SQLITE_SCHEMA, Level::Debug},
                       Row{SQLITE_CONSTRAINT_FOREIGNKEY, Level::Debug}, Row{SQLITE_ABORT, Level::Debug}}) {
    EXPECT_EQ(db::engine_log_level(r.code), r.level) << r.code;
  }
  // The match ignores case and extra spaces, and the replacement is written in one fixed form
  // whatever the statement looked like.
  EXPECT_EQ(db::engine_log_text("statement aborts at 3: [pragma   REKEY = \"x'00ff'\"]"),
            "statement aborts at 3: [PRAGMA <key withheld>");
  EXPECT_EQ(db::engine_log_text("no such table: keys in \"PRAGMA table_info(keys)\""),
            "no such table: keys in \"PRAGMA table_info(keys)\"");
  EXPECT_EQ(db::engine_log_text("PRAGMA hexkey='00'"), "PRAGMA <key withheld>");
}

// A wrong key leaves the engine's own account of it in our log, not on standard error.
TEST(EngineLogTest, AWrongKeyIsLoggedByTheEngineAsAnError) {
  testing::TempDir dir;
  {
    // The block ends the first pool before the wrong key is tried, and the table makes sure the
    // file has encrypted content for that key to fail on.
    auto pool = db::DbPool::open(dir / "marvolt.db", std::string(64, 'a'), {}).value();
    ASSERT_TRUE(pool->get().value()->exec("CREATE TABLE t (x)"));
  }
  LogCapture::instance().clear();
  db::PoolOptions o;
  o.size = 1;
  o.create_timeout = std::chrono::milliseconds(500);
  ASSERT_FALSE(db::DbPool::open(dir / "marvolt.db", std::string(64, 'b'), o));
  size_t errors = 0;
  // Each comparison adds 0 or 1. Just the presence of an error is checked, as the number of
  // messages is the engine's affair.
  for (const auto& e : events_of("sqlite")) errors += e.level == Level::Error;
  EXPECT_GT(errors, 0u);

  // SQLCipher's separate stream (standard error) stays silent.
  auto pool = db::DbPool::open(dir / "marvolt.db", std::string(64, 'a'), {}).value();
  // Opening with the right key again also shows that the failed attempt left the database usable.
  EXPECT_EQ(db::query_scalar<std::string>(*pool->get().value(), "PRAGMA cipher_log_level").value(), "NONE");
}

// A page damaged on disk fails its HMAC check when read; SQLCipher's account of it, naming the
// page, is an error event of its own target, and nothing logged carries the key.
TEST(EngineLogTest, SqlcipherNamesTheDamagedPageInOurLog) {
  testing::TempDir dir;
  const std::string passphrase = "correct horse battery staple 42";
  {
    auto pool = db::DbPool::open(dir / "marvolt.db", passphrase, {}).value();
    auto c = pool->get().value();
    ASSERT_TRUE(c->exec("CREATE TABLE t (x BLOB)"));
    // Twenty blobs of 3000 random bytes: two do not fit in a page of 4096, so the rows spread over
    // at least twenty pages and page 5 is in use.
    ASSERT_TRUE(c->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
                        "INSERT INTO t SELECT randomblob(3000) FROM n"));
  }  // closed: the write-ahead log is back in the file
  {
    // Opening for both input and output keeps the existing content; output alone would truncate
    // the file.
    std::fstream file(dir / "marvolt.db", std::ios::in | std::ios::out | std::ios::binary);
    // Pages are numbered from 1, so page 5 starts at 4 * 4096 = 16384 and the damage lands at
    // 16484, inside its encrypted body.
    file.seekp(4096 * 4 + 100);  // page 5, one of the table's
    file.write("damaged!", 8);
  }
  LogCapture::instance().clear();
  auto pool = db::DbPool::open(dir / "marvolt.db", passphrase, {}).value();
  // The open succeeds, since the damage shows only when page 5 is read. The sum visits all rows
  // and so reaches it.
  EXPECT_FALSE(db::query_scalar<int64_t>(*pool->get().value(), "SELECT sum(length(x)) FROM t"));

  const auto cipher = events_of(db::kCipherLogTarget);
  const auto hmac = std::find_if(cipher.begin(), cipher.end(), [](const auto& e) {
    return e.message == "sqlcipher_page_cipher: hmac check failed for pgno=5";
  });
  // Has to stop the test when nothing was found, because the iterator is dereferenced next.
  ASSERT_NE(hmac, cipher.end()) << cipher.size() << " sqlcipher events";
  EXPECT_EQ(hmac->level, Level::Error);
  EXPECT_EQ(hmac->fields["source"], "core");
  // Looks through all targets, not just SQLCipher's, and through fields as well as messages. The
  // capture was cleared before the reopening, so the events of setting the key are included.
  const std::vector<testing::CapturedEvent> events = LogCapture::instance().events();
  for (const auto& e : events) {
    EXPECT_EQ(e.message.find(passphrase), std::string::npos) << e.target << ": " << e.message;
    EXPECT_EQ(e.fields.dump().find(passphrase), std::string::npos) << e.target << ": " << e.fields.dump();
  }
}

TEST(EngineLogTest, SqlcipherLevelsAndMessagesWithKeys) {
  // The levels are single bits. 1, 2 and 4 become events; the finer 8 and 16, and 0, give nullopt,
  // meaning no level to log at.
  const std::pair<unsigned, std::optional<Level>> levels[] = {
      {1, Level::Error}, {2, Level::Warn}, {4, Level::Info}, {8, std::nullopt}, {16, std::nullopt}, {0, std::nullopt}};
  for (const auto& [level, logged] : levels) EXPECT_EQ(db::cipher_log_level(level), logged) << level;
  const std::pair<const char*, bool> messages[] = {
      {"sqlcipher_codec_pragma: db=0x1 iDb=0 pParse=0x2 zLeft=hexkey zRight=00ff ctx=0x3", true},
      {"sqlcipher_codec_pragma: db=0x1 iDb=0 pParse=0x2 zLeft=REKEY zRight=new secret ctx=0x3", true},
      {"sqlcipher_codec_pragma: db=0x1 iDb=0 pParse=0x2 zLeft=key zRight=secret ctx=0x3", true},
      {"failed to run [PRAGMA key = 'secret']", true},
      {"sqlcipher_codec_pragma: db=0x1 iDb=0 pParse=0x2 zLeft=cipher_page_size zRight=4096 ctx=0x3", false},
      {"sqlcipher_page_cipher: hmac check failed for pgno=5", false},
  };
  for (const auto& [message, carries] : messages) EXPECT_EQ(db::cipher_log_carries_key(message), carries) << message;
}

TEST(FfmpegLogTest, MessagesAreEventsOfTheirOwnTargetInWholeLines) {
  audio::install_ffmpeg_log();
  LogCapture::instance().clear();
  av_log(nullptr, AV_LOG_ERROR, "Invalid data found when processing input %d\n", 3);
  // Text without a newline is held back until the rest of its line arrives, so these two calls
  // make one event.
  av_log(nullptr, AV_LOG_WARNING, "Estimating duration ");
  av_log(nullptr, AV_LOG_WARNING, "from bitrate, this may be inaccurate\n");
  av_log(nullptr, AV_LOG_INFO, "Stream #0:0: Audio: mp3\n");
  // The reverse case: one call with two lines makes two events. With the error, the joined warning
  // and the info line that is five, and the AV_LOG_QUIET call adds none.
  av_log(nullptr, AV_LOG_DEBUG, "probing\nscore 51\n");
  av_log(nullptr, AV_LOG_QUIET, "never\n");
  const auto events = events_of("ffmpeg");
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].level, Level::Error);
  EXPECT_EQ(events[0].message, "Invalid data found when processing input 3");
  EXPECT_EQ(events[1].level, Level::Warn);
  EXPECT_EQ(events[1].message, "Estimating duration from bitrate, this may be inaccurate");
  EXPECT_EQ(events[2].level, Level::Debug);
  EXPECT_EQ(events[3].level, Level::Trace);
  EXPECT_EQ(events[3].message, "probing");
  EXPECT_EQ(events[4].message, "score 51");
}

// Warnings and errors keep their rank, but FFmpeg's info drops to Debug, and its three finer
// levels all fold into Trace.
TEST(FfmpegLogTest, Levels) {
  EXPECT_EQ(audio::ffmpeg_log_level(AV_LOG_PANIC), Level::Error);
  EXPECT_EQ(audio::ffmpeg_log_level(AV_LOG_FATAL), Level::Error);
  EXPECT_EQ(audio::ffmpeg_log_level(AV_LOG_ERROR), Level::Error);
  EXPECT_EQ(audio::ffmpeg_log_level(AV_LOG_WARNING), Level::Warn);
  EXPECT_EQ(audio::ffmpeg_log_level(AV_LOG_INFO), Level::Debug);
  EXPECT_EQ(audio::ffmpeg_log_level(AV_LOG_VERBOSE), Level::Trace);
  EXPECT_EQ(audio::ffmpeg_log_level(AV_LOG_DEBUG), Level::Trace);
  EXPECT_EQ(audio::ffmpeg_log_level(AV_LOG_TRACE), Level::Trace);
}

// SQLCipher's numbers reach the log as it wrote them, whatever locale the window took.
TEST(EngineLogTest, SqlcipherNumbersAreTheSameInEveryLocale) {
  for (const char* name : testing::kDataLocales) {
    testing::ScopedLocale locale(name);
    // GTEST_SKIP returns from the whole test, so a locale that is not installed also ends the loop
    // for those after it.
    if (!locale.ok()) GTEST_SKIP() << name << " is not installed (scripts/setup generates it)";
    LogCapture::instance().clear();
    // In a locale with a decimal comma, plain printf formatting would give 187,5. Level 2 is a
    // warning, so the message is one that gets logged.
    sqlcipher_log(2, 1, "sqlcipher_test: %.1f ms for %d pages", 187.5, 12000);
    const auto events = events_of(db::kCipherLogTarget);
    ASSERT_EQ(events.size(), 1u) << name;
    EXPECT_EQ(events[0].message, "sqlcipher_test: 187.5 ms for 12000 pages") << name;
  }
}

}  // namespace
}  // namespace marvolt::log
