/*
 * Tests the Docker engine probe: how it reads a Unix socket's reply to a ping, how it treats
 * engines that stall, never accept or are gone, which socket paths it tries in which order, and
 * how long a cached result lasts. The fixture points HOME at a folder inside a temporary directory
 * and unsets XDG_RUNTIME_DIR, DOCKER_CONFIG and DOCKER_CONTEXT, so only sockets the tests make
 * take part. UnixListener plays the engine, replying, closing or stalling, and counts connections;
 * make_dead_socket leaves a socket file nobody listens on. The Linux-only tests write docker
 * config and context files to check which context endpoint joins the candidates.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_computer_status/docker_probe.h"
#include "menubar/tray_state.h"
#include "platform/os/files.h"
#include "support/environment.h"
#include "support/status_fixture.h"

namespace korvalent::agent_computer_status {
namespace {

using namespace std::chrono_literals;
using korvalent::testing::ScopedEnv;
using korvalent::testing::TempDir;
using korvalent::testing::UnixListener;
using Mode = UnixListener::Mode;

// Its status line carries the 200 the probe looks for, and its two-byte body matches
// Content-Length.
constexpr const char* kOk = "HTTP/1.1 200 OK\r\nApi-Version: 1.45\r\nContent-Length: 2\r\n\r\nOK";

class DockerProbeTest : public ::testing::Test {
 protected:
  // Paths all sit in the test's temp folder; distinct names let one test hold several sockets at
  // once.
  std::filesystem::path socket(const char* name = "docker.sock") const { return dir.path() / name; }
  // Points DOCKER_HOST at a socket in the test's own folder and HOME at an
  // empty one, so no real engine on this machine takes part.
  void use_docker_host(const std::filesystem::path& path) { docker_host.emplace("DOCKER_HOST", "unix://" + path.string()); }

  // Declared first so it exists before home is built from its path, as members initialize in
  // declaration order.
  TempDir dir;
  // The fixture never creates this folder, so home-based candidates appear in lists while no
  // socket file exists below it.
  ScopedEnv home{"HOME", (dir.path() / "home").string()};
  // Nothing of this machine's own engines or docker settings takes part.
  ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv docker_config{"DOCKER_CONFIG", std::nullopt};
  ScopedEnv docker_context{"DOCKER_CONTEXT", std::nullopt};
  // Empty until use_docker_host; the fixture itself leaves DOCKER_HOST as the environment has it.
  std::optional<ScopedEnv> docker_host;
};

TEST_F(DockerProbeTest, AnswersOfARealSocket) {
  struct Row {
    const char* name;
    Mode mode;
    std::string reply;
    DockerProbe expected;
  };
  // A reply counts as Up when "200" appears within its first 64 bytes, whatever surrounds it, and
  // as Down for any other reply or a close without a byte; two rows sit on either side of that
  // bound.
  const Row rows[] = {
      {"answers 200", Mode::Reply, kOk, DockerProbe::Up},
      {"200 anywhere in the first 64 bytes", Mode::Reply, "OK 200", DockerProbe::Up},
      {"answers an error", Mode::Reply, "HTTP/1.1 503 Service Unavailable\r\n\r\n", DockerProbe::Down},
      {"200 only after the first 64 bytes", Mode::Reply, std::string(64, 'x') + "200", DockerProbe::Down},
      {"invalid UTF-8 before the 200", Mode::Reply, "\xff\xfe 200", DockerProbe::Up},
      {"closes without a byte", Mode::CloseSilently, "", DockerProbe::Down},
  };
  int n = 0;
  for (const auto& row : rows) {
    // A fresh socket per row, so no listener or file of an earlier row is reached.
    auto path = socket(("row" + std::to_string(n++) + ".sock").c_str());
    UnixListener listener(path, row.mode, row.reply);
    EXPECT_EQ(probe_docker_sockets({path}), row.expected) << row.name;
    // Each row also pins the exact request: a plain HTTP/1.1 GET of /_ping with Connection: close.
    EXPECT_EQ(listener.last_request(), "GET /_ping HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n") << row.name;
    // 56 is 21 bytes for the request line, 14 for Host, 19 for Connection and 2 for the blank
    // line, each counting its CRLF; any extra byte, such as a trailing NUL, changes it.
    EXPECT_EQ(listener.last_request().size(), 56u);
  }
}

TEST_F(DockerProbeTest, AnEngineThatNeverAnswersIsUndetermined) {
  // An engine that never answers gives Undetermined, unlike one that closes at once, which counts
  // as Down.
  UnixListener listener(socket(), Mode::Stall);
  EXPECT_EQ(probe_docker_sockets({socket()}), DockerProbe::Undetermined);
}

// An engine that listens but no longer accepts, its backlog full: the
// connect gives up within the probe's time bound instead of waiting for ever.
TEST_F(DockerProbeTest, AnEngineThatListensButNeverAcceptsIsDown) {
  // A raw socket instead of UnixListener, so the test alone controls the listen backlog and never
  // accepts.
  int engine = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket().c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(engine, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(engine, 0), 0);
  int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);  // fills the backlog

  // Run on another thread so a probe that hangs cannot hang the test; 30 s leaves ample room over
  // the probe's own bound.
  auto probe = std::async(std::launch::async, [&] { return probe_docker_sockets({socket()}); });
  const bool returned = probe.wait_for(30s) == std::future_status::ready;
  ::close(engine);  // lets a probe that is still stuck go
  EXPECT_TRUE(returned) << "the probe's connect waited on an engine that never accepts";
  // Called after the engine socket is closed, so even a late probe returns instead of blocking
  // here.
  EXPECT_EQ(probe.get(), DockerProbe::Down);
  ::close(waiting);
}

TEST_F(DockerProbeTest, ASocketFileNobodyListensOnIsDown) {
  // A socket file with no listener refuses the connect, which counts as Down, unlike a missing
  // file.
  korvalent::testing::make_dead_socket(socket());
  EXPECT_EQ(probe_docker_sockets({socket()}), DockerProbe::Down);
}

TEST_F(DockerProbeTest, NoSocketFileIsUndetermined) {
  // Missing paths are skipped; with none left to ask, the result is Undetermined.
  EXPECT_EQ(probe_docker_sockets({socket("missing.sock"), socket("also-missing.sock")}), DockerProbe::Undetermined);
}

TEST_F(DockerProbeTest, TheFirstExistingPathDecidesEvenWhenALaterOneWouldAnswer) {
  korvalent::testing::make_dead_socket(socket("refusing.sock"));
  UnixListener later(socket("answering.sock"), Mode::Reply, kOk);
  // The refusing socket is the first path that exists, so its Down ends the search before the
  // answering one is tried.
  EXPECT_EQ(probe_docker_sockets({socket("missing.sock"), socket("refusing.sock"), socket("answering.sock")}),
            DockerProbe::Down);
  EXPECT_EQ(later.connections(), 0);
}

TEST_F(DockerProbeTest, CandidatePathsInOrder) {
  const std::string home_dir = (dir.path() / "home").string();
  // The order with nothing else configured: two sockets under HOME, then the system socket.
  const std::vector<std::filesystem::path> user_and_system = {
      home_dir + "/.docker/run/docker.sock", home_dir + "/.colima/default/docker.sock", "/var/run/docker.sock"};
  struct Row {
    std::optional<std::string> docker_host;
    std::optional<std::filesystem::path> first;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt},
      {"unix:///tmp/engine.sock", "/tmp/engine.sock"},
      {"  unix:///tmp/spaced.sock \n", "/tmp/spaced.sock"},
      {"tcp://127.0.0.1:2375", std::nullopt},
      {"unix://", std::nullopt},
      {"UNIX:///tmp/upper.sock", std::nullopt},
      {"", std::nullopt},
      {"unix:///tmp/\xff.sock", std::nullopt},
  };
  for (const auto& row : rows) {
    ScopedEnv host("DOCKER_HOST", row.docker_host);
    auto expected = user_and_system;
    if (row.first) expected.insert(expected.begin(), *row.first);
    EXPECT_EQ(docker_socket_candidates(), expected) << row.docker_host.value_or("(unset)");
  }
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_host("DOCKER_HOST", std::nullopt);
  // With neither HOME nor DOCKER_HOST set only the system socket remains.
  EXPECT_EQ(docker_socket_candidates(), std::vector<std::filesystem::path>{"/var/run/docker.sock"});
}

TEST_F(DockerProbeTest, AnEmptyOrRelativeHomeAddsNoSocketBelowTheWorkingDirectory) {
  ScopedEnv no_host("DOCKER_HOST", std::nullopt);
  // Each value, if used, would put sockets below the working directory or the filesystem root;
  // none of them adds any.
  for (const char* value : {"", "home", "./home"}) {
    ScopedEnv unusable_home("HOME", value);
    EXPECT_EQ(docker_socket_candidates(), std::vector<std::filesystem::path>{"/var/run/docker.sock"}) << value;
  }
}

TEST_F(DockerProbeTest, ATcpDockerHostFallsBackToTheHomeSocket) {
  ScopedEnv host("DOCKER_HOST", "tcp://127.0.0.1:2375");
  // The engine sits at the second home candidate: the TCP host adds no path and the first home
  // socket is missing, so this one is reached.
  UnixListener engine(dir.path() / "home/.colima/default/docker.sock", Mode::Reply, kOk);
  DockerProbeCache cache;
  EXPECT_EQ(probe_docker(cache), DockerProbe::Up);
  EXPECT_EQ(engine.connections(), 1);
}

TEST_F(DockerProbeTest, AResultServesForThirtySecondsAndInvalidateForgetsIt) {
  UnixListener engine(socket(), Mode::Reply, kOk);
  use_docker_host(socket());
  // The cache lives in the tray state, so the tray's invalidate reaches it.
  menubar::TrayState tray;
  EXPECT_EQ(probe_docker(tray.docker_probe_cache), DockerProbe::Up);
  EXPECT_EQ(probe_docker(tray.docker_probe_cache), DockerProbe::Up);
  // The second probe was answered from the cache: one connection for two probes.
  EXPECT_EQ(engine.connections(), 1);

  tray.invalidate();
  EXPECT_EQ(probe_docker(tray.docker_probe_cache), DockerProbe::Up);
  EXPECT_EQ(engine.connections(), 2);
}

TEST_F(DockerProbeTest, TheCacheLastsWholeSecondsUpToTwentyNine) {
  UnixListener engine(socket(), Mode::Reply, kOk);
  use_docker_host(socket());
  DockerProbeCache cache;
  // Stores a Down stamped the given time ago, so the next probe either trusts it without
  // connecting or replaces it with the engine's Up.
  auto seed = [&](std::chrono::steady_clock::duration ago) {
    cache.with([&](auto& entry) { entry.emplace(DockerProbe::Down, std::chrono::steady_clock::now() - ago); });
  };

  // 29.9 s counts as 29 whole seconds, still fresh.
  seed(29s + 900ms);
  EXPECT_EQ(probe_docker(cache), DockerProbe::Down);
  EXPECT_EQ(engine.connections(), 0);

  // At 30 s the entry has expired and the engine is asked again.
  seed(30s);
  EXPECT_EQ(probe_docker(cache), DockerProbe::Up);
  EXPECT_EQ(engine.connections(), 1);
  // The fresh result replaced the old one.
  auto stored = cache.with([](auto& entry) { return entry; });
  // Both layers must hold a value: what with returned, and the entry stored in the cache.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->first, DockerProbe::Up);
}

TEST_F(DockerProbeTest, ABrokenCacheLockProbesEveryTimeAndStoresNothing) {
  UnixListener engine(socket(), Mode::Reply, kOk);
  use_docker_host(socket());
  DockerProbeCache cache;
  // A throw inside with leaves the cache's lock marked broken.
  EXPECT_THROW(cache.with([](auto&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  ASSERT_TRUE(cache.broken());

  // A broken cache is passed over: every probe connects and nothing is kept for the next one.
  EXPECT_EQ(probe_docker(cache), DockerProbe::Up);
  EXPECT_EQ(probe_docker(cache), DockerProbe::Up);
  EXPECT_EQ(engine.connections(), 2);
}

#if defined(__linux__)
// The docker command keeps a context in contexts/meta/<SHA-256 of its name>/
// under its config folder.
constexpr const char* kRootlessFolder = "12b961af5feb3e9d39f93b2cefb9a1a944f18d02cca0cac2f04f5a982240605f";
constexpr const char* kPodmanMachineFolder = "4943581fc885441f9bc26ad4e1d64a4692688f3c9fb4dbd83cbf31316f3690c1";
constexpr const char* kDefaultFolder = "37a8eec1ce19687d132fe29051dca629d164e2c4958ba141d5f4133a33f0688f";

// Creates parent folders first so nested config paths take one call; ASSERT in a void helper
// returns only from the helper, not from the test.
void write(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(os::write_file(path, content)) << path;
}

// A context's meta.json as `docker context create` writes it.
std::string context_meta(const std::string& name, const std::string& host) {
  // Endpoints.docker.Host is the value the probe takes the socket from; the rows below vary
  // exactly that path.
  return R"({"Name":")" + name + R"(","Metadata":{},"Endpoints":{"docker":{"Host":")" + host +
         R"(","SkipTLSVerify":false}}})";
}

class LinuxEngineProbeTest : public DockerProbeTest {
 protected:
  std::filesystem::path home_dir() const { return dir.path() / "home"; }
  std::filesystem::path run() const { return dir.path() / "run"; }
  // Makes `name` the current context, pointing at `socket_path`.
  void use_context(const std::string& name, const char* folder, const std::filesystem::path& socket_path) {
    // config.json names the context as current; its empty auths plays no part.
    write(home_dir() / ".docker/config.json", R"({"auths":{},"currentContext":")" + name + R"("})");
    write(home_dir() / ".docker/contexts/meta" / folder / "meta.json",
          context_meta(name, "unix://" + socket_path.string()));
  }
  // Optional so only tests that call this get an XDG_RUNTIME_DIR; the fixture otherwise keeps it
  // unset.
  void use_runtime_dir() { runtime_env.emplace("XDG_RUNTIME_DIR", run().string()); }
  std::vector<std::filesystem::path> home_sockets() const {
    return {home_dir() / ".docker/run/docker.sock", home_dir() / ".colima/default/docker.sock"};
  }

  std::optional<ScopedEnv> runtime_env;
};

TEST_F(LinuxEngineProbeTest, EveryPlaceInOrderWithTheSystemSocketLast) {
  use_docker_host("/tmp/engine.sock");
  use_context("rootless", kRootlessFolder, dir.path() / "context.sock");
  use_runtime_dir();
  EXPECT_EQ(docker_socket_candidates(),
            (std::vector<std::filesystem::path>{"/tmp/engine.sock", home_dir() / ".docker/run/docker.sock",
                                                home_dir() / ".colima/default/docker.sock", dir.path() / "context.sock",
                                                run() / "docker.sock", run() / "podman/podman.sock",
                                                "/var/run/docker.sock"}));
}

TEST_F(LinuxEngineProbeTest, TheRuntimeFolderCountsOnlyWhenAbsolute) {
  struct Row {
    const char* name;
    std::optional<std::string> value;
    bool counts;
  };
  // Only an absolute XDG_RUNTIME_DIR adds its docker and podman sockets, between the home sockets
  // and the system socket.
  const Row rows[] = {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"relative", "run/user/1000", false},
      {"absolute", "/run/user/1000", true},
  };
  for (const auto& row : rows) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", row.value);
    auto expected = home_sockets();
    if (row.counts) {
      expected.emplace_back("/run/user/1000/docker.sock");
      expected.emplace_back("/run/user/1000/podman/podman.sock");
    }
    expected.emplace_back("/var/run/docker.sock");
    EXPECT_EQ(docker_socket_candidates(), expected) << row.name;
  }
}

// Which context the docker command would use, and whether its endpoint is a
// socket to try: the probe finds it as docker does, and passes over what it
// cannot read.
TEST_F(LinuxEngineProbeTest, TheActiveDockerContext) {
  const auto context_socket = dir.path() / "context.sock";
  const std::string to_socket = "unix://" + context_socket.string();
  struct Row {
    const char* name;
    std::optional<std::string> config;                 // config.json
    std::vector<std::pair<std::string, std::string>> metas;  // folder, meta.json
    std::optional<std::string> context_env;            // DOCKER_CONTEXT
    bool config_elsewhere;                             // DOCKER_CONFIG names another folder
    bool found;
  };
  // 1048576 padding bytes plus the JSON around them make a config the probe refuses, even though
  // the context it names is valid.
  const std::string too_large = R"({"currentContext":"rootless","pad":")" + std::string(1024 * 1024, 'x') + R"("})";
  // The default context counts as no stored one, and any unreadable link in the chain, config,
  // context name, meta.json, endpoint or host, leaves the context out rather than failing the
  // probe.
  const Row rows[] = {
      {"the config's current context", R"({"currentContext":"rootless"})",
       {{kRootlessFolder, context_meta("rootless", to_socket)}}, std::nullopt, false, true},
      {"DOCKER_CONTEXT outranks the config", R"({"currentContext":"rootless"})",
       {{kRootlessFolder, context_meta("rootless", "unix:///elsewhere.sock")},
        {kPodmanMachineFolder, context_meta("podman-machine", to_socket)}},
       "podman-machine", false, true},
      {"DOCKER_CONTEXT without a config", std::nullopt,
       {{kPodmanMachineFolder, context_meta("podman-machine", to_socket)}}, "podman-machine", false, true},
      {"DOCKER_CONFIG names the folder", R"({"currentContext":"rootless"})",
       {{kRootlessFolder, context_meta("rootless", to_socket)}}, std::nullopt, true, true},
      {"the default context is no stored one", R"({"currentContext":"default"})",
       {{kDefaultFolder, context_meta("default", to_socket)}}, std::nullopt, false, false},
      {"no current context", R"({"auths":{}})", {{kRootlessFolder, context_meta("rootless", to_socket)}},
       std::nullopt, false, false},
      {"no config", std::nullopt, {{kRootlessFolder, context_meta("rootless", to_socket)}}, std::nullopt, false,
       false},
      {"a config that is not JSON", R"({"currentContext":"rootless")",
       {{kRootlessFolder, context_meta("rootless", to_socket)}}, std::nullopt, false, false},
      {"a current context that is not text", R"({"currentContext":["rootless"]})",
       {{kRootlessFolder, context_meta("rootless", to_socket)}}, std::nullopt, false, false},
      {"a config larger than any config", too_large, {{kRootlessFolder, context_meta("rootless", to_socket)}},
       std::nullopt, false, false},
      {"a context without its folder", R"({"currentContext":"rootless"})", {}, std::nullopt, false, false},
      {"a meta.json that is not JSON", R"({"currentContext":"rootless"})", {{kRootlessFolder, "{\"Endpoints\":"}},
       std::nullopt, false, false},
      {"a meta.json without a docker endpoint", R"({"currentContext":"rootless"})",
       {{kRootlessFolder, R"({"Name":"rootless","Endpoints":{}})"}}, std::nullopt, false, false},
      {"a host that is not text", R"({"currentContext":"rootless"})",
       {{kRootlessFolder, R"({"Endpoints":{"docker":{"Host":7}}})"}}, std::nullopt, false, false},
      {"a host with a NUL byte", R"({"currentContext":"rootless"})",
       {{kRootlessFolder, context_meta("rootless", to_socket + "\\u0000.other")}}, std::nullopt, false, false},
      {"a TCP endpoint", R"({"currentContext":"rootless"})",
       {{kRootlessFolder, context_meta("rootless", "tcp://127.0.0.1:2375")}}, std::nullopt, false, false},
  };
  for (const auto& row : rows) {
    // A fresh HOME per row, so config files of earlier rows never linger.
    TempDir row_home;
    ScopedEnv home_env("HOME", row_home.path().string());
    // With config_elsewhere the files go to a folder only DOCKER_CONFIG names, so finding the
    // context shows the variable is honoured.
    const auto config_dir = row.config_elsewhere ? row_home.path() / "docker-settings" : row_home.path() / ".docker";
    std::optional<ScopedEnv> config_env;
    if (row.config_elsewhere) config_env.emplace("DOCKER_CONFIG", config_dir.string());
    // A nullopt row value unsets DOCKER_CONTEXT for the row.
    ScopedEnv context_env("DOCKER_CONTEXT", row.context_env);
    if (row.config) write(config_dir / "config.json", *row.config);
    for (const auto& [folder, meta] : row.metas) write(config_dir / "contexts/meta" / folder / "meta.json", meta);

    std::vector<std::filesystem::path> expected = {row_home.path() / ".docker/run/docker.sock",
                                                   row_home.path() / ".colima/default/docker.sock"};
    if (row.found) expected.push_back(context_socket);
    expected.emplace_back("/var/run/docker.sock");
    EXPECT_EQ(docker_socket_candidates(), expected) << row.name;
  }
}

TEST_F(LinuxEngineProbeTest, ALinkAtTheConfigIsNotFollowed) {
  write(home_dir() / "settings/config.json", R"({"currentContext":"rootless"})");
  write(home_dir() / ".docker/contexts/meta" / kRootlessFolder / "meta.json",
        context_meta("rootless", "unix://" + (dir.path() / "context.sock").string()));
  // The link leads to a valid config naming a valid context, so the context's absence from the
  // list comes from the link alone.
  std::filesystem::create_symlink(home_dir() / "settings/config.json", home_dir() / ".docker/config.json");
  auto expected = home_sockets();
  expected.emplace_back("/var/run/docker.sock");
  EXPECT_EQ(docker_socket_candidates(), expected);
}

// Each place where a Linux user's own engine listens is pinged: its answer,
// or its silence, decides.
TEST_F(LinuxEngineProbeTest, EachPlaceIsPinged) {
  struct Row {
    const char* name;
    std::filesystem::path socket;
  };
  const Row rows[] = {
      {"the active docker context", dir.path() / "context.sock"},
      {"a rootless Docker", run() / "docker.sock"},
      {"Podman's Docker-compatible service", run() / "podman/podman.sock"},
  };
  use_context("rootless", kRootlessFolder, dir.path() / "context.sock");
  use_runtime_dir();
  for (const auto& row : rows) {
    {
      // Scoped so the listener is gone before its path is turned into a dead socket.
      UnixListener engine(row.socket, Mode::Reply, kOk);
      DockerProbeCache cache;
      EXPECT_EQ(probe_docker(cache), DockerProbe::Up) << row.name;
      EXPECT_EQ(engine.connections(), 1) << row.name;
    }
    // Cleared first so make_dead_socket can create a socket at the same path.
    std::filesystem::remove(row.socket);
    korvalent::testing::make_dead_socket(row.socket);
    // A fresh cache, so the Up stored just before cannot answer this probe.
    DockerProbeCache cache;
    EXPECT_EQ(probe_docker(cache), DockerProbe::Down) << row.name << ", stopped";
    // Removed because this place comes before the next rows' places; left dead, it would decide
    // them as Down.
    std::filesystem::remove(row.socket);
  }
}

// A system socket left without its service (a stopped rootful Docker,
// Podman's docker link) no longer speaks for the engine the user runs.
TEST_F(LinuxEngineProbeTest, AStoppedSystemSocketGivesWayToTheUsersRunningEngine) {
  use_runtime_dir();
  const auto stopped_system = dir.path() / "stopped-system.sock";  // the system socket's stand-in
  korvalent::testing::make_dead_socket(stopped_system);
  for (const auto& own : {run() / "docker.sock", run() / "podman/podman.sock"}) {
    {
      UnixListener engine(own, Mode::Reply, kOk);
      auto candidates = docker_socket_candidates();
      // The system socket must be last; it is then swapped for a dead socket so the machine's real
      // one is never touched.
      ASSERT_EQ(candidates.back(), "/var/run/docker.sock");
      candidates.back() = stopped_system;
      // The user's socket precedes the system one, so it is the first existing path and its answer
      // decides.
      EXPECT_EQ(probe_docker_sockets(candidates), DockerProbe::Up) << own;
      EXPECT_EQ(engine.connections(), 1) << own;
    }
    // Removed so the next iteration's socket is the first existing path, not this one's leftover
    // file.
    std::filesystem::remove(own);
  }
}

TEST_F(LinuxEngineProbeTest, AContextOnAStoppedEngineDecidesEvenWhenPodmanRuns) {
  use_context("rootless", kRootlessFolder, dir.path() / "context.sock");
  korvalent::testing::make_dead_socket(dir.path() / "context.sock");
  use_runtime_dir();
  UnixListener podman(run() / "podman/podman.sock", Mode::Reply, kOk);
  DockerProbeCache cache;
  // The context socket comes before the runtime folder's Podman socket, so its refusal decides and
  // Podman is never contacted.
  EXPECT_EQ(probe_docker(cache), DockerProbe::Down);
  EXPECT_EQ(podman.connections(), 0);
}

#endif

}  // namespace
}  // namespace korvalent::agent_computer_status
