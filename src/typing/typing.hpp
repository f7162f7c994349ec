#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "util/edit.hpp"
#include "util/error.hpp"

// The typing worker: one thread that types what the server dictates into the focused window,
// one message at a time, in the order sent. It never touches the clipboard.
namespace tavrel::typing {

// A message to the typing worker.
struct Typing {
    using Insert = edit::Insert;
    // The worker's latest typing ended with `from`, which is to become `to`.
    using Replace = edit::Replace;
    std::variant<Insert, Replace> message;
    friend bool operator==(const Typing&, const Typing&) = default;
};

// How the worker types; keyboard.hpp has the real one.
struct Keyboard {
    std::function<Result<void>(std::string_view text)> insert_text;
    std::function<Result<void>(std::string_view from, std::string_view to)> retype;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What the worker does with each message: types it and keeps the tail of what it typed, or skips
// a correction that can no longer be made safely (the text moved on, or the last typing is more
// than 10 s old). Failures are logged, never retried. Used by one thread only.
class Typist {
  public:
    Typist(Keyboard keyboard, Clock clock);
    void handle(const Typing& message);
    // The tail of everything typed successfully, at most 4096 characters.
    const std::string& history() const { return history_; }

  private:
    void insert(const Typing::Insert& insert);
    void replace(const Typing::Replace& replace);
    void typed();

    Keyboard keyboard_;
    Clock clock_;
    std::string history_;
    std::chrono::steady_clock::time_point last_typing_;
};

class Queue;

// The producer end of the typing queue. Sending never blocks. Copies share the queue; once the
// last copy is gone the worker ends after the messages already queued. A moved-from sender is
// empty and must not be used.
class Sender {
  public:
    explicit Sender(std::shared_ptr<Queue> queue);
    // Dropped if the worker is gone.
    void send(Typing message) const;

  private:
    struct Producer;
    std::shared_ptr<Producer> producer_;
};

struct Worker {
    Sender sender;
    std::thread thread;  // ends after the last sender is gone and the queue is drained
};

// Starts the typing worker thread.
Worker start(Keyboard keyboard, Clock clock = std::chrono::steady_clock::now);

}  // namespace tavrel::typing
