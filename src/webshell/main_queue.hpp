#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <glib.h>

namespace tavrel::webshell {

// Work for the main thread, from any thread: one queue, drained in posting order on the main
// context, so the tasks of one poster run in the order it posted them.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
  public:
    static std::shared_ptr<MainQueue> create(GMainContext* context);

    // Any thread; never fails the caller. Dropped once the queue is closed.
    void post(std::function<void()> task) noexcept;
    // Main thread: drops what is pending and refuses what comes later.
    void close() noexcept;

  private:
    explicit MainQueue(GMainContext* context) : context_(context) {}
    void drain();

    GMainContext* context_;
    std::mutex mutex_;  // guards the three below; held only to push, pop or flip a flag
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    bool open_ = true;
};

}  // namespace tavrel::webshell
