// The pieces of the RPC pipeline that need no client: keys and the request
// timeout.
#include <gtest/gtest.h>

#include <chrono>

#include "vessa_sdk/rpc.hpp"

namespace vessa_sdk {
namespace {

TEST(RpcKeysTest, FreshTimeOrderedKeysAndThirtySecondTimeout) {
  const auto a = rpc_idempotency_key();
  const auto b = rpc_idempotency_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->version(), 7u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(rpc_request_timeout(), std::chrono::seconds(30));
}

}  // namespace
}  // namespace vessa_sdk
