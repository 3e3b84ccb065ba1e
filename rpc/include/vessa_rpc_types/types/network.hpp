#pragma once
// Regions: where VMs run.
#include <string>
#include <vector>

#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/writer.hpp"
#include "rpc_wire/decode_error.hpp"
#include "vessa/uuid.hpp"

namespace vessa_rpc_types::types::network {

// [0] id "Region::id", [1] slug "Region::slug",
// [2] display_name "Region::display_name", [3] status "Region::status"
struct Region {
  vessa_base::Uuid id;
  std::string slug;
  std::string display_name;
  std::string status;  // free text chosen by the service

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<Region> decode(rpc_wire::cbor::Reader& r);
  // Into a default-constructed value, in place (list elements).
  static rpc_wire::Result<void> decode_into(rpc_wire::cbor::Reader& r, Region& out);
  friend bool operator==(const Region&, const Region&) = default;
};

// Response of "list_regions": [0] regions "ListRegionsResponse::regions"
struct ListRegionsResponse {
  std::vector<Region> regions;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<ListRegionsResponse> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const ListRegionsResponse&, const ListRegionsResponse&) = default;
};

}  // namespace vessa_rpc_types::types::network
