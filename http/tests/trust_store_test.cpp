/*
 * Tests how TLS trust stores are chosen from SSL_CERT_FILE, SSL_CERT_DIR and well-known places,
 * how TlsCredentials::parse reports unfit files and directories, and how TlsCredentials::load
 * caches parsed stores per setting and file content, frees unused ones and keeps working across
 * fork. The suite setup makes two separate certificate sets in temporary directories that all
 * tests share, and each test gets its own tmp_ directory. SetUp and TearDown save and restore both
 * variables, so settings made through use() do not leak between tests. Several tests read
 * parse_count() before and after a load to tell a cache hit from a fresh parse.
 */
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "h3_ticket_cache.hpp"
#include "peer_process.hpp"
#include "vessa_http/client.hpp"
#include "tls_credentials.hpp"
#include "trust_store.hpp"

namespace vessa_http::testing {
namespace {

using detail::TlsCredentials;
using detail::TrustSource;
using Kind = TrustSource::Kind;

// Renders an error as its text followed by each cause after " <- ", so a failed expectation prints
// the whole chain.
std::string chain(const HttpError& e) {
  std::string out = e.text;
  for (const auto& c : e.causes) out += " <- " + c;
  return out;
}

void write_file(const std::string& path, const std::string& content) {
  // Opens the file in truncating mode, so a second write replaces the content; write errors are
  // not reported.
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes. A file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// As a client built now would load it: the settings read from the environment.
std::expected<std::shared_ptr<TlsCredentials>, HttpError> load_from_environment() {
  const auto o = HttpClientOptions::from_environment();
  return TlsCredentials::load(o.cert_file, o.cert_dir);
}

class TrustStore : public ::testing::Test {
 protected:
  // Suite-wide fixtures are held through static pointers created once here and deleted in
  // TearDownTestSuite. ca_pem_ and other_ca_pem_ hold the ca.pem of each set.
  static void SetUpTestSuite() {
    certs_ = new TempDir();
    other_certs_ = new TempDir();
    ASSERT_TRUE(make_certs(certs_->path()));
    ASSERT_TRUE(make_certs(other_certs_->path()));
    ca_pem_ = new std::string(read_file(certs_->path() + "/ca.pem"));
    other_ca_pem_ = new std::string(read_file(other_certs_->path() + "/ca.pem"));
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete other_certs_;
    delete ca_pem_;
    delete other_ca_pem_;
  }

  // The environment is restored whatever a test set.
  void SetUp() override {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      const char* v = std::getenv(name);
      // An unset variable is saved as nullopt, so TearDown unsets it again rather than setting it
      // to an empty string.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_) {
      if (v) {
        setenv(name, v->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

  static void use(const char* file, const char* dir) {
    // A null argument unsets the variable, while an empty string sets it to empty. In the first
    // test, choose_trust_sources treats the empty value like an unset one.
    file ? setenv("SSL_CERT_FILE", file, 1) : unsetenv("SSL_CERT_FILE");
    dir ? setenv("SSL_CERT_DIR", dir, 1) : unsetenv("SSL_CERT_DIR");
  }

  // Whether `store` trusts the server certificate made in `certdir`.
  static bool trusts(const TlsCredentials& store, const TempDir* certdir) {
    // Verifies the set's server.pem directly against the store's trust list, with no flags and no
    // hostname. A true result needs a successful import, a successful verify call and a zero
    // status, so an unreadable server.pem also counts as not trusted.
    gnutls_x509_trust_list_t list = nullptr;
    gnutls_certificate_get_trust_list(store.get(), &list);
    gnutls_x509_crt_t crt = nullptr;
    gnutls_x509_crt_init(&crt);
    std::string pem = read_file(certdir->path() + "/server.pem");
    gnutls_datum_t data{reinterpret_cast<unsigned char*>(pem.data()), static_cast<unsigned>(pem.size())};
    unsigned status = 0;
    bool ok = gnutls_x509_crt_import(crt, &data, GNUTLS_X509_FMT_PEM) == 0 &&
              gnutls_x509_trust_list_verify_crt(list, &crt, 1, 0, &status, nullptr) == 0 && status == 0;
    gnutls_x509_crt_deinit(crt);
    return ok;
  }

  inline static TempDir* certs_ = nullptr;
  inline static TempDir* other_certs_ = nullptr;
  inline static std::string* ca_pem_ = nullptr;
  inline static std::string* other_ca_pem_ = nullptr;
  // Each variable's name and saved value, filled in SetUp and replayed in TearDown.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  // A fresh temporary directory for each test; every file the tests write goes here.
  TempDir tmp_;
};

// For the unset and empty cases: missing.crt does not exist, and dir is a directory listed as a
// File, so both are passed over. The bundle (known[2]) is then the first fit, and the later Dir
// entry is not added once a file has been found.
TEST_F(TrustStore, EnvironmentReplacesTheSystemStoreElseFirstExistingWellKnownPlace) {
  const std::string bundle = tmp_.path() + "/bundle.pem";
  const std::string dir = tmp_.path() + "/certs";
  write_file(bundle, *ca_pem_);
  std::filesystem::create_directory(dir);
  // A file location that is a directory does not count as existing.
  const std::vector<TrustSource> known{{Kind::File, tmp_.path() + "/missing.crt", ""},
                                       {Kind::File, dir, ""},
                                       {Kind::File, bundle, ""},
                                       {Kind::Dir, dir, ""}};
  struct Case {
    const char* file;
    const char* dir;
    std::vector<TrustSource> expected;
  };
  // A set variable is taken as it is, without checking that the path exists (/x/ca.pem need not
  // exist), and its name becomes the source's origin. With both variables set, the file comes
  // before the directory.
  const Case cases[] = {
      {"/x/ca.pem", nullptr, {{Kind::File, "/x/ca.pem", "SSL_CERT_FILE"}}},
      {nullptr, "/x/certs", {{Kind::Dir, "/x/certs", "SSL_CERT_DIR"}}},
      {"/x/ca.pem", "/x/certs", {{Kind::File, "/x/ca.pem", "SSL_CERT_FILE"}, {Kind::Dir, "/x/certs", "SSL_CERT_DIR"}}},
      {"", "", {known[2]}},
      {nullptr, nullptr, {known[2]}},
  };
  for (const auto& c : cases) {
    auto got = detail::choose_trust_sources(c.file, c.dir, known);
    ASSERT_TRUE(got) << chain(got.error());
    EXPECT_EQ(*got, c.expected) << (c.file ? c.file : "(unset)") << " / " << (c.dir ? c.dir : "(unset)");
  }
  // Only the directory left: it is taken.
  auto dir_only = detail::choose_trust_sources(nullptr, nullptr, std::span(known).subspan(3));
  ASSERT_TRUE(dir_only);
  EXPECT_EQ(dir_only->front(), known[3]);
}

TEST_F(TrustStore, NoStoreAnywhereNamesWhatWasTriedAndTheVariable) {
  const std::vector<TrustSource> known{{Kind::File, tmp_.path() + "/a.crt", ""},
                                       {Kind::Dir, tmp_.path() + "/b", ""}};
  // SSL_CERT_FILE is unset, SSL_CERT_DIR is empty and neither well-known path exists, so the
  // choice fails. The error must name each path tried and suggest setting SSL_CERT_FILE.
  auto got = detail::choose_trust_sources(nullptr, "", known);
  ASSERT_FALSE(got);
  const std::string text = chain(got.error());
  EXPECT_NE(text.find(known[0].path), std::string::npos) << text;
  EXPECT_NE(text.find(known[1].path), std::string::npos) << text;
  EXPECT_NE(text.find("set SSL_CERT_FILE"), std::string::npos) << text;
}

TEST_F(TrustStore, WellKnownPlacesCoverTheMainstreamDistributions) {
  std::vector<std::string> paths;
  // Collects every well-known path so that the distribution bundles below can be looked up by
  // exact string.
  for (const auto& s : detail::well_known_trust_sources()) paths.push_back(s.path);
  for (const char* p : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem",
                        "/etc/ssl/cert.pem", "/etc/ca-certificates/extracted/tls-ca-bundle.pem"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << p;
  }
  // Bundle files before directories, so a directory holding the bundle
  // and its hash links is not read instead of the bundle.
  auto first_dir = std::find_if(detail::well_known_trust_sources().begin(), detail::well_known_trust_sources().end(),
                                [](const TrustSource& s) { return s.kind == Kind::Dir; });
  // Every entry from the first Dir onward must also be a Dir. With no Dir at all, first_dir is end
  // and the check passes trivially.
  EXPECT_TRUE(std::all_of(first_dir, detail::well_known_trust_sources().end(),
                          [](const TrustSource& s) { return s.kind == Kind::Dir; }));
}

TEST_F(TrustStore, UnfitSourcesFailWithTheReason) {
  const std::string empty = tmp_.path() + "/empty.pem";
  const std::string noise = tmp_.path() + "/noise.pem";
  const std::string huge = tmp_.path() + "/huge.pem";
  const std::string fifo = tmp_.path() + "/fifo";
  const std::string bad_pem = tmp_.path() + "/bad.pem";
  const std::string junk_dir = tmp_.path() + "/junk";
  write_file(empty, "");
  // The explicit length keeps the bytes after the embedded NUL, so the file holds binary noise
  // with no PEM marker.
  write_file(noise, std::string("\x8f\x01garbage\0\xff no certificate here", 30));
  // Valid PEM markers around a body that is not a certificate, so the file gets past the marker
  // search and fails with "unreadable certificate".
  write_file(bad_pem, "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n");
  // Sparse: the size is what is refused, before anything is read.
  ASSERT_EQ(::truncate((write_file(huge, ""), huge).c_str(), off_t{1} << 30), 0);
  // A FIFO with no writer, on which a blocking open for reading would wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(junk_dir);
  // A directory holding only a text file and a subdirectory, so no entry yields a certificate.
  write_file(junk_dir + "/README", "no certificates here\n");
  std::filesystem::create_directory(junk_dir + "/sub");
  struct Case {
    TrustSource source;
    const char* reason;
  };
  // Each source must fail with a single cause holding the reason. A path that does not exist
  // yields the system error text. The last case has an empty origin, so its message is not
  // required to name a variable.
  const Case cases[] = {
      {{Kind::File, "/dev/zero", "SSL_CERT_FILE"}, "not a regular file"},
      {{Kind::File, fifo, "SSL_CERT_FILE"}, "not a regular file"},
      {{Kind::File, huge, "SSL_CERT_FILE"}, "larger than 16 MiB"},
      {{Kind::File, empty, "SSL_CERT_FILE"}, "holds no PEM certificate"},
      {{Kind::File, noise, "SSL_CERT_FILE"}, "holds no PEM certificate"},
      {{Kind::File, bad_pem, "SSL_CERT_FILE"}, "unreadable certificate"},
      {{Kind::File, tmp_.path(), "SSL_CERT_FILE"}, "a directory, not a file"},
      {{Kind::File, tmp_.path() + "/none.pem", "SSL_CERT_FILE"}, "No such file or directory"},
      {{Kind::Dir, junk_dir, "SSL_CERT_DIR"}, "holds no file with a PEM certificate"},
      {{Kind::Dir, tmp_.path() + "/none", "SSL_CERT_DIR"}, "No such file or directory"},
      {{Kind::File, empty, ""}, "holds no PEM certificate"},
  };
  for (const auto& c : cases) {
    // A FIFO without a writer must not block the parse.
    auto fut = std::async(std::launch::async, [&] { return TlsCredentials::parse({c.source}); });
    // Waits at most 60 seconds for the parse before asserting that it finished, naming the path if
    // it did not.
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.source.path;
    auto got = fut.get();
    ASSERT_FALSE(got) << c.source.path;
    const auto& e = got.error();
    EXPECT_NE(e.text.find(c.source.path), std::string::npos) << chain(e);
    // The origin is checked only when it is set. For /dev/zero, for example, the text must contain
    // both "/dev/zero" and "SSL_CERT_FILE".
    if (*c.source.origin != '\0') {
      EXPECT_NE(e.text.find(c.source.origin), std::string::npos) << chain(e);
    }
    // Exactly one cause, and it must hold the case's reason.
    ASSERT_EQ(e.causes.size(), 1u) << chain(e);
    EXPECT_NE(e.causes[0].find(c.reason), std::string::npos) << chain(e);
  }
}

TEST_F(TrustStore, DirectoryLoadsItsCertificateFilesAndPassesOverTheRest) {
  const std::string dir = tmp_.path() + "/certs";
  std::filesystem::create_directory(dir);
  write_file(dir + "/README", "not a certificate\n");
  write_file(dir + "/local-ca.pem", *ca_pem_);
  // A hash-named link to the same CA, so the directory holds the certificate under two names.
  std::filesystem::create_symlink(dir + "/local-ca.pem", dir + "/5ed36f99.0");
  // A FIFO among the entries, which the parse has to pass over rather than wait on.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  auto got = TlsCredentials::parse({{Kind::Dir, dir, "SSL_CERT_DIR"}});
  // Success means the README and the FIFO were passed over and a certificate was loaded.
  EXPECT_TRUE(got) << chain(got.error());
}

TEST_F(TrustStore, ParsedOncePerSettingAndAgainWhenTheFileChanges) {
  const std::string a = tmp_.path() + "/a.pem";
  const std::string b = tmp_.path() + "/b.pem";
  write_file(a, *ca_pem_);
  write_file(b, *ca_pem_);

  use(a.c_str(), nullptr);
  auto first = load_from_environment();
  ASSERT_TRUE(first) << chain(first.error());
  // parse_count is a running total for the whole process, so the test compares against this
  // snapshot rather than against zero.
  const auto parses = TlsCredentials::parse_count();
  auto second = load_from_environment();
  ASSERT_TRUE(second);
  // The same setting with an unchanged file returns the same store object and parses nothing.
  EXPECT_EQ(second->get(), first->get());
  EXPECT_EQ(TlsCredentials::parse_count(), parses);

  use(b.c_str(), nullptr);
  auto other = load_from_environment();
  ASSERT_TRUE(other);
  // A new path costs exactly one more parse and yields a different store.
  EXPECT_NE(other->get(), first->get());
  EXPECT_EQ(TlsCredentials::parse_count(), parses + 1);

  // Back to the first setting: still parsed.
  use(a.c_str(), nullptr);
  auto again = load_from_environment();
  ASSERT_TRUE(again);
  // Going back to a reuses its store: the same pointer, and still only one parse since the
  // snapshot.
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(TlsCredentials::parse_count(), parses + 1);

  // Replaced content is read again; a broken replacement is reported, not
  // masked by the old store.
  write_file(a, *ca_pem_ + "\n" + *ca_pem_);
  auto changed = load_from_environment();
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->get(), first->get());
  // An empty replacement makes the load fail instead of returning the earlier store for a.
  write_file(a, "");
  auto broken = load_from_environment();
  ASSERT_FALSE(broken);
  EXPECT_NE(chain(broken.error()).find("holds no PEM certificate"), std::string::npos) << chain(broken.error());
}

TEST_F(TrustStore, FileRewrittenInsideTheDirectoryIsReadAgain) {
  // Rewritten in place at once: neither the directory nor the file's size
  // changes, and its times may not either.
  ASSERT_EQ(ca_pem_->size(), other_ca_pem_->size());
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    bool first_trusted;
    bool other_trusted;
    const char* error = nullptr;
  };
  // first_trusted and other_trusted say whether the reloaded store trusts the server certificate
  // of certs_ and of other_certs_. error, when set, is text the reload must fail with instead.
  const Case cases[] = {
      {"another CA", *ca_pem_, *other_ca_pem_, false, true},
      {"one of two CAs removed", *ca_pem_ + *other_ca_pem_, *other_ca_pem_, false, true},
      {"garbage", *ca_pem_, std::string(ca_pem_->size(), 'x'), false, false, "holds no file with a PEM certificate"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory (certs0, certs1, certs2), so no case finds a store cached
    // by the case before it.
    const std::string dir = tmp_.path() + "/certs" + std::to_string(n++);
    std::filesystem::create_directory(dir);
    write_file(dir + "/ca.pem", c.before);
    use(nullptr, dir.c_str());
    auto before = load_from_environment();
    ASSERT_TRUE(before) << chain(before.error());
    write_file(dir + "/ca.pem", c.after);
    auto after = load_from_environment();
    if (c.error != nullptr) {
      ASSERT_FALSE(after);
      EXPECT_NE(chain(after.error()).find(c.error), std::string::npos) << chain(after.error());
      continue;
    }
    ASSERT_TRUE(after) << chain(after.error());
    EXPECT_EQ(trusts(**after, certs_), c.first_trusted);
    EXPECT_EQ(trusts(**after, other_certs_), c.other_trusted);
  }
}

TEST_F(TrustStore, StoresNoClientUsesAreFreedBeyondTheFewKept) {
  // One path per store, as a suite writing a fresh CA file per service.
  std::vector<std::string> paths;
  // kKeptUnused + 3 files with identical content but distinct paths, each giving its own store.
  for (std::size_t i = 0; i < TlsCredentials::kKeptUnused + 3; ++i) {
    paths.push_back(tmp_.path() + "/ca" + std::to_string(i) + ".pem");
    write_file(paths.back(), *ca_pem_);
  }
  auto used = TlsCredentials::load(paths[0], "");
  ASSERT_TRUE(used) << chain(used.error());
  // Only a weak reference is held, so nothing uses this store once load returns.
  std::weak_ptr<TlsCredentials> unused = *TlsCredentials::load(paths[1], "");
  // The kKeptUnused + 1 later loads are dropped at once too, which pushes paths[1] out of the kept
  // unused stores and frees it.
  for (std::size_t i = 2; i < paths.size(); ++i) ASSERT_TRUE(TlsCredentials::load(paths[i], ""));
  EXPECT_TRUE(unused.expired());

  // One in use stays and is shared; the last ones loaded are kept for a
  // client built right after another went.
  const auto parses = TlsCredentials::parse_count();
  // paths[0] is still held by used, so loading it again shares that store without a parse.
  auto again = TlsCredentials::load(paths[0], "");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), used->get());
  // The last file loaded is among the kept unused stores, so it also comes back without a parse.
  ASSERT_TRUE(TlsCredentials::load(paths.back(), ""));
  EXPECT_EQ(TlsCredentials::parse_count(), parses);
}

TEST_F(TrustStore, CachesStayUsableInAChildForkedWhileAnotherThreadUsesThem) {
  const std::string file = tmp_.path() + "/ca.pem";
  write_file(file, *ca_pem_);
  auto store = TlsCredentials::load(file, "");
  ASSERT_TRUE(store) << chain(store.error());
  namespace tc = detail::ticket_cache;
  std::atomic<bool> stop{false};
  // Keeps both caches busy from a second thread, so the forks below happen while that thread is
  // inside them.
  std::thread busy([&] {
    while (!stop) {
      (*store)->server_checks("localhost");
      tc::store("busy", detail::Ticket{{1}, {2}});
      tc::find("busy");
    }
  });
  int hung = 0;
  // Up to 200 forks, stopping at the first child that hangs.
  for (int i = 0; i < 200 && hung == 0; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // What a client built in the child does with both caches.
      (*store)->server_checks("localhost");
      tc::find("busy");
      // _exit ends the child without running atexit handlers or static destructors. Exit code 0
      // means the load in the child succeeded.
      _exit(TlsCredentials::load(file, "") ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls with WNOHANG every millisecond for up to 10 seconds. A child still running after that
    // is killed, reaped and counted as hung.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        hung++;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (hung == 0) {
      // A child that finished must have exited normally with code 0.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  stop = true;
  busy.join();
  // The busy thread is stopped and joined before the ticket cache it writes to is cleared.
  tc::clear();
  EXPECT_EQ(hung, 0) << "a child hung on a lock held at fork";
}

TEST_F(TrustStore, ClientConstructionFailsOnAnUnfitTrustFile) {
  use("/dev/zero", nullptr);
  // An https URL needs the trust store, so the build reads SSL_CERT_FILE and fails. The error must
  // name the variable with its value and give the reason.
  auto c = HttpClient::build("https://localhost:1");
  ASSERT_FALSE(c);
  EXPECT_NE(chain(c.error()).find("SSL_CERT_FILE=/dev/zero"), std::string::npos) << chain(c.error());
  EXPECT_NE(chain(c.error()).find("not a regular file"), std::string::npos) << chain(c.error());
  // Plain HTTP needs no trust store.
  EXPECT_TRUE(HttpClient::build("http://localhost:1"));
}

}  // namespace
}  // namespace vessa_http::testing
