/*
 * Gives Region and ListRegionsResponse their CBOR encode and decode by pairing each type with a
 * constexpr table of field<index, member> entries, which the shared record helpers walk in index
 * order. A record travels as an array whose positions are the field indices. The name in each
 * entry is the text a decode failure reports, as in MissingField "Region::status".
 */
#include "vessa_rpc_types/types/network.hpp"

#include "rpc_wire/cbor/record.hpp"

namespace vessa_rpc_types::types::network {

using rpc_wire::Result;
using rpc_wire::cbor::decode_record;
using rpc_wire::cbor::decode_record_into;
using rpc_wire::cbor::encode_record;
using rpc_wire::cbor::field;
using rpc_wire::cbor::Reader;
using rpc_wire::cbor::Writer;

namespace {
// status is plain text on the wire: the tests decode both "" and "any text" into it without
// checking the value.
constexpr auto region_fields = std::tuple{
    field<0, &Region::id>("Region::id"), field<1, &Region::slug>("Region::slug"),
    field<2, &Region::display_name>("Region::display_name"), field<3, &Region::status>("Region::status")};
constexpr auto list_regions_fields =
    std::tuple{field<0, &ListRegionsResponse::regions>("ListRegionsResponse::regions")};
}  // namespace

void Region::encode(Writer& w) const { encode_record(w, *this, region_fields); }
Result<Region> Region::decode(Reader& r) { return decode_record<Region>(r, region_fields); }
Result<void> Region::decode_into(Reader& r, Region& out) { return decode_record_into(r, out, region_fields); }

void ListRegionsResponse::encode(Writer& w) const { encode_record(w, *this, list_regions_fields); }
Result<ListRegionsResponse> ListRegionsResponse::decode(Reader& r) {
  return decode_record<ListRegionsResponse>(r, list_regions_fields);
}

}  // namespace vessa_rpc_types::types::network
