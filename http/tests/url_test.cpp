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
  const Case cases[] = {
      {"https://api.example.com/rpc", "https", "api.example.com", false, 443, "api.example.com", "/rpc"},
      {"HTTPS://Api.Example.com:8443//rpc?x=1#frag", "https", "Api.Example.com", false, 8443, "Api.Example.com:8443",
       "//rpc?x=1"},
      {"http://127.0.0.1:8080", "http", "127.0.0.1", true, 8080, "127.0.0.1:8080", "/"},
      {"http://h", "http", "h", false, 80, "h", "/"},
      {"https://[::1]:4433/rpc", "https", "::1", true, 4433, "[::1]:4433", "/rpc"},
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
  for (const char* bad : {"", "not a url", "https://", "https://h:0/", "https://h:99999/", "ftp://h/x", "/rpc"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace vessa_http::detail
