// A process of its own, for work that must outlive the run that starts it.
#pragma once

#include <chrono>
#include <sys/types.h>

namespace corvane {

/// Starts a process for work that belongs to no poll. It leaves the caller's session and process
/// group, so that a signal to the caller's group (the agent ending a poll at its timeout) does
/// not reach it; its standard streams are /dev/null, so that whoever reads the caller's output
/// sees the end of it when the caller ends; and SIGALRM ends it once `limit` has passed,
/// whatever it is doing. Returns, as fork does, 0 in the new process (which ends with _exit),
/// its process ID in the caller, and -1 when none could be started. A caller that waits for it
/// counts its resources as its own (getrusage, /usr/bin/time); one that ends first leaves it to
/// the system.
pid_t detach(std::chrono::milliseconds limit);

}  // namespace corvane
