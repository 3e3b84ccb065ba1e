/*
 * Tests the URL readers: parse_url, the strict parse that fills the fields the transports use, and
 * split_url, a lenient split that keeps what parse_url refuses. unbracketed, which strips IPv6
 * brackets, is tested as well.
 */
#include "url.hpp"

#include <gtest/gtest.h>

namespace vessa_http::detail {
namespace {

TEST(Url, SplitsWhatTheTransportsNeed) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    bool ip;
    std::uint16_t port;
    const char* authority;
    const char* path;
  };
  // The scheme is lowercased while the host keeps its case. A default port (443 or 80) is left out
  // of authority and an explicit one kept. An empty path becomes "/" and the fragment is dropped.
  // An IPv6 host loses its brackets, but authority keeps them.
  const Case cases[] = {
      {"https://api.example.com/rpc", "https", "api.example.com", false, 443, "api.example.com", "/rpc"},
      {"HTTPS://Api.Example.com:8443//rpc?x=1#frag", "https", "Api.Example.com", false, 8443, "Api.Example.com:8443",
       "//rpc?x=1"},
      {"http://127.0.0.1:8080", "http", "127.0.0.1", true, 8080, "127.0.0.1:8080", "/"},
      {"http://h", "http", "h", false, 80, "h", "/"},
      {"https://[::1]:4433/rpc", "https", "::1", true, 4433, "[::1]:4433", "/rpc"},
      {"https://h:65535", "https", "h", false, 65535, "h:65535", "/"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->scheme, c.scheme) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->ip_literal, c.ip) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->authority, c.authority) << c.text;
    EXPECT_EQ(u->path_and_query, c.path) << c.text;
  }
  // Rejected inputs: empty or relative text, a missing host, port 0, ports above 65535 (including
  // one too large for 32 bits), and an ftp scheme.
  for (const char* bad : {"", "not a url", "https://", "https://h:0/", "https://h:65536/", "https://h:99999999999/", "ftp://h/x", "/rpc"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

// The lenient reading the diagnostics and server checks take: every URI
// reference splits, and a port out of range is kept as text only.
TEST(Url, SplitKeepsWhatTheRequestParserRejects) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* userinfo;
    const char* host;
    bool bracketed;
    const char* port_text;
    std::optional<std::uint16_t> port;
  };
  // Port 0 is kept as 0. 65536 stays only as port_text, with port empty. A bracketed IP-future
  // host keeps its text. Without "//", the part before ":" is the scheme, so localhost:8080/rpc
  // has scheme localhost and no host.
  const Case cases[] = {
      {"HTTP://u:p@[FE80::1]:0/x", "http", "u:p", "FE80::1", true, "0", 0},
      {"https://[v1.x]/", "https", "", "v1.x", true, "", std::nullopt},
      {"https://h:65536/", "https", "", "h", false, "65536", std::nullopt},
      {"https://user@/x", "https", "user", "", false, "", std::nullopt},
      {"localhost:8080/rpc", "localhost", "", "", false, "", std::nullopt},
      {"/rpc", "", "", "", false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parts = split_url(c.text);
    ASSERT_TRUE(parts) << c.text;
    EXPECT_EQ(parts->scheme, c.scheme) << c.text;
    EXPECT_EQ(parts->userinfo, c.userinfo) << c.text;
    EXPECT_EQ(parts->host, c.host) << c.text;
    EXPECT_EQ(parts->bracketed, c.bracketed) << c.text;
    EXPECT_EQ(parts->port_text, c.port_text) << c.text;
    EXPECT_EQ(parts->port, c.port) << c.text;
  }
  EXPECT_FALSE(split_url("not a url"));
}

TEST(Url, Unbracketed) {
  // Brackets are stripped only as a matching pair at both ends; a lone "[" leaves the text as it
  // is.
  EXPECT_EQ(unbracketed("[::1]"), "::1");
  EXPECT_EQ(unbracketed("::1"), "::1");
  EXPECT_EQ(unbracketed("[::1"), "[::1");
  EXPECT_EQ(unbracketed("[]"), "");
}

}  // namespace
}  // namespace vessa_http::detail
