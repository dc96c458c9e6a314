// Reading replies and failures: bodies of every shape, 409 bodies, transport errors.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "http/client.hpp"

namespace marvolt::http {
namespace {

struct Strict {
  std::string id;
};
struct Loose {
  std::optional<std::string> a;
  std::optional<int64_t> b;
};

}  // namespace
}  // namespace marvolt::http

MV_RECORD(marvolt::http::Strict, id);
MV_RECORD(marvolt::http::Loose, a, b);

namespace marvolt::http {
namespace {

Response reply_with(std::string body) {
  Response r;
  r.status = 200;
  r.body = std::move(body);
  return r;
}

TEST(DecodeJsonBodyTest, BlankBodiesReadAsNullThenAsAnEmptyObject) {
  for (const std::string body : {"", " ", "\f", " \t\n\f\r", "\r\n\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(body));
    EXPECT_EQ(decode_json_body<json>(reply_with(body), "response").value(), json(nullptr));
    EXPECT_EQ(decode_json_body<std::optional<Strict>>(reply_with(body), "response").value(), std::nullopt);
    const Loose loose = decode_json_body<Loose>(reply_with(body), "response").value();
    EXPECT_FALSE(loose.a);
    EXPECT_FALSE(loose.b);
    EXPECT_TRUE(decode_json_body<NoContent>(reply_with(body), "response"));
    const auto strict = decode_json_body<Strict>(reply_with(body), "response");
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), AppError::network("Failed to parse response: missing field `id`"));
  }
}

TEST(DecodeJsonBodyTest, BodiesThatAreNotOneJsonValueFail) {
  // Vertical tab and no-break space are not JSON white space; neither is a form feed after a value.
  for (const std::string body : {"\v", "\xC2\xA0", "{} x", "{}\f", "{", "nul", "[1] [2]"}) {
    SCOPED_TRACE(::testing::PrintToString(body));
    const auto r = decode_json_body<json>(reply_with(body), "GET /api/x response");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
    EXPECT_TRUE(r.error().message().starts_with("Failed to parse GET /api/x response: ")) << r.error().message();
  }
  const auto dup = decode_json_body<Strict>(reply_with(R"({"id":"a","id":"b"})"), "response");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), AppError::network("Failed to parse response: duplicate field `id`"));
  // A plain JSON value takes the last of two keys, as a map does.
  EXPECT_EQ(decode_json_body<json>(reply_with(R"({"id":"a","id":"b"})"), "response").value(), (json{{"id", "b"}}));
}

TEST(DecodeJsonBodyTest, ABodyThatBrokeOffIsAReadFailure) {
  Response r = reply_with(R"({"id":)");
  r.body_error = TransportError{CURLE_PARTIAL_FILE, "Transferred a partial file"};
  EXPECT_EQ(decode_json_body<json>(r, "response").error(),
            AppError::network("Failed to read response: Transferred a partial file"));
}

TEST(ParseConflictBodyTest, KindsOfConflict) {
  const ConflictKind email = ConflictKind::email_exists(), phone = ConflictKind::phone_exists(),
                     other = ConflictKind::other();
  const std::vector<std::pair<std::string, ConflictKind>> cases = {
      {R"({"error":"already_imported","existing_id":"x"})", ConflictKind::already_imported("x")},
      {R"({"error":"already_imported"})", other},
      {R"({"error":"ALREADY_IMPORTED","existing_id":"x"})", other},
      {R"({"error":"Email already registered"})", email},
      {R"({"error":"EMAIL and phone taken"})", email},
      {R"({"error":"e-mail taken"})", other},
      {R"({"error":"Phone in use"})", phone},
      {R"({"error":"TELÉFONO en uso"})", phone},
      {R"({"error":"telefono en uso"})", phone},
      {R"({"existing_id":"x"})", other},
      {R"({"error":"email","error":"phone"})", email},  // unreadable: the whole text is searched
      {R"({"error":"phone"} trailing email)", email},
      {"Email exists", email},
      {"TELÉFONO DUPLICADO", phone},
      {"Unknown error", other},
      {"", other},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(parse_conflict_body(body), want) << body;
}

TEST(ClassifySendErrorTest, TimeOutThenConnectingThenTheText) {
  const std::vector<std::pair<TransportError, AppError>> cases = {
      {{CURLE_OPERATION_TIMEDOUT, "Connection refused while timing out"}, AppError::network_timeout()},
      {{CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: x.invalid"}, AppError::network_offline()},
      {{CURLE_COULDNT_CONNECT, "Couldn't connect to server"}, AppError::network_offline()},
      // A refused certificate or a failed handshake is no dead network: its text says what happened.
      {{CURLE_SSL_CONNECT_ERROR, "the TLS handshake with the server failed: wrong version number"},
       AppError::network("the TLS handshake with the server failed: wrong version number")},
      {{CURLE_PEER_FAILED_VERIFICATION, "the server's certificate was not accepted: certificate has expired"},
       AppError::network("the server's certificate was not accepted: certificate has expired")},
      {{CURLE_SSL_ISSUER_ERROR, "the server's certificate was not accepted: issuer check failed"},
       AppError::network("the server's certificate was not accepted: issuer check failed")},
      // The proxy's failures are the proxy's, whatever their words.
      {{CURLE_COULDNT_CONNECT, "the proxy 10.0.0.1 did not answer (Couldn't connect to server)", true},
       AppError::network("the proxy 10.0.0.1 did not answer (Couldn't connect to server)")},
      {{CURLE_RECV_ERROR, "Failure when receiving data: DNS lookup failed"}, AppError::network_offline()},
      {{CURLE_RECV_ERROR, "recv: No Such Host"}, AppError::network_offline()},
      {{CURLE_SEND_ERROR, "send failed: Network is unreachable"}, AppError::network_offline()},
      {{CURLE_SEND_ERROR, "no route to host"}, AppError::network_offline()},
      {{CURLE_GOT_NOTHING, "failed to lookup address"}, AppError::network_offline()},
      {{CURLE_GOT_NOTHING, "temporary failure in Name Resolution"}, AppError::network_offline()},
      {{CURLE_TOO_MANY_REDIRECTS, "error following redirect: too many redirects"},
       AppError::network("error following redirect: too many redirects")},
      {{CURLE_GOT_NOTHING, "Server returned nothing (no headers, no data)"},
       AppError::network("Server returned nothing (no headers, no data)")},
  };
  for (const auto& [error, want] : cases) EXPECT_EQ(classify_send_error(error), want) << error.text;
}

TEST(StatusTextTest, NumberAndReasonPhrase) {
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {200, "200 OK"}, {302, "302 Found"}, {409, "409 Conflict"}, {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"}, {299, "299 <unknown status code>"}, {999, "999 <unknown status code>"}};
  for (const auto& [status, want] : cases) EXPECT_EQ(status_text(status), want);
}

// An error message quotes a few KiB of a reply, cut at a character, with the reply's length.
TEST(BodyTextTest, AnErrorQuotesAFewKiBOfTheReply) {
  EXPECT_EQ(quoted_body_text(reply_with("short page"), "Unknown error"), "short page");
  const std::string page = std::string(4095, 'x') + "é" + std::string(100'000, 'y');
  EXPECT_EQ(quoted_body_text(reply_with(page), "Unknown error"), std::string(4095, 'x') + "… (104097 bytes)");
  Response latin = reply_with(std::string(5000, '\xE9'));
  latin.headers.push_back({"Content-Type", "text/html; charset=ISO-8859-1"});
  std::string e_acute;
  for (int i = 0; i < 2048; ++i) e_acute += "é";
  EXPECT_EQ(quoted_body_text(latin, ""), e_acute + "… (5000 bytes)");
  Response broken = reply_with(page);
  broken.body_error = TransportError{CURLE_PARTIAL_FILE, "Transferred a partial file"};
  EXPECT_EQ(quoted_body_text(broken, "Unknown error"), "Unknown error");
}

TEST(BodyTextTest, DecodedByTheNamedCharsetWithReplacement) {
  Response r = reply_with("caf\xE9");
  r.headers.push_back({"Content-Type", "text/plain; charset=ISO-8859-1"});
  EXPECT_EQ(body_text(r), "café");
  r.headers.clear();
  EXPECT_EQ(body_text(r), "caf\xEF\xBF\xBD");  // UTF-8 by default, the bad byte replaced
  r.headers.push_back({"content-type", "text/plain; charset=\"no-such-charset\""});
  EXPECT_EQ(body_text(r), "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace marvolt::http
