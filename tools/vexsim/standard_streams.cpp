#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vexsim {

namespace {

bool isClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

void openNullOn(int fd, int flags) {
  const int opened = open("/dev/null", flags);
  // open takes the lowest free number, which is fd when the lower ones are
  // open; should another thread have taken it, the copy still lands there.
  if (opened >= 0 && opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

}  // namespace

ClosedStandardStreams reserveStandardStreams() {
  ClosedStandardStreams closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = 0; fd <= 2; ++fd) {
    if (!isClosed(fd)) continue;
    *flags[fd] = true;
    openNullOn(fd, fd == 0 ? O_RDONLY : O_WRONLY);
  }
  return closed;
}

}  // namespace vexsim
