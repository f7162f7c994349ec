#pragma once

#include "util/locked.hpp"

namespace tavrel {

// Where the vesk is drawn in its window, as its page reports it: the centre and the radius
// within which the pointer counts as over the vesk, in CSS pixels from the window's top-left.
struct Sphere {
    double x = 0;
    double y = 0;
    double r = 0;

    friend bool operator==(const Sphere&, const Sphere&) = default;
};

// Written by the page's reports, read by the hit test; only copied in or out.
using VeskSphere = Locked<Sphere>;

}  // namespace tavrel
