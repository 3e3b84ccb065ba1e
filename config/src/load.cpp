/*
 * Turns a settings file into typed values: the text is read with a size cap and a UTF-8 check,
 * parsed as TOML, then decoded table by table through TableReader. Every decoder writes into one
 * shared error string that keeps only the first problem; decoding goes on after a problem, and the
 * caller discards the result when the string is non-empty. The user file is strict and rejects
 * unknown keys; its top-level and profile keys are optional, while in the nested tables every key
 * is required except the signing key and the two ssh file paths. The machine file reads two keys
 * leniently, and any failure there yields no value.
 */
#include "vessa_config/load.hpp"

#include <cstdint>
#include <initializer_list>
#include <system_error>
#include <toml++/toml.h>

#include "read_text.hpp"
#include "vessa_config/env.hpp"
#include "vessa_config/paths.hpp"
#include "vessa_config/server.hpp"

namespace vessa_config {
namespace {

// Messages name schema keys and positions only, never values or unknown
// keys, so a misplaced token cannot end up in an error text.
std::string where(const toml::source_region& source) {
  return "line " + std::to_string(source.begin.line) + ", column " + std::to_string(source.begin.column);
}

// Reads one table, recording the first problem found. Strict tables reject
// keys they do not list.
class TableReader {
 public:
  TableReader(const toml::table& table, std::string& error, bool strict, std::initializer_list<std::string_view> keys)
      : table_(table), error_(error) {
    if (!strict) return;
    for (const auto& [key, node] : table) {
      bool known = false;
      for (std::string_view k : keys) known = known || key.str() == k;
      // Every key is checked, but fail keeps only the first message, so with several stray keys
      // only the first one reached is reported.
      if (!known) fail("unknown key at " + where(key.source()));
    }
  }

  std::optional<std::string> optional_string(std::string_view key) {
    const toml::node* node = table_.get(key);
    // An absent key is not an error here; a present key of another type is recorded and then
    // treated as absent.
    if (node == nullptr) return std::nullopt;
    if (const auto* s = node->as_string()) return s->get();
    wrong_type(key, "a string", *node);
    return std::nullopt;
  }

  // A missing key has already been recorded by required, and the empty string lets the caller
  // carry on; optional_string looks the key up again to check its type.
  std::string string(std::string_view key) { return required(key) ? optional_string(key).value_or("") : ""; }

  bool boolean(std::string_view key) {
    const toml::node* node = required(key);
    // Missing or wrongly typed values come back as false, which the caller stores even though the
    // recorded error makes the result unused.
    if (node == nullptr) return false;
    if (const auto* b = node->as_boolean()) return b->get();
    wrong_type(key, "a boolean", *node);
    return false;
  }

  std::uint32_t u32(std::string_view key) {
    const toml::node* node = required(key);
    if (node == nullptr) return 0;
    // The bounds are those of u32: 4294967295 is accepted, while 4294967296 or -1 records an error
    // and returns 0.
    if (const auto* i = node->as_integer(); i != nullptr && i->get() >= 0 && i->get() <= INT64_C(4294967295)) {
      return static_cast<std::uint32_t>(i->get());
    }
    wrong_type(key, "an integer from 0 to 4294967295", *node);
    return 0;
  }

  std::vector<std::string> strings(std::string_view key) {
    std::vector<std::string> out;
    const toml::node* node = required(key);
    if (node == nullptr) return out;
    const auto* array = node->as_array();
    if (array == nullptr) {
      wrong_type(key, "an array of strings", *node);
      return out;
    }
    // Decoding stops at the first item that is not a string and returns the items before it; the
    // recorded error makes the whole result unused.
    for (const toml::node& item : *array) {
      const auto* s = item.as_string();
      if (s == nullptr) {
        wrong_type(key, "an array of strings", item);
        return out;
      }
      out.push_back(s->get());
    }
    return out;
  }

  // The sub-table under `key`, or nullptr when absent (or not a table).
  const toml::table* optional_table(std::string_view key) {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return nullptr;
    if (const auto* t = node->as_table()) return t;
    wrong_type(key, "a table", *node);
    return nullptr;
  }

  const toml::table* table(std::string_view key) { return required(key) ? optional_table(key) : nullptr; }

  // Records a problem with the value of a listed key.
  void invalid(std::string_view key, std::string_view expected) {
    // Only present keys are reported, because a missing key was already recorded by required; a
    // missing `location` therefore gives one "missing key" message and no second one.
    if (const toml::node* node = table_.get(key)) wrong_type(key, expected, *node);
  }

  void fail(std::string message) {
    // First message wins: later problems never overwrite it, so the reported error is the earliest
    // one in decoding order.
    if (error_.empty()) error_ = std::move(message);
  }

 private:
  const toml::node* required(std::string_view key) {
    const toml::node* node = table_.get(key);
    if (node == nullptr) fail("missing key `" + std::string(key) + "` in the table at " + where(table_.source()));
    return node;
  }

  void wrong_type(std::string_view key, std::string_view expected, const toml::node& node) {
    fail("`" + std::string(key) + "` must be " + std::string(expected) + " (" + where(node.source()) + ")");
  }

  const toml::table& table_;
  std::string& error_;
};

CowCache decode_cow_cache(const toml::table& table, std::string& error) {
  TableReader r(table, error, true, {"enabled", "directories", "skip_patterns"});
  // Starts from the defaults, but every key is required, so a loaded cow_cache table replaces the
  // default directory and pattern lists outright instead of adding to them.
  CowCache out;
  out.enabled = r.boolean("enabled");
  out.directories = r.strings("directories");
  out.skip_patterns = r.strings("skip_patterns");
  return out;
}

Worktree decode_worktree(const toml::table& table, std::string& error) {
  TableReader r(table, error, true, {"enabled", "location", "auto_cleanup", "cache_count", "cow_cache"});
  Worktree out;
  out.enabled = r.boolean("enabled");
  // Matching is exact and case-sensitive, unlike VESSA_WORKTREE_LOCATION; "Git" or a missing value
  // records an error and keeps the default Git.
  const std::string location = r.string("location");
  if (location == "git") {
    out.location = WorktreeLocation::Git;
  } else if (location == "xdg") {
    out.location = WorktreeLocation::Xdg;
  } else {
    r.invalid("location", "\"git\" or \"xdg\"");
  }
  out.auto_cleanup = r.boolean("auto_cleanup");
  out.cache_count = r.u32("cache_count");
  // The sub-table writes into the same error string, so a problem inside it is reported only if
  // nothing earlier failed.
  if (const toml::table* cow = r.table("cow_cache")) out.cow_cache = decode_cow_cache(*cow, error);
  return out;
}

vessa_signing::config::Ssh decode_ssh(const toml::table& table, std::string& error) {
  TableReader r(table, error, true, {"allowed_signers", "revocation_list", "program"});
  vessa_signing::config::Ssh out;
  out.allowed_signers = r.optional_string("allowed_signers");
  out.revocation_list = r.optional_string("revocation_list");
  out.program = r.string("program");
  return out;
}

vessa_signing::config::Config decode_signing(const toml::table& table, std::string& error) {
  TableReader r(table, error, true, {"backend", "key", "sign", "ssh"});
  vessa_signing::config::Config out;
  out.backend = r.string("backend");
  out.key = r.optional_string("key");
  const std::string sign = r.string("sign");
  // When behavior_from_name gives no value, out.sign keeps its default-constructed value, and an
  // error is recorded if the key is present.
  if (auto behavior = vessa_signing::config::behavior_from_name(sign)) {
    out.sign = *behavior;
  } else {
    r.invalid("sign", "\"drop\", \"keep\", \"own\" or \"force\"");
  }
  if (const toml::table* ssh = r.table("ssh")) out.ssh = decode_ssh(*ssh, error);
  return out;
}

Profile decode_profile(const toml::table& table, std::string& error) {
  TableReader r(table, error, true, {"token", "server"});
  Profile out;
  out.token = r.optional_string("token");
  // A profile never takes the top-level server: without its own key it gets the default endpoint.
  out.server = r.optional_string("server").value_or(server::default_url());
  return out;
}

Settings decode_settings(const toml::table& table, std::string& error) {
  TableReader r(table, error, true,
                {"token", "server", "default_profile", "profiles", "branch_prefix", "worktree", "signing"});
  Settings out;
  out.token = r.optional_string("token");
  // A file without `server` gets the default endpoint, whereas a missing file leaves
  // Settings::server empty; resolve tells the two apart by that emptiness.
  out.server = r.optional_string("server").value_or(server::default_url());
  out.default_profile = r.optional_string("default_profile");
  if (const toml::table* profiles = r.optional_table("profiles")) {
    for (const auto& [name, node] : *profiles) {
      // A profile that is not a table records an error, but the loop still decodes the remaining
      // profiles.
      if (const auto* profile = node.as_table()) {
        out.profiles.emplace(std::string(name.str()), decode_profile(*profile, error));
      } else {
        r.fail("a profile must be a table (" + where(node.source()) + ")");
      }
    }
  }
  out.branch_prefix = r.optional_string("branch_prefix");
  if (const toml::table* worktree = r.optional_table("worktree")) out.worktree = decode_worktree(*worktree, error);
  if (const toml::table* signing = r.optional_table("signing")) out.signing = decode_signing(*signing, error);
  return out;
}

MachineConfig decode_machine(const toml::table& table, std::string& error) {
  TableReader r(table, error, false, {});
  // Non-strict and with no listed keys: extra keys are ignored, but a token or server of the wrong
  // type still records an error, and load_machine then returns nothing.
  return {r.optional_string("token"), r.optional_string("server")};
}

std::expected<toml::table, std::string> parse_document(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    // As with the decoding messages, only the position of the syntax error is reported.
    return std::unexpected("invalid TOML at " + where(e.source()));
  }
}

}  // namespace

template <>
std::expected<Settings, LoadError> load_strict_toml<Settings>(const std::filesystem::path& path) {
  auto text = detail::read_utf8_file(path);
  // Read failures keep the path and the error code, which is EILSEQ from read_utf8_file when the
  // text is not UTF-8.
  if (!text) return std::unexpected(LoadError{load_error::ReadFile{path, text.error()}});
  auto document = parse_document(*text);
  if (!document) return std::unexpected(LoadError{load_error::ParseToml{path, std::move(document.error())}});
  std::string error;
  Settings settings = decode_settings(*document, error);
  // A decoding problem is reported the same way as a TOML syntax error, carrying the first
  // recorded message.
  if (!error.empty()) return std::unexpected(LoadError{load_error::ParseToml{path, std::move(error)}});
  return settings;
}

std::expected<Settings, LoadError> load_global() {
  auto path = paths::global();
  if (!path) return std::unexpected(path.error());

  Settings settings;
  std::error_code ec;
  // An error from status, such as a permission problem on a parent directory, is treated like an
  // absent file, and the defaults are used.
  const auto status = std::filesystem::status(*path, ec);
  if (!ec && std::filesystem::exists(status)) {
    auto loaded = load_strict_toml<Settings>(*path);
    if (!loaded) return loaded;
    settings = std::move(*loaded);
  }
  // Environment overrides apply to a loaded file and to the defaults alike, but not after a failed
  // load, which has already returned above.
  env::apply_overrides(settings);
  return settings;
}

std::optional<MachineConfig> load_machine() {
  auto text = detail::read_utf8_file(paths::machine());
  // Every failure, from an absent file to a wrongly typed value, collapses into no machine config.
  if (!text) return std::nullopt;
  auto document = parse_document(*text);
  if (!document) return std::nullopt;
  std::string error;
  MachineConfig config = decode_machine(*document, error);
  if (!error.empty()) return std::nullopt;
  return config;
}

}  // namespace vessa_config
