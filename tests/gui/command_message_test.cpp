// Reading what the page-side invoke posts.
#include "platform/gtk/webview/command_message.h"

#include <gtest/gtest.h>

namespace korvalent::platform::gtk {
namespace {

// The text is read together with the page's expected token; when they match, name and args come
// back as parsed.
TEST(CommandMessage, ReadsNameAndArgumentsOfTheTokenHolder) {
  auto message = read_command_message(R"({"token":"t1","name":"open_external","args":{"target":"https://x.y/"}})", "t1");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->name, "open_external");
  EXPECT_EQ(message->args, Json::parse(R"({"target":"https://x.y/"})"));
}

// A missing token, a non-string token, a different token or a non-object message all give
// kForeignCaller. Only after that must name be a string and args a JSON object, and a string
// holding JSON does not count. A duplicate key anywhere, even inside args, refuses the whole
// message.
TEST(CommandMessage, RefusesWhatItCannotTrust) {
  struct Case {
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"token":"t2","name":"echo","args":{}})", std::string(kForeignCaller)},
      {R"({"name":"echo","args":{}})", std::string(kForeignCaller)},
      {R"({"token":1,"name":"echo","args":{}})", std::string(kForeignCaller)},
      {R"(["t1","echo",{}])", std::string(kForeignCaller)},
      {R"({"token":"t1","args":{}})", "The command name must be a string."},
      {R"({"token":"t1","name":"echo"})", "The arguments of command echo must be a JSON object."},
      {R"({"token":"t1","name":"echo","args":"{}"})", "The arguments of command echo must be a JSON object."},
      {R"({"token":"t1","name":"echo","args":{"target":"a","target":"b"}})",
       "The command message cannot be read: duplicate field `target`"},
      {R"({"token":"t0","token":"t1","name":"echo","args":{}})",
       "The command message cannot be read: duplicate field `token`"},
  };
  for (const auto& c : cases) {
    auto message = read_command_message(c.text, "t1");
    ASSERT_FALSE(message) << c.text;
    EXPECT_EQ(message.error(), c.error) << c.text;
  }
}

// Each call makes a new 32-character token, so two calls in a row differ.
TEST(CommandMessage, TokensAreFreshEachTime) {
  auto first = make_page_token();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, make_page_token());
}

}  // namespace
}  // namespace korvalent::platform::gtk
