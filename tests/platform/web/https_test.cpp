// HTTPS through the web layer against a loopback TLS server whose
// certificate is made here, signed by itself.

#include "common/loopback_server.h"
#include "common/self_signed.h"
#include "platform/engine/simulation.h"
#include "platform/web/web.h"

#include <httplib.h>

#include <gtest/gtest.h>

namespace Kelt {
namespace {

TEST(HttpsTest, TrustedPrivateAuthoritySucceedsAndAnUntrustedCertificateIsAConnectionError) {
  kelt_test::SelfSigned tls;
  // The server loads the certificate and key from the files tls wrote; is_valid() is false when
  // either could not be used, which ends the test before any request.
  kelt_test::LoopbackServer<httplib::SSLServer> https(tls.certPath.c_str(), tls.keyPath.c_str());
  ASSERT_TRUE(https.server().is_valid());
  https.server().Get("/init", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("127.0.0.1|1.0", "text/plain");
  });
  ASSERT_GT(https.Start(), 0);

  Simulation sim;
  Device& device = sim.AddDevice("A");
  auto fetch = [&](const std::string& caFile) {
    auto r = WebRequest::Get(https.Url("/init"));
    r->caFile = caFile;
    r->timeout = 10.f;
    device.Run([&] { r->Send(); });
    // The wait of 15 s outlasts the request's own limit of 10 s, so a stalled transfer ends with
    // the request's error instead of failing this wait.
    EXPECT_TRUE(r->WaitForTransport(15.0));
    sim.Step();
    return r;
  };
  auto trusted = fetch(tls.certPath);
  EXPECT_EQ(trusted->result(), WebResult::Success) << trusted->error();
  EXPECT_EQ(trusted->text(), "127.0.0.1|1.0");
  // Same server and route as before; only caFile differs, so the failure comes from the
  // certificate check.
  auto untrusted = fetch("");
  EXPECT_EQ(untrusted->result(), WebResult::ConnectionError);
  EXPECT_FALSE(untrusted->error().empty());
}

}  // namespace
}  // namespace Kelt
