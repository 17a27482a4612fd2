/*
 * Exercises the release update service end to end against a local HTTPS server that serves files
 * from a folder, with its CA trusted through SSL_CERT_FILE for the fixture's lifetime. The fixture
 * places a fake installed bundle under Applications and a signed archive on the server, and builds
 * every service from one config, so each test varies only the endpoints or single settings. check
 * walks the endpoint list until a manifest decides. download fetches, hashes and verifies an
 * offered archive beside the bundle, and make_release_service refuses settings that cannot work.
 * The server's request log shows which paths were asked for and with which headers.
 */
#include "desktop_update/release_service.h"

#include <gtest/gtest.h>

#include "platform/crypto/signatures.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "support/environment.h"
#include "support/https_server.h"
#include "support/release_signing.h"

namespace korvalent::desktop_update {
namespace {

using testing::names_in;
using testing::ScopedEnv;

// Creates missing folders first; the ASSERT only returns from this helper, so the calling test
// carries on after a failed write.
void put(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(os::write_file(path, content));
}

// Lists the same URL and signature under both Linux architecture keys, with notes derived from the
// version so the offered body can be checked.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return Json{{"version", version}, {"notes", "Notes of " + version}, {"pub_date", "2026-12-16T10:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
                             {"linux-aarch64", {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

struct ReleaseServiceFixture : ::testing::Test {
  testing::TempDir temp;
  std::filesystem::path apps = temp.path() / "Applications";
  std::filesystem::path bundle = apps / "Korvalent.app";
  testing::HttpsFolderServer server{temp.path() / "root", temp.path() / "state"};
  // Kept alive for the whole fixture so the service's TLS client trusts the server's certificate.
  ScopedEnv trust{"SSL_CERT_FILE", server.ca_file().string()};
  testing::MinisignKeyPair keys{temp.path() / "keys"};
  std::string archive = "not really an archive, but signed";
  std::string signature;

  void SetUp() override {
    put(bundle / "korvalent-desktop", "running");
    put(server.root() / "Korvalent.app.tar.gz", archive);
    // Signs the file exactly as it is served, so downloads of it verify.
    signature = keys.sign(server.root() / "Korvalent.app.tar.gz");
  }
  UpdateServiceConfig config(std::vector<std::string> endpoints) {
    return {.endpoints = std::move(endpoints),
            .public_key = keys.public_key_setting(),
            .current_version = "1.0.0",
            .bundle = bundle,
            .executable_name = "korvalent-desktop"};
  }
  // Records the error and returns null when the config is refused.
  std::unique_ptr<UpdateService> service(std::vector<std::string> endpoints) {
    auto made = make_release_service(config(std::move(endpoints)));
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? std::move(*made) : nullptr;
  }
  // Request paths in arrival order, across every service made in the test.
  std::vector<std::string> paths_asked() {
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request["path"]);
    return paths;
  }
};

TEST_F(ReleaseServiceFixture, FillsPlaceholdersInBothFormsAndSendsItsHeaders) {
  // A .status file beside a path makes the server answer with that status, here 204 for the path
  // the placeholders should expand to.
  put(server.root() / "linux/x86_64/1.0.0/app/latest.json.status", "204");
  // The second endpoint spells the placeholders percent-encoded, in mixed-case hex, and has to
  // expand to the same path.
  auto check = service({server.url("/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}/latest.json"),
                        server.url("/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7Bcurrent_version%7D%7D/"
                                   "%7B%7Bbundle_type%7D%7D/latest.json")})
                   ->check();
  ASSERT_TRUE(check) << check.error().text;
  // Success with no offer inside: a 204 means there is no update.
  EXPECT_FALSE(*check);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u) << "a 204 ends the search";
  EXPECT_EQ(requests[0]["path"], "/linux/x86_64/1.0.0/app/latest.json");
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "korvalent-desktop-updater/1.0.0");

  // The encoded form on its own, to show that it is expanded and not simply never reached.
  auto encoded = service({server.url("/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7Bcurrent_version%7D%7D/"
                                     "%7B%7Bbundle_type%7D%7D/latest.json")})
                     ->check();
  ASSERT_TRUE(encoded) << encoded.error().text;
  EXPECT_EQ(server.requests().back()["path"], "/linux/x86_64/1.0.0/app/latest.json");
}

TEST_F(ReleaseServiceFixture, TheEndpointLoop) {
  const std::string url = server.url("/Korvalent.app.tar.gz");
  put(server.root() / "newer.json", manifest("1.1.0", url, signature));
  put(server.root() / "same.json", manifest("1.0.0", url, signature));
  put(server.root() / "older.json", manifest("v0.9.9", url, signature));
  put(server.root() / "rc-of-next.json", manifest("1.0.1-rc.1", url, signature));
  put(server.root() / "rc-of-this.json", manifest("1.0.0-rc.9", url, signature));
  // As above, .status files give bare status answers with no manifest body.
  put(server.root() / "no-update.json.status", "204");
  put(server.root() / "error.json.status", "500");
  put(server.root() / "html.json", "<html>maintenance</html>");
  put(server.root() / "invalid.json", R"({"version":"1.1.0","pub_date":"soon","url":"https://x.test/a","signature":"s"})");
  put(server.root() / "invalid2.json", R"({"notes":"no version"})");
  put(server.root() / "mac-only.json",
      R"({"version":"2.0.0","platforms":{"darwin-aarch64-app":{"url":"https://x.test/a","signature":"s"}}})");
  // Nothing answers on this loopback port in these tests, so asking it gives a transport failure.
  const std::string closed = "https://127.0.0.1:9/latest.json";

  struct Case {
    std::vector<std::string> endpoints;  // paths on the server, or the closed address
    std::optional<std::string> offered;  // version; nullopt with empty error: no update
    std::string error;
    std::vector<std::string> asked;
  } cases[] = {
      {{"/newer.json"}, "1.1.0", "", {"/newer.json"}},
      {{"/same.json"}, std::nullopt, "", {"/same.json"}},
      {{"/older.json"}, std::nullopt, "", {"/older.json"}},
      {{"/rc-of-next.json"}, "1.0.1-rc.1", "", {"/rc-of-next.json"}},
      {{"/rc-of-this.json"}, std::nullopt, "", {"/rc-of-this.json"}},
      {{"/no-update.json", "/newer.json"}, std::nullopt, "", {"/no-update.json"}},
      {{"/error.json", "/missing.json", "/newer.json"}, "1.1.0", "", {"/error.json", "/missing.json", "/newer.json"}},
      {{"/invalid.json", "/newer.json"}, "1.1.0", "", {"/invalid.json", "/newer.json"}},
      {{closed, "/newer.json"}, "1.1.0", "", {"/newer.json"}},
      {{"/html.json", "/newer.json"}, std::nullopt,
       "The release manifest from " + server.url("/html.json") +
           " is not JSON: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
           "parsing value - invalid literal; last read: '<'",
       {"/html.json"}},
      {{"/invalid.json", "/invalid2.json", "/error.json"}, std::nullopt, "missing field `version`",
       {"/invalid.json", "/invalid2.json", "/error.json"}},
      {{"/invalid.json"}, std::nullopt, "invalid value for `pub_date`: input contains invalid characters",
       {"/invalid.json"}},
      {{"/error.json", "/missing.json"}, std::nullopt, "Could not fetch a valid release JSON from the remote",
       {"/error.json", "/missing.json"}},
      {{"/mac-only.json"}, std::nullopt,
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object",
       {"/mac-only.json"}},
  };
  // The cases show these rules: only a version above 1.0.0 is offered, a leading v is allowed, and
  // a prerelease of a later version counts as newer. A 204 or a valid manifest stops the search.
  // Status errors, unreachable hosts and manifests with bad fields move on to the next endpoint,
  // and a body that is not JSON ends the search with an error.
  for (const auto& c : cases) {
    std::vector<std::string> endpoints;
    // Paths starting with / become server URLs; the closed address is used as it stands, so it
    // never appears in the server's log.
    for (const auto& e : c.endpoints) endpoints.push_back(e.starts_with("/") ? server.url(e) : e);
    // Counts the earlier requests, so the slice at the end holds only this case's paths.
    size_t before = server.requests().size();
    auto checked = service(endpoints)->check();
    std::string label = c.endpoints.front() + (c.endpoints.size() > 1 ? " …" : "");
    // When every endpoint fails, the last manifest error is reported if there was one; status
    // codes alone give only the generic text.
    if (!c.error.empty()) {
      ASSERT_FALSE(checked) << label;
      EXPECT_EQ(checked.error().text, c.error) << label;
      // Settings that cannot work fail when the service is made, never here.
      EXPECT_EQ(checked.error().kind, CheckFailure::Kind::Failed) << label;
    } else {
      ASSERT_TRUE(checked) << label << ": " << checked.error().text;
      ASSERT_EQ(checked->has_value(), c.offered.has_value()) << label;
      if (c.offered) {
        EXPECT_EQ((*checked)->version, *c.offered);
        EXPECT_EQ((*checked)->body, "Notes of " + *c.offered);
        // The offer carries the platform's url and signature exactly as the manifest gives them.
        EXPECT_EQ((*checked)->download_url, url);
        EXPECT_EQ((*checked)->signature, signature);
      }
    }
    auto asked = paths_asked();
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<long>(before), asked.end()), c.asked) << label;
  }
}

TEST_F(ReleaseServiceFixture, ATransportFailureIsTheLastFailure) {
  put(server.root() / "error.json.status", "503");
  auto checked = service({server.url("/error.json"), "https://127.0.0.1:9/latest.json"})->check();
  ASSERT_FALSE(checked);
  // The failure to connect comes after the 503, so it is the one reported, naming the host and
  // port.
  EXPECT_NE(checked.error().text.find("127.0.0.1 port 9"), std::string::npos) << checked.error().text;
}

TEST_F(ReleaseServiceFixture, DownloadsAndVerifies) {
  auto updater = service({server.url("/latest.json")});
  // The body is nullopt; download uses only the URL and the signature.
  OfferedUpdate update{"1.1.0", std::nullopt, server.url("/Korvalent.app.tar.gz"), signature};
  {
    auto downloaded = updater->download(update);
    ASSERT_TRUE(downloaded) << downloaded.error();
    // On disk beside the bundle, hashed on the way in.
    EXPECT_EQ(testing::slurp(downloaded->file), archive);
    EXPECT_EQ(downloaded->blake2b_512, crypto::blake2b_512(crypto::bytes_of(archive)));
    // The staging folder sits directly in Applications, next to the bundle; Applications is
    // compared in canonical form because the returned path is resolved.
    EXPECT_EQ(downloaded->file.parent_path().parent_path(), std::filesystem::canonical(apps));
    // The bundle plus the staging folder, for as long as the download result lives.
    EXPECT_EQ(names_in(apps).size(), 2u);
  }
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Korvalent.app"}) << "the staging folder went with the download";
  EXPECT_EQ(server.requests().back()["headers"]["accept"], "application/octet-stream");
  EXPECT_EQ(server.requests().back()["headers"]["user-agent"], "korvalent-desktop-updater/1.0.0");

  {
    // The older form signs the file itself; it is still taken.
    auto legacy = updater->download({"1.1.0", std::nullopt, update.download_url,
                                     keys.sign(server.root() / "Korvalent.app.tar.gz", true)});
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_EQ(testing::slurp(legacy->file), archive);
  }

  // The extra byte breaks the signature; the .truncate file makes the server cut the body short.
  put(server.root() / "tampered.tar.gz", archive + "!");
  put(server.root() / "half.tar.gz", archive);
  put(server.root() / "half.tar.gz.truncate", "");
  struct Case {
    std::string url, signature, error;
  } cases[] = {
      {server.url("/tampered.tar.gz"), signature, "Signature verification failed"},
      {server.url("/half.tar.gz"), signature, "transfer closed with 17 bytes remaining to read"},
      {server.url("/gone.tar.gz"), signature, "Download request failed with status: 404 Not Found"},
      {server.url("/Korvalent.app.tar.gz"), "@@@",
       "The signature could not be decoded: it must be a valid base64 string holding the contents of the "
       "signature file."},
      {"http://127.0.0.1:9/Korvalent.app.tar.gz", signature,
       "The release download URL must use a secure protocol like `https`."},
  };
  // In the half case the server stops 16 bytes into the 33-byte archive, hence 17 bytes remaining;
  // the http URL is refused by its scheme alone.
  for (const auto& c : cases) {
    auto failed = updater->download({"1.1.0", std::nullopt, c.url, c.signature});
    ASSERT_FALSE(failed) << c.url;
    EXPECT_EQ(failed.error(), c.error) << c.url;
    // Whatever stage fails, the staging folder is removed.
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Korvalent.app"}) << c.url << ": something was left behind";
  }
}

TEST_F(ReleaseServiceFixture, ReportsTheDownloadsProgressAndNeverAnErrorPage) {
  std::vector<DownloadProgress> seen;
  auto settings = config({server.url("/latest.json")});
  // Collects every progress report; seen is only read after download has returned.
  settings.on_download_progress = [&](const DownloadProgress& now) { seen.push_back(now); };
  auto updater = make_release_service(settings);
  ASSERT_TRUE(updater) << updater.error();

  auto downloaded = (*updater)->download({"1.1.0", std::nullopt, server.url("/Korvalent.app.tar.gz"), signature});
  ASSERT_TRUE(downloaded) << downloaded.error();
  // At least the opening report and one after the data has arrived.
  ASSERT_GE(seen.size(), 2u);
  // Announced before the first byte, then counted up to the whole archive.
  EXPECT_EQ(seen.front().received, 0u);
  for (const auto& now : seen) EXPECT_EQ(now.total, archive.size());
  EXPECT_EQ(seen.back().received, archive.size());

  seen.clear();
  // A 404 produces no report at all, so progress starts only once the answer is a success.
  ASSERT_FALSE((*updater)->download({"1.1.0", std::nullopt, server.url("/gone.tar.gz"), signature}));
  EXPECT_TRUE(seen.empty()) << "a 404 page's body was reported as the download";
}

TEST_F(ReleaseServiceFixture, AnArchivePastTheLimitLeavesNothingBehind) {
  auto settings = config({server.url("/latest.json")});
  // One byte under the 33-byte archive, so the limit is passed by exactly one byte.
  settings.max_archive_bytes = archive.size() - 1;
  auto updater = make_release_service(settings);
  ASSERT_TRUE(updater) << updater.error();
  const std::string url = server.url("/Korvalent.app.tar.gz");
  auto failed = (*updater)->download({"1.1.0", std::nullopt, url, signature});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "the answer from " + url + " is larger than " + std::to_string(archive.size() - 1) + " bytes");
  // The partial file goes away together with the staging folder.
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Korvalent.app"});
}

TEST_F(ReleaseServiceFixture, ATamperedReleaseIsRefusedBeforeAnythingIsUnpacked) {
  // A real release, one byte of it changed after signing.
  put(temp.path() / "release" / "Korvalent.app" / "korvalent-desktop", "new");
  // Packs a real bundle with tar, so the test covers an actual gzip archive.
  auto packed = os::run({"tar", {"-C", (temp.path() / "release").string(), "-czf",
                                      (server.root() / "Korvalent.app.tar.gz").string(), "Korvalent.app"}});
  ASSERT_TRUE(packed && packed->status.success());
  auto good = keys.sign(server.root() / "Korvalent.app.tar.gz");
  auto release = testing::slurp(server.root() / "Korvalent.app.tar.gz");
  // Flipped after signing, so the signature held in good no longer matches.
  release[release.size() / 2] ^= 1;
  put(server.root() / "Korvalent.app.tar.gz", release);

  auto updater = service({server.url("/latest.json")});
  OfferedUpdate update{"1.1.0", std::nullopt, server.url("/Korvalent.app.tar.gz"), good};
  auto downloaded = updater->download(update);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "Signature verification failed");
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Korvalent.app"});
  // The running bundle's executable is left untouched.
  EXPECT_EQ(testing::slurp(bundle / "korvalent-desktop"), "running");
}

TEST_F(ReleaseServiceFixture, RefusesAConfigurationThatCannotWork) {
  auto b64 = testing::base64_encode;
  struct Case {
    std::vector<std::string> endpoints;
    std::string key, error;
  } cases[] = {
      {{}, keys.public_key_setting(), "Updater does not have any endpoints set."},
      {{"https://a.test/latest.json", "http://b.test/latest.json"}, keys.public_key_setting(),
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{"https://a.test/latest.json"}, "  ",
       "Updater does not have a public key set: build with one or set DESKTOP_UPDATER_PUBLIC_KEY."},
      {{"https://a.test/latest.json"}, "not-base64", "failed to decode public key: it is not valid base64"},
      {{"https://a.test/latest.json"}, b64("just one line"),
       "failed to decode public key: it must be a comment line and a key line"},
  };
  // Each bad setting is refused when the service is made, before any request; a key of only spaces
  // counts as unset, and an http endpoint anywhere in the list is refused.
  for (const auto& c : cases) {
    auto settings = config(c.endpoints);
    settings.public_key = c.key;
    auto made = make_release_service(settings);
    ASSERT_FALSE(made) << c.error;
    EXPECT_EQ(made.error(), c.error);
  }
  // allow_insecure_transport lets an http endpoint through, where otherwise it would be refused.
  auto settings = config({"http://127.0.0.1:9/latest.json"});
  settings.allow_insecure_transport = true;
  EXPECT_TRUE(make_release_service(settings));
}

}  // namespace
}  // namespace korvalent::desktop_update
