#include "webshell/main_queue.hpp"

#include <exception>

#include "util/log.hpp"

namespace tavrel::webshell {

std::shared_ptr<MainQueue> MainQueue::create(GMainContext* context) {
    return std::shared_ptr<MainQueue>(new MainQueue(context));
}

void MainQueue::post(std::function<void()> task) noexcept {
    try {
        // The drain holds the queue alive until it has run.
        auto self = std::make_unique<std::shared_ptr<MainQueue>>(shared_from_this());
        {
            std::lock_guard lock(mutex_);
            if (!open_) return;
            tasks_.push_back(std::move(task));
            if (scheduled_) return;
            scheduled_ = true;
        }
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
                return G_SOURCE_REMOVE;
            },
            self.release(),
            [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
    } catch (const std::exception& e) {
        // Out of memory: the task is lost, the poster carries on.
        log::program().error("main queue: {}", e.what());
    }
}

void MainQueue::close() noexcept {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    open_ = false;
    dropped.swap(tasks_);
}

void MainQueue::drain() {
    // One task at a time, so that a task that posts queues behind what was already there.
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                scheduled_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace tavrel::webshell
