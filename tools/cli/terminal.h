// What the tool needs of the terminal and of Ctrl-C, which POSIX systems and
// Windows provide differently (posix/terminal.cpp, win32/terminal.cpp).
#pragma once

#include <cstdio>
#include <functional>

namespace dmtevbus::cli {

// Whether stream is a terminal that can show the progress bar: one that
// takes a carriage return and the control sequences that clear the rest of a
// line and move up one line. On Windows this switches the console to those
// sequences.
bool prepareTerminal(std::FILE* stream);

// While it exists, Ctrl-C no longer ends the process at once: onInterrupt
// runs on a thread of its own and is expected to end the process itself.
// Ctrl-C stays ignored where the process was started with it ignored. At
// most one exists at a time; create it before starting other threads.
class InterruptHandler {
 public:
  explicit InterruptHandler(std::function<void()> onInterrupt);
  ~InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  struct State;
  State* state_;
};

}  // namespace dmtevbus::cli
