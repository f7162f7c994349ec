#include "shell/pages.hpp"

extern "C" {
#include "tavrel_pages.h"  // generated C, without a C++ guard
}

namespace tavrel::shell {

GResource* program_pages() {
    return tavrel_pages_get_resource();
}

}  // namespace tavrel::shell
