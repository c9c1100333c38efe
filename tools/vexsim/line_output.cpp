#include "line_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "interrupt.h"

namespace vexsim {

namespace {

// Queued bytes that make add() write: few write calls, little memory.
constexpr std::size_t kQueueBytes = std::size_t{1} << 16;

// A write of at most PIPE_BUF bytes to a pipe is atomic: the reader gets all
// of it or nothing.
constexpr std::size_t kAtomicBytes = PIPE_BUF;

// What an empty pipe takes in one write, enlarged to at least n bytes if
// need be; 0 when it cannot be made to hold n.
std::size_t pipeRoom(int fd, std::size_t n) {
  int size = fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && static_cast<std::size_t>(size) < n && n <= INT_MAX)
    size = fcntl(fd, F_SETPIPE_SZ, static_cast<int>(n));
  return size >= 0 && static_cast<std::size_t>(size) >= n ? static_cast<std::size_t>(size) : 0;
}

}  // namespace

LineOutput::LineOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  struct stat st {};
  if (fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
    stream_ = true;
    pipe_ = S_ISFIFO(st.st_mode);
  }
  eachLine_ = isatty(fd_) == 1;
}

LineOutput::Outcome LineOutput::add(std::string_view lines) {
  if (closed_) return Outcome::Closed;
  queue_.append(lines);
  return eachLine_ || queue_.size() - queueStart_ >= kQueueBytes ? flush() : Outcome::Written;
}

std::size_t LineOutput::nextChunk(bool& needsEmptyPipe) {
  needsEmptyPipe = false;
  const char* data = queue_.data() + queueStart_;
  const std::size_t left = queue_.size() - queueStart_;
  // A file takes everything; a reader of a stream could stop at any byte.
  if (!stream_) return left;
  const std::size_t window = std::min(left, kAtomicBytes);
  if (!atLineStart_) {
    // The rest of a line too long to have been kept whole.
    const void* end = std::memchr(data, '\n', window);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - data) + 1 : window;
  }
  if (const void* last = memrchr(data, '\n', window))
    return static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1;
  // The first line is longer than an atomic write: whole only when it goes
  // at once into an empty pipe that holds all of it (with the whole lines
  // after it that fit too, so that the reader is not waited for per line).
  const void* end = std::memchr(data, '\n', left);
  const std::size_t line = end ? static_cast<std::size_t>(static_cast<const char*>(end) - data) + 1 : left;
  const std::size_t room = pipe_ ? pipeRoom(fd_, line) : 0;
  if (room == 0) return window;
  needsEmptyPipe = true;
  const void* last = memrchr(data, '\n', std::min(left, room));
  return last ? std::max(line, static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1) : line;
}

bool LineOutput::waitUntilWritable(bool needsEmptyPipe) {
  for (;;) {
    pollfd p{fd_, POLLOUT, 0};
    const bool polled = poll(&p, 1, 20) > 0;
    // A pipe without a reader keeps what it held, so it never empties: the
    // write is made at once and tells (EPIPE).
    if (polled && (p.revents & POLLERR)) return true;
    bool ready = polled;  // any other error shows in the write too
    if (ready && needsEmptyPipe) {
      int queued = 0;
      ready = ioctl(fd_, FIONREAD, &queued) == 0 && queued == 0;
      if (!ready) usleep(1000);
    }
    if (ready) return true;
    // Once interrupted, a reader that takes nothing is not waited for, but a
    // line already begun is finished.
    if (interruptSignal() != 0 && atLineStart_ &&
        std::chrono::steady_clock::now() - lastProgress_ >= kStalledOutputWait)
      return false;
  }
}

void LineOutput::dropQueue() {
  dropped_ += std::count(queue_.begin() + static_cast<std::ptrdiff_t>(queueStart_), queue_.end(), '\n');
  queue_.clear();
  queueStart_ = 0;
}

LineOutput::Outcome LineOutput::flush() {
  if (closed_) return Outcome::Closed;
  if (queueStart_ == queue_.size()) return Outcome::Written;
  const OutputWait waiting;
  lastProgress_ = std::chrono::steady_clock::now();
  while (queueStart_ < queue_.size()) {
    bool needsEmptyPipe = false;
    const std::size_t chunk = nextChunk(needsEmptyPipe);
    if (stream_ && !waitUntilWritable(needsEmptyPipe)) {
      dropQueue();
      return Outcome::Stalled;
    }
    const ssize_t n = write(fd_, queue_.data() + queueStart_, chunk);
    if (n <= 0) {
      if (n < 0 && errno == EPIPE) {
        // Nobody reads any more (`vexsim ... | head`): the run has no one
        // to write for. SIGPIPE is ignored, so that this ends it in order.
        closed_ = true;
        dropQueue();
        return Outcome::Closed;
      }
      if (n < 0 && errno != EINTR && errno != EAGAIN) return Outcome::Failed;
      continue;
    }
    const std::string_view written(queue_.data() + queueStart_, static_cast<std::size_t>(n));
    const std::size_t lastEnd = written.rfind('\n');
    partialLineBytes_ = lastEnd == std::string_view::npos ? partialLineBytes_ + written.size()
                                                         : written.size() - lastEnd - 1;
    queueStart_ += static_cast<std::size_t>(n);
    atLineStart_ = partialLineBytes_ == 0;
    lastProgress_ = std::chrono::steady_clock::now();
  }
  queue_.clear();
  queueStart_ = 0;
  return Outcome::Written;
}

}  // namespace vexsim
