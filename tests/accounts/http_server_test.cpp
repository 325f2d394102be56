// The account server's HTTP layer against odd, slow, idle and greedy
// clients: strict framing (request smuggling starts where two readers
// disagree), credentials never in a URL, and normal clients answered while
// one address holds a thousand idle or trickling connections.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/raw_http.h"
#include "common/self_signed.h"
#include "http_front.h"
#include "http_parse.h"
#include "server_fixture.h"

namespace kelt_test {
namespace {

using Kelt::AccountServer::HttpLimits;
using Kelt::AccountServer::ParseStatus;
using Kelt::AccountServer::RequestParser;

struct Parsed {
  ParseStatus status;
  int refusal;
  std::string body;
};

// Feeds the bytes whole, then again one byte at a time (a trickling
// client): both must read the same.
Parsed Parse(const std::string& bytes, size_t maxBody = 1024) {
  HttpLimits limits;
  limits.maxBody = maxBody;
  limits.maxHeader = 512;
  Parsed whole{ParseStatus::NeedMore, 0, {}};
  {
    RequestParser p(limits);
    auto s = p.Feed(bytes);
    whole = {s.status, s.refusal, s.status == ParseStatus::Complete ? p.TakeRequest().body : std::string()};
  }
  RequestParser p(limits);
  std::string buffer;
  Kelt::AccountServer::ParseStep s;
  for (char c : bytes) {
    buffer += c;
    s = p.Feed(buffer);
    if (s.status != ParseStatus::NeedMore) break;
  }
  EXPECT_EQ(s.status, whole.status) << bytes;
  EXPECT_EQ(s.refusal, whole.refusal) << bytes;
  return whole;
}

TEST(HttpParse, FramingTwoReadersCouldTakeDifferentlyIsRefused) {
  const std::string post = "POST /a/qn_Init.php HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    std::string bytes;
    ParseStatus status;
    int refusal;
    const char* body;
  } cases[] = {
      {post + "Content-Length: 3\r\n\r\nabc", ParseStatus::Complete, 0, "abc"},
      {post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", ParseStatus::Complete, 0, "abc"},
      {post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", ParseStatus::Refused, 400, ""},
      {post + "Content-Length: 3, 4\r\n\r\nabcd", ParseStatus::Refused, 400, ""},
      {post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", ParseStatus::Refused, 400, ""},
      {post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", ParseStatus::Refused, 400, ""},
      {post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nTrailer: t\r\n\r\n", ParseStatus::Complete, 0,
       "abcde"},
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n", ParseStatus::Refused, 501, ""},
      {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", ParseStatus::Refused, 501, ""},
      {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", ParseStatus::Refused, 400, ""},
      {post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n", ParseStatus::Refused, 400, ""},
      {"POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", ParseStatus::Refused, 400, ""},
      {post + "Content-Length: +3\r\n\r\nabc", ParseStatus::Refused, 400, ""},
      {post + "Content-Length: 0x3\r\n\r\nabc", ParseStatus::Refused, 400, ""},
      {post + "Content-Length : 3\r\n\r\nabc", ParseStatus::Refused, 400, ""},
      {post + "X-A: 1\r\n folded\r\nContent-Length: 0\r\n\r\n", ParseStatus::Refused, 400, ""},
      {post + "Content-Length: 3\n\r\nabc", ParseStatus::Refused, 400, ""},
      {post + "X-A: 1\r2\r\n\r\n", ParseStatus::Refused, 400, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ParseStatus::Refused, 400, ""},            // no Host
      {post + "Host: y\r\nContent-Length: 0\r\n\r\n", ParseStatus::Refused, 400, ""},              // two
      {post + "Content-Length: 2000\r\n\r\n", ParseStatus::Refused, 413, ""},
      {post + "Transfer-Encoding: chunked\r\n\r\n7d0\r\n", ParseStatus::Refused, 413, ""},
      {post + "X-Big: " + std::string(600, 'a') + "\r\n\r\n", ParseStatus::Refused, 431, ""},
      {"GET /a HTTP/2.0\r\n\r\n", ParseStatus::Refused, 505, ""},
      {"GET  /a HTTP/1.1\r\nHost: x\r\n\r\n", ParseStatus::Refused, 400, ""},
      {"GET http://x/a HTTP/1.1\r\nHost: x\r\n\r\n", ParseStatus::Refused, 400, ""},
      {post + "Expect: teapot\r\nContent-Length: 0\r\n\r\n", ParseStatus::Refused, 417, ""},
      {"\r\nGET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n", ParseStatus::Complete, 0, ""},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.bytes);
    EXPECT_EQ(p.status, c.status) << c.bytes;
    EXPECT_EQ(p.refusal, c.refusal) << c.bytes;
    EXPECT_EQ(p.body, c.body) << c.bytes;
  }
}

TEST(HttpParse, PipelinedRequestsAndTheContinueHandshake) {
  HttpLimits limits;
  const std::string one = "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  RequestParser p(limits);
  auto s = p.Feed(one);
  EXPECT_EQ(s.status, ParseStatus::NeedMore);
  EXPECT_TRUE(s.sendContinue);
  EXPECT_FALSE(p.Feed(one + "a").sendContinue);  // told once
  const std::string both = one + "ab" + "GET /y HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  s = p.Feed(both);
  ASSERT_EQ(s.status, ParseStatus::Complete);
  EXPECT_TRUE(s.keepAlive);
  EXPECT_EQ(p.TakeRequest().body, "ab");
  RequestParser next(limits);
  s = next.Feed(both.substr(s.consumed));
  ASSERT_EQ(s.status, ParseStatus::Complete);
  EXPECT_FALSE(s.keepAlive);
  EXPECT_EQ(next.TakeRequest().path, "/y");
}

// Through the real server: the refusal closes the connection, so bytes
// smuggled after the first request are never read as a second one.
TEST(HttpFront, ConflictingFramingIsAnswered400AndTheConnectionClosed) {
  InProcessServer server;
  for (const std::string framing : {"Content-Length: 5\r\nContent-Length: 6\r\n",
                                    "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"}) {
    RawConnection c(server.port());
    ASSERT_TRUE(c.connected());
    const std::string smuggled = "POST /game/qn_Init.php HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    c.Send("POST /game/qn_Init.php HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n0\r\n\r\n" + smuggled);
    auto r = c.Read(10);
    EXPECT_EQ(r.status, 400) << framing;
    EXPECT_NE(r.head.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(c.ClosedWithin(10)) << framing;
    EXPECT_EQ(c.Read(0).status, 0) << "the smuggled request was answered";
  }
}

TEST(HttpFront, CredentialsAreTakenOnlyFromAFormPostBody) {
  InProcessServer server;
  httplib::Client c("127.0.0.1", server.port());
  for (const char* url : {"/game/qn_Login.php?name=ann&password=secret1", "/game/qn_Init.php?session=abc",
                          "/game/qn_ResetPassword.php?key=k&newpassword=n", "/game/qn_Login.php?remember=t"}) {
    auto get = c.Get(url);
    ASSERT_TRUE(get) << url;
    EXPECT_EQ(get->status, 400) << url;
    auto post = c.Post(url, "name=ann", "application/x-www-form-urlencoded");
    ASSERT_TRUE(post) << url;
    EXPECT_EQ(post->status, 400) << url;
  }
  // The same fields in a body are read as always; init stays a plain GET.
  auto body = c.Post("/game/qn_Login.php", "name=nobody&password=secret1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->status, 200);
  EXPECT_EQ(body->body, "1");
  auto init = c.Get("/game/qn_Init.php");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->status, 200);
}

// One address holds a thousand idle connections and forty that trickle a
// body: the ones over its cap are refused at once, the trickling ones are
// cut at the request deadline, and a client from another address is
// answered throughout.
TEST(HttpFront, OtherClientsAreAnsweredWhileOneAddressHoldsAThousandSlowConnections) {
  RaiseOpenFileLimit(4096);
  HttpLimits limits;
  limits.maxPerAddress = 50;
  // Far longer than opening the thousand connections takes on a loaded
  // machine: no held one may time out before the last is turned away.
  limits.requestSeconds = 2.0;
  limits.idleSeconds = 2.0;
  InProcessServer server(TestConfig(), limits);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RawConnection>> idle, trickle;
  for (int i = 0; i < 40; ++i) {
    trickle.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(trickle.back()->connected()) << "trickling connection " << i << ": " << trickle.back()->error();
    trickle.back()->Send("POST /game/qn_Init.php HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
  }
  // The cap holds the 40 trickling and the first 10 idle ones; the other 990
  // are turned away as they come. Each refusal is read before the next
  // connection is opened, so the connections never outrun the server's
  // accept queue (a full queue drops the handshake and the kernel retries it
  // a second later, which could outlast the deadlines).
  int refused = 0;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(idle.back()->connected()) << "idle connection " << i << ": " << idle.back()->error();
    if (i >= 10) refused += idle.back()->Read(10).status == 503;
  }
  const double setupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_LT(setupSeconds, limits.requestSeconds) << "opening the connections outlasted the deadlines: the checks "
                                                    "below would see held connections already timed out";
  EXPECT_EQ(refused, 990);
  auto normal = [&] {
    RawConnection c(server.port(), "127.0.0.2");
    EXPECT_TRUE(c.connected()) << c.error();
    c.Send(FormPost("/game/qn_Init.php", ""));
    return c.Read(10).status;
  };
  for (int round = 0; round < 3; ++round) {
    for (auto& t : trickle) t->Send("a");
    EXPECT_EQ(normal(), 200) << "round " << round;
  }
  EXPECT_LE(server.front().openConnections(), limits.maxPerAddress + 1);
  // A trickling request ends at its deadline, an idle connection at the idle limit.
  EXPECT_EQ(trickle[0]->Read(10).status, 408);
  EXPECT_TRUE(trickle[0]->ClosedWithin(10));
  EXPECT_TRUE(idle[9]->ClosedWithin(10));
  EXPECT_EQ(normal(), 200);
}

// A keep-alive connection that goes quiet after a request is closed at the
// idle limit, and the server holds nothing for it after.
TEST(HttpFront, AQuietKeepAliveConnectionIsClosedAtTheIdleLimit) {
  HttpLimits limits;
  limits.idleSeconds = 0.5;
  InProcessServer server(TestConfig(), limits);
  RawConnection c(server.port());
  c.Send(FormPost("/game/qn_Init.php", ""));
  auto r = c.Read(10);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Connection: keep-alive"), std::string::npos);
  EXPECT_TRUE(c.ClosedWithin(10));
  for (int i = 0; i < 100 && server.front().openConnections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(server.front().openConnections(), 0);
}

TEST(HttpFront, ServesHttpsWithTheSameLimits) {
  SelfSigned tls;
  auto store = Kelt::AccountServer::OpenSqliteStore({tls.certPath + ".db", true});
  Kelt::AccountServer::AccountService service(TestConfig(), *store);
  Kelt::AccountServer::FrontOptions o;
  o.tlsCert = tls.certPath;
  o.tlsKey = tls.keyPath;
  o.limits.maxPerAddress = 4;
  o.log = [](const std::string&) {};
  Kelt::AccountServer::HttpFrontEnd front(service, o);
  const int port = front.Bind();
  ASSERT_GT(port, 0);
  std::thread t([&] { front.Run(); });
  {
    httplib::SSLClient c("127.0.0.1", port);
    c.set_ca_cert_path(tls.certPath.c_str());
    c.enable_server_certificate_verification(true);
    auto init = c.Get("/game/qn_Init.php");
    ASSERT_TRUE(init) << httplib::to_string(init.error());
    EXPECT_EQ(init->status, 200);
    EXPECT_EQ(init->body.rfind("127.0.0.1|", 0), 0u);
    // The library adds a Content-Length beside it: both framings, refused.
    auto framing = c.Post("/game/qn_Init.php", httplib::Headers{{"Transfer-Encoding", "chunked"}}, "x", "text/plain");
    ASSERT_TRUE(framing);
    EXPECT_EQ(framing->status, 400);
  }
  // A handshake that never comes is cut at the request deadline like any request.
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 6; ++i) silent.push_back(std::make_unique<RawConnection>(port));
  EXPECT_TRUE(silent[5]->ClosedWithin(10));  // over the cap: closed at once
  front.Stop();
  t.join();
}

TEST(HttpFront, ScriptNamesComeFromThePathsLastPart) {
  using Kelt::AccountServer::ScriptOfPath;
  EXPECT_EQ(ScriptOfPath("/game/qn_Login.php"), "qn_Login");
  EXPECT_EQ(ScriptOfPath("/qn_Init.php"), "qn_Init");
  EXPECT_EQ(ScriptOfPath("/a/b/qn_DataBase.php"), "qn_DataBase");
  for (const char* bad : {"/game/Login.php", "/game/qn_.php", "/game/qn_Login.php/", "/qn_Lo9in.php", "/qn_Login.phpx"})
    EXPECT_EQ(ScriptOfPath(bad), "") << bad;
}

}  // namespace
}  // namespace kelt_test
