/*
 * Keeps the counters behind RetryBudget: begin() resets them per download, reachedFurther() clears
 * the fruitless count on progress, and nextEarlyCloseWaitMs() lengthens the wait after each early
 * close.
 */
#include "common/download/detail/retrybudget.h"

namespace download {
namespace detail {

namespace {

constexpr int kMaxFruitlessAttempts = 3;
constexpr int kFirstEarlyCloseWaitMs = 500;
constexpr int kMaxEarlyCloseWaitMs = 10000;

} // namespace

void RetryBudget::begin()
{
    earlyCloses_ = 0;
    furthest_ = 0;
    fruitlessCount_ = startingCount_;
}

bool RetryBudget::reachedFurther(qint64 reached)
{
    if (reached <= furthest_) {
        return false;
    }
    furthest_ = reached;
    fruitlessCount_ = 0;
    return true;
}

bool RetryBudget::countFruitless()
{
    // With the limit 3, a count of 0 allows two more fruitless answers: 1 and 2 return true, and
    // the third returns false.
    return ++fruitlessCount_ < kMaxFruitlessAttempts;
}

int RetryBudget::nextEarlyCloseWaitMs()
{
    // Waits run 0, 500, 1000, 2000, 4000, 8000, then 10000 ms: the shift stops at 5, and 500 << 5
    // = 16000 is capped.
    const int wait = earlyCloses_ == 0 ? 0
                                       : qMin(kMaxEarlyCloseWaitMs,
                                              kFirstEarlyCloseWaitMs << qMin(earlyCloses_ - 1, 5));
    ++earlyCloses_;
    return wait;
}

} // namespace detail
} // namespace download
