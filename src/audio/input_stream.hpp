#pragma once

#include <memory>

#include "util/error.hpp"

namespace tavrel::audio {

// An open capture stream on the device, with its callbacks installed. Used by one thread at a
// time; destroying it stops the device: no callback runs after it returns. A device stuck inside
// its library for more than a moment is left to it, open, rather than waited for.
class InputStream {
  public:
    struct Reader;  // the device and its read loop, private to the ALSA backend
    explicit InputStream(std::unique_ptr<Reader> reader);
    InputStream(InputStream&&) noexcept;
    InputStream& operator=(InputStream&&) noexcept;
    ~InputStream();

    // Starts the device and the thread that reads it and runs the callbacks. Call once.
    Result<void> start();

  private:
    std::shared_ptr<Reader> reader_;  // shared with its read loop
};

}  // namespace tavrel::audio
