#include "gateway/state_files.h"

#include <vector>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/utf8.h"
#include "shell/directories.h"
#include "shell/helpers.h"

namespace korvalent {
namespace {

constexpr const char* kPidFile = "gateway.pid";
constexpr const char* kPairingContextFile = "pairing-context.json";
constexpr const char* kTurnedOffMarker = "turned-off.marker";
constexpr const char* kIdentityFile = "identity.json";
constexpr const char* kCheckpointsFile = "checkpoints.json";

std::optional<std::filesystem::path> app_file(const AppHandle& app, const char* name) {
  auto dir = app_state_dir(app);
  if (!dir) return std::nullopt;
  return *dir / name;
}

// The whole file as UTF-8 text, or nothing.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto content = files::read_file(path);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

// The gateway's own files are ordinary JSON: a repeated key keeps its last
// value, as the gateway's JSON reader would.
std::optional<Json> parse_gateway_json(std::string_view content) {
  try {
    return Json::parse(content);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// Decimal digits with one optional leading "+".
std::optional<int64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
      return std::nullopt;
  }
  return value;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Seconds since the Unix epoch, or nothing when the text is not usable.
std::optional<int64_t> updated_at_seconds(std::string_view updated_at) {
  std::string_view value = text::trim(updated_at);
  while (!value.empty() && value.back() == 'Z') value.remove_suffix(1);
  size_t t = value.find('T');
  if (t == std::string_view::npos) return std::nullopt;

  auto date = split(value.substr(0, t), '-');
  auto time = split(value.substr(t + 1), ':');
  if (date.size() < 3 || time.size() < 3) return std::nullopt;
  auto year = parse_count(date[0]), month = parse_count(date[1]), day = parse_count(date[2]);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  // Far beyond any real clock, and it keeps the day count from overflowing.
  if (*year > 1'000'000) return std::nullopt;
  auto hours = parse_count(time[0]), minutes = parse_count(time[1]);
  auto seconds = parse_count(time[2].substr(0, time[2].find('.')));
  if (!hours || !minutes || !seconds) return std::nullopt;

  int64_t total = days_from_civil(*year, *month, *day) * 86400;
  int64_t part = 0;
  if (__builtin_mul_overflow(*hours, 3600, &part) || __builtin_add_overflow(total, part, &total) ||
      __builtin_mul_overflow(*minutes, 60, &part) || __builtin_add_overflow(total, part, &total) ||
      __builtin_add_overflow(total, *seconds, &total))
    return std::nullopt;
  if (total < 0) return std::nullopt;
  return total;
}

}  // namespace

std::optional<uint32_t> read_gateway_pid(const AppHandle& app) {
  auto path = app_file(app, kPidFile);
  if (!path) return std::nullopt;
  auto content = read_text(*path);
  if (!content) return std::nullopt;
  return parse_pid(*content);
}

Status write_gateway_pid(const AppHandle& app, uint32_t pid) {
  auto dir = app_state_dir(app);
  if (!dir) return fail(dir.error());
  auto path = *dir / kPidFile;
  // Replaced by rename: a crash mid-write must not leave a half-written pid.
  if (auto written = files::write_file_atomic(path, std::to_string(pid)); !written)
    return fail("Failed to write gateway pid file at " + files::display(path) + ": " + written.error());
  return {};
}

void clear_gateway_pid(const AppHandle& app) {
  auto path = app_file(app, kPidFile);
  if (!path) return;
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

std::optional<PairingContext> read_pairing_context(const AppHandle& app) {
  auto path = app_file(app, kPairingContextFile);
  if (!path) return std::nullopt;
  auto content = read_text(*path);
  if (!content) return std::nullopt;
  return parse_pairing_context(*content);
}

std::optional<PairingContext> parse_pairing_context(std::string_view content) {
  auto document = parse_json_strict(content);
  if (!document || !document->is_object()) return std::nullopt;

  PairingContext context;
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

Status write_pairing_context(const AppHandle& app, const PairingContext& context) {
  auto dir = app_state_dir(app);
  if (!dir) return fail(dir.error());
  std::string encoded;
  try {
    encoded = Json{{"apiBaseUrl", context.api_base_url},
                   {"workspaceId", context.workspace_id},
                   {"workspaceLabel", context.workspace_label}}
                  .dump(2);
  } catch (const Json::exception& e) {
    return fail(std::string("Failed to encode the pairing context: ") + e.what());
  }
  auto path = *dir / kPairingContextFile;
  if (auto written = files::write_file_atomic(path, encoded); !written)
    return fail("Failed to write " + files::display(path) + ": " + written.error());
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
  auto seconds = updated_at_seconds(updated_at);
  if (!seconds) return std::nullopt;
  // Beyond what the clock can represent is in the future by any measure.
  if (*seconds > std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count())
    return std::nullopt;
  auto written = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
  if (written > now) return std::nullopt;
  return now - written;
}

bool gateway_ever_paired(const std::filesystem::path& gateway_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(gateway_dir, ec);
  return !ec && entries != std::filesystem::directory_iterator();
}

bool is_turned_off_by_owner(const AppHandle& app) {
  auto path = app_file(app, kTurnedOffMarker);
  if (!path) return false;
  std::error_code ec;
  return std::filesystem::exists(*path, ec);
}

Status set_turned_off_by_owner(const AppHandle& app, bool turned_off) {
  auto dir = app_state_dir(app);
  if (!dir) return fail(dir.error());
  auto path = *dir / kTurnedOffMarker;
  if (turned_off) {
    if (auto written = files::write_file_atomic(path, current_utc_timestamp()); !written)
      return fail("Failed to write " + files::display(path) + ": " + written.error());
    return {};
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("Failed to remove " + files::display(path) + ": " + files::error_text(ec));
  return {};
}

}  // namespace korvalent
