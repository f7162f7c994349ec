// The wall time of seam::read on a desktop with a focused terminal and a responsive selection
// owner (xclip), beside xclip's own reader of the same selection (a process per read, as scripts
// use it).
#include <fmt/format.h>

#include <cstdio>

#include "seam/fixtures.hpp"
#include "seam/seam.hpp"
#include "support/desktop.hpp"
#include "timing.hpp"

using namespace tavrel;

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come
    const test::Desktop desktop;
    test::TestWindow terminal(
        {test::Text{"UTF8_STRING", "me@host: ~"}, {}, std::string("xterm\0XTerm\0", 12)});
    terminal.show_focused();

    fmt::print("seam::read, median of 200 reads, against `xclip -o` (spawn, read, exit)\n");
    for (const auto& [what, text] :
         {std::pair<const char*, std::string>{"20 chars", "selected text here.."},
          {"20 000 chars", std::string(20000, 'x')}}) {
        const test::SelectionOwner primary(test::Owner::Xclip, "PRIMARY", text);
        seam::read();  // warm up
        const auto ours = bench::median(200, [] { seam::read(); });
        const auto peer = bench::median(50, [] {
            test::Process reader({"xclip", "-o", "-selection", "primary"});
            reader.wait_exit(std::chrono::seconds(5));
        });
        fmt::print("  {:>12}: seam::read {:8.3f} ms   xclip -o {:8.3f} ms   ratio {:.2f}\n", what,
                   ours.count() * 1e3, peer.count() * 1e3, ours / peer);
    }
}
