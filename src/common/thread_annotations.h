#pragma once

// Clang's thread-safety attributes, so that the compiler checks which lock guards which member
// (the clang build of scripts/test turns its warnings into errors). Under GCC they vanish.
//
//   Mutex mu_;
//   int count_ QUORLET_GUARDED_BY(mu_);
//   void drainLocked() QUORLET_REQUIRES(mu_);
//
// quorlet::Mutex and quorlet::MutexLock (below) are std::mutex and std::unique_lock with the
// capability attributes libstdc++ does not carry; quorlet::SharedMutex, with ReaderLock and
// WriterLock, is std::shared_mutex with them. A wait's predicate is a lambda the analysis
// cannot see called under the lock, so it says so itself:
//   lock.wait(cv, [&]() QUORLET_REQUIRES(mu_) { return !items_.empty(); });

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define QUORLET_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORLET_THREAD_ANNOTATION(x)
#endif

#define QUORLET_CAPABILITY(x) QUORLET_THREAD_ANNOTATION(capability(x))
#define QUORLET_SCOPED_CAPABILITY QUORLET_THREAD_ANNOTATION(scoped_lockable)
#define QUORLET_GUARDED_BY(x) QUORLET_THREAD_ANNOTATION(guarded_by(x))
#define QUORLET_PT_GUARDED_BY(x) QUORLET_THREAD_ANNOTATION(pt_guarded_by(x))
#define QUORLET_REQUIRES(...) QUORLET_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QUORLET_EXCLUDES(...) QUORLET_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QUORLET_ACQUIRE(...) QUORLET_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUORLET_RELEASE(...) QUORLET_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QUORLET_ACQUIRE_SHARED(...) \
  QUORLET_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define QUORLET_RELEASE_SHARED(...) \
  QUORLET_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define QUORLET_REQUIRES_SHARED(...) \
  QUORLET_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define QUORLET_TRY_ACQUIRE(...) QUORLET_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QUORLET_RETURN_CAPABILITY(x) QUORLET_THREAD_ANNOTATION(lock_returned(x))
#define QUORLET_NO_THREAD_SAFETY_ANALYSIS QUORLET_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace quorlet {

// A std::mutex the analysis knows as a lock.
class QUORLET_CAPABILITY("mutex") Mutex {
 public:
  void lock() QUORLET_ACQUIRE() { mu_.lock(); }
  void unlock() QUORLET_RELEASE() { mu_.unlock(); }
  bool try_lock() QUORLET_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // For std::condition_variable waits: the wait releases and takes the lock again, which the
  // analysis treats as held throughout.
  std::mutex& native() QUORLET_RETURN_CAPABILITY(this) { return mu_; }

 private:
  std::mutex mu_;
};

// std::unique_lock over a Mutex: held from construction to destruction unless unlocked, and
// usable with std::condition_variable through wait().
class QUORLET_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) QUORLET_ACQUIRE(mu) : lock_(mu.native()) {}
  ~MutexLock() QUORLET_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() QUORLET_RELEASE() { lock_.unlock(); }
  void lock() QUORLET_ACQUIRE() { lock_.lock(); }

  template <typename Predicate>
  void wait(std::condition_variable& cv, Predicate ready) {
    cv.wait(lock_, std::move(ready));
  }
  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  template <typename TimePoint>
  std::cv_status waitUntil(std::condition_variable& cv, const TimePoint& when) {
    return cv.wait_until(lock_, when);
  }
  template <typename TimePoint, typename Predicate>
  bool waitUntil(std::condition_variable& cv, const TimePoint& when, Predicate ready) {
    return cv.wait_until(lock_, when, std::move(ready));
  }
  template <typename Duration, typename Predicate>
  bool waitFor(std::condition_variable& cv, const Duration& d, Predicate ready) {
    return cv.wait_for(lock_, d, std::move(ready));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// A std::shared_mutex the analysis knows as a lock: readers share it, a writer holds it alone.
// Held through ReaderLock and WriterLock.
class QUORLET_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() QUORLET_ACQUIRE() { mu_.lock(); }
  void unlock() QUORLET_RELEASE() { mu_.unlock(); }
  void lock_shared() QUORLET_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() QUORLET_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// A SharedMutex held shared from construction to destruction.
class QUORLET_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) QUORLET_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() QUORLET_RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A SharedMutex held alone from construction to destruction.
class QUORLET_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) QUORLET_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() QUORLET_RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace quorlet
