#pragma once

#include <QtGlobal>

// How often a download asks again by itself. Only answers that bring nothing new are bounded:
// those in a row that got no byte past the furthest point the download reached, across its
// attempts (the owner keeps the count between downloaders). A server that keeps answering so will
// not mend.
namespace download {
namespace detail {

class RetryBudget
{
public:
    // Answers in a row that brought nothing new before this download.
    void setStartingCount(int count) { startingCount_ = qMax(0, count); }
    // A new download by the owner: counted from the starting count again.
    void begin();
    // The download holds `bytes` already (a resumed file): only bytes past them are new.
    void noteHeld(qint64 bytes) { furthest_ = qMax(furthest_, bytes); }
    // Whether the file, now `reached` bytes long, got past the furthest point of this download:
    // the answers before count no more then.
    bool reachedFurther(qint64 reached);
    // Counts an answer that brought nothing new; false at the limit.
    bool countFruitless();
    // The wait before the next Range request after the server closed early: the first at once,
    // then doubling up to the retry wait of a network error.
    int nextEarlyCloseWaitMs();

    int fruitlessCount() const { return fruitlessCount_; }

private:
    int startingCount_ = 0;
    int fruitlessCount_ = 0;
    qint64 furthest_ = 0;
    int earlyCloses_ = 0;
};

} // namespace detail
} // namespace download
