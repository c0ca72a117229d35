// GrowArray: growth steps, the growth and compaction rules, element access, and
// requests too large to hold, which must leave the array as it was.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "grow_array.h"

namespace {

using tavisto::ui::GrowArray;

constexpr std::uint32_t kFill = 0xF111F111u;

// Every word of slots [from, to) holds the word.
void ExpectSlots(const GrowArray& a, int from, int to, std::uint32_t word, const char* where) {
    ASSERT_NE(a.Items(), nullptr) << where;
    for (int i = from * a.Width(); i < to * a.Width(); ++i) ASSERT_EQ(a.Items()[i], word) << where << ", word " << i;
}

void AppendWord(GrowArray& a, std::uint32_t value) { ASSERT_NE(a.Append(&value, 1), nullptr); }

TEST(GrowArray, GrowthStepFollowsTheElementSize) {
    const struct {
        int width;
        bool grow;
        int elementSize;
        int step;
    } cases[] = {
        {1, true, 4, 16},   {2, true, 8, 8},    {3, true, 12, 5},   {12, true, 48, 1},
        {16, true, 64, 1},  {17, true, 68, 4},  {100, true, 400, 4}, {1, false, 4, 1},
        {17, false, 68, 1}, {0, true, 4, 16},   {-3, false, 4, 1},  // no width counts as one word
    };
    for (const auto& c : cases) {
        GrowArray a(c.width, c.grow);
        EXPECT_EQ(a.ElementSize(), c.elementSize) << "width " << c.width;
        EXPECT_EQ(a.GrowBy(), c.step) << "width " << c.width << (c.grow ? "" : ", growth off");
        EXPECT_EQ(a.Count(), 0);
        EXPECT_EQ(a.Capacity(), 0);
        EXPECT_EQ(a.Items(), nullptr);
        EXPECT_EQ(a.Fill(), 0u);
    }
}

TEST(GrowArray, MakeRoomGrowsFromTheOldCapacityAndFillsTheNewSlots) {
    GrowArray a(1, true);
    a.SetFill(kFill);
    ASSERT_TRUE(a.MakeRoom(1));
    EXPECT_EQ(a.Capacity(), 16);
    EXPECT_EQ(a.Count(), 0);
    ExpectSlots(a, 0, 16, kFill, "first room");

    ASSERT_TRUE(a.MakeRoom(16));  // fits: nothing allocated
    EXPECT_EQ(a.Capacity(), 16);
    ASSERT_TRUE(a.MakeRoom(0));
    ASSERT_TRUE(a.MakeRoom(-5));
    EXPECT_EQ(a.Capacity(), 16);

    for (std::uint32_t v = 1; v <= 15; ++v) AppendWord(a, v);
    ASSERT_TRUE(a.MakeRoom(17));
    EXPECT_EQ(a.Capacity(), 48) << "(16 + 17) rounded up, not from the count";
    EXPECT_EQ(a.Count(), 15);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(a.Items()[i], static_cast<std::uint32_t>(i + 1)) << "kept " << i;
    ExpectSlots(a, 15, 48, kFill, "after growing");

    // Room inside the capacity rewrites the slots it promises with the fill word.
    GrowArray b(2, true);
    const std::uint32_t pair[2] = {7, 8};
    ASSERT_NE(b.Append(pair, 1), nullptr);
    b.SetFill(kFill);
    ASSERT_TRUE(b.MakeRoom(3));
    EXPECT_EQ(b.Capacity(), 8);
    ExpectSlots(b, 1, 4, kFill, "room within the capacity");
    EXPECT_EQ(b.Items()[0], 7u);
    EXPECT_EQ(b.Items()[1], 8u);
}

TEST(GrowArray, AppendGrowsInSteps) {
    GrowArray one(1, true);
    std::vector<int> capacities;
    for (std::uint32_t v = 0; v < 17; ++v) {
        AppendWord(one, v * 3);
        capacities.push_back(one.Capacity());
    }
    EXPECT_EQ(capacities[15], 16);
    EXPECT_EQ(capacities[16], 32) << "at the 17th";
    EXPECT_EQ(one.Count(), 17);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(one.At(i), static_cast<std::uint32_t>(i * 3));

    std::vector<std::uint32_t> forty(40);
    for (std::uint32_t i = 0; i < 40; ++i) forty[i] = 1000 + i;
    GrowArray bulk(1, true);
    std::uint32_t* first = bulk.Append(forty.data(), 40);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, bulk.Items());
    EXPECT_EQ(bulk.Capacity(), 48);
    EXPECT_EQ(bulk.Count(), 40);
    EXPECT_EQ(bulk.At(39), 1039u);
    EXPECT_EQ(bulk.Append(forty.data(), 1), bulk.Items() + 40) << "the address of the appended element";

    GrowArray wide(3, false);
    const std::uint32_t triple[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_NE(wide.Append(triple, 2), nullptr);
    EXPECT_EQ(wide.Capacity(), 2);
    EXPECT_EQ(wide.At(1, 0), 4u);
    EXPECT_EQ(wide.At(1, 2), 6u);
    EXPECT_EQ(wide.At(1, 3), 0u) << "no such word: the fill word";
    ASSERT_NE(wide.Element(1), nullptr);
    EXPECT_EQ(wide.Element(1)[1], 5u);
    EXPECT_EQ(wide.Element(2), nullptr);
    EXPECT_EQ(wide.Element(-1), nullptr);
}

TEST(GrowArray, AppendFromItsOwnStorageWhileItGrows) {
    GrowArray a(1, true);
    for (std::uint32_t v = 0; v < 16; ++v) AppendWord(a, v + 100);
    ASSERT_EQ(a.Capacity(), 16);
    // All 16 elements again: the storage moves under the source.
    ASSERT_NE(a.Append(a.Items(), 16), nullptr);
    EXPECT_EQ(a.Count(), 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(a.At(i), static_cast<std::uint32_t>(100 + i % 16)) << i;
}

TEST(GrowArray, AppendOfNothingAppendsNothing) {
    GrowArray a(1, true);
    const std::uint32_t v = 5;
    EXPECT_EQ(a.Append(&v, 0), nullptr);
    EXPECT_EQ(a.Append(&v, -1), nullptr);
    EXPECT_EQ(a.Append(nullptr, 3), nullptr);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 0);
    EXPECT_EQ(a.Items(), nullptr);
}

TEST(GrowArray, CompactGivesBackStorageBeyondTheCount) {
    const struct {
        const char* name;
        int room;  // MakeRoom after 17 elements, for the capacity
        bool round;
        int capacity;
        int compacted;
    } cases[] = {
        {"rounded, 64 for 17", 20, true, 64, 32},
        {"rounded, 32 for 17 (15 spare)", 0, true, 32, 32},
        {"exact, 32 for 17", 0, false, 32, 17},
        {"exact, 64 for 17", 20, false, 64, 17},
    };
    for (const auto& c : cases) {
        GrowArray a(1, true);
        for (std::uint32_t v = 0; v < 17; ++v) AppendWord(a, v + 1);
        ASSERT_TRUE(a.MakeRoom(c.room));
        ASSERT_EQ(a.Capacity(), c.capacity) << c.name;
        a.Compact(c.round);
        EXPECT_EQ(a.Capacity(), c.compacted) << c.name;
        EXPECT_EQ(a.Count(), 17) << c.name;
        for (int i = 0; i < 17; ++i) ASSERT_EQ(a.At(i), static_cast<std::uint32_t>(i + 1)) << c.name;
        a.Compact(c.round);  // again: nothing more to give
        EXPECT_EQ(a.Capacity(), c.compacted) << c.name << ", twice";
    }

    GrowArray exact(1, true);
    for (std::uint32_t v = 0; v < 16; ++v) AppendWord(exact, v);
    exact.Compact(false);
    EXPECT_EQ(exact.Capacity(), 16) << "already exact";

    for (bool round : {true, false}) {
        GrowArray empty(1, true);
        ASSERT_TRUE(empty.MakeRoom(40));
        ASSERT_NE(empty.Items(), nullptr);
        empty.Compact(round);
        EXPECT_EQ(empty.Items(), nullptr) << "round " << round;
        EXPECT_EQ(empty.Capacity(), 0);
        empty.Compact(round);  // no storage: still none
        EXPECT_EQ(empty.Items(), nullptr);
        AppendWord(empty, 9);  // and it grows again
        EXPECT_EQ(empty.Capacity(), 16);
        EXPECT_EQ(empty.At(0), 9u);
    }
}

TEST(GrowArray, AtBelowZeroIsTheFillWordAndPastTheEndGrows) {
    GrowArray a(1, true);
    a.SetFill(kFill);
    EXPECT_EQ(a.At(-1), kFill);
    EXPECT_EQ(a.At(INT_MIN), kFill);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 0);
    EXPECT_EQ(a.Items(), nullptr);

    EXPECT_EQ(a.At(5), kFill);
    EXPECT_EQ(a.Count(), 6);
    EXPECT_EQ(a.Capacity(), 16);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a.At(i), kFill) << i;
    EXPECT_EQ(a.Count(), 6) << "reading inside changes nothing";

    EXPECT_EQ(a.At(16), kFill);
    EXPECT_EQ(a.Count(), 17);
    EXPECT_EQ(a.Capacity(), 32);
}

TEST(GrowArray, RequestsTooLargeToHoldChangeNothing) {
    GrowArray a(1, true);
    for (std::uint32_t v = 0; v < 3; ++v) AppendWord(a, v + 1);
    const std::uint32_t* before = a.Items();
    const std::uint32_t word = 1;
    EXPECT_FALSE(a.MakeRoom(INT_MAX)) << "count + n, and the rounding, overflow an int";
    EXPECT_FALSE(a.MakeRoom(INT_MAX - 20));
    EXPECT_EQ(a.Append(&word, INT_MAX), nullptr);
    EXPECT_EQ(a.At(INT_MAX), 0u);
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.Capacity(), 16);
    EXPECT_EQ(a.Items(), before);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.At(i), static_cast<std::uint32_t>(i + 1));

    // Wide elements: the byte count overflows before the element count does.
    GrowArray wide(INT_MAX / 8, false);
    EXPECT_FALSE(wide.MakeRoom(64));
    EXPECT_EQ(wide.Capacity(), 0);
    EXPECT_EQ(wide.Items(), nullptr);
    GrowArray widest(INT_MAX, true);
    EXPECT_EQ(widest.ElementSize(), 4 * widest.Width());
    EXPECT_GT(widest.ElementSize(), 0);
}

}  // namespace
