#include "HeapWarmer.h"

#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Blocks of the allocator's large size classes: given back, they leave
// whole runs of pages that any size class takes again.
constexpr size_t BlockBytes = size_t(1) << 20;
// A step keeps the dialog answering keys at once, even where each large
// page costs the kernel a compaction.
constexpr size_t StepBytes = size_t(4) << 20;
// Not more than this, nor more than an eighth of the machine's memory.
constexpr size_t MaxBytes = size_t(1) << 30;

size_t startPeak = 0;
bool marked = false;
// The most any window of the process warmed: what it holds counts from then on.
size_t processWarmed = 0;

size_t PeakResidentBytes()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return size_t(usage.ru_maxrss) * 1024;
}

} // namespace

THeapWarmer::THeapWarmer(QObject* parent) : QObject(parent) {}

THeapWarmer::~THeapWarmer()
{
    Release();
}

void THeapWarmer::Start(size_t bytes)
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        bytes = std::min(bytes, size_t(pages) * size_t(pageSize) / 8);
    wanted_ = std::min(bytes, MaxBytes);
    warmed_ = 0;
    if (wanted_ < BlockBytes)
        return;
    if (!timer_) {
        timer_ = new QTimer(this);
        timer_->setInterval(0);
        connect(timer_, &QTimer::timeout, this, &THeapWarmer::Step);
    }
    timer_->start();
}

void THeapWarmer::Step()
{
    const size_t page = size_t(std::max(4096L, sysconf(_SC_PAGESIZE)));
    for (size_t taken = 0; taken < StepBytes && warmed_ < wanted_; taken += BlockBytes) {
        char* block = new (std::nothrow) char[BlockBytes];
        if (!block) {
            wanted_ = warmed_;
            break;
        }
        // Written, not only read: a read maps the shared zero page.
        for (size_t at = 0; at < BlockBytes; at += page)
            static_cast<volatile char*>(block)[at] = 0;
        blocks_.push_back(block);
        warmed_ += BlockBytes;
    }
    processWarmed = std::max(processWarmed, warmed_);
    if (warmed_ >= wanted_)
        timer_->stop();
}

void THeapWarmer::Release()
{
    if (timer_)
        timer_->stop();
    for (char* block : blocks_)
        delete[] block;
    blocks_.clear();
    blocks_.shrink_to_fit();
}

void THeapWarmer::MarkStart()
{
    if (marked)
        return;
    marked = true;
    startPeak = PeakResidentBytes();
}

size_t THeapWarmer::NeededBytes(size_t stored)
{
    const size_t peak = PeakResidentBytes();
    return NeededBytes(stored, marked && peak > startPeak ? peak - startPeak : 0, processWarmed);
}

size_t THeapWarmer::NeededBytes(size_t stored, size_t grown, size_t warmed)
{
    if (warmed == 0)
        return grown;
    // Warmed memory is held whether the lists took it again or not: only
    // what the process grew by beyond it may raise the figure. Learning the
    // whole growth made every start warm more than the last.
    return std::max(stored, grown > warmed ? grown - warmed : 0);
}
