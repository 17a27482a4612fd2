/*
 * Parses with nlohmann's parser callback, keeping a stack of key sets with one per open object, so
 * a key is checked only against its siblings: {"a":1,"b":{"a":2}} passes, while {"a":1,"a":2}
 * fails with the duplicate field a.
 */
#include "platform/json.h"

#include <set>
#include <string>
#include <vector>

namespace korvalent {

Result<Json> parse_json_strict(std::string_view text) {
  std::vector<std::set<std::string>> keys_per_object;
  std::string repeated;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys_per_object.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        keys_per_object.pop_back();
        break;
      case Json::parse_event_t::key:
        // Only the first repeated key is reported, and parsing still goes on to the end.
        if (!keys_per_object.back().insert(parsed.get<std::string>()).second && repeated.empty())
          repeated = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), watch);
    if (!repeated.empty()) return fail("duplicate field `" + repeated + "`");
    return value;
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace korvalent
