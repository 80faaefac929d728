/*
 * Checks read_unsigned_from against the note interval read's rules by pushing bytes through a real
 * pipe into an InputStream and recording what the read returned, stored and left unread.
 */
#include "console/input_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The number read over a real pipe, as it meets standard input: what it returns, what it
// stores, and what it leaves for the command reads that follow.
struct Outcome {
  int result;
  std::uint32_t target;
  std::string left;
  bool operator==(const Outcome&) const = default;
};

Outcome read_number_from_pipe(const std::string& bytes) {
  int ends[2];
  if (pipe(ends) != 0 ||
      write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "pipe";
  }
  // Closing the write end before reading makes the read end report end of input after the bytes
  // instead of blocking.
  close(ends[1]);
  const int descriptor = ends[0];
  InputStream input([descriptor](unsigned char* buffer, std::size_t size) {
    const ssize_t count = read(descriptor, buffer, size);
    return count > 0 ? static_cast<std::size_t>(count) : 0U;
  });
  // A target still at 12345 afterwards shows the read stored nothing.
  constexpr std::uint32_t untouched = 12345;
  Outcome outcome{0, untouched, ""};
  outcome.result = read_unsigned_from(input, outcome.target);
  for (int byte = input.get(); byte != InputStream::END; byte = input.get()) {
    outcome.left += static_cast<char>(byte);
  }
  close(descriptor);
  return outcome;
}

TEST(NumberRead, FollowsTheRulesOfTheNoteIntervalRead) {
  // Per these cases, whitespace and newlines are skipped and values wrap modulo 2^32, so -5 gives
  // 4294967291. The first non-digit stays unread, a sign without a digit gives 0, and an end
  // before any digit gives -1.
  const std::vector<std::pair<std::string, Outcome>> cases = {
      {"250\n", {1, 250, "\n"}},
      {"250abc\n", {1, 250, "abc\n"}},
      {"\n\n300\n", {1, 300, "\n"}},
      {" \t\r\v\f 7", {1, 7, ""}},
      {"+8\n", {1, 8, "\n"}},
      {"-5\n", {1, 4294967291, "\n"}},
      {"-0", {1, 0, ""}},
      {"4294967295", {1, 4294967295, ""}},
      {"4294967296\n", {1, 0, "\n"}},
      {"99999999999\n", {1, 1215752191, "\n"}},
      {"0x10\n", {1, 0, "x10\n"}},
      {"-x\n", {0, 12345, "x\n"}},
      {"x\n", {0, 12345, "x\n"}},
      {"q", {0, 12345, "q"}},
      {"+-1", {0, 12345, "-1"}},
      {"- 1", {0, 12345, " 1"}},
      {"\xff"
       "1",
       {0, 12345,
        "\xff"
        "1"}},
      {"", {-1, 12345, ""}},
      {"\n\n", {-1, 12345, ""}},
      {"-", {-1, 12345, ""}},
      {"  +", {-1, 12345, ""}},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(read_number_from_pipe(input), expected) << "input: " << input;
  }
}

TEST(NumberRead, LongInputCrossesReadBuffers) {
  // 10000 zeros cross the stream's read buffers, and the leading zeros leave the value at 42.
  const std::string zeros(10000, '0');
  EXPECT_EQ(read_number_from_pipe(zeros + "42\ne"), (Outcome{1, 42, "\ne"}));
}

}  // namespace
