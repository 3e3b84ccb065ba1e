/*
 * Checks that the client accepts a server certificate with no extended key usage or with
 * serverAuth. A certificate limited to clientAuth must be refused with a Connect error that
 * mentions trust and purpose. Each case makes its own CA and server and points SSL_CERT_FILE at
 * that CA before building its client. The variable's earlier value is put back at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "peer_process.hpp"
#include "test_support.hpp"

namespace vessa_http::testing {
namespace {

// A server whose certificate carries the given extended key usage (or none),
// issued by a CA of its own that the client trusts.
struct CertifiedServer {
  TempDir certs;
  std::unique_ptr<PeerProcess> peer;

  // EXPECT because a constructor cannot end the test; a peer without a port then fails the request
  // instead.
  explicit CertifiedServer(const char* usage) {
    EXPECT_TRUE(make_certs(certs.path(), usage));
    peer = std::make_unique<PeerProcess>("h3_server.py", std::vector<std::string>{"--certdir", certs.path()});
    EXPECT_TRUE(peer->ok()) << "HTTP/3 peer did not start";
  }
};

TEST(ServerCertificate, MustBeFitForTlsServerAuthentication) {
  const char* saved = std::getenv("SSL_CERT_FILE");
  // Copied, since setenv below may invalidate the pointer getenv returned.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  auto rt = vessa_runtime::Runtime::start(1);
  ASSERT_TRUE(rt) << rt.error();

  struct Case {
    const char* usage;
    bool accepted;
  };
  for (const Case c : {Case{nullptr, true}, Case{"serverAuth", true}, Case{"clientAuth", false}}) {
    SCOPED_TRACE(c.usage ? c.usage : "no extended key usage");
    CertifiedServer srv(c.usage);
    // Set before this case's client is built, so the client trusts only this case's CA.
    setenv("SSL_CERT_FILE", (srv.certs.path() + "/ca.pem").c_str(), 1);
    const std::string base = "https://localhost:" + std::to_string(srv.peer->port());
    auto client = HttpClient::build(base, *rt);
    ASSERT_TRUE(client);
    auto out = (*rt)->block_on(post_and_read(*client, base + "/echo", bytes_of("x")));
    ASSERT_TRUE(out);
    if (c.accepted) {
      EXPECT_TRUE(out->result) << describe(out->result.error());
    } else {
      ASSERT_FALSE(out->result);
      EXPECT_EQ(out->result.error().kind, HttpError::Kind::Connect);
      EXPECT_NE(describe(out->result.error()).find("not trusted"), std::string::npos)
          << describe(out->result.error());
      EXPECT_NE(describe(out->result.error()).find("purpose"), std::string::npos) << describe(out->result.error());
    }
  }
  // Puts back the value found at the start, or removes the variable if there was none.
  if (restore) {
    setenv("SSL_CERT_FILE", restore->c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace
}  // namespace vessa_http::testing
