// Result rows written to a file, a pipe or a terminal in whole lines: a
// reader never sees part of a row, also when vexsim is interrupted while
// the reader has stopped reading.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vexsim {

// How long, after an interrupt, vexsim waits for a reader that takes
// nothing before it gives up on the rows it still holds (shorter than the
// interrupt's grace period, so that the run still ends in order).
constexpr std::chrono::milliseconds kStalledOutputWait{500};

class LineOutput {
 public:
  enum class Outcome {
    Written,  // everything handed over is written (or queued)
    Stalled,  // interrupted while the reader took nothing: the queued rows are dropped
    Failed,   // a write error; errno tells
    Closed,   // the reader has gone (EPIPE): the queued rows are dropped, nothing more is written
  };

  // Writes to fd (not closed here); name is for messages ("standard output").
  LineOutput(int fd, std::string name);

  // Queues whole lines (ending in '\n'); writes once enough is queued.
  Outcome add(std::string_view lines);
  // Writes everything queued.
  Outcome flush();
  // Lines dropped by a stall or a closed output.
  long long droppedLines() const { return dropped_; }
  const std::string& name() const { return name_; }
  // Bytes written after the last whole line: the part of a row a failed
  // write left at the end of the output (0 when it ends on a whole row).
  std::size_t partialLineBytes() const { return partialLineBytes_; }
  // Whether the output is a regular file (not a pipe, terminal or device).
  bool regularFile() const { return !stream_; }

 private:
  // The bytes from the queue's front to write next, and whether they must
  // wait for an empty pipe (a line longer than a pipe takes at once).
  std::size_t nextChunk(bool& needsEmptyPipe);
  // Waits until the chunk can be written without blocking; false on a
  // stall (an interrupt and no progress for kStalledOutputWait).
  bool waitUntilWritable(bool needsEmptyPipe);
  void dropQueue();

  int fd_;
  std::string name_;
  bool stream_ = false;       // a pipe, terminal or socket, not a regular file
  bool pipe_ = false;
  bool eachLine_ = false;     // a terminal: someone watches the rows come
  bool closed_ = false;       // the reader has gone: later rows are dropped unwritten
  std::string queue_;
  std::size_t queueStart_ = 0;  // bytes of queue_ already written
  bool atLineStart_ = true;     // what was written ends on a whole line
  std::size_t partialLineBytes_ = 0;  // bytes written since the last '\n'
  long long dropped_ = 0;
  std::chrono::steady_clock::time_point lastProgress_;
};

}  // namespace vexsim
