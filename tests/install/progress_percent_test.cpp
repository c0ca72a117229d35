// The percentage a position shows on a range, for the progress window and the
// command line's bar alike: truncated, clamped, and exact on the widest ranges.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "install_progress.h"

namespace {

using namespace tavisto::install;

TEST(ProgressPercent, OfAPositionInARange) {
    const struct {
        std::int32_t low, high, position;
        int percent;
    } cases[] = {
        {0, 10, 0, 0},          {0, 10, 1, 10},         {0, 10, 9, 90},          {0, 10, 10, 100},
        {0, 10, 11, 100},       {0, 10, 1000, 100},     {0, 10, -3, 0},          {5, 5, 5, 0},
        {5, 5, 9, 0},           {5, 5, -9, 0},          {0, 3, 1, 33},           {0, 3, 2, 66},
        {10, 0, 5, 50},         {10, 0, 0, 100},        {10, 0, 10, 0},          {10, 0, 11, 0},
        {-20, -10, -15, 50},    {0, 7, 1, 14},          {0, 7, 6, 85},
        // Wide ranges and far positions, beyond 32-bit products.
        {0, 100000000, 50000000, 50},  {0, 100000000, 99999999, 99},  {INT_MIN, INT_MAX, 0, 50},
        {INT_MIN, INT_MAX, INT_MAX, 100}, {INT_MIN, INT_MAX, INT_MIN, 0}, {0, 10, INT_MAX, 100},
        {0, 10, INT_MIN, 0},    {INT_MAX, INT_MIN, 0, 49},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressPercent(c.position, c.low, c.high), c.percent)
            << c.position << " in " << c.low << ".." << c.high;
}

}  // namespace
