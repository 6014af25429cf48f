/*
 * Tests Observable's delivery rules: subscribing delivers the current value at once, then each set
 * or assignment, repeats included, on the thread that assigns. A Subscription stops delivery when
 * cancelled or destroyed, and may outlive its Observable.
 */
#include "core/observable.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesper;

TEST(Observable, DeliversCurrentValueThenEveryAssignmentIncludingRepeats)
{
    Observable<int> value(7);
    std::vector<int> seen;
    Subscription sub = value.subscribe([&](const int &v) { seen.push_back(v); });
    value.set(1);
    value.set(1);
    value = 2;
    // The 7 comes from subscribe itself, before any set; the second 1 shows that equal values are
    // not filtered out.
    EXPECT_EQ(seen, (std::vector<int>{7, 1, 1, 2}));

    sub.cancel();
    value.set(3);
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(value.value(), 3);
}

TEST(Observable, DeliversOnTheAssigningThreadAndSurvivesItsSubscriptions)
{
    Subscription sub;
    std::thread::id deliveredOn;
    {
        Observable<float> level(0.0f);
        sub = level.subscribe([&](const float &) { deliveredOn = std::this_thread::get_id(); });
        std::thread::id assigner;
        std::thread t([&] {
            assigner = std::this_thread::get_id();
            level.set(0.5f);
        });
        t.join();
        EXPECT_EQ(deliveredOn, assigner);
    }
    sub.cancel(); // the observable is gone: harmless
    EXPECT_FALSE(sub.isActive());
}

TEST(Observable, DestroyedSubscriptionStopsDeliveryAndOthersContinue)
{
    Observable<int> value(0);
    int a = 0, b = 0;
    auto keep = value.subscribe([&](const int &) { ++a; });
    {
        auto gone = value.subscribe([&](const int &) { ++b; });
    }
    value.set(5);
    // a counts the initial 0 and the 5; b counts only the initial delivery, because gone was
    // destroyed before set.
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
}
