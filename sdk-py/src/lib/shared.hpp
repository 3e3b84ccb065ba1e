#pragma once
// The native parts of one Client, shared by every object made from it.
#include <memory>

namespace vessa_runtime {
class Runtime;
}
namespace vessa_sdk {
class VessaClient;
}

namespace vessa_sdk_py {

// What every object derived from one Client shares; copied, never changed.
struct Shared {
  std::shared_ptr<vessa_runtime::Runtime> runtime;
  std::shared_ptr<vessa_sdk::VessaClient> client;
};

}  // namespace vessa_sdk_py
