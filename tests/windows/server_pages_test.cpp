/*
 * Checks that an address is cut at its query or fragment, whichever comes first, and that one with
 * neither comes back unchanged.
 */
#include "windows/server_pages.hpp"

#include <gtest/gtest.h>

namespace tavrel::windows {
namespace {

TEST(SignInWindow, SignInAddressesAreLoggedWithoutQueryAndFragment) {
    EXPECT_EQ(without_query("https://host/signin?code=secret#token=x"), "https://host/signin");
    EXPECT_EQ(without_query("http://127.0.0.1:8080/signin#t"), "http://127.0.0.1:8080/signin");
    EXPECT_EQ(without_query("https://host/plain"), "https://host/plain");
}

}  // namespace
}  // namespace tavrel::windows
