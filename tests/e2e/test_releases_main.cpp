// The program with a test's release source instead of its own: the manifest's address from
// TAVREL_TEST_UPDATE_ENDPOINT and the minisign public key from TAVREL_TEST_UPDATE_KEY (both
// empty: a build without one). Built for the tests only; the program as shipped takes neither
// from its environment.
#include <cstdio>
#include <cstdlib>

#include "app/run.hpp"

int main(int argc, char** argv) {
    const char* endpoint = std::getenv("TAVREL_TEST_UPDATE_ENDPOINT");
    const char* key = std::getenv("TAVREL_TEST_UPDATE_KEY");
    if (!endpoint || !key) {
        std::fputs("set TAVREL_TEST_UPDATE_ENDPOINT and TAVREL_TEST_UPDATE_KEY\n", stderr);
        return 2;
    }
    return tavrel::app::run(argc, argv, {endpoint, key});
}
