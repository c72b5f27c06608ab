#include "log/default_writer.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "common/thread_annotations.h"
#include "flow/thread_start.h"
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
    MutexLock lock(mutex_);
    lock.wait(hasRoom_, [this]() QUORLET_REQUIRES(mutex_) {
      return closed_ || queue_.size() < kQueueCapacity;
    });
    if (closed_) return;
    queue_.push_back(record);
    hasRecord_.notify_one();
  }

  void close() override {
    {
      MutexLock lock(mutex_);
      if (closed_ && !printer_.joinable()) return;
      closed_ = true;
    }
    hasRecord_.notify_all();
    hasRoom_.notify_all();
    // Only one closer joins; a second close finds the thread already taken.
    std::thread printer;
    {
      MutexLock lock(mutex_);
      printer = std::move(printer_);
    }
    if (printer.joinable()) printer.join();
  }

 private:
  void run() {
    for (;;) {
      Record record;
      {
        MutexLock lock(mutex_);
        lock.wait(hasRecord_,
                  [this]() QUORLET_REQUIRES(mutex_) { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closed and drained
        record = std::move(queue_.front());
        queue_.pop_front();
        hasRoom_.notify_one();
      }
      writeWholeLine(STDOUT_FILENO, defaultLine(record));
    }
  }

  Mutex mutex_;
  std::condition_variable hasRecord_;
  std::condition_variable hasRoom_;
  std::deque<Record> queue_ QUORLET_GUARDED_BY(mutex_);
  bool closed_ QUORLET_GUARDED_BY(mutex_) = false;
  // Started last, after every member it uses exists.
  std::thread printer_ QUORLET_GUARDED_BY(mutex_);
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
