#include "line_output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "fmu_archive.h"

namespace {

// Lines of the given lengths (newline included), each telling its number.
std::string lines(size_t count, size_t length) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    std::string line = std::to_string(i) + ",";
    line.resize(length - 1, static_cast<char>('a' + i % 26));
    text += line + '\n';
  }
  return text;
}

// Everything handed over arrives, in order and unchanged, through a pipe
// whose reader takes small bites (so that the writer waits for it), for
// lines shorter than an atomic write, longer, and longer than the pipe.
TEST(LineOutput, PipeGetsEveryLineUnchanged) {
  struct Case {
    const char* tag;
    std::string text;
  };
  const Case cases[] = {
      {"short", lines(20000, 25)},
      {"mixed", lines(300, 25) + lines(40, 5000) + lines(300, 30)},
      {"beyond_atomic", lines(60, PIPE_BUF + 1)},
      {"beyond_the_pipe", lines(5, 200000)},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string received;
    std::thread reader([&] {
      char bite[97];
      for (ssize_t n; (n = read(fds[0], bite, sizeof bite)) > 0;) received.append(bite, static_cast<size_t>(n));
    });
    {
      vexsim::LineOutput out(fds[1], "pipe");
      // Handed over line by line, as rows are.
      for (size_t at = 0; at < c.text.size();) {
        const size_t end = c.text.find('\n', at) + 1;
        EXPECT_EQ(out.add(std::string_view(c.text).substr(at, end - at)), vexsim::LineOutput::Outcome::Written);
        at = end;
      }
      EXPECT_EQ(out.flush(), vexsim::LineOutput::Outcome::Written) << c.tag;
      EXPECT_EQ(out.droppedLines(), 0) << c.tag;
    }
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(received == c.text) << c.tag << ": " << received.size() << " of " << c.text.size() << " bytes";
  }
}

TEST(LineOutput, FileGetsEveryLine) {
  vexsim::TemporaryDirectory folder;
  const std::string path = folder.path() + "/rows.csv";
  const std::string text = lines(100000, 40) + lines(3, 300000);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  {
    vexsim::LineOutput out(fd, "file");
    EXPECT_EQ(out.add(text), vexsim::LineOutput::Outcome::Written);
    EXPECT_EQ(out.flush(), vexsim::LineOutput::Outcome::Written);
  }
  close(fd);
  std::string read;
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<size_t>(n));
  close(in);
  EXPECT_TRUE(read == text) << read.size() << " of " << text.size() << " bytes";
}

}  // namespace
