#include <gtest/gtest.h>

#include "vessa_sdk/server_url.hpp"

namespace vessa_sdk {
namespace {

TEST(ServerUrlTest, LoopbackHosts) {
  // Host names match case-insensitively, and the whole 127.x range, bracketed or bare ::1, and
  // IPv4-mapped loopback all count.
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "[::1]", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // Lookalike suffixes, unspecified addresses, other private ranges and the empty host do not
  // count.
  for (const char* host : {"", "localhost.example", "128.0.0.1", "10.0.0.1", "::2", "[::]", "0.0.0.0", "example.com"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(ServerUrlTest, PlainHttpIsRefusedForOtherHostsUnlessAllowed) {
  const struct {
    const char* server;
    bool refused;
  } cases[] = {
      {"http://api.example.com", true},
      {"HTTP://api.example.com:8080/base", true},
      {"http://user:pw@10.0.0.5", true},
      {"http://127.0.0.1:8080", false},
      {"http://localhost", false},
      {"http://[::1]:81", false},
      {"https://api.example.com", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto refusal = plain_http_refusal(c.server, false);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.server;
    if (refusal) {
      EXPECT_NE(refusal->find("VESSA_ALLOW_INSECURE_HTTP=1"), std::string::npos) << *refusal;
    }
    EXPECT_FALSE(plain_http_refusal(c.server, true)) << c.server;
  }
  EXPECT_EQ(*plain_http_refusal("http://api.example.com", false),
            "refusing to send the token in clear text over http:// to api.example.com, which is not this machine; "
            "use https://, or set VESSA_ALLOW_INSECURE_HTTP=1 to allow it");
}

TEST(ServerUrlTest, HideUserinfo) {
  // Every copy of the userinfo is masked, even the bare u:p@h outside the URL. A URL without
  // userinfo, or one that does not parse, leaves the text unchanged.
  EXPECT_EQ(hide_userinfo("at https://u:p@h/x and u:p@h", "https://u:p@h/x"), "at https://***@h/x and ***@h");
  EXPECT_EQ(hide_userinfo("https://h/x", "https://h/x"), "https://h/x");
  EXPECT_EQ(hide_userinfo("text", "not a url"), "text");
}

}  // namespace
}  // namespace vessa_sdk
