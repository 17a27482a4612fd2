/*
 * Exercises the Docker engine probe against Unix sockets created in a temporary folder.
 * probe_docker_sockets tries candidate paths in order, and the first path that exists decides. A
 * reply with 200 in its first 64 bytes is Up. An error reply, a closed connection, a refused
 * connect or a connect that is never accepted is Down. A stall or the absence of any existing path
 * is Undetermined. docker_socket_candidates builds the list from DOCKER_HOST and HOME, and
 * probe_docker consults a DockerProbeCache that is bypassed once its lock is broken.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <future>

#include "gateway/docker_probe.h"
#include "menubar/tray_state.h"
#include "support/environment.h"
#include "support/status_fixture.h"

namespace korvalent::agent_computer_status {
namespace {

using namespace std::chrono_literals;
using korvalent::testing::ScopedEnv;
using korvalent::testing::TempDir;
using korvalent::testing::UnixListener;
using Mode = UnixListener::Mode;

// This is the reply the Reply listeners send; only the 200 near its start matters to the probe.
constexpr const char* kOk = "HTTP/1.1 200 OK\r\nApi-Version: 1.45\r\nContent-Length: 2\r\n\r\nOK";

class DockerProbeTest : public ::testing::Test {
 protected:
  std::filesystem::path socket(const char* name = "docker.sock") const { return dir.path() / name; }
  // Points DOCKER_HOST at a socket in the test's own folder and HOME at an
  // empty one, so no real engine on this machine takes part.
  void use_docker_host(const std::filesystem::path& path) { docker_host.emplace("DOCKER_HOST", "unix://" + path.string()); }

  // dir is declared before home because home's value is built from dir's path. docker_host stays
  // empty until a test calls use_docker_host.
  TempDir dir;
  ScopedEnv home{"HOME", (dir.path() / "home").string()};
  std::optional<ScopedEnv> docker_host;
};

TEST_F(DockerProbeTest, AnswersOfARealSocket) {
  struct Row {
    const char* name;
    Mode mode;
    std::string reply;
    DockerProbe expected;
  };
  // The 200 is searched for as text in at most 64 bytes. A reply that is not HTTP counts if it
  // holds 200 early enough, and the bytes before it need not be valid UTF-8.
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
    auto path = socket(("row" + std::to_string(n++) + ".sock").c_str());
    UnixListener listener(path, row.mode, row.reply);
    EXPECT_EQ(probe_docker_sockets({path}), row.expected) << row.name;
    // The request is fixed: a GET of /_ping with Host docker and Connection close, 56 bytes in
    // all.
    EXPECT_EQ(listener.last_request(), "GET /_ping HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n") << row.name;
    EXPECT_EQ(listener.last_request().size(), 56u);
  }
}

TEST_F(DockerProbeTest, AnEngineThatNeverAnswersIsUndetermined) {
  UnixListener listener(socket(), Mode::Stall);
  // A listener that accepts but never replies gives Undetermined, so the probe's read returns on
  // its own.
  EXPECT_EQ(probe_docker_sockets({socket()}), DockerProbe::Undetermined);
}

// An engine that listens but no longer accepts, its backlog full: the
// connect gives up within the probe's time bound instead of waiting for ever.
TEST_F(DockerProbeTest, AnEngineThatListensButNeverAcceptsIsDown) {
  int engine = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket().c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(engine, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // With a backlog of 0, the one client that is connected but never accepted fills the queue.
  ASSERT_EQ(::listen(engine, 0), 0);
  int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);  // fills the backlog

  auto probe = std::async(std::launch::async, [&] { return probe_docker_sockets({socket()}); });
  // Waiting at most 30 s keeps a hung probe from hanging the test. Closing the engine afterwards
  // releases a stuck probe so that get() can return.
  const bool returned = probe.wait_for(30s) == std::future_status::ready;
  ::close(engine);  // lets a probe that is still stuck go
  EXPECT_TRUE(returned) << "the probe's connect waited on an engine that never accepts";
  EXPECT_EQ(probe.get(), DockerProbe::Down);
  ::close(waiting);
}

TEST_F(DockerProbeTest, ASocketFileNobodyListensOnIsDown) {
  // A socket file with no listener makes the connect fail, which counts as Down, unlike a missing
  // file.
  korvalent::testing::make_dead_socket(socket());
  EXPECT_EQ(probe_docker_sockets({socket()}), DockerProbe::Down);
}

TEST_F(DockerProbeTest, NoSocketFileIsUndetermined) {
  EXPECT_EQ(probe_docker_sockets({socket("missing.sock"), socket("also-missing.sock")}), DockerProbe::Undetermined);
}

TEST_F(DockerProbeTest, TheFirstExistingPathDecidesEvenWhenALaterOneWouldAnswer) {
  korvalent::testing::make_dead_socket(socket("refusing.sock"));
  UnixListener later(socket("answering.sock"), Mode::Reply, kOk);
  // The missing path is skipped and the refusing one decides Down, so the answering listener is
  // never contacted.
  EXPECT_EQ(probe_docker_sockets({socket("missing.sock"), socket("refusing.sock"), socket("answering.sock")}),
            DockerProbe::Down);
  EXPECT_EQ(later.connections(), 0);
}

TEST_F(DockerProbeTest, CandidatePathsInOrder) {
  const std::string home_dir = (dir.path() / "home").string();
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
  // With HOME unset, the home-based paths drop out and only the system socket is left.
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_host("DOCKER_HOST", std::nullopt);
  EXPECT_EQ(docker_socket_candidates(), std::vector<std::filesystem::path>{"/var/run/docker.sock"});
}

TEST_F(DockerProbeTest, ATcpDockerHostFallsBackToTheHomeSocket) {
  ScopedEnv host("DOCKER_HOST", "tcp://127.0.0.1:2375");
  // The tcp host adds no candidate, and the first home path does not exist, so the colima path
  // decides.
  UnixListener engine(dir.path() / "home/.colima/default/docker.sock", Mode::Reply, kOk);
  DockerProbeCache cache;
  EXPECT_EQ(probe_docker(cache), DockerProbe::Up);
  EXPECT_EQ(engine.connections(), 1);
}

TEST_F(DockerProbeTest, AResultServesForThirtySecondsAndInvalidateForgetsIt) {
  UnixListener engine(socket(), Mode::Reply, kOk);
  use_docker_host(socket());
  // The tray's cache serves the second call. invalidate clears the stored result, so the next call
  // probes the engine again.
  menubar::TrayState tray;
  EXPECT_EQ(probe_docker(tray.docker_probe_cache), DockerProbe::Up);
  EXPECT_EQ(probe_docker(tray.docker_probe_cache), DockerProbe::Up);
  EXPECT_EQ(engine.connections(), 1);

  tray.invalidate();
  EXPECT_EQ(probe_docker(tray.docker_probe_cache), DockerProbe::Up);
  EXPECT_EQ(engine.connections(), 2);
}

TEST_F(DockerProbeTest, TheCacheLastsWholeSecondsUpToTwentyNine) {
  UnixListener engine(socket(), Mode::Reply, kOk);
  use_docker_host(socket());
  DockerProbeCache cache;
  // seed stores a Down result dated ago in the past. Because the engine would answer Up, a Down
  // answer proves the cache was used.
  auto seed = [&](std::chrono::steady_clock::duration ago) {
    cache.with([&](auto& entry) { entry.emplace(DockerProbe::Down, std::chrono::steady_clock::now() - ago); });
  };

  // 29.9 s old still serves, while 30 s old is stale, so the age is counted in whole seconds.
  seed(29s + 900ms);
  EXPECT_EQ(probe_docker(cache), DockerProbe::Down);
  EXPECT_EQ(engine.connections(), 0);

  seed(30s);
  EXPECT_EQ(probe_docker(cache), DockerProbe::Up);
  EXPECT_EQ(engine.connections(), 1);
  // The fresh result replaced the old one.
  auto stored = cache.with([](auto& entry) { return entry; });
  // with() wraps the copied entry in its own optional, so both layers must be set.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->first, DockerProbe::Up);
}

TEST_F(DockerProbeTest, ABrokenCacheLockProbesEveryTimeAndStoresNothing) {
  UnixListener engine(socket(), Mode::Reply, kOk);
  use_docker_host(socket());
  DockerProbeCache cache;
  EXPECT_THROW(cache.with([](auto&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  ASSERT_TRUE(cache.broken());

  // With the lock broken, each call probes the engine, so two calls make two connections and no
  // result is kept.
  EXPECT_EQ(probe_docker(cache), DockerProbe::Up);
  EXPECT_EQ(probe_docker(cache), DockerProbe::Up);
  EXPECT_EQ(engine.connections(), 2);
}

}  // namespace
}  // namespace korvalent::agent_computer_status
