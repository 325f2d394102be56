/*
 * Runs web requests from a simulated device against an HTTP server on the loopback interface and
 * checks what the caller sees. Most tests go through Complete: send on the device, wait for the
 * transport, confirm that nothing has been delivered yet, then step the simulation so the reply
 * arrives in a frame. Result, text and error are read only after that step. The stalling route
 * holds a reply back, either to run into a time limit or to remove the device first.
 */
#include "platform/web/web.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/loopback_server.h"
#include "platform/engine/component.h"
#include "platform/engine/device.h"
#include "platform/engine/simulation.h"

namespace Kelt {
namespace {

// The web tests' loopback server: a few fixed routes and one that stalls
// until released.
class LoopbackServer {
 public:
  LoopbackServer() {
    auto& server = http_.server();
    server.Post("/echo", [](const httplib::Request& q, httplib::Response& r) {
      r.set_content(q.get_header_value("Content-Type") + "\n" + q.body, "text/plain");
    });
    server.Get("/hello", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello", "text/plain"); });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
      r.status = 404;
      r.set_content("not here", "text/plain");
    });
    server.Get("/stall", [this](const httplib::Request&, httplib::Response& r) {
      std::unique_lock lock(m_);
      // Holds the server's handler thread until Release. Testing the flag means a Release that
      // came before the request still counts.
      cv_.wait(lock, [&] { return released_; });
      r.set_content("late", "text/plain");
    });
    http_.Start();
  }
  ~LoopbackServer() {
    // A handler may still be waiting in /stall, as after the time-out test, which never releases
    // it. It is let go before the server is told to stop.
    Release();
    http_.Stop();
  }
  void Release() {
    {
      std::lock_guard lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  std::string Url(const std::string& path) const { return http_.Url(path); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  // Declared last, so destroyed first: the /stall handler uses the mutex, condition and flag
  // above, which must outlive the server.
  kelt_test::LoopbackServer<> http_;
};

struct WebTest : ::testing::Test {
  Simulation sim{7};
  Device& device = sim.AddDevice("client");
  LoopbackServer server;

  // Sends on the device and runs frames until the reply is delivered.
  std::shared_ptr<WebRequest> Complete(std::shared_ptr<WebRequest> r) {
    device.Run([&] { r->Send(); });
    EXPECT_TRUE(r->WaitForTransport(10.0));
    EXPECT_FALSE(r->IsDone()) << "a reply must wait for the device's frame";
    sim.Step();
    EXPECT_TRUE(r->IsDone());
    return r;
  }
};

TEST_F(WebTest, GetDeliversBodyOnTheNextFrame) {
  auto r = Complete(WebRequest::Get(server.Url("/hello")));
  EXPECT_EQ(r->result(), WebResult::Success);
  EXPECT_EQ(r->responseCode(), 200);
  EXPECT_EQ(r->text(), "hello");
  EXPECT_TRUE(r->error().empty());
}

TEST_F(WebTest, PostSendsOrderedUrlEncodedFieldsByteForByte) {
  WebForm form;
  form.AddField("name", "a b&c=d+e");
  form.AddField("n", 42);
  form.AddField("u", "\xc3\xa9/%");
  form.AddField("empty", "");
  auto r = Complete(WebRequest::Post(server.Url("/echo"), form));
  EXPECT_EQ(r->result(), WebResult::Success);
  // A space becomes %20, so a real plus has to travel as %2B. The two UTF-8 bytes C3 A9 are
  // escaped one by one, and an empty value keeps its key and equals sign.
  EXPECT_EQ(r->text(),
            "application/x-www-form-urlencoded\nname=a%20b%26c%3Dd%2Be&n=42&u=%C3%A9%2F%25&empty=");
  ASSERT_NE(form.Find("n"), nullptr);
  EXPECT_EQ(*form.Find("n"), "42");
  EXPECT_EQ(form.Find("nope"), nullptr);
}

TEST_F(WebTest, HttpErrorStatusIsAProtocolErrorWithItsBody) {
  auto r = Complete(WebRequest::Get(server.Url("/missing")));
  EXPECT_EQ(r->result(), WebResult::ProtocolError);
  EXPECT_TRUE(r->isHttpError());
  EXPECT_EQ(r->responseCode(), 404);
  EXPECT_EQ(r->text(), "not here");
  EXPECT_FALSE(r->error().empty());
}

TEST_F(WebTest, UnreachableServerIsAConnectionError) {
  // A port bound but not listening refuses every connection, and nobody
  // else can take it while the socket stays open.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The zeroed address asked for port 0, so bind took a free port; getsockname writes the chosen
  // one back into addr for the URL.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto r = Complete(WebRequest::Get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x"));
  ::close(fd);
  EXPECT_EQ(r->result(), WebResult::ConnectionError);
  EXPECT_TRUE(r->isNetworkError());
  EXPECT_FALSE(r->error().empty());
  EXPECT_TRUE(r->text().empty());
}

TEST_F(WebTest, TimeOutEndsAStalledRequest) {
  auto r = WebRequest::Get(server.Url("/stall"));
  // Far below both the 10 s that Complete waits and the 30 s default, so passing that wait shows
  // that this request's own limit was applied.
  r->timeout = 0.3f;
  Complete(r);
  EXPECT_EQ(r->result(), WebResult::ConnectionError);
  EXPECT_NE(r->error().find("timed out"), std::string::npos) << r->error();
  EXPECT_EQ(WebRequest::kDefaultTimeout, 30.f);
}

TEST_F(WebTest, DeviceGoneBeforeTheReplyIsSafe) {
  Device& other = sim.AddDevice("leaving");
  auto r = WebRequest::Get(server.Url("/stall"));
  other.Run([&] { r->Send(); });
  // The reply cannot come before the device is gone, because /stall holds it until the Release
  // below. The transport still finishes without the device.
  sim.RemoveDevice(other);
  server.Release();
  ASSERT_TRUE(r->WaitForTransport(10.0));
  sim.Step();
  EXPECT_FALSE(r->IsDone());  // nobody left to hand it to
}

class Fetcher : public Component {
 public:
  std::string got;
  int frames = 0;
  // The URL is taken by value so that the coroutine frame owns it across suspension.
  Routine Fetch(std::string url) {
    auto r = WebRequest::Get(std::move(url));
    r->Send();
    // Stored before the co_await so the test can wait on the transport while the routine is
    // suspended.
    request = r;
    co_await r;
    got = r->text();
  }
  std::shared_ptr<WebRequest> request;
};

TEST_F(WebTest, RoutineAwaitsTheRequest) {
  Fetcher* f = nullptr;
  device.Run([&] {
    f = &GameObject::Create("fetcher").AddComponent<Fetcher>();
    f->StartCoroutine(f->Fetch(server.Url("/hello")));
  });
  // No frame has been stepped yet, so the routine must have run up to its co_await inside Run.
  ASSERT_TRUE(f->request);
  ASSERT_TRUE(f->request->WaitForTransport(10.0));
  EXPECT_TRUE(f->got.empty());
  sim.Step();  // delivered at frame start, routine resumes in the same frame
  sim.Step();
  EXPECT_EQ(f->got, "hello");
}

}  // namespace
}  // namespace Kelt
