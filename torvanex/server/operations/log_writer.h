// Writing the console and log without ever waiting on the loop: a thread of
// its own writes a bounded queue to the descriptor. When the output stalls
// (a full pipe, a stuck terminal) and the queue is full, new text is
// dropped and counted; once the queue has drained, one line says how much.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace torvanex::server {

class LogWriter {
 public:
  // Makes the line that reports dropped lines ("12 log lines dropped").
  using LineMaker = std::function<std::string(std::string_view text)>;

  // Writes to `fd` (not closed here); at most `max_pieces` wait their turn.
  LogWriter(int fd, std::size_t max_pieces, LineMaker make_line);
  // Gives the queue a moment to drain; a writer stuck on a stalled output
  // is left behind rather than waited for, so the program can always exit.
  ~LogWriter();
  LogWriter(const LogWriter &) = delete;
  LogWriter &operator=(const LogWriter &) = delete;

  // Queues a piece of output (a line, or a terminal's notice); never blocks.
  void write(std::string text);
  // Waits until everything queued is written, or `limit` has passed; false
  // then. This one blocks: it is for the end of the program and for tests.
  bool drain(std::chrono::milliseconds limit);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The queue's length for the console, in lines.
constexpr std::size_t kLogQueueLines = 1024;

}  // namespace torvanex::server
