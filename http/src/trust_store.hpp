#pragma once

#include <gnutls/gnutls.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vessa_http/error.hpp"

namespace vessa_http::detail {

// One place trusted CA certificates (PEM) are read from.
struct TrustSource {
  enum class Kind { File, Dir };
  Kind kind = Kind::File;
  std::string path;
  const char* origin = "";  // "SSL_CERT_FILE", "SSL_CERT_DIR", or "" for the system's store

  bool operator==(const TrustSource&) const = default;
};

// The CA bundle files, then the certificate directories, that mainstream
// Linux distributions ship, most common first.
std::span<const TrustSource> well_known_trust_sources();

// SSL_CERT_FILE and SSL_CERT_DIR (each ignored when empty) replace the
// system's store when either is set; otherwise the first of `known` that
// exists is the store. Fails when none exists, saying what was tried.
std::expected<std::vector<TrustSource>, HttpError> choose_trust_sources(const char* cert_file, const char* cert_dir,
                                                                        std::span<const TrustSource> known);

// A bundle of every CA in the major distributions is well under 1 MiB.
inline constexpr std::size_t kMaxTrustFileBytes = 16u << 20;
inline constexpr std::size_t kMaxTrustDirBytes = 64u << 20;

// What a stat tells of one file of a store: a file replaced, rewritten or
// reached through a retargeted link gets another stamp, except for a rewrite
// of the same size within the file system's timestamp granularity.
struct FileStamp {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

struct TrustStamp {
  // The file of each file source and every regular file of each directory
  // source, in the order they are read.
  std::vector<FileStamp> files;
  // No file changed shortly before the stamp was taken; otherwise an equal
  // stamp taken later may hide a rewrite, and only the content tells.
  bool settled = false;

  bool operator==(const TrustStamp&) const = default;
};

// Empty when a source cannot be listed (the parse reports why).
std::optional<TrustStamp> stamp_trust_sources(const std::vector<TrustSource>& sources);

// The texts `source` consists of: its file, or the readable regular files of
// the directory in name order, each file once however many links reach it.
// Fails, naming the source and saying why, on an unreadable, unfit or too
// large file or directory.
std::expected<std::vector<std::string>, HttpError> read_trust_source(const TrustSource& source);

// Adds the certificates of the texts read from `source` to `cred`; fails
// when they hold none or a file source holds an unreadable one.
std::expected<void, HttpError> add_trust_texts(gnutls_certificate_credentials_t cred, const TrustSource& source,
                                               const std::vector<std::string>& texts);

}  // namespace vessa_http::detail
