/*
 * Pins down how the shell reads and writes its small state files in the app state directory
 * (gateway.pid, pairing-context.json, turned-off.marker), and how it reads the gateway's own
 * identity and checkpoint files in the gateway subfolder. The fixture starts a test shell, builds
 * an app handle on it and resolves both directories once. Tests then either write raw bytes with
 * put or call the writers. Table-driven tests overwrite the same file on each round and finish by
 * deleting it to check the missing-file answer. Writer tests also check that neither success nor
 * failure leaves a stray name beside the target.
 */
#include "gateway/state_files.h"

#include <gtest/gtest.h>

#include "core/directories.h"
#include "platform/os/files.h"
#include "support/environment.h"
#include "support/launch_fixture.h"

namespace korvalent::gateway {
namespace {

using namespace std::chrono_literals;
using testing::slurp;
using testing::TestEnvironment;

class StateFilesTest : public ::testing::Test {
 protected:
  // The shell is started before make_app. Both directory lookups are unwrapped with value(), which
  // assumes they succeed here; the one test that needs a failing lookup makes it fail later
  // through shell.fail.
  void SetUp() override {
    shell.start(nullptr, nullptr);
    app = testing::make_app(shell);
    dir = app_state_dir(app).value();
    gateway_dir = gateway_state_dir(app).value();
  }
  // An ASSERT inside a helper only returns from the helper, so a failed write here does not stop
  // the calling test by itself.
  void put(const std::filesystem::path& path, const std::string& content) {
    ASSERT_TRUE(os::write_file(path, content));
  }
  // Names in the app state directory that are neither expected nor the gateway's folder.
  std::vector<std::string> stray_files() {
    std::vector<std::string> names;
    // Only the top level is listed, so the gateway subfolder's contents are never inspected. A
    // temporary file that a writer leaves beside its target shows up here as an extra name.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      auto name = entry.path().filename().string();
      if (name != "gateway" && name != "gateway.pid" && name != "pairing-context.json" &&
          name != "turned-off.marker")
        names.push_back(name);
    }
    return names;
  }

  // Members are built in this order and torn down in reverse, so the environment exists before the
  // shell and outlives both the shell and the app.
  TestEnvironment env;
  testing::TestShell shell;
  core::AppHandle app;
  std::filesystem::path dir, gateway_dir;
};

TEST_F(StateFilesTest, ReadsPidFileStrictly) {
  // The rows show the parse. Surrounding whitespace and one leading plus are accepted, and the
  // value must fit in 32 bits: 4294967295 passes and 4294967296 fails. A minus sign, a doubled
  // plus, an inner space, empty content and a trailing non-UTF-8 byte all give nullopt.
  struct Case {
    const char* content;
    std::optional<uint32_t> expected;
  } cases[] = {
      {"4242", 4242},           {"  4242 \n", 4242},       {"+4242", 4242},
      {"0", 0},                 {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"-4242", std::nullopt},  {"", std::nullopt},        {"abc", std::nullopt},
      {"42 42", std::nullopt},  {"++42", std::nullopt},    {"42\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    put(dir / "gateway.pid", c.content);
    EXPECT_EQ(read_gateway_pid(app), c.expected) << "content: '" << c.content << "'";
  }
  // With the file removed, a missing pid file must read as nothing rather than as an error.
  std::filesystem::remove(dir / "gateway.pid");
  EXPECT_EQ(read_gateway_pid(app), std::nullopt);
}

TEST_F(StateFilesTest, PidWriteIsBareDigitsAndClearIgnoresMissingFile) {
  ASSERT_TRUE(write_gateway_pid(app, 4242));
  // The raw bytes are compared, so a trailing newline or padding from the writer would fail this
  // check.
  EXPECT_EQ(slurp(dir / "gateway.pid"), "4242");
  EXPECT_EQ(read_gateway_pid(app), 4242u);
  clear_gateway_pid(app);
  EXPECT_FALSE(std::filesystem::exists(dir / "gateway.pid"));
  clear_gateway_pid(app);  // nothing to remove: no complaint
}

// The shell's own files are replaced by rename, never truncated in place: a
// second name for the old file keeps the old content whole, and nothing is
// left beside the target.
TEST_F(StateFilesTest, WritesReplaceFilesWholeWithoutTruncatingInPlace) {
  ASSERT_TRUE(write_gateway_pid(app, 1111));
  ASSERT_TRUE(write_pairing_context(app, {"https://a.test/api", "ws_1", "One"}));
  ASSERT_TRUE(set_turned_off_by_owner(app, true));
  auto old_context = slurp(dir / "pairing-context.json");
  auto old_marker = slurp(dir / "turned-off.marker");
  // Hard links keep a second name on each current file. If a writer truncated and rewrote in
  // place, these old names would show the new content too.
  std::filesystem::create_hard_link(dir / "gateway.pid", env.home() / "old.pid");
  std::filesystem::create_hard_link(dir / "pairing-context.json", env.home() / "old-context.json");
  std::filesystem::create_hard_link(dir / "turned-off.marker", env.home() / "old.marker");

  ASSERT_TRUE(write_gateway_pid(app, 22));
  ASSERT_TRUE(write_pairing_context(app, {"https://b.test/api", "ws_2", "Two"}));
  // The marker is set again while it is already on, so this also covers rewriting an existing
  // marker.
  ASSERT_TRUE(set_turned_off_by_owner(app, true));

  EXPECT_EQ(slurp(env.home() / "old.pid"), "1111");
  EXPECT_EQ(slurp(env.home() / "old-context.json"), old_context);
  EXPECT_EQ(slurp(env.home() / "old.marker"), old_marker);
  EXPECT_EQ(slurp(dir / "gateway.pid"), "22");
  EXPECT_EQ(read_pairing_context(app)->workspace_id, "ws_2");
  // An empty list shows that no temporary sibling survived the three replacements.
  EXPECT_EQ(stray_files(), std::vector<std::string>{});
}

TEST_F(StateFilesTest, PidWriteFailureNamesTheFile) {
  // A non-empty directory where the pid file belongs makes the write fail. The message must carry
  // the full path and the system's error text.
  std::filesystem::create_directories(dir / "gateway.pid" / "inside");
  auto written = write_gateway_pid(app, 7);
  ASSERT_FALSE(written);
  EXPECT_EQ(testing::error_of(written), "Failed to write gateway pid file at " + (dir / "gateway.pid").string() + ": Is a directory");
  // Even after the failed write, no leftover name may remain in the directory.
  EXPECT_EQ(stray_files(), std::vector<std::string>{});
}

TEST_F(StateFilesTest, PairingContextIsWrittenPrettyInKeyOrderWithoutTrailingNewline) {
  // The id holds a quote and a backslash, and the label holds a non-ASCII letter and a newline.
  // The expected text therefore shows JSON escapes for the quote, backslash and newline, while the
  // non-ASCII letter is written as is.
  ASSERT_TRUE(write_pairing_context(app, {"https://x.test/api", "ws \"q\" \\", "Café\n"}));
  // Each JSON escape appears with extra C++ escaping in this literal: \\\" in the source is \" in
  // the file.
  EXPECT_EQ(slurp(dir / "pairing-context.json"),
            "{\n"
            "  \"apiBaseUrl\": \"https://x.test/api\",\n"
            "  \"workspaceId\": \"ws \\\"q\\\" \\\\\",\n"
            "  \"workspaceLabel\": \"Café\\n\"\n"
            "}");
  PairingContext expected{"https://x.test/api", "ws \"q\" \\", "Café\n"};
  // Reading the file back yields the original struct, so the escaping round-trips.
  EXPECT_EQ(read_pairing_context(app), expected);
}

TEST_F(StateFilesTest, ReadsPairingContextOrNothing) {
  // The rows show the reader's rules. Missing keys default to empty strings and unknown keys are
  // ignored, but a present known key must hold a string. Any repeated key, even an unknown one,
  // rejects the file. So do a non-object top level, truncated JSON, trailing content after the
  // object, empty content and a non-UTF-8 byte.
  struct Case {
    const char* content;
    std::optional<PairingContext> expected;
  } cases[] = {
      {R"({"apiBaseUrl":"https://a","workspaceId":"ws","workspaceLabel":"L"})", PairingContext{"https://a", "ws", "L"}},
      {"  {}  \n", PairingContext{}},
      {R"({"workspaceId":"ws","other":5})", PairingContext{"", "ws", ""}},
      {R"({"apiBaseUrl":null,"workspaceId":"ws"})", std::nullopt},
      {R"({"apiBaseUrl":"https://a","workspaceId":7})", std::nullopt},
      {R"({"workspaceLabel":["L"]})", std::nullopt},
      {R"({"workspaceId":"a","workspaceId":"b"})", std::nullopt},
      {R"({"extra":1,"extra":2})", std::nullopt},
      {R"(["https://a","ws","L"])", std::nullopt},
      {R"("text")", std::nullopt},
      {R"({"workspaceId":"ws")", std::nullopt},
      {R"({"workspaceId":"ws"} {})", std::nullopt},
      {"", std::nullopt},
      {"{\"workspaceId\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    put(dir / "pairing-context.json", c.content);
    EXPECT_EQ(read_pairing_context(app), c.expected) << "content: " << c.content;
  }
  std::filesystem::remove(dir / "pairing-context.json");
  EXPECT_EQ(read_pairing_context(app), std::nullopt);
}

TEST_F(StateFilesTest, WritersAnswerTheirErrorTexts) {
  // As in the pid test, a non-empty directory on the target path makes the context write fail.
  std::filesystem::create_directories(dir / "pairing-context.json" / "inside");
  auto context = write_pairing_context(app, {"https://a", "ws", ""});
  ASSERT_FALSE(context);
  EXPECT_EQ(testing::error_of(context), "Failed to write " + (dir / "pairing-context.json").string() + ": Is a directory");

  // A non-UTF-8 byte in a field fails earlier, at encoding, so only the message prefix is fixed.
  // rfind from position 0 returning 0 is a starts-with check.
  auto encoded = write_pairing_context(app, {"https://a", "ws\xff", ""});
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().rfind("Failed to encode the pairing context: ", 0), 0u) << encoded.error();

  std::filesystem::create_directories(dir / "turned-off.marker" / "inside");
  auto marker_on = set_turned_off_by_owner(app, true);
  ASSERT_FALSE(marker_on);
  EXPECT_EQ(testing::error_of(marker_on), "Failed to write " + (dir / "turned-off.marker").string() + ": Is a directory");
  // Turning the marker off tries to remove the path, and a directory with a child cannot be
  // removed, so this call fails with the remove error.
  auto marker_off = set_turned_off_by_owner(app, false);
  ASSERT_FALSE(marker_off);
  EXPECT_EQ(testing::error_of(marker_off),
            "Failed to remove " + (dir / "turned-off.marker").string() + ": Directory not empty");
  EXPECT_EQ(stray_files(), std::vector<std::string>{});
}

TEST_F(StateFilesTest, WithoutAnAppDirectoryReadersAreEmptyAndWritersPassTheErrorOn) {
  // The files are put before the lookup is made to fail. Readers must then report nothing even
  // though the files exist, and every writer must return the same resolve error. clear_gateway_pid
  // returns nothing, so it only has to return without failing the test.
  put(dir / "gateway.pid", "4242");
  put(dir / "turned-off.marker", "x");
  shell.fail("app_data_dir", "no data dir");
  const std::string error = "Failed to resolve the app data directory: no data dir";
  EXPECT_EQ(read_gateway_pid(app), std::nullopt);
  EXPECT_EQ(read_pairing_context(app), std::nullopt);
  EXPECT_FALSE(is_turned_off_by_owner(app));
  EXPECT_EQ(testing::error_of(write_gateway_pid(app, 1)), error);
  EXPECT_EQ(testing::error_of(write_pairing_context(app, {})), error);
  EXPECT_EQ(testing::error_of(set_turned_off_by_owner(app, true)), error);
  EXPECT_EQ(testing::error_of(set_turned_off_by_owner(app, false)), error);
  clear_gateway_pid(app);
}

TEST_F(StateFilesTest, TurnedOffMarkerHoldsTheTimestampAndOnlyItsPresenceCounts) {
  // The fake date command fixes the marker's content, so the exact bytes can be compared.
  env.fake_command("date", "echo 2026-01-02T03:04:05Z");
  EXPECT_FALSE(is_turned_off_by_owner(app));
  ASSERT_TRUE(set_turned_off_by_owner(app, true));
  EXPECT_EQ(slurp(dir / "turned-off.marker"), "2026-01-02T03:04:05Z");
  EXPECT_TRUE(is_turned_off_by_owner(app));
  ASSERT_TRUE(set_turned_off_by_owner(app, false));
  EXPECT_FALSE(is_turned_off_by_owner(app));
  EXPECT_TRUE(set_turned_off_by_owner(app, false));  // already gone

  // When date exits non-zero the marker is still written, holding the text unknown, and setting it
  // still succeeds.
  env.fake_command("date", "exit 1");
  ASSERT_TRUE(set_turned_off_by_owner(app, true));
  EXPECT_EQ(slurp(dir / "turned-off.marker"), "unknown");
  ASSERT_TRUE(set_turned_off_by_owner(app, false));

  // Presence follows symbolic links.
  std::filesystem::create_symlink(env.home() / "missing", dir / "turned-off.marker");
  // A dangling link counts as absent. Once its target exists, even empty, the marker counts as
  // present.
  EXPECT_FALSE(is_turned_off_by_owner(app));
  put(env.home() / "missing", "");
  EXPECT_TRUE(is_turned_off_by_owner(app));
}

TEST_F(StateFilesTest, ReadsGatewayIdentity) {
  // The id is trimmed. A blank, empty, non-string, null or missing id gives nothing, and so do a
  // non-object and a malformed file.
  struct Case {
    const char* content;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"gatewayId":"gw_1","createdAt":"2026-01-01T00:00:00Z"})", "gw_1"},
      {R"({"gatewayId":"  gw_2 \n"})", "gw_2"},
      {R"({"gatewayId":"   "})", std::nullopt},
      {R"({"gatewayId":""})", std::nullopt},
      {R"({"gatewayId":42})", std::nullopt},
      {R"({"gatewayId":null})", std::nullopt},
      {R"({"id":"gw_1"})", std::nullopt},
      {R"(["gw_1"])", std::nullopt},
      {R"({"gatewayId":"gw_1")", std::nullopt},
      {"", std::nullopt},
      // The gateway's own files are plain JSON: the last of a repeated key counts.
      {R"({"gatewayId":"gw_old","gatewayId":"gw_new"})", "gw_new"},
      {R"({"gatewayId":"gw_old","gatewayId":7})", std::nullopt},
  };
  for (const auto& c : cases) {
    put(gateway_dir / "identity.json", c.content);
    EXPECT_EQ(read_gateway_identity(gateway_dir), c.expected) << "content: " << c.content;
  }
  // A directory that does not exist reads as no identity.
  EXPECT_EQ(read_gateway_identity(env.home() / "nowhere"), std::nullopt);
}

TEST_F(StateFilesTest, ReadsCheckpointsHealthAndWhetherTheTimeIsUsable) {
  // health is nullopt only when the file cannot be read as JSON: truncated, empty or with a
  // non-UTF-8 byte. Any parsed value, even an array or a number, gives a health string, which is
  // empty when healthState is absent, null or not a string. An age exists only for a string
  // updatedAt accepted by updated_at_age. A repeated healthState takes its last value.
  struct Case {
    const char* content;
    std::optional<std::string> health;
    bool has_age;
  } cases[] = {
      {R"({"healthState":"online","updatedAt":"2025-03-01T10:00:00Z","gatewayId":"gw"})", "online", true},
      {R"({"healthState":"reconnecting","updatedAt":"2025-03-01T10:00:00.5Z","detail":"ECONNREFUSED"})",
       "reconnecting", true},
      {R"({"healthState":"online","updatedAt":"2999-01-01T00:00:00Z"})", "online", false},
      {R"({"healthState":"online","updatedAt":1740823200})", "online", false},
      {R"({"healthState":"online"})", "online", false},
      {R"({"updatedAt":"2025-03-01T10:00:00Z"})", "", true},
      {R"({"healthState":null,"updatedAt":"2025-03-01T10:00:00Z"})", "", true},
      {R"({"healthState":1})", "", false},
      {R"({"healthState":"online","healthState":"degraded"})", "degraded", false},
      {R"(["online"])", "", false},
      {"7", "", false},
      {R"({"healthState":"online")", std::nullopt, false},
      {"", std::nullopt, false},
      {"{\"healthState\":\"on\xffline\"}", std::nullopt, false},
  };
  for (const auto& c : cases) {
    put(gateway_dir / "checkpoints.json", c.content);
    auto read = read_gateway_checkpoints(gateway_dir);
    EXPECT_EQ(read.health_state, c.health) << "content: " << c.content;
    EXPECT_EQ(read.age.has_value(), c.has_age) << "content: " << c.content;
    if (read.age) {
      // Each usable timestamp in the table is long past, so the age must exceed 300 days; this
      // ties the age to the real clock without pinning it.
      EXPECT_GT(*read.age, 24h * 300) << "content: " << c.content;
    }
  }
  // With no directory at all both fields are empty, unlike a parsed file, which always gives a
  // health string.
  auto missing = read_gateway_checkpoints(env.home() / "nowhere");
  EXPECT_EQ(missing.health_state, std::nullopt);
  EXPECT_EQ(missing.age, std::nullopt);
}

TEST(UpdatedAtAge, FollowsTheTimeGrammar) {
  // 2025-03-01T10:00:00Z is 1740823200 seconds after the epoch.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1740823200 + 90));
  // The rows show what is accepted beyond strict ISO 8601: surrounding whitespace, a plus before
  // each number, a fraction, a doubled Z, no Z at all, and extra dash or colon groups. An offset,
  // a lowercase z, a space in place of T, or a missing seconds field rejects the text. Month and
  // day are range-checked, but hour, minute and second are not, and they roll over.
  struct Case {
    const char* text;
    std::optional<std::chrono::seconds> age;
  } cases[] = {
      {"2025-03-01T10:00:00Z", 90s},
      {"2025-03-01T10:00:00.123Z", 90s},
      {"  2025-03-01T10:00:00ZZ \n", 90s},
      {"2025-03-01T10:00:00", 90s},
      {"+2025-+03-+01T+10:+00:+00Z", 90s},
      {"2025-03-01-99T10:00:00:99Z", 90s},
      {"2025-03-01T10:01:30Z", 0s},
      {"2025-02-29T10:00:00Z", 90s},  // days per month are not checked: March 1st
      {"2025-03-01T09:00:3690Z", 0s},                                   // not range-tested either
      {"1970-01-01T00:00:00Z", std::chrono::seconds(1740823200 + 90)},
      {"2025-03-01 10:00:00Z", std::nullopt},
      {"2025-03-01T10:00Z", std::nullopt},
      {"2025-13-01T10:00:00Z", std::nullopt},
      {"2025-00-01T10:00:00Z", std::nullopt},
      {"2025-03-32T10:00:00Z", std::nullopt},
      {"2025-03-00T10:00:00Z", std::nullopt},
      {"2025-03-01T10:00:00+02:00", std::nullopt},
      {"2025-03-01T10:00:00z", std::nullopt},
      {"2025-03-01T10:01:31Z", std::nullopt},
      {"2999-01-01T00:00:00Z", std::nullopt},
      {"99999999999999-01-01T00:00:00Z", std::nullopt},
      {"2025-03-01T99999999999999999999:00:00Z", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2025-03T10:00:00Z", std::nullopt},
      {"2025-03-01T-1:00:00Z", std::nullopt},
      {"2025-03-01T10:00:.5Z", std::nullopt},
      {"", std::nullopt},
      {"T", std::nullopt},
  };
  // For example, 09:00:3690 adds 3690 s, which is 1 h 1 min 30 s, landing exactly on now for an
  // age of 0s. 10:01:31 is one second past now, so it rejects, as do pre-epoch and overflowing
  // values.
  for (const auto& c : cases) {
    auto age = updated_at_age(c.text, now);
    if (c.age) {
      EXPECT_EQ(age, std::optional<std::chrono::system_clock::duration>(*c.age)) << c.text;
    } else {
      EXPECT_EQ(age, std::nullopt) << c.text;
    }
  }
}

TEST_F(StateFilesTest, EverPairedWhenTheGatewayDirectoryHoldsAnything) {
  // Any entry, file or folder, in the gateway directory counts. An empty directory, a missing path
  // or a plain file gives false.
  EXPECT_FALSE(gateway_ever_paired(gateway_dir));
  EXPECT_FALSE(gateway_ever_paired(env.home() / "nowhere"));
  put(gateway_dir / "gateway.pid", "unrelated name, any entry counts");
  EXPECT_TRUE(gateway_ever_paired(gateway_dir));
  std::filesystem::remove(gateway_dir / "gateway.pid");
  std::filesystem::create_directory(gateway_dir / "sub");
  EXPECT_TRUE(gateway_ever_paired(gateway_dir));
  put(env.home() / "plain-file", "");
  EXPECT_FALSE(gateway_ever_paired(env.home() / "plain-file"));
}

}  // namespace
}  // namespace korvalent::gateway
