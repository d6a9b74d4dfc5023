#include "base/detach.h"

#include <csignal>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace corvane {

namespace {

// The new process's standard streams: nothing of the caller's, so that no reader of the
// caller's output waits for this process as well.
void letgostreams() {
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null >= 0)
      ::dup2(null, fd);
    else
      ::close(fd);
  }
  if (null > 2) ::close(null);
}

// An agent may start its commands with signals ignored or blocked, and both pass on to every
// process after it: the timer must end this one all the same.
void endat(std::chrono::milliseconds limit) {
  std::signal(SIGALRM, SIG_DFL);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
  auto ms = limit.count();
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

pid_t detach(std::chrono::milliseconds limit) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // A process just forked leads no group, so it may start a session of its own.
  ::setsid();
  letgostreams();
  endat(limit);
  return 0;
}

}  // namespace corvane
