#include "render_item_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zendra {
namespace {

std::vector<TZendraRenderItem *> Items(const TZendraRenderItemList &list) {
    return {list.begin(), list.end()};
}

// The list holds one box in place, more in an array, and goes back to holding one in place when
// boxes leave: the order stays, and the sanitizers check the array is freed once.
TEST(RenderItemList, GrowsAndShrinksKeepingOrder) {
    TZendraRenderItem *a = reinterpret_cast<TZendraRenderItem *>(uintptr_t(16));
    TZendraRenderItem *b = reinterpret_cast<TZendraRenderItem *>(uintptr_t(32));
    TZendraRenderItem *c = reinterpret_cast<TZendraRenderItem *>(uintptr_t(48));
    TZendraRenderItemList list;
    EXPECT_TRUE(list.empty());
    list.push_back(a);
    list.push_back(b);
    list.push_back(c);
    EXPECT_EQ(Items(list), (std::vector<TZendraRenderItem *>{a, b, c}));
    list.erase(std::remove(list.begin(), list.end(), b), list.end());
    EXPECT_EQ(Items(list), (std::vector<TZendraRenderItem *>{a, c}));
    // A box's successor is listed before the box goes: one is left, in place.
    list.erase(std::remove(list.begin(), list.end(), a), list.end());
    EXPECT_EQ(Items(list), (std::vector<TZendraRenderItem *>{c}));
    EXPECT_EQ(list.front(), c);
    list.push_back(a);
    EXPECT_EQ(Items(list), (std::vector<TZendraRenderItem *>{c, a}));
    auto next = list.erase(list.begin(), list.begin() + 2);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(next, list.end());
    list.push_back(b);
    EXPECT_EQ(Items(list), (std::vector<TZendraRenderItem *>{b}));
}

} // namespace
} // namespace zendra
