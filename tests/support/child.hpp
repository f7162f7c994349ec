#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrel::test {

// A program the test started; ended (SIGTERM, then SIGKILL after 2 s) with this object.
class Child {
  public:
    // An argument containing "{fd}" gets the number of a pipe on which the program says it is
    // ready with one line; the constructor then waits for that line, at most 10 s.
    explicit Child(std::vector<std::string> argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The line the program announced itself with; empty when it did not.
    const std::string& ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    std::string ready_;
};

}  // namespace tavrel::test
