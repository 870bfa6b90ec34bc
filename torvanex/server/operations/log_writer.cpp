/*
 * Text passed to write() is queued under a mutex and put on the descriptor by one detached thread,
 * so a caller waits for the mutex but not for the output. The thread and the LogWriter share
 * ownership of the state, which lives on until both are done with it. The thread takes the whole
 * queue at once and writes it with the mutex released. After a failed write the thread ends, and
 * text written later is discarded.
 */
#include "torvanex/server/operations/log_writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace torvanex::server {

namespace {

// How long the end of the program waits for the last lines to go out.
constexpr std::chrono::seconds kDrainAtExit{1};

// False when the output is gone for good (closed, an error): the rest is dropped.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

struct LogWriter::Shared {
  int fd;
  std::size_t max_pieces;
  LineMaker make_line;
  std::mutex mutex;
  std::condition_variable wake;     // the writer: work, or the end
  std::condition_variable drained;  // the queue was written, or the writer is done
  std::deque<std::string> queue;
  std::size_t dropped = 0;
  bool writing = false;
  bool stopping = false;
  bool finished = false;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !queue.empty() || dropped > 0; });
      if (queue.empty() && dropped == 0) break;  // stopping, and all written
      std::deque<std::string> batch;
      batch.swap(queue);
      std::size_t lost = std::exchange(dropped, 0);
      // The queue is already empty here although its text is not yet out; drain() needs this flag
      // to tell the difference.
      writing = true;
      lock.unlock();
      bool ok = true;
      for (const std::string &piece : batch) ok = ok && write_all(fd, piece);
      // Pieces are refused only behind a full queue, so the notice follows the batch: with room
      // for 3, five writes during a stall give three pieces, then "2 log lines dropped".
      if (lost > 0 && ok)
        ok = write_all(fd, make_line(std::to_string(lost) + " log line" + (lost == 1 ? "" : "s") +
                                     " dropped"));
      lock.lock();
      writing = false;
      drained.notify_all();
      if (!ok) break;
    }
    finished = true;
    drained.notify_all();
  }
};

LogWriter::LogWriter(int fd, std::size_t max_pieces, LineMaker make_line)
    : shared_(std::make_shared<Shared>()) {
  shared_->fd = fd;
  shared_->max_pieces = max_pieces;
  shared_->make_line = std::move(make_line);
  std::thread([s = shared_] { s->run(); }).detach();
}

LogWriter::~LogWriter() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
  // The wait releases the mutex, which the thread needs to finish its batch.
  shared_->drained.wait_for(lock, kDrainAtExit, [&] { return shared_->finished; });
}

bool LogWriter::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->drained.wait_for(lock, limit, [&] {
    return shared_->finished || (shared_->queue.empty() && !shared_->writing);
  });
}

void LogWriter::write(std::string text) {
  std::lock_guard lock(shared_->mutex);
  // With the thread gone, nothing would empty the queue again.
  if (shared_->finished) return;
  if (shared_->queue.size() >= shared_->max_pieces) {
    ++shared_->dropped;
    return;
  }
  shared_->queue.push_back(std::move(text));
  shared_->wake.notify_one();
}

}  // namespace torvanex::server
