/*
 * Round-trip and error tests for the JSON messages between the app and the GTK host.
 * encode_message turns each message variant into an object tagged with a "type" field.
 * decode_message<AppMessage> or decode_message<HostMessage> reads one back and returns either that
 * side's variant or a one-line error. Each side decodes only its own kinds. The host's ready
 * message carries the protocol version kVersion and is refused at any other version. Number fields
 * take only whole JSON numbers within the range of the field's C++ type.
 */
#include "platform/gtk/protocol/host_messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace korvalent::platform::gtk::protocol {
namespace {

// Every HostWindow field is set so that a create round trip covers each one. The booleans mix true
// and false, so a swapped or defaulted flag would show.
const HostWindow kWindow{.label = "main",
                         .page = "index.html",
                         .init_script = "window.x = 1;",
                         .title = "Korvalent",
                         .width = 800,
                         .height = 600,
                         .visible = true,
                         .decorations = false,
                         .focused = true};

// ASSERT_TRUE in this void helper returns from the helper alone. A message that fails to decode
// therefore skips the messages after it.
template <class Message>
void expect_each_reads_back(const std::vector<Message>& messages) {
  for (const auto& message : messages) {
    const Json encoded = encode_message(message);
    // Through text, as the channel carries it.
    auto decoded = decode_message<Message>(Json::parse(encoded.dump()));
    ASSERT_TRUE(decoded) << encoded.dump() << ": " << decoded.error();
    EXPECT_EQ(*decoded, message) << encoded.dump();
  }
}

// The asset built with the length-2 constructor keeps a zero byte that a literal would end at,
// plus 0xff, which is not valid UTF-8. Because the round trip goes through text, asset contents
// must be carried in a form JSON text can hold. Focus appears with and without its activation
// token, so an absent optional field must also read back as absent.
TEST(HostMessages, EveryKindTheAppSendsReadsBackAsItWasWritten) {
  // Reply's result holds either JSON, even null, or an error made by fail. All three forms are
  // round-tripped.
  const std::vector<AppMessage> messages = {
      Assets{.assets = {{"index.html", "<p>hi</p>"}, {"a/b.bin", std::string("\0\xff", 2)}}},
      Create{.window = kWindow},
      Destroy{.label = "main"},
      Show{.label = "main"},
      Hide{.label = "main"},
      Minimize{.label = "main"},
      Unminimize{.label = "main"},
      Maximize{.label = "main"},
      Unmaximize{.label = "main"},
      Focus{.label = "main", .activation_token = "token"},
      Focus{.label = "main"},
      Title{.label = "main", .title = "Ünïcode"},
      Size{.label = "main", .width = 1024, .height = 768},
      Eval{.label = "main", .script = "f()"},
      Drag{.label = "main", .button = 1, .x = -3, .y = 40},
      // The ends of each number field's range.
      Size{.label = "main", .width = std::numeric_limits<int>::max(), .height = std::numeric_limits<int>::min()},
      Reply{.id = std::numeric_limits<uint64_t>::max(), .result = Json(nullptr)},
      Reply{.id = 7, .result = Json{{"n", 1}}},
      Reply{.id = 8, .result = fail("no such command")},
      NavigationAnswer{.id = 9, .allow = true},
  };
  expect_each_reads_back(messages);
}

TEST(HostMessages, EveryKindTheHostSendsReadsBackAsItWasWritten) {
  const std::vector<HostMessage> messages = {
      Ready{},
      Failed{.error = "no display"},
      Command{.id = 1, .name = "echo", .args = Json{{"text", "hi"}}},
      Navigation{.id = 2, .label = "main", .url = "https://example.com/"},
      CloseClicked{.label = "main"},
      Maximized{.label = "main", .value = true},
  };
  expect_each_reads_back(messages);
}

// These pin the exact wire form. Fields keep their C++ names, and a failed reply becomes ok:false
// with an error text. ready always carries version kVersion.
TEST(HostMessages, TheWireKeepsItsFieldNames) {
  EXPECT_EQ(encode_message(Size{.label = "main", .width = 10, .height = 20}),
            Json::parse(R"({"type":"size","label":"main","width":10,"height":20})"));
  EXPECT_EQ(encode_message(Reply{.id = 3, .result = fail("no")}),
            Json::parse(R"({"type":"reply","id":3,"ok":false,"error":"no"})"));
  EXPECT_EQ(encode_message(Ready{}), (Json{{"type", "ready"}, {"version", kVersion}}));
}

// A decode that wrongly succeeds yields a fixed sentence, so the case fails against the expected
// error with readable output.
template <class Message>
std::string error_of(const Result<Message>& decoded) {
  return decoded ? "read as a message" : decoded.error();
}

// A kind from the other side is reported as unknown. Missing or mistyped fields, including fields
// nested in a window, quote the whole message as compact JSON. That is why 1e300 comes back as
// 1e+300, the parser's re-serialisation. 2147483648 is one past the largest int, and -1 is refused
// for the unsigned id. A boolean is refused where a number is needed, and so is a fraction.
TEST(HostMessages, AMessageThatIsNotOneOfItsSideSaysWhatIsWrongInOneLine) {
  struct Case {
    const char* name;
    bool from_app;
    std::string text;
    std::string error;
  } cases[] = {
      {"no type", true, R"({"label":"main"})", "a message without a type"},
      {"not an object", false, R"([1])", "a message without a type"},
      {"an unknown kind", true, R"({"type":"bogus"})", R"(a message of the unknown type "bogus")"},
      {"a host's kind from the app", true, R"({"type":"ready","version":1})",
       R"(a message of the unknown type "ready")"},
      {"a missing field", false, R"({"type":"navigation","id":1,"label":"main"})",
       R"(a message without the fields its type needs: {"type":"navigation","id":1,"label":"main"})"},
      {"a field of another type", true, R"({"type":"size","label":"main","width":"wide","height":1})",
       R"(a message without the fields its type needs: {"type":"size","label":"main","width":"wide","height":1})"},
      {"a window missing a field", true, R"({"type":"create","window":{"label":"main"}})",
       R"(a message without the fields its type needs: {"type":"create","window":{"label":"main"}})"},
      {"a ready without a version", false, R"({"type":"ready"})",
       R"(a message without the fields its type needs: {"type":"ready"})"},
      {"a ready of another version", false, R"({"type":"ready","version":2})",
       "a ready message of protocol version 2, where this app speaks version 1"},
      // A number field takes whole numbers in its type's range, nothing else.
      {"a version that is a boolean", false, R"({"type":"ready","version":true})",
       R"(a message without the fields its type needs: {"type":"ready","version":true})"},
      {"a version with a fraction", false, R"({"type":"ready","version":1.9})",
       R"(a message without the fields its type needs: {"type":"ready","version":1.9})"},
      {"a width beyond any int", true, R"({"type":"size","label":"main","width":1e300,"height":1})",
       R"(a message without the fields its type needs: {"type":"size","label":"main","width":1e+300,"height":1})"},
      {"a width one past the largest int", true, R"({"type":"size","label":"main","width":2147483648,"height":1})",
       R"(a message without the fields its type needs: {"type":"size","label":"main","width":2147483648,"height":1})"},
      {"a negative id", false, R"({"type":"command","id":-1,"name":"x","args":null})",
       R"(a message without the fields its type needs: {"type":"command","id":-1,"name":"x","args":null})"},
      {"a button that is a boolean", true, R"({"type":"drag","label":"main","button":false,"x":0,"y":0})",
       R"(a message without the fields its type needs: {"type":"drag","label":"main","button":false,"x":0,"y":0})"},
  };
  for (const auto& c : cases) {
    const Json message = Json::parse(c.text);
    const std::string error =
        c.from_app ? error_of(decode_message<AppMessage>(message)) : error_of(decode_message<HostMessage>(message));
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace korvalent::platform::gtk::protocol
