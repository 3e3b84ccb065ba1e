/*
 * Fetches the region list through the generic rpc call with an empty request, returning only its
 * regions and passing any error through unchanged.
 */
#include "vessa_sdk/client.hpp"

namespace vessa_sdk {

namespace network = vessa_rpc_types::types::network;

asio::awaitable<SdkResult<std::vector<network::Region>>> VessaClient::list_regions() const {
  auto response = co_await rpc<network::ListRegionsResponse>("list_regions", vessa_rpc_types::types::Empty{});
  if (!response) co_return std::unexpected(std::move(response).error());
  co_return std::move(response->regions);
}

}  // namespace vessa_sdk
