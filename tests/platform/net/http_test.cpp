/*
 * Tests net::send, the HTTPS client, against a local HTTPS server that serves files from a folder
 * under the fixture's temp directory. The fixture points SSL_CERT_FILE at that server's CA so its
 * certificate is accepted. A sidecar file next to a path shapes the answer: .status sets the code,
 * .redirect names a target, and .truncate makes the body stop early. The server records each
 * request it saw, with lower-cased header names. The tests cover headers, form posts, statuses,
 * redirects, trust and scheme refusal, body limits, the stage a failure is charged to, and
 * streaming into a sink.
 */
#include "platform/net/http.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/net/url.h"
#include "platform/text/form.h"
#include "support/environment.h"
#include "support/https_server.h"

namespace korvalent::net {
namespace {

using testing::ScopedEnv;

void write(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before any request reads it.
  std::ofstream(path, std::ios::binary) << content;
}

// Members are built in declaration order. temp must exist before the server uses its path, and
// trust needs the server's CA file.
struct HttpFixture : ::testing::Test {
  testing::TempDir temp;
  testing::HttpsFolderServer server{temp.path() / "root", temp.path() / "state"};
  ScopedEnv trust{"SSL_CERT_FILE", server.ca_file().string()};
};

TEST_F(HttpFixture, GetsAFileWithItsHeadersAndSendsOurs) {
  write(server.root() / "latest.json", R"({"version":"1.0.0"})");
  auto answer = send({.url = server.url("/latest.json?v=1"),
                      .headers = {{"Accept", "application/json"}, {"User-Agent", "korvalent-test/1"}}});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"version":"1.0.0"})");
  // 19 is the byte length of {"version":"1.0.0"}. Header lookup uses lower-case names, and an
  // absent header is nullopt rather than "".
  EXPECT_EQ(answer->header("content-length"), "19");
  // The server labels this .json file application/octet-stream, so the header is reported as sent,
  // not inferred from the path.
  EXPECT_EQ(answer->header("content-type"), "application/octet-stream");
  EXPECT_EQ(answer->header("x-missing"), std::nullopt);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], "/latest.json?v=1");
  EXPECT_EQ(seen[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(seen[0]["headers"]["user-agent"], "korvalent-test/1");
}

TEST_F(HttpFixture, PostsAForm) {
  write(server.root() / "token", R"({"access_token":"x"})");
  // form_urlencode_pairs joins the pairs with '&' and percent-encodes ':' and '/' inside values,
  // as the recorded body shows.
  auto body = text::form_urlencode_pairs(
      {{"grant_type", "authorization_code"}, {"redirect_uri", "http://localhost:1455/cb"}});
  auto answer = send({.method = "POST",
                      .url = server.url("/token"),
                      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                      .body = body});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["body"], "grant_type=authorization_code&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fcb");
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
}

// Every HTTP status is a successful answer, not an error: 204, 500 and the 404 for a missing file
// all return. A redirect is followed to its target's 200.
TEST_F(HttpFixture, EveryStatusIsAnAnswerAndRedirectsAreFollowed) {
  write(server.root() / "none.status", "204");
  write(server.root() / "broken.status", "500");
  write(server.root() / "moved.redirect", server.url("/target"));
  write(server.root() / "target", "here");
  struct Case {
    const char* path;
    long status;
    const char* body;
  } cases[] = {{"/none", 204, ""}, {"/broken", 500, ""}, {"/absent", 404, ""}, {"/moved", 200, "here"}};
  for (const auto& c : cases) {
    auto answer = send({.url = server.url(c.path)});
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().text;
    EXPECT_EQ(answer->status, c.status) << c.path;
    EXPECT_EQ(answer->body, c.body) << c.path;
  }
}

// Removing SSL_CERT_FILE inside the braces leaves only the system trust store, which lacks the
// test CA. Plain http is refused, whether asked for directly or reached by a redirect.
// max_body_bytes is inclusive: the 4096-byte body fails at 4095 and passes at 4096.
TEST_F(HttpFixture, RefusesAnUntrustedCertificatePlainHttpAndOversizedBodies) {
  write(server.root() / "big", std::string(4096, 'x'));
  write(server.root() / "downgrade.redirect", "http://127.0.0.1:9/latest.json");
  {
    ScopedEnv system_trust("SSL_CERT_FILE", std::nullopt);
    auto untrusted = send({.url = server.url("/big")});
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().text.find("SSL certificate problem"), std::string::npos) << untrusted.error().text;
  }
  auto plain = send({.url = "http://127.0.0.1:9/latest.json"});
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().text.find("http"), std::string::npos) << plain.error().text;
  auto downgrade = send({.url = server.url("/downgrade")});
  ASSERT_FALSE(downgrade);
  EXPECT_NE(downgrade.error().text.find("http"), std::string::npos) << downgrade.error().text;

  auto big = send({.url = server.url("/big"), .max_body_bytes = 4095});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "the answer from " + server.url("/big") + " is larger than 4095 bytes");
  EXPECT_TRUE(send({.url = server.url("/big"), .max_body_bytes = 4096}));
}

// FailedAt::Body covers failures after the answer has begun: a dropped connection or a body over
// the limit. FailedAt::Request covers failing to reach a server, including the target of a
// redirect.
TEST_F(HttpFixture, SaysWhetherTheRequestOrTheReadingOfTheBodyFailed) {
  write(server.root() / "half", std::string(4096, 'x'));
  write(server.root() / "half.truncate", "");
  write(server.root() / "big", std::string(4096, 'x'));
  write(server.root() / "moved.redirect", "https://127.0.0.1:9/gone");
  struct Case {
    const char* name;
    Request request;
    FailedAt at;
  } cases[] = {
      {"a connection that drops halfway through the body", {.url = server.url("/half")}, FailedAt::Body},
      {"a body past the limit", {.url = server.url("/big"), .max_body_bytes = 100}, FailedAt::Body},
      {"nothing listening", {.url = "https://127.0.0.1:9/latest.json"}, FailedAt::Request},
      {"a redirect to where nothing listens", {.url = server.url("/moved")}, FailedAt::Request},
  };
  for (const auto& c : cases) {
    auto answer = send(c.request);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().at, c.at) << c.name << ": " << answer.error().text;
    EXPECT_FALSE(answer.error().text.empty()) << c.name;
  }
}

TEST_F(HttpFixture, StreamsTheBodyToASinkInsteadOfMemory) {
  std::string large;
  // Appends "0,1,2,..." until the body reaches 3 * 1024 * 1024 = 3'145'728 bytes. That is large
  // enough to arrive in several pieces.
  for (int i = 0; large.size() < 3 * 1024 * 1024; ++i) large += std::to_string(i) + ",";
  write(server.root() / "large", large);
  write(server.root() / "moved.redirect", server.url("/large"));
  std::string received;
  size_t pieces = 0;
  auto collect = [&](std::string_view piece) -> Status {
    received += piece;
    ++pieces;
    return {};
  };
  for (const char* path : {"/large", "/moved"}) {
    received.clear();
    // With a sink, the body goes only to the sink and answer->body stays empty. A redirect is
    // followed the same way.
    auto answer = send({.url = server.url(path), .max_body_bytes = large.size(), .body_sink = collect});
    ASSERT_TRUE(answer) << path << ": " << answer.error().text;
    EXPECT_EQ(answer->status, 200) << path;
    EXPECT_TRUE(answer->body.empty()) << path;
    EXPECT_TRUE(received == large) << path << ": the sink got " << received.size() << " of " << large.size();
  }
  EXPECT_GT(pieces, 2u);

  // A sink's failure stops the transfer. Its text is returned verbatim and charged to
  // FailedAt::Body.
  auto refused = send({.url = server.url("/large"),
                       .max_body_bytes = large.size(),
                       .body_sink = [](std::string_view) -> Status { return fail("No space left on device"); }});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().at, FailedAt::Body);
  EXPECT_EQ(refused.error().text, "No space left on device");

  received.clear();
  // With a limit one byte short, the sink receives less than the whole body. This shows the limit
  // is enforced while streaming, not after.
  auto over = send({.url = server.url("/large"), .max_body_bytes = large.size() - 1, .body_sink = collect});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "the answer from " + server.url("/large") + " is larger than " +
                                   std::to_string(large.size() - 1) + " bytes");
  EXPECT_LT(received.size(), large.size());
}

// A transport failure's text names the host and port it tried.
TEST(HttpSend, ATransportFailureIsTheTransportsText) {
  // Port 9 (discard) is closed on loopback.
  auto refused = send({.url = "https://127.0.0.1:9/latest.json"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("127.0.0.1 port 9"), std::string::npos) << refused.error().text;
}

// A known code gets its standard reason phrase. An unknown code such as 299 is returned as the
// number alone.
TEST(StatusText, NamesStandardReasons) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(299), "299");
}

}  // namespace
}  // namespace korvalent::net
