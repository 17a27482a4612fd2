// The app's channel to its window host: whole messages in order however large,
// and one close, with the reason, for whatever the other side does wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "main_context.h"
#include "platform/gtk/protocol/host_channel.h"
#include "platform/net/socket.h"
#include "support/polling.h"

namespace korvalent::gui_testing {
namespace {

using os::UniqueFd;
using platform::gtk::HostChannel;
using net::socket_pair;

// What one end heard, with the default main context turned until a test's
// condition holds (the channels run on it, as in the app and the host).
struct Heard {
  std::vector<Json> messages;
  std::optional<std::string> closed;

  HostChannel::Handlers handlers() {
    return {.on_message = [this](const Json& m) { messages.push_back(m); },
            .on_closed = [this](const std::string& why) {
              EXPECT_FALSE(closed) << "closed twice";
              closed = why;
            }};
  }
};

TEST(HostChannel, CarriesMessagesWholeAndInOrderBeyondWhatTheSocketHolds) {
  auto pair = socket_pair();
  ASSERT_TRUE(pair) << pair.error();
  Heard a, b;
  auto one = HostChannel::open(std::move(pair->first), a.handlers());
  auto two = HostChannel::open(std::move(pair->second), b.handlers());
  ASSERT_TRUE(one && two);
  // Far beyond a socket's buffer, with line breaks inside a string.
  const std::string large(8 * 1024 * 1024, 'x');
  const std::vector<Json> sent = {{{"type", "first"}}, {{"type", "large"}, {"text", large + "\n" + large}},
                                  {{"type", "last"}, {"n", 3}}};
  for (const auto& m : sent) (*one)->send(m);
  ASSERT_TRUE(turn_until([&] { return b.messages.size() == sent.size(); }));
  EXPECT_EQ(b.messages, sent);
  EXPECT_FALSE(b.closed);
}

TEST(HostChannel, ClosesOnceWithTheReasonForWhatItCannotTake) {
  struct Case {
    const char* name;
    std::string bytes;   // what the other side writes, then closes
    std::string starts;  // the reason's start; empty: just closed
    size_t delivered;    // whole messages before the fault
    bool leaves_unread = false;  // the other side closes with a message of this side's unread
  } cases[] = {
      {"closed", "", "", 0},
      {"not json", "{type: 1}\n", "it sent a message that cannot be read: ", 0},
      {"a repeated key", R"({"type":"a","type":"b"})" "\n", "it sent a message that cannot be read: ", 0},
      {"no type", "[1, 2]\n", "it sent a message without a type", 0},
      {"a type that is no text", R"({"type": 7})" "\n", "it sent a message without a type", 0},
      {"a message, then no type", R"({"type": "ok"})" "\n[1]\n", "it sent a message without a type", 1},
      {"a message cut short", R"({"type": "ok"})" "\n{\"type\"", "", 1},
      {"closed with a message unread", R"({"type": "ok"})" "\n", "", 1, true},
  };
  for (const auto& c : cases) {
    auto pair = socket_pair();
    ASSERT_TRUE(pair) << pair.error();
    Heard heard;
    auto channel = HostChannel::open(std::move(pair->first), heard.handlers());
    ASSERT_TRUE(channel) << c.name;
    UniqueFd other = std::move(pair->second);
    if (c.leaves_unread) (*channel)->send({{"type", "unread"}});
    ASSERT_EQ(::write(other.get(), c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size())) << c.name;
    ASSERT_TRUE(other.close()) << c.name;
    ASSERT_TRUE(turn_until([&] { return heard.closed.has_value(); })) << c.name;
    EXPECT_EQ(heard.closed->rfind(c.starts, 0), 0u) << c.name << ": " << *heard.closed;
    if (c.starts.empty()) {
      EXPECT_EQ(*heard.closed, "") << c.name;
    }
    EXPECT_EQ(heard.messages.size(), c.delivered) << c.name;
    // Nothing more once closed.
    (*channel)->send({{"type", "late"}});
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

// The app abandons the channel of a host it ends: what that host said in the
// same breath is dropped, and the host finds its end closed.
TEST(HostChannel, AnAbandonedChannelHandsOnNothingMore) {
  auto pair = socket_pair();
  ASSERT_TRUE(pair) << pair.error();
  Heard heard;
  std::unique_ptr<HostChannel> channel;
  auto handlers = heard.handlers();
  handlers.on_message = [&](const Json& m) {
    heard.messages.push_back(m);
    channel->abandon();
  };
  auto opened = HostChannel::open(std::move(pair->first), handlers);
  ASSERT_TRUE(opened) << opened.error();
  channel = std::move(*opened);
  UniqueFd other = std::move(pair->second);
  const std::string said = R"({"type":"first"})" "\n" R"({"type":"second"})" "\n" R"({"type":"third"})" "\n";
  ASSERT_EQ(::write(other.get(), said.data(), said.size()), static_cast<ssize_t>(said.size()));
  ASSERT_TRUE(turn_until([&] { return !heard.messages.empty(); }));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  const std::vector<Json> first = {Json{{"type", "first"}}};
  EXPECT_EQ(heard.messages, first);
  EXPECT_FALSE(heard.closed);
  char byte = 0;
  EXPECT_EQ(::read(other.get(), &byte, 1), 0) << "the other side's end is still open";
}

}  // namespace
}  // namespace korvalent::gui_testing
