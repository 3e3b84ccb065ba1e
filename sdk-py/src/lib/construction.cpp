#include "construction.hpp"

#include "error.hpp"
#include "interpreter_exit.hpp"
#include "log_sink.hpp"
#include "native_classes.hpp"

#include "vessa_config/resolve.hpp"
#include "vessa_runtime/runtime.hpp"
#include "vessa_sdk/client.hpp"

namespace vessa_sdk_py {

PyObject* construct_client(PyTypeObject* type, std::optional<std::string> token,
                           std::optional<std::string> base_url) {
  // Runs with the interpreter lock held throughout, as construction only
  // reads the environment and two small files.
  // Only calls have references for an exit to unwind; a program that never
  // makes a Client imports nothing more for it.
  if (!log_sink::install() || !interpreter_exit::watch()) return nullptr;
  auto resolved = vessa_config::resolve(token, base_url);
  log_sink::flush_own();  // configuration warnings
  if (!resolved.token) {
    PyErr_SetString(PyExc_ValueError,
                    "no token found \xE2\x80\x94 set VESSA_TOKEN, add token to /etc/vessa/config.toml or "
                    "~/.config/vessa/config.toml, or pass token=");
    return nullptr;
  }
  auto runtime = vessa_runtime::Runtime::start();
  if (!runtime) return error::runtime(runtime.error());
  auto client = vessa_sdk::VessaClient::create(std::move(resolved.server), std::move(*resolved.token));
  if (!client) return error::sdk(client.error());  // the runtime stops as it goes out of scope
  return new_client(type, Shared{std::move(*runtime), std::move(*client)});
}

}  // namespace vessa_sdk_py
