#pragma once

struct _XDisplay;  // Xlib's Display, without its macros

namespace tavrel::test {

// Another X client holding a key combination on the root window, as a desktop's own shortcuts
// do, until this goes.
class HeldKey {
  public:
    HeldKey(unsigned long keysym, unsigned modifiers);
    ~HeldKey();
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;

  private:
    ::_XDisplay* display_;
};

}  // namespace tavrel::test
