// The client against the local stand-in service: every operation, and
// building a client.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include "support/service_fixture.hpp"

namespace vessa_sdk {
namespace {

using namespace std::chrono_literals;
using sdk_test::run;
using sdk_test::ServiceTest;
using sdk_test::Recorded;
namespace types = vessa_rpc_types::types;
namespace vm = vessa_rpc_types::types::vm;

// ---- operations ----

TEST_F(ServiceTest, EveryOperationAgainstTheService) {
  // Walks one VM through its whole life. Each step uses the id from create, so the steps must run
  // in this order.
  auto c = h3();
  auto regions = run(c->list_regions());
  ASSERT_TRUE(regions.has_value()) << regions.error().message();
  ASSERT_FALSE(regions->empty());

  // The VM is placed in the first region the service listed.
  vm::CreateRequest create{.image = "ubuntu-24.04", .name = "box", .region = (*regions)[0].slug};
  auto created = run(c->create_vm(create));
  ASSERT_TRUE(created.has_value()) << created.error().message();
  const auto id = created->id;
  auto ready = run(c->poll_vm_ready(id));
  ASSERT_TRUE(ready.has_value()) << ready.error().message();
  EXPECT_EQ(ready->status, vm::Status::Running);

  auto listed = run(c->list_vms());
  ASSERT_TRUE(listed.has_value());
  // The service holds only the VM created above, so the list has exactly one entry.
  EXPECT_EQ(listed->size(), 1u);

  namespace fs = vessa_rpc_types::types::resource::filesystem;
  auto written = run(c->vm_fs_write(fs::VmFsWriteRequest{id, "/tmp/hello.txt", "hi there", std::nullopt}));
  ASSERT_TRUE(written.has_value()) << written.error().message();
  // Eight is the byte length of "hi there".
  EXPECT_EQ(written->bytes_written, 8u);
  auto read = run(c->vm_fs_read(fs::VmFsReadRequest{id, "/tmp/hello.txt"}));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->text, "hi there");
  auto entries = run(c->vm_fs_list(fs::VmFsListRequest{id, "/tmp"}));
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  EXPECT_TRUE(std::ranges::any_of(*entries, [](const fs::VmFsEntry& e) { return e.name == "hello.txt"; }));

  namespace exec = vessa_rpc_types::types::resource::exec;
  auto ran = run(c->exec_vm(exec::VmRequest{id, {"echo", "hello"}, std::nullopt}));
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(ran->exit_code, 0);
  // The command's output keeps the trailing newline that echo writes.
  EXPECT_EQ(ran->stdout, "hello\n");
  namespace obs = vessa_rpc_types::types::vm::observability;
  auto logs = run(c->vm_logs(obs::LogsRequest{id, 100, std::nullopt, std::nullopt}));
  ASSERT_TRUE(logs.has_value()) << logs.error().message();
  EXPECT_FALSE(logs->empty());

  ASSERT_TRUE(run(c->set_vm_secret(id, "API_KEY", "v1")).has_value());
  auto secrets = run(c->list_vm_secrets(id));
  ASSERT_TRUE(secrets.has_value()) << secrets.error().message();
  ASSERT_EQ(secrets->size(), 1u);
  EXPECT_EQ((*secrets)[0].name, "API_KEY");
  ASSERT_TRUE(run(c->delete_vm_secret(id, "API_KEY")).has_value());
  // The service's "false" (nothing deleted) still counts as success.
  ASSERT_TRUE(run(c->delete_vm_secret(id, "API_KEY")).has_value());

  auto snap = run(c->snapshot_vm(id));
  ASSERT_TRUE(snap.has_value()) << snap.error().message();
  auto snaps = run(c->list_vm_snapshots(id));
  ASSERT_TRUE(snaps.has_value()) << snaps.error().message();
  EXPECT_EQ(snaps->size(), 1u);
  auto stopped = run(c->stop_vm(id));
  ASSERT_TRUE(stopped.has_value()) << stopped.error().message();
  EXPECT_EQ(stopped->vm.status, vm::Status::Stopped);
  ASSERT_TRUE(run(c->delete_vm(id)).has_value());
  // After deletion, get_vm still succeeds, but with an empty optional rather than a not-found
  // error.
  auto gone = run(c->get_vm(id));
  ASSERT_TRUE(gone.has_value()) << gone.error().message();
  EXPECT_FALSE(gone->has_value());

  // Every operation named its method in the frame; list_vms sent [null, false].
  std::vector<std::string> methods;
  for (const auto& r : svc_->received()) {
    // Consecutive repeats are collapsed, so the several get_vm lookups that polling may make count
    // once in the list below.
    if (methods.empty() || methods.back() != r.rpc_method) methods.push_back(r.rpc_method);
    if (r.rpc_method == "list_vms") {
      // The frame opens with method length 8, kind 1 and body length 3, then "list_vms" and the
      // three body bytes.
      EXPECT_EQ(r.body, (std::vector<std::uint8_t>{0x08, 0x01, 0x03, 0, 0, 0, 'l', 'i', 's', 't', '_', 'v', 'm', 's',
                                                   0x82, 0xF6, 0xF4}));
    }
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"list_regions", "create_vm", "get_vm", "list_vms", "vm_fs_write",
                                               "vm_fs_read", "vm_fs_list", "exec_vm", "vm_logs", "set_vm_secret",
                                               "list_vm_secrets", "delete_vm_secret", "snapshot_vm",
                                               "list_vm_snapshots", "stop_vm", "delete_vm", "get_vm"}));
}

TEST_F(ServiceTest, BoolResponseFalseIsSuccess) {
  const auto id = *vessa_base::parse_uuid(svc_->add_vm());
  // Each script replaces that method's answer with the same scripted body, and both calls must
  // still report success.
  svc_->script(R"({"method": "delete_vm", "body_hex": "81f4"})");
  auto c = h3();
  EXPECT_TRUE(run(c->delete_vm(id)).has_value());
  svc_->script(R"({"method": "set_vm_secret", "body_hex": "81f4"})");
  EXPECT_TRUE(run(c->set_vm_secret(id, "k", "v")).has_value());
}

TEST_F(ServiceTest, PollVmReadyThroughItsStages) {
  auto c = h3();
  // The VM stays creating for 1.1 s and starting for 1.0 s, then runs. So create returns Creating,
  // and polling needs a few lookups, bounded here at 2 to 4.
  svc_->control("POST", "schedule", R"({"stages": [["creating", 1.1], ["starting", 1.0], ["running", null]]})");
  auto created = run(c->create_vm(vm::CreateRequest{.image = "img", .region = "local-1"}));
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(created->status, vm::Status::Creating);
  auto ready = run(c->poll_vm_ready(created->id));
  ASSERT_TRUE(ready.has_value()) << ready.error().message();
  EXPECT_EQ(ready->status, vm::Status::Running);
  EXPECT_EQ(ready->id, created->id);
  const auto lookups = std::ranges::count_if(svc_->received(), [](const Recorded& r) { return r.rpc_method == "get_vm"; });
  EXPECT_GE(lookups, 2);
  EXPECT_LE(lookups, 4);

  // The failure reason is given once as a string and once as null. Null leaves nothing after
  // "failed to start: ".
  for (const auto& [reason, tail] : {std::pair{std::string(R"("no capacity")"), std::string("no capacity")},
                                     std::pair{std::string("null"), std::string()}}) {
    svc_->control("POST", "schedule",
                  R"({"stages": [["starting", 0.3], ["failed", null]], "failure_reason": )" + reason + "}");
    auto doomed = run(c->create_vm(vm::CreateRequest{.image = "img", .region = "local-1"}));
    ASSERT_TRUE(doomed.has_value()) << doomed.error().message();
    auto failed = run(c->poll_vm_ready(doomed->id));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), SdkErrorKind::VmStartFailed);
    EXPECT_EQ(failed.error().message(), "VM " + vessa_base::to_string(doomed->id) + " failed to start: " + tail);
  }

  const auto unknown = vessa_base::new_v4();
  // The id is freshly generated and never created, so polling fails with VmNotFound rather than
  // waiting.
  auto missing = run(c->poll_vm_ready(unknown));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().kind() == SdkErrorKind::VmNotFound) << missing.error().message();
}

// ---- construction ----

TEST(VessaClientTest, BuildFailureAndSingleTlsInstall) {
  // SSL_CERT_FILE is pointed at a missing file to make client building fail. The old value is
  // restored before any assertion, so a failing ASSERT cannot leave it changed.
  const char* saved = std::getenv("SSL_CERT_FILE");
  const std::string restore = saved ? saved : "";
  setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
  auto broken = VessaClient::create("https://api.example.com", "t");
  if (restore.empty()) {
    unsetenv("SSL_CERT_FILE");
  } else {
    setenv("SSL_CERT_FILE", restore.c_str(), 1);
  }
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), SdkErrorKind::BuildHttpClient);
  EXPECT_EQ(broken.error().message(), "failed to build HTTP client");
  // The error keeps the underlying reason as a cause, behind its fixed message.
  EXPECT_FALSE(broken.error().causes().empty());

  std::vector<std::thread> threads;
  // Four clients are built concurrently, yet the TLS provider install counter must stay at one.
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { (void)VessaClient::create("http://127.0.0.1:1", "t"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(VessaClient::tls_provider_installs(), 1u);
}

}  // namespace
}  // namespace vessa_sdk
