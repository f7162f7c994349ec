/*
 * Checks that an Error keeps its own message apart from the chain of its causes, joined from the
 * outside in, and that a Result carries a value or such an error.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

namespace tavrel {
namespace {

TEST(Error, UserSeesTheOuterMessageAndTheLogTheWholeChain) {
    const Error e("microphone", Error("querying input config", Error("no such device")));
    EXPECT_EQ(e.message(), "microphone");
    EXPECT_EQ(e.chain(), "microphone: querying input config: no such device");
    // Stops the test before the next line would dereference a null cause.
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->message(), "querying input config");
    EXPECT_EQ(Error("alone").chain(), "alone");
}

TEST(Error, ResultCarriesEitherValueOrError) {
    const auto parse = [](bool ok) -> Result<int> {
        // The failure is converted to Result<int> on return, just like the plain 7.
        if (!ok) return fail("decoding server message", Error("unexpected end"));
        return 7;
    };
    EXPECT_EQ(parse(true).value(), 7);
    EXPECT_EQ(parse(false).error().chain(), "decoding server message: unexpected end");
}

}  // namespace
}  // namespace tavrel
