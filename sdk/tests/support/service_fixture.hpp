/*
 * Gives each test its own freshly started service, plus shorthand for building clients against it
 * and for making a call that is expected to fail.
 */
#pragma once
// The fixture of the client tests against the local stand-in service.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "support/local_service.hpp"
#include "vessa/log_capture.hpp"
#include "vessa_sdk/client.hpp"

namespace sdk_test {

// An event as one line: its message, then "|name=value" for each field.
inline std::string capture_text(const vessa_log::CapturedEvent& e) {
  std::string out = e.message;
  for (const auto& f : e.fields) out += "|" + f.name + "=" + vessa_log::to_string(f.value);
  return out;
}

class ServiceTest : public ::testing::Test {
 protected:
  // A new service for each test, so scripts and recorded requests never carry over between tests.
  void SetUp() override { svc_ = std::make_unique<LocalService>(); }

  std::shared_ptr<vessa_sdk::VessaClient> client(const std::string& server, std::string token = {}) {
    // An empty token selects the service's own token.
    auto c = vessa_sdk::VessaClient::create(server, token.empty() ? svc_->token() : std::move(token));
    EXPECT_TRUE(c.has_value());
    return *c;
  }
  std::shared_ptr<vessa_sdk::VessaClient> h3() { return client(svc_->https_url()); }
  std::shared_ptr<vessa_sdk::VessaClient> h1() { return client(svc_->http_url()); }

  vessa_sdk::SdkError fails(const std::shared_ptr<vessa_sdk::VessaClient>& c) {
    // list_regions serves as the probe call.
    auto result = run(c->list_regions());
    EXPECT_FALSE(result.has_value());
    // An unexpected success has already been recorded as a failure; a placeholder error lets the
    // test continue.
    if (result) return vessa_sdk::sdk_error::NoData{};
    return std::move(result).error();
  }

  std::unique_ptr<LocalService> svc_;
};

}  // namespace sdk_test
