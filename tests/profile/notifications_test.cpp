// The notification centre on a real database with the server on loopback: the merge of the
// server's list with the device's reminders, the counts, which failures fall back to the local
// part, and the read and archive state tried locally first.
#include <fmt/format.h>

#include "http/test_hooks.hpp"
#include "profile/notifications.hpp"
#include "support/account_fixture.hpp"
#include "support/log_capture.hpp"

namespace marvolt::profile {
namespace {

using testing::Reply;

// The commands reach both paths by POST, so the routes below are registered under that method.
// Tests that set only one of them call only the command that uses it.
constexpr const char* kList = "/api/notifications/list";
constexpr const char* kCount = "/api/notifications/unread-count";

// Holds the tools shared by the tests. Reminders are written straight into the device's database
// and server entries are made as JSON text, so each side of the merge can be set up without the
// commands under test.
class ProfileNotificationsTest : public testing::AccountTest {
 protected:
  // The base fixture has to be set up first, since the token goes into what it prepares. Without a
  // stored token the commands that need the server end in "No access token available".
  void SetUp() override {
    AccountTest::SetUp();
    store(security::SESSION_ACCESS, token());
  }
  // Writes one row of kind 'grupos' for the signed-in user, unread and unarchived unless told
  // otherwise. Whether the commands take it as a reminder depends on referencia; an empty one is
  // stored as NULL, not as an empty text.
  void reminder(const std::string& id, const std::string& created_at, const std::string& referencia = "cuentas_cuotas",
                int leido = 0, int archivado = 0) {
    auto c = db.conn();
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO notificacion (id, usuario_id, tipo, titulo, contenido, referencia_tipo, "
                            "referencia_id, leido, archivado, created_at) VALUES (?1, ?2, 'grupos', "
                            "'cuentas.comun.avisos.cuotas', '{}', ?3, 'r', ?4, ?5, ?6)",
                            id, me.id(), referencia.empty() ? db::Value(nullptr) : db::Value(referencia), leido, archivado,
                            created_at));
  }
  // The doubled braces are fmt's escape for the literal ones of the JSON. The id and date go in
  // unescaped, so neither may hold a quote or a backslash.
  static std::string server_entry(const std::string& id, const std::string& created_at) {
    return fmt::format(R"({{"id":"{}","usuario_id":"u","tipo":"social","titulo":"t","leido":false,"archivado":false,"created_at":"{}"}})",
                       id, created_at);
  }
  // The entries of a list as the command answers it, as records in its order.
  static std::vector<Notification> records_of(const NotificationList& list) {
    std::vector<Notification> out;
    list.for_each([&](const Notification& n) { out.push_back(n); });
    return out;
  }
  // The ids of a list as the command answers it, or of records sorted here.
  static std::string ids(const std::vector<Notification>& list) {
    // The separator goes in front of each id but the first, so an order can be compared as one
    // text such as "b a c".
    std::string out;
    for (const auto& n : list) out += (out.empty() ? "" : " ") + n.id;
    return out;
  }
  static std::string ids(const NotificationList& list) { return ids(records_of(list)); }
  // Reads the row itself, as (leido, archivado), so that a test sees what was stored and not what
  // a command answers.
  std::pair<int, int> state(const std::string& id) {
    auto c = db.conn();
    return db::query_one(*c, "SELECT leido, archivado FROM notificacion WHERE id = ?1",
                         [](const db::Row& r) { return std::pair<int, int>(r.get<int>(0), r.get<int>(1)); }, id)
        .value();
  }
};

TEST_F(ProfileNotificationsTest, ListMergesNewestFirstWithServerEntriesFirstOnTies) {
  reminder("l-old", "2024-01-01T00:00:00.000Z");
  reminder("l-tie", "2024-03-01T00:00:00.000Z", "cuentas_gasto", 1);
  // The newest of the reminders, so it would lead the first list if archived ones were not left
  // out by default.
  reminder("l-archived", "2024-09-01T00:00:00.000Z", "cuentas_encuentro", 1, 1);
  // An underscore stands for any one character in an SQL LIKE pattern. This type would pass for a
  // reminder's if the match treated "cuentas_" that way, and its date would put it at the top.
  reminder("not-local-x", "2024-09-01T00:00:00.000Z", "cuentasXcuotas");
  reminder("not-local-null", "2024-09-01T00:00:00.000Z", "");
  // The server sends the March entry before the May one, so the expected order comes out only if
  // its entries are sorted too.
  server.route("POST", kList, {Reply::json(200, "[" + server_entry("s-tie", "2024-03-01T00:00:00.000Z") + "," +
                                                    server_entry("s-new", "2024-05-01T00:00:00.000Z") + "]")});
  const auto all = records_of(list_notifications(app, db.pool(), {}).value());
  // May comes first, then the two of 1 March with the server's ahead of the device's, then
  // January.
  EXPECT_EQ(ids(all), "s-new s-tie l-tie l-old");
  EXPECT_EQ(server.requests(kList).back().body, R"({"tipo":null,"archivado":null})");
  // The third record is l-tie. Its stored 1 and 0 come out as true and false, and referencia is
  // written as null although the row has a reference type and id.
  EXPECT_EQ(codec::write(all[2]).dump(),
            R"({"id":"l-tie","usuario_id":")" + me.id() +
                R"(","tipo":"grupos","titulo":"cuentas.comun.avisos.cuotas","contenido":"{}","referencia_tipo":"cuentas_gasto","referencia_id":"r","referencia":null,"leido":true,"archivado":false,"created_at":"2024-03-01T00:00:00.000Z"})");

  // Asking for archived ones drops l-old and l-tie from the device's part. The server's two stay
  // although they say archivado false: that filter is sent to the server and not applied again to
  // its answer.
  EXPECT_EQ(ids(list_notifications(app, db.pool(), {.tipo = "grupos", .archivado = true}).value()),
            "l-archived s-new s-tie");
  EXPECT_EQ(ids(list_notifications(app, db.pool(), {.tipo = "social"}).value()), "s-tie s-new")
      << "another kind: the server's list as received";

  // A shorter text is the older one when it is a prefix of the other.
  std::vector<Notification> bytes = {{.id = "a", .created_at = "2024"}, {.id = "b", .created_at = "2024-01"},
                                     {.id = "c", .created_at = "2024"}};
  // "2024-01" is newer than its prefix "2024", so b leads; a and c have equal dates and keep the
  // order they came in.
  sort_newest_first(bytes);
  EXPECT_EQ(ids(bytes), "b a c");
}

// The list keeps its reminders as they were read and writes its text from there: that text is its
// tree's, and the text of the same entries as records, for texts that need escapes or are not
// UTF-8, long ones, empty optional ones, a server entry with a reference object, a tie, and a
// writer that hands its text on in pieces.
TEST_F(ProfileNotificationsTest, TheListsTextIsTheTextOfItsEntriesAsRecords) {
  // One row as it is stored: leido is the column's 0 or 1, and an empty optional stands for NULL,
  // which is distinct from the empty text that l-años has as its contenido.
  struct Local {
    std::string id, titulo;
    std::optional<std::string> contenido, referencia_id;
    int leido;
    std::string created_at;
  };
  // Listed newest first, because the expected list picks them by index. In l-cut, \xc3 opens a
  // two-byte UTF-8 sequence that never ends and \x80 continues one that never began, so neither
  // text is valid UTF-8.
  const std::vector<Local> locals = {
      {"l-plain", "cuentas.comun.avisos.cuotas", R"({"n":1})", "al-1", 0, "2024-05-01T00:00:00.000Z"},
      {"l-\"q\"", "tab\there \\ and \x01", std::nullopt, std::nullopt, 1, "2024-04-01T00:00:00.000Z"},
      {"l-años", "canción 🎵 日本", "", "al-é", 0, "2024-03-02T00:00:00.000Z"},
      {"l-cut", "cut \xc3", "lone \x80", "r", 1, "2024-03-01T00:00:00.000Z"},
      {"l-long", std::string(300, 'x') + "\"", std::string(5000, 'y'), "r", 0, "2023-01-01T00:00:00.000Z"},
  };
  for (const Local& l : locals) {
    auto c = db.conn();
    // Does not go through reminder(), which fixes the title, content and reference id that have to
    // vary here. archivado is 0 throughout, so the default list takes all five.
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO notificacion (id, usuario_id, tipo, titulo, contenido, referencia_tipo, "
                            "referencia_id, leido, archivado, created_at) VALUES (?1, ?2, 'grupos', ?3, ?4, "
                            "'cuentas_cuotas', ?5, ?6, 0, ?7)",
                            l.id, me.id(), l.titulo, l.contenido, l.referencia_id, l.leido, l.created_at));
  }
  const std::string referenced =
      R"({"id":"s-new","usuario_id":"u","tipo":"social","titulo":"t \" é","contenido":null,"referencia":{"tipo":"usuario","id":"u2","nombre":"Ana"},"leido":true,"archivado":false,"created_at":"2024-06-01T00:00:00.000Z"})";
  // Sent out of order, oldest first, so that the server's entries have to be interleaved with the
  // reminders by date.
  server.route("POST", kList, {Reply::json(200, "[" + server_entry("s-old", "2022-01-01T00:00:00.000Z") + "," + referenced +
                                                    "," + server_entry("s-tie", "2024-03-01T00:00:00.000Z") + "]")});
  const NotificationList list = list_notifications(app, db.pool(), {}).value();
  // s-tie and l-cut are both of 1 March and the server's goes first; l-años, a day later, comes
  // before both.
  EXPECT_EQ(ids(list), "s-new l-plain l-\"q\" l-años s-tie l-cut l-long s-old");
  // The same entries made as records here, in the same order.
  const auto local = [&](size_t i) {
    const Local& l = locals[i];
    return Notification{.id = l.id, .usuario_id = me.id(), .tipo = "grupos", .titulo = l.titulo,
                        .contenido = l.contenido, .referencia_tipo = "cuentas_cuotas",
                        .referencia_id = l.referencia_id, .leido = l.leido == 1, .created_at = l.created_at};
  };
  // Reads the text the server sends through the record codec, so the expected entries do not
  // depend on the list's own handling of them.
  const auto server_record = [](const std::string& text) { return codec::read<Notification>(json::parse(text)).value(); };
  const std::vector<Notification> expected = {server_record(referenced), local(0), local(1), local(2),
                                              server_record(server_entry("s-tie", "2024-03-01T00:00:00.000Z")),
                                              local(3), local(4),
                                              server_record(server_entry("s-old", "2022-01-01T00:00:00.000Z"))};
  // Stops the test on a wrong size, since the loop below indexes both lists up to expected.size().
  ASSERT_EQ(list.size(), expected.size());
  const std::vector<Notification> records = records_of(list);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(codec::write(records[i]), codec::write(expected[i])) << i;
  EXPECT_EQ(codec::write(list), codec::write(expected));
  // The two lenient ways to write bytes that are not UTF-8: replace puts U+FFFD in their place,
  // ignore leaves them out. The strict default would throw on l-cut.
  for (const auto handler : {json::error_handler_t::replace, json::error_handler_t::ignore}) {
    const std::string text = codec::write(expected).dump(-1, ' ', false, handler);
    EXPECT_EQ(codec::to_text(list, handler), text);
    EXPECT_EQ(codec::write(list).dump(-1, ' ', false, handler), text);
    // The callback captures nothing and gets its target through the pointer. It empties each piece
    // after appending it, so no text is handed on twice; what is still unsent at the end stays in
    // rest.
    std::string handed_on, rest;
    codec::TextWriter pieces(
        rest, handler, [](void* to, std::string& piece) { static_cast<std::string*>(to)->append(piece), piece.clear(); },
        &handed_on, 100);
    codec::write_text(pieces, list);
    // Proves that pieces really were handed on; if everything had stayed in rest, the comparison
    // below would hold all the same.
    EXPECT_GT(handed_on.size(), 0u);
    EXPECT_EQ(handed_on + rest, text);
  }
  // As the tree's writer, the strict form refuses the texts that are not UTF-8.
  EXPECT_THROW((void)codec::to_text(list), json::type_error);
  EXPECT_THROW((void)codec::write(list).dump(), json::type_error);
}

TEST_F(ProfileNotificationsTest, OnlyPlainNetworkFailuresFallBackToTheLocalPart) {
  reminder("l1", "2024-01-01T00:00:00.000Z");
  // Already read, so it belongs in the list but not in the unread count. l3 is archived and
  // belongs in neither, which leaves "l2 l1" listed and one unread.
  reminder("l2", "2024-02-01T00:00:00.000Z", "cuentas_gasto", 1);
  reminder("l3", "2024-02-01T00:00:00.000Z", "cuentas_gasto", 0, 1);
  // A 200 whose entry has no created_at cannot be read as a notification, and is treated like the
  // failing statuses.
  const std::string missing_date =
      R"([{"id":"s","usuario_id":"u","tipo":"social","titulo":"t","leido":false,"archivado":false}])";
  for (const auto& reply : {Reply::json(500, "x"), Reply::json(503, ""), Reply::json(429, ""),
                            Reply::json(200, missing_date)}) {
    server.route("POST", kList, {reply});
    // The list's body would not suit this path, so the 200 case gets a count reply without its
    // count field. The answer's social stays 0: nothing of a bad reply is used.
    server.route("POST", kCount, {reply.status == 200 ? Reply::json(200, R"({"social":1})") : reply});
    EXPECT_EQ(ids(list_notifications(app, db.pool(), {}).value()), "l2 l1") << reply.status;
    // All the reminders are of kind grupos, so the local part for sistema is an empty list and
    // still a success.
    EXPECT_TRUE(list_notifications(app, db.pool(), {.tipo = "sistema"}).value().empty()) << reply.status;
    EXPECT_EQ(codec::write(get_unread_count(app, db.pool()).value()).dump(),
              R"({"count":1,"social":0,"colaboracion":0,"grupos":1,"sistema":0})")
        << reply.status;
  }
  // Kinds the reply leaves out count as 0. The one unread reminder is added to both the total and
  // grupos: 5 + 1 = 6 and 0 + 1 = 1.
  server.route("POST", kCount, {Reply::json(200, R"({"count":5,"social":2})")});
  EXPECT_EQ(codec::write(get_unread_count(app, db.pool()).value()).dump(),
            R"({"count":6,"social":2,"colaboracion":0,"grupos":1,"sistema":0})");

  // A conflict is passed on to the caller although reminders are there to answer with.
  server.route("POST", kList, {Reply::json(409, "{}")});
  EXPECT_EQ(list_notifications(app, db.pool(), {}).error().kind(), AppError::Kind::Conflict);

  // Nobody listening on the port: offline is reported, not answered from the reminders.
  std::string origin;
  {
    // Lives only for this block: its address is kept while the server behind it ends, which leaves
    // a port that refuses connections.
    testing::FakeServer gone;
    origin = gone.origin();
  }
  ASSERT_TRUE(http::set_test_server_url(origin));
  EXPECT_EQ(list_notifications(app, db.pool(), {}).error().kind(), AppError::Kind::NetworkOffline);
  EXPECT_EQ(get_unread_count(app, db.pool()).error().kind(), AppError::Kind::NetworkOffline);
  ASSERT_TRUE(http::set_test_server_url(server.origin()));

  // A server that never answers: the time-out is reported too.
  auto gate = std::make_shared<testing::Gate>();
  server.route("POST", kList, {Reply::json(200, "[]").held_by(gate)});
  // Short enough that the held reply outlasts it without slowing the test; the longer limit is put
  // back once the reply is released.
  hooks.set_timeout(std::chrono::milliseconds(300));
  EXPECT_EQ(list_notifications(app, db.pool(), {}).error().kind(), AppError::Kind::NetworkTimeout);
  gate->release();
  hooks.set_timeout(std::chrono::seconds(30));

  // Being signed out is an error too, even with an unread reminder that could be counted.
  me.sign_out();
  EXPECT_EQ(get_unread_count(app, db.pool()).error(), AppError::unauthorized("No access token available"));
}

// The sums stay 32-bit counts: held at the largest one, never wrapped to a negative count.
TEST_F(ProfileNotificationsTest, UnreadCountsAddingTheRemindersStopAtTheLargestCount) {
  reminder("l1", "2024-01-01T00:00:00.000Z");
  // Count and grupos already stand at the largest 32-bit value, and the reminder would push both
  // one past it; social gets nothing added.
  server.route("POST", kCount, {Reply::json(200, R"({"count":2147483647,"grupos":2147483647,"social":7})")});
  EXPECT_EQ(codec::write(get_unread_count(app, db.pool()).value()).dump(),
            R"({"count":2147483647,"social":7,"colaboracion":0,"grupos":2147483647,"sistema":0})");
  // One below the limit: adding the reminder lands exactly on 2147483647.
  server.route("POST", kCount, {Reply::json(200, R"({"count":2147483646})")});
  EXPECT_EQ(codec::write(get_unread_count(app, db.pool()).value()).dump(),
            R"({"count":2147483647,"social":0,"colaboracion":0,"grupos":1,"sistema":0})");
}

// The server's counts are read wide: a count beyond 32 bits is held at the largest one, and a
// negative or unreadable count is a bad reply, logged, after which the reminders alone count.
TEST_F(ProfileNotificationsTest, ServerCountsAreReadWideAndABadOneLeavesTheReminders) {
  reminder("l1", "2024-01-01T00:00:00.000Z");
  reminder("l2", "2024-01-02T00:00:00.000Z");
  const std::string refused = "server unread count not used; counting the local reminders only";
  struct Case {
    std::string reply, answer;
    bool logged;
  };
  // What the two unread reminders give by themselves; every refused reply must come down to this.
  const std::string only_local = R"({"count":2,"social":0,"colaboracion":0,"grupos":2,"sistema":0})";
  // In the second case 5 + 2 = 7, while social and sistema are each cut to the limit. In the
  // fourth, a negative grupos spoils the whole reply, so its valid count of 5 is dropped as well.
  // 18446744073709551615 does not fit a signed 64-bit number.
  const std::vector<Case> cases = {
      {R"({"count":3000000000})", R"({"count":2147483647,"social":0,"colaboracion":0,"grupos":2,"sistema":0})", false},
      {R"({"count":5,"social":3000000000,"sistema":9223372036854775807})",
       R"({"count":7,"social":2147483647,"colaboracion":0,"grupos":2,"sistema":2147483647})", false},
      {R"({"count":-5})", only_local, true},
      {R"({"count":5,"grupos":-1})", only_local, true},
      {R"({"count":18446744073709551615})", only_local, true},
      {R"({"count":1e30})", only_local, true},
  };
  for (const Case& k : cases) {
    // Drops the warnings of earlier cases, so the number found below belongs to this reply alone.
    testing::LogCapture::instance().clear();
    server.route("POST", kCount, {Reply::json(200, k.reply)});
    EXPECT_EQ(codec::write(get_unread_count(app, db.pool()).value()).dump(), k.answer) << k.reply;
    const auto warned = testing::LogCapture::instance().find(refused);
    EXPECT_EQ(warned.size(), k.logged ? 1u : 0u) << k.reply;
    // The size check above does not stop the test, so an empty result must be kept from being
    // indexed.
    if (k.logged && !warned.empty()) {
      EXPECT_EQ(warned[0].level, log::Level::Warn);
      EXPECT_EQ(warned[0].target, "marvolt_lib::commands::notificaciones");
    }
  }
}

TEST_F(ProfileNotificationsTest, StateChangesTryTheReminderFirst) {
  reminder("l1", "2024-01-01T00:00:00.000Z", "cuentas_cuotas", 1);
  // In the same table but not a reminder by its type, so changes to it have to go to the server.
  reminder("x1", "2024-01-01T00:00:00.000Z", "cuentasXcuotas");
  server.route("POST", "/api/notifications/mark-read", {Reply::json(200, "")});
  server.route("POST", "/api/notifications/mark-unread", {Reply::json(200, "{}")});
  server.route("POST", "/api/notifications/archive", {Reply::json(200, "")});

  me.sign_out();  // a reminder changes signed out too
  EXPECT_TRUE(mark_notification_read(app, db.pool(), "l1")) << "an already read reminder counts as changed";
  EXPECT_TRUE(archive_notification(app, db.pool(), "l1"));
  EXPECT_EQ(state("l1"), std::make_pair(1, 1));
  EXPECT_TRUE(mark_notification_unread(app, db.pool(), "l1"));
  EXPECT_EQ(state("l1"), std::make_pair(0, 1)) << "unread leaves it archived";
  // Nothing was sent for l1: a change that finds its reminder ends on the device.
  EXPECT_TRUE(server.requests().empty());
  // No reminder matches x1, so the command turns to the server and only there needs the token.
  EXPECT_EQ(mark_notification_read(app, db.pool(), "x1").error(), AppError::unauthorized("No access token available"));

  store(security::SESSION_ACCESS, token());
  EXPECT_TRUE(mark_notification_read(app, db.pool(), "x1"));
  EXPECT_EQ(server.requests("/api/notifications/mark-read").back().body, R"({"notification_id":"x1"})");
  EXPECT_EQ(state("x1"), std::make_pair(0, 0)) << "not a reminder: left alone";
  // Takes the place of the earlier archive route. "srv" has no row on the device, and unlike the
  // list, a state change has no local part to fall back to: the 500 is reported with its body.
  server.route("POST", "/api/notifications/archive", {Reply::json(500, "boom")});
  EXPECT_EQ(archive_notification(app, db.pool(), "srv").error(),
            AppError::network("Server error (500 Internal Server Error): boom"));
}

}  // namespace
}  // namespace marvolt::profile
