#include <gtest/gtest.h>
TEST(BrowserComparison, Placeholder) {}
