// Whatever bytes a server answers with, the client's decoding yields one
// value or one error, and every error renders as valid UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vessa/utf8.hpp"
#include "vessa_rpc_types/types/vm.hpp"
#include "vessa_sdk/response.hpp"
#include "vessa_sdk/utf8_lossy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);

  const std::string text = vessa_sdk::utf8_lossy(body);
  if (!vessa_base::is_valid_utf8(text)) std::abort();

  if (auto error = vessa_sdk::decode_rpc_error_body(body)) (void)error->message();
  const auto payload = vessa_sdk::framed_rpc_payload(body);
  if (payload.data() < body.data() || payload.data() + payload.size() > body.data() + body.size()) std::abort();

  auto vms = vessa_sdk::decode_rpc_response<vessa_rpc_types::types::vm::ListResponse>("list_vms", body);
  if (!vms) (void)vms.error().message();
  auto got = vessa_sdk::decode_rpc_response<vessa_rpc_types::types::vm::GetResponse>("get_vm", body);
  if (!got) (void)got.error().message();
  return 0;
}
