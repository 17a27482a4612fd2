/*
 * Turns every message kind of host_messages.h into one JSON object and reads it back. Encoding
 * writes the kind's name under "type" and then merges in the fields from the kind's own to_json.
 * Decoding first looks up "type", then tries each alternative of the side's variant in turn. Only
 * the alternative whose name matches runs from_json, inside read_kind, where any missing or
 * mistyped field becomes a failed Result instead of an exception. The field readers go through
 * read(), so every whole-number field is range-checked the same way.
 */
#include "platform/gtk/protocol/host_messages.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/text/base64url.h"
#include "platform/text/utf8.h"

namespace korvalent::platform::gtk::protocol {

namespace {

// Each kind's name under "type" on the wire.
template <class Kind>
constexpr const char* kKind = nullptr;
// Every alternative of AppMessage and HostMessage needs its own name here, and the names must all
// differ, because decode_message picks a kind by this string alone; the seven WindowAction kinds
// differ only by their tag type, so each still gets its own entry.
template <> constexpr const char* kKind<Assets> = "assets";
template <> constexpr const char* kKind<Create> = "create";
template <> constexpr const char* kKind<Destroy> = "destroy";
template <> constexpr const char* kKind<Show> = "show";
template <> constexpr const char* kKind<Hide> = "hide";
template <> constexpr const char* kKind<Minimize> = "minimize";
template <> constexpr const char* kKind<Unminimize> = "unminimize";
template <> constexpr const char* kKind<Maximize> = "maximize";
template <> constexpr const char* kKind<Unmaximize> = "unmaximize";
template <> constexpr const char* kKind<Focus> = "focus";
template <> constexpr const char* kKind<Title> = "title";
template <> constexpr const char* kKind<Size> = "size";
template <> constexpr const char* kKind<Eval> = "eval";
template <> constexpr const char* kKind<Drag> = "drag";
template <> constexpr const char* kKind<Reply> = "reply";
template <> constexpr const char* kKind<NavigationAnswer> = "navigation_answer";
template <> constexpr const char* kKind<Ready> = "ready";
template <> constexpr const char* kKind<Failed> = "failed";
template <> constexpr const char* kKind<Command> = "command";
template <> constexpr const char* kKind<Navigation> = "navigation";
template <> constexpr const char* kKind<CloseClicked> = "close_clicked";
template <> constexpr const char* kKind<Maximized> = "maximized";

// Throws Json::exception for a field that is missing or of another type. A
// number field takes only a whole number in its type's range: the JSON
// reader would take true as 1 and cut 1.9 to 1, and 1e300 fits no int.
template <class T>
void read(const Json& j, const char* name, T& out) {
  const Json& field = j.at(name);
  // Bools are left to get<bool>(), which already refuses anything that is not a JSON boolean.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // A field is checked by how the reader stored it: 300 is unsigned and fits int, -5 is signed
    // and fits int, but 5000000000 fails for int and -1 fails for uint64_t. A float such as 1.9,
    // or a bool, is neither kind, so it never fits.
    const bool fits = field.is_number_unsigned() ? std::in_range<T>(field.get<uint64_t>())
                      : field.is_number_integer() ? std::in_range<T>(field.get<int64_t>())
                                                  : false;
    // The error is a Json::exception, like those from at() and get(), so read_kind's one catch
    // handles every field failure alike.
    if (!fits) throw Json::type_error::create(302, std::string(name) + " is no whole number in range", &field);
  }
  out = field.get<T>();
}

}  // namespace

// Each kind's fields; found by nlohmann's get<T>() and Json(T) through ADL.
void to_json(Json& j, const HostWindow& w) {
  // Every field is written, including those left at their defaults, so from_json can require all
  // of them.
  j = {{"label", w.label}, {"page", w.page},   {"init_script", w.init_script}, {"title", w.title},
       {"width", w.width}, {"height", w.height}, {"visible", w.visible},       {"decorations", w.decorations},
       {"focused", w.focused}};
}
void from_json(const Json& j, HostWindow& w) {
  read(j, "label", w.label);
  read(j, "page", w.page);
  read(j, "init_script", w.init_script);
  read(j, "title", w.title);
  read(j, "width", w.width);
  read(j, "height", w.height);
  read(j, "visible", w.visible);
  read(j, "decorations", w.decorations);
  read(j, "focused", w.focused);
}

// One pair of templates serves all seven kinds that carry only a label.
template <class Kind>
void to_json(Json& j, const WindowAction<Kind>& m) { j = {{"label", m.label}}; }
template <class Kind>
void from_json(const Json& j, WindowAction<Kind>& m) { read(j, "label", m.label); }

// Asset bytes may be any binary data, which a JSON string cannot carry as is, so each is sent as
// base64url text keyed by its path.
void to_json(Json& j, const Assets& m) {
  Json encoded = Json::object();
  for (const auto& [path, bytes] : m.assets) encoded[path] = text::base64url_encode(bytes);
  j = {{"assets", std::move(encoded)}};
}
// "assets" must be present and an object, and each value must be a string, or at() or get()
// throws; only the base64 decoding is allowed to fail quietly.
void from_json(const Json& j, Assets& m) {
  // An asset that does not decode is left out, as a missing one would be.
  for (const auto& [path, text] : j.at("assets").items())
    if (auto bytes = text::base64url_decode(text.get<std::string>())) m.assets[path] = std::move(*bytes);
}

// The window nests as an object of its own, written by HostWindow's to_json above.
void to_json(Json& j, const Create& m) { j = {{"window", m.window}}; }
void from_json(const Json& j, Create& m) { read(j, "window", m.window); }

// The token is left out when there is none.
void to_json(Json& j, const Focus& m) {
  j = {{"label", m.label}};
  if (!m.activation_token.empty()) j["activation_token"] = m.activation_token;
}
void from_json(const Json& j, Focus& m) {
  read(j, "label", m.label);
  // value() gives an empty token when the field is missing, which matches the writer leaving out
  // an empty one.
  m.activation_token = j.value("activation_token", std::string());
}

void to_json(Json& j, const Title& m) { j = {{"label", m.label}, {"title", m.title}}; }
void from_json(const Json& j, Title& m) {
  read(j, "label", m.label);
  read(j, "title", m.title);
}

void to_json(Json& j, const Size& m) { j = {{"label", m.label}, {"width", m.width}, {"height", m.height}}; }
void from_json(const Json& j, Size& m) {
  read(j, "label", m.label);
  read(j, "width", m.width);
  read(j, "height", m.height);
}

void to_json(Json& j, const Eval& m) { j = {{"label", m.label}, {"script", m.script}}; }
void from_json(const Json& j, Eval& m) {
  read(j, "label", m.label);
  read(j, "script", m.script);
}

void to_json(Json& j, const Drag& m) { j = {{"label", m.label}, {"button", m.button}, {"x", m.x}, {"y", m.y}}; }
void from_json(const Json& j, Drag& m) {
  read(j, "label", m.label);
  read(j, "button", m.button);
  read(j, "x", m.x);
  read(j, "y", m.y);
}

void to_json(Json& j, const Reply& m) {
  // "ok" tells the reader which field to expect: ok true carries "value", ok false carries
  // "error".
  j = {{"id", m.id}, {"ok", m.result.has_value()}};
  if (m.result) j["value"] = *m.result;
  else j["error"] = m.result.error();
}
void from_json(const Json& j, Reply& m) {
  read(j, "id", m.id);
  // "value" may be any JSON, null included, and is taken without a type check.
  if (j.at("ok").get<bool>()) m.result = j.at("value");
  else m.result = fail(j.at("error").get<std::string>());
}

void to_json(Json& j, const NavigationAnswer& m) { j = {{"id", m.id}, {"allow", m.allow}}; }
void from_json(const Json& j, NavigationAnswer& m) {
  read(j, "id", m.id);
  read(j, "allow", m.allow);
}

void to_json(Json& j, const Ready& m) { j = {{"version", m.version}}; }
void from_json(const Json& j, Ready& m) { read(j, "version", m.version); }

void to_json(Json& j, const Failed& m) { j = {{"error", m.error}}; }
void from_json(const Json& j, Failed& m) { read(j, "error", m.error); }

void to_json(Json& j, const Command& m) { j = {{"id", m.id}, {"name", m.name}, {"args", m.args}}; }
void from_json(const Json& j, Command& m) {
  read(j, "id", m.id);
  read(j, "name", m.name);
  // The args are taken as whatever JSON they are; only their presence is required.
  m.args = j.at("args");
}

void to_json(Json& j, const Navigation& m) { j = {{"id", m.id}, {"label", m.label}, {"url", m.url}}; }
void from_json(const Json& j, Navigation& m) {
  read(j, "id", m.id);
  read(j, "label", m.label);
  read(j, "url", m.url);
}

void to_json(Json& j, const CloseClicked& m) { j = {{"label", m.label}}; }
void from_json(const Json& j, CloseClicked& m) { read(j, "label", m.label); }

void to_json(Json& j, const Maximized& m) { j = {{"label", m.label}, {"value", m.value}}; }
void from_json(const Json& j, Maximized& m) {
  read(j, "label", m.label);
  read(j, "value", m.value);
}

namespace {

// "type" is written first and update() then merges in the kind's fields; update replaces existing
// keys, so a kind with a field named "type" would overwrite the name.
template <class Variant>
Json encode_any(const Variant& message) {
  return std::visit(
      [](const auto& m) {
        Json j{{"type", kKind<std::decay_t<decltype(m)>>}};
        j.update(Json(m));
        return j;
      },
      message);
}

// What the kind's fields hold, when they are all there and of their types.
template <class Kind>
Result<Kind> read_kind(const Json& message) {
  // A default-constructed kind is filled in place; on failure it is discarded.
  Kind kind;
  try {
    from_json(message, kind);
  } catch (const Json::exception&) {
    // The whole message is dumped into the text, so the log shows exactly what arrived.
    return fail("a message without the fields its type needs: " + message.dump());
  }
  // Ready is the only kind checked past its fields. For example, {"type":"ready","version":2}
  // reads fine but fails here with "a ready message of protocol version 2, where this app speaks
  // version 1".
  if constexpr (std::is_same_v<Kind, Ready>)
    if (kind.version != kVersion)
      return fail("a ready message of protocol version " + std::to_string(kind.version) +
                  ", where this app speaks version " + std::to_string(kVersion));
  return kind;
}

}  // namespace

Json encode_message(const AppMessage& message) { return encode_any(message); }
Json encode_message(const HostMessage& message) { return encode_any(message); }

template <class Message>
Result<Message> decode_message(const Json& message) {
  // A message that is not an object, or whose "type" is missing or is not a string, is refused
  // before any kind is tried.
  auto type = message.is_object() ? message.find("type") : message.end();
  if (type == message.end() || !type->is_string()) return fail("a message without a type");
  const auto& name = type->get_ref<const std::string&>();
  std::optional<Result<Message>> decoded;
  // Takes a null pointer of each kind only to carry its type. Once one kind has decided, whether
  // it succeeded or failed, later kinds are skipped.
  auto try_kind = [&]<class Kind>(Kind*) {
    if (decoded || name != kKind<Kind>) return;
    auto kind = read_kind<Kind>(message);
    decoded = kind ? Result<Message>(std::move(*kind)) : Result<Message>(fail(kind.error()));
  };
  // Expands to one try_kind call per alternative, in variant order, with no runtime loop over
  // types.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (try_kind(static_cast<std::variant_alternative_t<I, Message>*>(nullptr)), ...);
  }(std::make_index_sequence<std::variant_size_v<Message>>());
  // Nothing is decided only when no alternative's name matched, for example an app message's type
  // arriving on the host side.
  if (!decoded) return fail("a message of the unknown type " + text::quoted(name));
  return *decoded;
}

// Looks only at "type", so {"type":"ready","version":2} claims Ready even though decode_message
// refuses it; a non-string type compares unequal.
template <class Kind>
bool claims(const Json& message) {
  auto type = message.is_object() ? message.find("type") : message.end();
  return type != message.end() && *type == kKind<Kind>;
}

// Only these instantiations exist, so claims for any kind but Ready does not link.
template Result<AppMessage> decode_message<AppMessage>(const Json&);
template Result<HostMessage> decode_message<HostMessage>(const Json&);
template bool claims<Ready>(const Json&);

}  // namespace korvalent::platform::gtk::protocol
