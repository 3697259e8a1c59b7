/*
 * Checks that the platform layer names itself "linux".
 */
#include <gtest/gtest.h>
#include <string>
#include "platform/win/JQPlatform.h"

TEST(Platform, NamesItself) { EXPECT_EQ(std::string(nJQPlatform::PlatformName()), "linux"); }
