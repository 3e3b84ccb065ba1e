/*
 * Decides where trusted CA certificates come from, then stamps, reads and loads them into GnuTLS
 * credentials. SSL_CERT_FILE and SSL_CERT_DIR replace the system store when set; otherwise the
 * first well-known system path that exists as the expected kind is used. A caller compares file
 * stamps to tell whether sources may have changed, reads their texts, and adds those texts as PEM
 * to a credentials object. Directory files are listed the same way for stamping and for reading:
 * name order, each inode once. Reading is bounded by per-file and per-directory byte caps.
 */
#include "trust_store.hpp"

#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "vessa/regular_file.hpp"

namespace vessa_http::detail {
namespace {

using Kind = TrustSource::Kind;

// Order decides: choose_trust_sources takes only the first entry that exists, so every bundle file
// is tried before any directory.
const TrustSource kWellKnown[] = {
    {Kind::File, "/etc/ssl/certs/ca-certificates.crt", ""},                 // Debian, Ubuntu, Alpine, Arch, Gentoo
    {Kind::File, "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ""},  // Fedora, RHEL, CentOS, Amazon Linux
    {Kind::File, "/etc/pki/tls/certs/ca-bundle.crt", ""},                   // older Fedora, RHEL, CentOS, Amazon Linux
    {Kind::File, "/etc/ssl/ca-bundle.pem", ""},                             // openSUSE, SLES
    {Kind::File, "/etc/ca-certificates/extracted/tls-ca-bundle.pem", ""},   // Arch
    {Kind::File, "/etc/ssl/cert.pem", ""},                                  // Alpine, Arch
    {Kind::Dir, "/etc/ssl/certs", ""},                                      // Debian, Ubuntu, Alpine, Arch
    {Kind::Dir, "/etc/pki/tls/certs", ""},                                  // Fedora, RHEL
    {Kind::Dir, "/var/lib/ca-certificates/pem", ""},                        // openSUSE
};

// stat follows symlinks, so a link to a bundle counts; a File entry accepts anything that is not a
// directory.
bool exists_as(const TrustSource& s) {
  struct stat st{};
  if (::stat(s.path.c_str(), &st) != 0) return false;
  return s.kind == Kind::Dir ? S_ISDIR(st.st_mode) : !S_ISDIR(st.st_mode);
}

// An origin names the variable that chose the path, e.g. "file SSL_CERT_FILE=/x.pem"; an empty
// origin marks a system path.
std::string describe(const TrustSource& s) {
  std::string what = s.kind == Kind::Dir ? "directory " : "file ";
  if (*s.origin != '\0') return what + s.origin + "=" + s.path;
  return "system trust " + what + s.path;
}

HttpError source_error(const TrustSource& s, std::string why) {
  return HttpError::other("cannot load trusted certificates from " + describe(s), {std::move(why)});
}

// Shifting by 20 gives whole MiB, rounded down; any other code falls back to the system message.
std::string read_failure(std::error_code ec) {
  switch (ec.value()) {
    case EINVAL: return "not a regular file";
    case EISDIR: return "a directory, not a file (SSL_CERT_DIR names a directory of certificates)";
    case EFBIG: return "larger than " + std::to_string(kMaxTrustFileBytes >> 20) + " MiB";
    default: return ec.message();
  }
}

// The number of certificates added; 0 when the text holds none.
int add_pem(gnutls_certificate_credentials_t cred, const std::string& pem) {
  // Text without a BEGIN marker counts as zero certificates without calling GnuTLS; otherwise
  // GnuTLS returns the number added or a negative error.
  if (pem.find("-----BEGIN") == std::string::npos) return 0;
  gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                      static_cast<unsigned>(pem.size())};
  return gnutls_certificate_set_x509_trust_mem(cred, &data, GNUTLS_X509_FMT_PEM);
}

// The regular files of a directory in name order, each once: a hash link
// and the file it names are one file, read under the first name.
struct Listed {
  std::string path;
  struct stat st;
};

// Sorting before removing duplicates makes the name that sorts first the one kept for an inode;
// any iteration error fails the whole listing.
std::expected<std::vector<Listed>, std::error_code> list_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  std::vector<Listed> files;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    struct stat st{};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back({it->path().string(), st});
  }
  if (ec) return std::unexpected(ec);
  std::ranges::sort(files, {}, &Listed::path);
  std::set<std::pair<dev_t, ino_t>> seen;
  std::erase_if(files, [&](const Listed& f) { return !seen.emplace(f.st.st_dev, f.st.st_ino).second; });
  return files;
}

// Folds seconds and nanoseconds into one signed 64-bit count, so stamps compare as plain integers.
std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

FileStamp stamp_of(std::string path, const struct stat& st) {
  return {std::move(path), st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// File times come from a coarse clock (a few milliseconds; FAT keeps 2 s),
// so a file changed this recently may change again under the same stamp.
constexpr std::int64_t kSettleNs = 3'000'000'000;

}  // namespace

// Any missing file or unlistable directory yields no stamp at all rather than a partial one.
std::optional<TrustStamp> stamp_trust_sources(const std::vector<TrustSource>& sources) {
  TrustStamp stamp;
  for (const auto& s : sources) {
    if (s.kind == Kind::File) {
      struct stat st{};
      if (::stat(s.path.c_str(), &st) != 0) return std::nullopt;
      stamp.files.push_back(stamp_of(s.path, st));
      continue;
    }
    auto files = list_dir(s.path);
    if (!files) return std::nullopt;
    for (auto& f : *files) stamp.files.push_back(stamp_of(std::move(f.path), f.st));
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Settled only if every file was modified and changed more than 3 s before now; a file touched 1
  // s ago leaves it unsettled, so the content has to decide. An empty file list counts as settled.
  stamp.settled = std::ranges::all_of(stamp.files, [recent = nanoseconds(now) - kSettleNs](const FileStamp& f) {
    return f.modified_ns < recent && f.changed_ns < recent;
  });
  return stamp;
}

std::expected<std::vector<std::string>, HttpError> read_trust_source(const TrustSource& s) {
  if (s.kind == Kind::File) {
    // A File source yields exactly one text; any read failure is an error.
    auto pem = vessa_base::read_regular_file(s.path, kMaxTrustFileBytes);
    if (!pem) return std::unexpected(source_error(s, read_failure(pem.error())));
    return std::vector<std::string>{std::move(*pem)};
  }
  // Files that cannot be read (READMEs without permission, FIFOs) are passed
  // over; what holds no certificate is told apart when they are added.
  auto files = list_dir(s.path);
  // Failing to list the directory is an error, but single files that cannot be read are skipped
  // below.
  if (!files) return std::unexpected(source_error(s, files.error().message()));
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (const auto& f : *files) {
    auto pem = vessa_base::read_regular_file(f.path, kMaxTrustFileBytes);
    if (!pem) continue;
    bytes += pem->size();
    // The running total includes the file just read, so the file that crosses kMaxTrustDirBytes
    // fails the whole source.
    if (bytes > kMaxTrustDirBytes) {
      return std::unexpected(
          source_error(s, "holds more than " + std::to_string(kMaxTrustDirBytes >> 20) + " MiB of files"));
    }
    texts.push_back(std::move(*pem));
  }
  return texts;
}

std::expected<void, HttpError> add_trust_texts(gnutls_certificate_credentials_t cred, const TrustSource& s,
                                               const std::vector<std::string>& texts) {
  int added = 0;
  for (const auto& pem : texts) {
    int n = add_pem(cred, pem);
    // A malformed PEM text is fatal only for a File source; in a directory that file is passed
    // over.
    if (n < 0 && s.kind == Kind::File) {
      return std::unexpected(source_error(s, std::string("unreadable certificate: ") + gnutls_strerror(n)));
    }
    if (n > 0) added += n;
  }
  // Both kinds fail when no certificate at all was added, e.g. a directory holding only READMEs.
  if (added == 0) {
    return std::unexpected(
        source_error(s, s.kind == Kind::Dir ? "holds no file with a PEM certificate" : "holds no PEM certificate"));
  }
  return {};
}


std::span<const TrustSource> well_known_trust_sources() { return kWellKnown; }

std::expected<std::vector<TrustSource>, HttpError> choose_trust_sources(const char* cert_file, const char* cert_dir,
                                                                        std::span<const TrustSource> known) {
  std::vector<TrustSource> chosen;
  // Empty strings count as unset; when both are set, both are used, file first.
  if (cert_file != nullptr && *cert_file != '\0') chosen.push_back({Kind::File, cert_file, "SSL_CERT_FILE"});
  if (cert_dir != nullptr && *cert_dir != '\0') chosen.push_back({Kind::Dir, cert_dir, "SSL_CERT_DIR"});
  // A set variable replaces the system store even if its path is absent; the read then reports the
  // error.
  if (!chosen.empty()) return chosen;
  std::string tried;
  for (const auto& s : known) {
    if (exists_as(s)) return std::vector<TrustSource>{s};
    // Collects every path tried, comma-separated, for the error message below.
    tried += (tried.empty() ? "" : ", ") + s.path;
  }
  return std::unexpected(HttpError::other(
      "no trusted certificates found",
      {"SSL_CERT_FILE and SSL_CERT_DIR are not set and no system trust store exists (tried " + tried +
       "); set SSL_CERT_FILE to a PEM file of trusted CA certificates"}));
}

}  // namespace vessa_http::detail
