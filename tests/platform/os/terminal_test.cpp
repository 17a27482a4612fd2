// Lines typed on standard input, taken as they come: here from a pipe put
// in standard input's place.
#include "platform/os/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace korvalent::os {
namespace {

// Puts a pipe in standard input's place for each test, so text can be typed and input ended on
// cue. TearDown restores the saved standard input.
class InputLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(pipe_), 0);
    // Keeps a duplicate of the real standard input so TearDown can put it back.
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(pipe_[0], STDIN_FILENO);
  }
  void TearDown() override {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
    ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }
  void type(const std::string& text) { ASSERT_EQ(::write(pipe_[1], text.data(), text.size()), ssize_t(text.size())); }
  void end_input() {
    ::close(pipe_[1]);
    // Closing the write end makes the reader see end of input; -1 keeps TearDown from closing it a
    // second time.
    pipe_[1] = -1;
  }
  // Fails the test on a read error. Otherwise it returns the line, or nullopt while no whole line
  // is ready.
  std::optional<InputLines::Line> next(InputLines& lines) {
    auto line = lines.next();
    EXPECT_TRUE(line) << line.error();
    return line ? *line : std::nullopt;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(InputLinesTest, AnswersWholeLinesOnlyAndNamesTheOverlongOnes) {
  // 8 is the line limit; the 20-character line below goes past it.
  InputLines lines(8);
  EXPECT_EQ(next(lines), std::nullopt) << "nothing typed yet";
  type("abc");
  EXPECT_EQ(next(lines), std::nullopt) << "a line is whole only once Enter is pressed";
  // The carriage return before the newline is not kept in the line's text.
  type("def\r\n" + std::string(20, 'x') + "\nlast\n");
  auto first = next(lines);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "abcdef");
  EXPECT_FALSE(first->too_long);
  auto long_line = next(lines);
  ASSERT_TRUE(long_line);
  EXPECT_TRUE(long_line->too_long);
  EXPECT_EQ(long_line->text, "") << "nothing of it is kept";
  auto last = next(lines);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->text, "last");
  // Text with no newline before the end of input is never answered as a line.
  type("never entered");
  end_input();
  EXPECT_EQ(next(lines), std::nullopt);
  EXPECT_EQ(next(lines), std::nullopt) << "the end stays the end";
}

}  // namespace
}  // namespace korvalent::os
