/*
 * Checks the helper that collects what a callable writes to stdout and stderr, including nested
 * use and exit by exception, and the helper that makes blanks and line ends visible.
 */
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/Capture.h"

using testing_support::capture;
using testing_support::visible;

TEST(Capture, CatchesBothStreamsFromCppAndCStdio) {
  const auto output = capture([] {
    std::cout << "out1 ";
    std::printf("out2");
    std::cerr << "err1 ";
    std::fprintf(stderr, "err2");
  });
  EXPECT_EQ(output.out, "out1 out2");
  EXPECT_EQ(output.err, "err1 err2");
}

TEST(Capture, RestoresStreamsAfterwardsAndNests) {
  std::string inner;
  const auto outer = capture([&] {
    std::cout << "a";
    // The inner capture takes only b; c must reach the outer one again, giving ac.
    inner = capture([] { std::cout << "b"; }).out;
    std::cout << "c";
  });
  EXPECT_EQ(inner, "b");
  EXPECT_EQ(outer.out, "ac");
  EXPECT_EQ(capture([] {}).out, "");
}

TEST(Capture, RestoresStreamsWhenTheCodeThrows) {
  EXPECT_THROW(capture([] {
                 std::cout << "lost";
                 throw std::runtime_error("boom");
               }),
               std::runtime_error);
  // Text written before the throw must not leak into the next capture.
  EXPECT_EQ(capture([] { std::cout << "next"; }).out, "next");
}

TEST(Capture, VisibleShowsLineEndsAndTrailingBlanks) {
  EXPECT_EQ(visible("a \nb"), "a\xC2\xB7\\n\nb");
  EXPECT_EQ(visible("x "), "x\xC2\xB7");
}
