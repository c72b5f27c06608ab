#include "log/default_writer.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/thread_start.h"
#include "log/clock_text.h"
#include "log/stream_write.h"

namespace quorlet::logging {
namespace {

constexpr size_t kQueueCapacity = 32;

const char* levelCode(Level level) {
  switch (level) {
    case Level::Finest:
      return "FNST";
    case Level::Fine:
      return "FINE";
    case Level::Debug:
      return "DEBG";
    case Level::Trace:
      return "TRAC";
    case Level::Info:
      return "INFO";
    case Level::Warning:
      return "WARN";
    case Level::Error:
      return "EROR";
    case Level::Critical:
      return "CRIT";
  }
  return "????";
}

class DefaultWriter : public Writer {
 public:
  // Without a printer (the system would not start one) records are printed by whoever writes
  // them.
  DefaultWriter() {
    auto printer = startThread("log printer", [this] { run(); });
    if (!printer) return;
    printer_ = std::move(*printer);
    printing_ = true;
  }

  ~DefaultWriter() override { close(); }

  void write(const Record& record) override {
    if (!printing_) {
      writeWholeLine(STDOUT_FILENO, defaultLine(record));
      return;
    }
    std::unique_lock lock(mutex_);
    hasRoom_.wait(lock, [this] { return closed_ || queue_.size() < kQueueCapacity; });
    if (closed_) return;
    queue_.push_back(record);
    hasRecord_.notify_one();
  }

  void close() override {
    {
      std::lock_guard lock(mutex_);
      if (closed_ && !printer_.joinable()) return;
      closed_ = true;
    }
    hasRecord_.notify_all();
    hasRoom_.notify_all();
    // Only one closer joins; a second close finds the thread already taken.
    std::thread printer;
    {
      std::lock_guard lock(mutex_);
      printer = std::move(printer_);
    }
    if (printer.joinable()) printer.join();
  }

 private:
  void run() {
    for (;;) {
      Record record;
      {
        std::unique_lock lock(mutex_);
        hasRecord_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closed and drained
        record = std::move(queue_.front());
        queue_.pop_front();
        hasRoom_.notify_one();
      }
      writeWholeLine(STDOUT_FILENO, defaultLine(record));
    }
  }

  // Guards queue_, closed_ and the hand-over of printer_.
  std::mutex mutex_;
  std::condition_variable hasRecord_;
  std::condition_variable hasRoom_;
  std::deque<Record> queue_;
  bool closed_ = false;
  std::thread printer_;    // started last, after every member it uses exists
  bool printing_ = false;  // set in the constructor, read-only afterwards
};

}  // namespace

std::string defaultLine(const Record& record) {
  std::string line = "[";
  line += localClockZone(record.created);
  line += ' ';
  line += localDate(record.created);
  line += "] [";
  line += levelCode(record.level);
  line += "] (";
  line += record.source;
  line += ") ";
  line += record.message;
  line += '\n';
  return line;
}

std::shared_ptr<Writer> makeDefaultWriter() {
  return std::make_shared<DefaultWriter>();
}

}  // namespace quorlet::logging
