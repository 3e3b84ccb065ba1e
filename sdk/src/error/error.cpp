#include <algorithm>
#include <concepts>
#include <string_view>
#include <type_traits>

#include "vessa_sdk/error.hpp"
#include "vessa_sdk/http_status.hpp"

namespace vessa_sdk {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang before 17 does not deduce aggregates

std::vector<std::string> http_chain(const vessa_http::HttpError& error) {
  std::vector<std::string> out{error.text};
  out.insert(out.end(), error.causes.begin(), error.causes.end());
  return out;
}

struct Field {
  std::string_view name;
  std::string value;
};
using Fields = std::vector<Field>;

// The kinds that name what was not found by the id the service gave.
template <class E>
concept NamedById = std::same_as<decltype(E::id), std::string>;

// The values a kind's template names, rendered as its message shows them.
Fields fields_of(const SdkError::Data& data) {
  using namespace sdk_error;
  return std::visit(
      Overloaded{
          [](const Unauthorized& e) { return Fields{{"message", e.message}}; },
          [](const RpcStatus& e) { return Fields{{"status", render_status(e.status)}, {"body", e.body}}; },
          [](const Rpc& e) { return Fields{{"error", vessa_rpc_types::error::to_string(e.error)}}; },
          [](const SendRequest& e) { return Fields{{"detail", e.detail}}; },
          [](const Connection& e) { return Fields{{"detail", e.detail}}; },
          [](const SerializeRequest& e) { return Fields{{"method", e.method}}; },
          [](const DeserializeResponse& e) { return Fields{{"method", e.method}}; },
          [](const PlatformAtCapacity& e) { return Fields{{"message", e.message}}; },
          [](const InvalidTypeId& e) { return Fields{{"text", e.text}}; },
          [](const InvalidUuid& e) { return Fields{{"text", e.text}}; },
          [](const VmNotReady& e) {
            return Fields{{"id", vessa_base::to_string(e.id)}, {"limit_secs", std::to_string(e.limit_secs)}};
          },
          [](const VmStartFailed& e) { return Fields{{"id", vessa_base::to_string(e.id)}, {"reason", e.reason}}; },
          [](const EndpointStatus& e) {
            return Fields{{"endpoint", e.endpoint}, {"status", render_status(e.status)}, {"body", e.body}};
          },
          [](const EndpointConnect& e) { return Fields{{"endpoint", e.endpoint}}; },
          // The not-found kinds name the id the service gave; the rest have no fields.
          []<class E>(const E& e) {
            if constexpr (NamedById<E>) {
              return Fields{{"id", e.id}};
            } else {
              return Fields{};
            }
          },
      },
      data);
}

// `text` with each `{name}` replaced by that field's value, in one pass, so
// that braces inside a value stay as they are.
std::string fill(std::string_view text, const Fields& fields) {
  std::string out;
  for (;;) {
    const std::size_t open = text.find('{');
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) return out.append(text);
    out.append(text.substr(0, open));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
    out.append(field != fields.end() ? std::string_view(field->value) : text.substr(open, close - open + 1));
    text.remove_prefix(close + 1);
  }
}

}  // namespace

std::string SdkError::message() const {
  return fill(info(kind()).text, fields_of(data_));
}

std::vector<std::string> SdkError::causes() const {
  using namespace sdk_error;
  return std::visit(
      Overloaded{
          [](const BuildHttpClient& e) { return http_chain(e.source); },
          [](const SendRequest& e) { return http_chain(e.source); },
          [](const ParseResponse& e) { return http_chain(e.source); },
          [](const SerializeRequest& e) { return std::vector<std::string>{rpc_wire::frame::to_string(e.source)}; },
          [](const DeserializeResponse& e) { return std::vector<std::string>{e.source}; },
          [](const auto&) { return std::vector<std::string>{}; },
      },
      data_);
}

}  // namespace vessa_sdk
