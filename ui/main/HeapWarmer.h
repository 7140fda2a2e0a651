#pragma once

#include <QObject>

#include <cstddef>
#include <vector>

class QTimer;

// The first list a fresh editor shows used to fault in its memory a page at
// a time, the kernel zeroing each page (and, for large pages, compacting
// memory to find them): a large part of the first login's time, which later
// logins in the same process, reusing that memory, no longer paid. While the
// login dialog waits for the user, the warmer takes as much memory as the
// last session needed from the allocator, in small steps between the
// dialog's events, and touches every page of it; released as the login
// ends, that memory is still the process's when the list is read moments
// later, and the allocator hands it out again without a fault.
class THeapWarmer : public QObject {
    Q_OBJECT

public:
    explicit THeapWarmer(QObject* parent = nullptr);
    ~THeapWarmer() override;

    // Starts taking `bytes` in steps on this thread's event loop.
    void Start(size_t bytes);
    // Stops and gives back what was taken.
    void Release();
    // Marks where the process stands before its window's session starts;
    // only the first call of a process counts.
    static void MarkStart();
    // What the next session should warm: the growth of the process's peak
    // since the mark when nothing was warmed; else `stored`, or what the
    // process grew by beyond the warmed memory when that is more.
    static size_t NeededBytes(size_t stored);
    // The same from the figures: what the process grew by at its peak and
    // what it warmed.
    static size_t NeededBytes(size_t stored, size_t grown, size_t warmed);

private:
    void Step();

    QTimer* timer_ = nullptr;
    std::vector<char*> blocks_;
    size_t wanted_ = 0;
    size_t warmed_ = 0;
};
