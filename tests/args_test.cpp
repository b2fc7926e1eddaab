#include <gtest/gtest.h>

#include "app.h"

namespace kralopak {
namespace {

TEST(ReadNumber, Smoke)
{
    EXPECT_EQ(read_number(" +4", 32), 4);
}

}  // namespace
}  // namespace kralopak
