/*
 * Reads and writes the gateway's small state files: the pid, the pairing context and the
 * turned-off marker live under core::app_state_dir, while identity and checkpoints are read from a
 * gateway directory the caller passes in. Each reader goes from the file through read_text, which
 * checks UTF-8, to a parser, and every failure on that path ends as nullopt or an empty
 * GatewayCheckpoints. Writers go through os::write_file_atomic and return a Status whose message
 * names the path. The parsers take text directly, and parse_gateway_checkpoints takes `now` as an
 * argument, so ages are measured against whatever clock value the caller supplies.
 */
#include "gateway/state_files.h"

#include <vector>

#include "core/directories.h"
#include "core/pid.h"
#include "core/utc_timestamp.h"
#include "platform/json.h"
#include "platform/os/files.h"
#include "platform/text/date_time.h"
#include "platform/text/utf8.h"

namespace korvalent::gateway {
namespace {

constexpr const char* kPidFile = "gateway.pid";
constexpr const char* kPairingContextFile = "pairing-context.json";
constexpr const char* kTurnedOffMarker = "turned-off.marker";
constexpr const char* kIdentityFile = "identity.json";
constexpr const char* kCheckpointsFile = "checkpoints.json";

// Joins a name onto the app state directory. When that directory cannot be resolved the result is
// nullopt, which the readers and clear_gateway_pid treat as no file.
std::optional<std::filesystem::path> app_file(const core::AppHandle& app, const char* name) {
  auto dir = core::app_state_dir(app);
  if (!dir) return std::nullopt;
  return *dir / name;
}

// The whole file as UTF-8 text, or nothing.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto content = os::read_file(path);
  // Invalid UTF-8 is treated like an unreadable file, so the parsers only ever receive valid text.
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

// The gateway's own files are ordinary JSON: a repeated key keeps its last
// value, as the gateway's JSON reader would.
std::optional<Json> parse_gateway_json(std::string_view content) {
  // Any parse error becomes nullopt. Pairing context instead goes through parse_json_strict.
  try {
    return Json::parse(content);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<uint32_t> read_gateway_pid(const core::AppHandle& app) {
  auto path = app_file(app, kPidFile);
  if (!path) return std::nullopt;
  auto content = read_text(*path);
  if (!content) return std::nullopt;
  return core::parse_pid(*content);
}

Status write_gateway_pid(const core::AppHandle& app, uint32_t pid) {
  // The directory is resolved here rather than through app_file, so a missing state directory
  // comes back as its own error instead of being ignored.
  auto dir = core::app_state_dir(app);
  if (!dir) return fail(dir.error());
  auto path = *dir / kPidFile;
  // Replaced by rename: a crash mid-write must not leave a half-written pid.
  if (auto written = os::write_file_atomic(path, std::to_string(pid)); !written)
    return fail("Failed to write gateway pid file at " + os::display(path) + ": " + written.error());
  return {};
}

void clear_gateway_pid(const core::AppHandle& app) {
  auto path = app_file(app, kPidFile);
  if (!path) return;
  // Removal errors, including the file already being gone, are discarded, so clearing never
  // reports a failure.
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

std::optional<PairingContext> read_pairing_context(const core::AppHandle& app) {
  auto path = app_file(app, kPairingContextFile);
  if (!path) return std::nullopt;
  auto content = read_text(*path);
  if (!content) return std::nullopt;
  return parse_pairing_context(*content);
}

std::optional<PairingContext> parse_pairing_context(std::string_view content) {
  auto document = parse_json_strict(content);
  // Valid JSON that is not an object, such as an array, is rejected the same way as malformed
  // text.
  if (!document || !document->is_object()) return std::nullopt;

  PairingContext context;
  // A missing key leaves its field as an empty string. A key that is present with a non-string
  // value, such as "workspaceId": 7, rejects the whole file instead of being skipped.
  for (auto [key, field] : {std::pair{"apiBaseUrl", &context.api_base_url},
                            std::pair{"workspaceId", &context.workspace_id},
                            std::pair{"workspaceLabel", &context.workspace_label}}) {
    auto found = document->find(key);
    if (found == document->end()) continue;
    if (!found->is_string()) return std::nullopt;
    *field = found->get<std::string>();
  }
  return context;
}

Status write_pairing_context(const core::AppHandle& app, const PairingContext& context) {
  auto dir = core::app_state_dir(app);
  if (!dir) return fail(dir.error());
  std::string encoded;
  // Encoding errors come back as a failed Status instead of leaving as exceptions.
  try {
    encoded = Json{{"apiBaseUrl", context.api_base_url},
                   {"workspaceId", context.workspace_id},
                   {"workspaceLabel", context.workspace_label}}
                  .dump(2);
  } catch (const Json::exception& e) {
    return fail(std::string("Failed to encode the pairing context: ") + e.what());
  }
  auto path = *dir / kPairingContextFile;
  // Written atomically, like the pid, so a reader never sees a partial document.
  if (auto written = os::write_file_atomic(path, encoded); !written)
    return fail("Failed to write " + os::display(path) + ": " + written.error());
  return {};
}

std::optional<std::string> read_gateway_identity(const std::filesystem::path& gateway_dir) {
  auto content = read_text(gateway_dir / kIdentityFile);
  if (!content) return std::nullopt;
  return parse_gateway_identity(*content);
}

std::optional<std::string> parse_gateway_identity(std::string_view content) {
  auto document = parse_gateway_json(content);
  if (!document || !document->is_object()) return std::nullopt;
  auto id = document->find("gatewayId");
  if (id == document->end() || !id->is_string()) return std::nullopt;
  // Surrounding whitespace is trimmed, so "  abc " yields "abc" and an id made only of whitespace
  // counts as missing.
  std::string_view trimmed = text::trim(id->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

GatewayCheckpoints read_gateway_checkpoints(const std::filesystem::path& gateway_dir) {
  auto content = read_text(gateway_dir / kCheckpointsFile);
  if (!content) return {};
  return parse_gateway_checkpoints(*content, std::chrono::system_clock::now());
}

GatewayCheckpoints parse_gateway_checkpoints(std::string_view content, std::chrono::system_clock::time_point now) {
  GatewayCheckpoints checkpoints;
  auto document = parse_gateway_json(content);
  if (!document) return checkpoints;
  // health_state becomes an engaged empty string as soon as the text parses, even when the
  // document is not an object. Only unparseable text leaves it absent, so "[]" yields health ""
  // and no age.
  checkpoints.health_state.emplace();
  if (!document->is_object()) return checkpoints;
  if (auto health = document->find("healthState"); health != document->end() && health->is_string())
    checkpoints.health_state = health->get<std::string>();
  if (auto updated = document->find("updatedAt"); updated != document->end() && updated->is_string())
    checkpoints.age = updated_at_age(updated->get_ref<const std::string&>(), now);
  return checkpoints;
}

std::optional<std::chrono::system_clock::duration> updated_at_age(std::string_view updated_at,
                                                                  std::chrono::system_clock::time_point now) {
  auto seconds = text::read_date_time(updated_at, text::DateTimeGrammar::GatewayStamp);
  // Unparseable stamps and stamps before the epoch give no age.
  if (!seconds || *seconds < 0) return std::nullopt;
  // Beyond what the clock can represent is in the future by any measure.
  if (*seconds > std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count())
    return std::nullopt;
  auto written = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
  if (written > now) return std::nullopt;
  // A stamp at 940 s with now at 1000 s gives an age of 60 s, which resolve_status still treats as
  // fresh.
  return now - written;
}

bool gateway_ever_paired(const std::filesystem::path& gateway_dir) {
  std::error_code ec;
  // A missing or unreadable directory sets ec and reads as never paired. Any entry, even a stray
  // file, counts as paired.
  std::filesystem::directory_iterator entries(gateway_dir, ec);
  return !ec && entries != std::filesystem::directory_iterator();
}

bool is_turned_off_by_owner(const core::AppHandle& app) {
  auto path = app_file(app, kTurnedOffMarker);
  if (!path) return false;
  std::error_code ec;
  // An error while checking, such as a permission failure, reads as not turned off.
  return std::filesystem::exists(*path, ec);
}

Status set_turned_off_by_owner(const core::AppHandle& app, bool turned_off) {
  auto dir = core::app_state_dir(app);
  if (!dir) return fail(dir.error());
  auto path = *dir / kTurnedOffMarker;
  if (turned_off) {
    // The marker holds a timestamp, but is_turned_off_by_owner only checks that the file exists.
    if (auto written = os::write_file_atomic(path, core::current_utc_timestamp()); !written)
      return fail("Failed to write " + os::display(path) + ": " + written.error());
    return {};
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // Clearing a marker that is already absent succeeds, so turning the computer on twice is not an
  // error.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("Failed to remove " + os::display(path) + ": " + os::error_text(ec));
  return {};
}

}  // namespace korvalent::gateway
