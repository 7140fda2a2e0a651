#include "Structure.h"

#include "Array.h"
#include "ContractException.h"
#include "Errors.h"
#include "Serializer.h"

#include <sys/mman.h>

#include <algorithm>
#include <bitset>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace remoting {

namespace fields {

namespace {

template <class T>
T& at(const FieldInfo& f, void* self)
{
    return *static_cast<T*>(f.slot(self));
}

template <class T>
const T& at(const FieldInfo& f, const void* self)
{
    return *static_cast<const T*>(f.slot(const_cast<void*>(self)));
}

// Readers answer the object to store, or nothing to keep the current one.
template <class Slot, class Obj>
void store(Slot& slot, std::optional<std::unique_ptr<Obj>> answer)
{
    if (answer)
        slot.reset(std::move(*answer));
}

void assignLevel(const ClassInfo& level, void* target, const void* source)
{
    for (const FieldInfo& f : level.fields) {
        switch (f.kind) {
        case Kind::Integer:
        case Kind::Enum:
            at<int32_t>(f, target) = at<int32_t>(f, source);
            break;
        case Kind::Int64:
            at<int64_t>(f, target) = at<int64_t>(f, source);
            break;
        case Kind::Boolean:
            at<bool>(f, target) = at<bool>(f, source);
            break;
        case Kind::String:
            at<std::string>(f, target) = at<std::string>(f, source);
            break;
        case Kind::DateTime:
        case Kind::Double:
            at<double>(f, target) = at<double>(f, source);
            break;
        case Kind::Currency:
            at<Currency>(f, target) = at<Currency>(f, source);
            break;
        case Kind::Binary: {
            auto& own = at<BinarySlot>(f, target);
            const BinaryStream* theirs = at<BinarySlot>(f, source).peek();
            if (!theirs)
                own.reset();
            else
                own.get()->Assign(*theirs);
            break;
        }
        case Kind::Struct:
        case Kind::Array: {
            auto& own = at<ObjectSlot>(f, target);
            const Structure* theirs = at<ObjectSlot>(f, source).peek();
            Structure* mine = own.peek();
            if (!theirs)
                own.reset();
            else if (mine && &mine->classInfo() == &theirs->classInfo())
                mine->Assign(theirs);
            else
                // A later version where the field declares an earlier one
                // stays that version, as an array's items do.
                own.reset(theirs->clone());
            break;
        }
        }
    }
}

void write(const FieldInfo& f, const void* self, Serializer& s)
{
    switch (f.kind) {
    case Kind::Integer:
        s.writeInteger(f.name, at<int32_t>(f, self), -1);
        break;
    case Kind::Int64:
        s.writeInt64(f.name, at<int64_t>(f, self), -1);
        break;
    case Kind::Boolean:
        s.writeEnumerated(f.name, BooleanType, at<bool>(f, self) ? 1 : 0, -1);
        break;
    case Kind::Enum:
        s.writeEnumerated(f.name, *f.enumType, at<int32_t>(f, self), -1);
        break;
    case Kind::String:
        s.writeAnsiString(f.name, at<std::string>(f, self), -1);
        break;
    case Kind::DateTime:
        s.writeDateTime(f.name, at<double>(f, self), -1);
        break;
    case Kind::Double:
        s.writeDouble(f.name, at<double>(f, self), -1);
        break;
    case Kind::Currency:
        s.writeCurrency(f.name, at<Currency>(f, self), -1);
        break;
    // Nested values go out through the lazy accessor: an outgoing record
    // never carries an absent nested value.
    case Kind::Binary:
        s.writeBinary(f.name, at<BinarySlot>(f, self).get(), -1);
        break;
    case Kind::Struct:
        s.writeStruct(f.name, at<ObjectSlot>(f, self).get(*f.cls), *f.cls, -1);
        break;
    case Kind::Array:
        s.writeArray(f.name, static_cast<const Array*>(at<ObjectSlot>(f, self).get(*f.cls)), *f.cls, -1);
        break;
    }
}

void read(const FieldInfo& f, void* self, Serializer& s)
{
    switch (f.kind) {
    case Kind::Integer: {
        int32_t v = at<int32_t>(f, self);
        s.readInteger(f.name, v, -1);
        at<int32_t>(f, self) = v;
        break;
    }
    case Kind::Int64: {
        int64_t v = at<int64_t>(f, self);
        s.readInt64(f.name, v, -1);
        at<int64_t>(f, self) = v;
        break;
    }
    case Kind::Boolean: {
        int32_t v = at<bool>(f, self) ? 1 : 0;
        s.readEnumerated(f.name, BooleanType, v, -1);
        at<bool>(f, self) = v != 0;
        break;
    }
    case Kind::Enum: {
        int32_t v = at<int32_t>(f, self);
        s.readEnumerated(f.name, *f.enumType, v, -1);
        at<int32_t>(f, self) = v;
        break;
    }
    case Kind::String: {
        std::string v = at<std::string>(f, self);
        s.readAnsiString(f.name, v, -1);
        at<std::string>(f, self) = std::move(v);
        break;
    }
    case Kind::DateTime: {
        double v = at<double>(f, self);
        s.readDateTime(f.name, v, -1);
        at<double>(f, self) = v;
        break;
    }
    case Kind::Double: {
        double v = at<double>(f, self);
        s.readDouble(f.name, v, -1);
        at<double>(f, self) = v;
        break;
    }
    case Kind::Currency: {
        Currency v = at<Currency>(f, self);
        s.readCurrency(f.name, v, -1);
        at<Currency>(f, self) = v;
        break;
    }
    case Kind::Binary: {
        auto& slot = at<BinarySlot>(f, self);
        store(slot, s.readBinary(f.name, slot.get(), -1));
        break;
    }
    case Kind::Struct: {
        auto& slot = at<ObjectSlot>(f, self);
        store(slot, s.readStruct(f.name, *f.cls, slot.get(*f.cls), -1));
        break;
    }
    case Kind::Array: {
        auto& slot = at<ObjectSlot>(f, self);
        store(slot, s.readArray(f.name, *f.cls, slot.get(*f.cls), -1));
        break;
    }
    }
}

} // namespace

void assignAll(const ClassInfo& target, void* self, const ClassInfo& source, const void* other)
{
    // Oldest level first, as each version's copy runs the inherited one first.
    for (const ClassInfo* level : target.levels()) {
        if (source.derivesFrom(*level))
            assignLevel(*level, self, other);
    }
}

void writeAll(const ClassInfo& info, const void* self, Serializer& s)
{
    if (s.recordStrictOrder()) {
        for (const ClassInfo* level : info.levels()) {
            s.changeClass(*level);
            for (const FieldInfo& f : level->fields)
                write(f, self, s);
        }
        return;
    }
    for (const FieldInfo* f : info.wireOrder())
        write(*f, self, s);
}

void readAll(const ClassInfo& info, void* self, Serializer& s)
{
    const auto& order = s.recordStrictOrder() ? info.strictOrder() : info.wireOrder();
    for (const FieldInfo* f : order)
        read(*f, self, s);
}

const FieldInfo* find(const ClassInfo& info, std::string_view name)
{
    for (const FieldInfo* f : info.strictOrder()) {
        if (name == f->name)
            return f;
    }
    return nullptr;
}

const Structure* peekObject(const ClassInfo& info, const void* self, std::string_view name)
{
    const FieldInfo* f = find(info, name);
    if (!f || (f->kind != Kind::Struct && f->kind != Kind::Array))
        return nullptr;
    return at<ObjectSlot>(*f, self).peek();
}

const BinaryStream* peekBinary(const ClassInfo& info, const void* self, std::string_view name)
{
    const FieldInfo* f = find(info, name);
    if (!f || f->kind != Kind::Binary)
        return nullptr;
    return at<BinarySlot>(*f, self).peek();
}

} // namespace fields

namespace {

// Whether `object` is one of the records or arrays nested in `root`, at any depth.
bool encloses(const Structure& root, const Structure* object)
{
    const ClassInfo& info = root.classInfo();
    if (info.classKind == ClassKind::ObjectArray) {
        const auto& array = static_cast<const ObjectArray&>(root);
        for (int i = 0; i < array.Count(); ++i) {
            const Structure* element = array.GetItems(i);
            if (element && (element == object || encloses(*element, object)))
                return true;
        }
        return false;
    }
    if (info.classKind != ClassKind::Record)
        return false;
    for (const FieldInfo* f : info.strictOrder()) {
        if (f->kind != Kind::Struct && f->kind != Kind::Array)
            continue;
        const Structure* nested = fields::at<ObjectSlot>(*f, static_cast<const void*>(&root)).peek();
        if (nested && (nested == object || encloses(*nested, object)))
            return true;
    }
    return false;
}

} // namespace

void Structure::Assign(const Structure* source)
{
    if (!source)
        throwConvert(nullptr, ClassName());
    if (source == this)
        return;
    // A source nested in this record would be freed by the copy of the
    // field that holds it, before its later fields are read: copy a copy.
    if (encloses(*this, source)) {
        const std::unique_ptr<Structure> copy = source->clone();
        fields::assignAll(classInfo(), self(), copy->classInfo(), copy->self());
        return;
    }
    fields::assignAll(classInfo(), self(), source->classInfo(), source->self());
}

void Structure::WriteComplex(Serializer& serializer) const
{
    fields::writeAll(classInfo(), self(), serializer);
}

void Structure::ReadComplex(Serializer& serializer)
{
    fields::readAll(classInfo(), self(), serializer);
}

std::unique_ptr<Structure> Structure::clone() const
{
    std::unique_ptr<Structure> copy(classInfo().create());
    copy->Assign(this);
    return copy;
}

const FieldInfo* Structure::findField(std::string_view name) const
{
    return fields::find(classInfo(), name);
}

const Structure* Structure::peekObject(std::string_view fieldName) const
{
    return fields::peekObject(classInfo(), self(), fieldName);
}

const BinaryStream* Structure::peekBinary(std::string_view fieldName) const
{
    return fields::peekBinary(classInfo(), self(), fieldName);
}

// ---- Blocks for records and arrays

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Pooled = false; // the sanitizer sees each object freed
#else
constexpr bool Pooled = true;
#endif

constexpr size_t Granule = 16;
constexpr size_t LargestPooled = 1024;
constexpr size_t SizeClasses = LargestPooled / Granule;
// Blocks are made in runs of about this many bytes: a block of its own
// from the heap for each record left the heap's small free chunks between
// kept blocks, and glibc's malloc paid for that on every later list.
constexpr size_t RunBytes = 16 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

// Every run, so that a thread going idle can give back the runs whose
// blocks it holds all of. Written once per run and read when a thread goes
// idle, never on the way of a block.
struct Run {
    size_t bytes;
    size_t blocks;
};

// The runs lie in mappings of their own, each cut in slots of RunBytes, so
// that a long list's can be faulted in ahead (populateRunsAhead) and go
// back to the system, not to the heap. A slot that goes while others of
// its mapping stay goes back alone; the mapping goes with its last slot.
constexpr size_t MappingBytes = size_t(2) << 20;
constexpr size_t SlotsPerMapping = MappingBytes / RunBytes;
static_assert(LargestPooled * 16 <= RunBytes, "a run of the largest blocks fills at most a slot");

// Made and faulted in ahead of a long list's records (populateRunsAhead).
constexpr size_t AheadMappings = 2;

char* mapRuns()
{
    void* start = mmap(nullptr, MappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<char*>(start);
}

struct Mapping {
    std::bitset<SlotsPerMapping> taken;
    size_t count = 0; // slots taken
    size_t fresh = 0; // the slots from here on were never taken
};

struct Runs {
    std::mutex mutex;
    std::map<const char*, Run> byStart;
    std::map<const char*, Mapping> mappings;
    std::set<const char*> withRoom;
    // Mappings made ahead, not yet used, and those of them still to fault in,
    // each with room for AheadMappings from the start; and the one the
    // helper faults in now.
    bool ahead = false;
    std::vector<char*> reserve, toPopulate;
    const char* populating = nullptr;
    std::condition_variable more, populated;

    // A slot for a run; std::bad_alloc leaves everything as it was.
    char* takeSlot()
    {
        if (withRoom.empty()) {
            // A second mapping: a long list is being made.
            const bool longList = !mappings.empty();
            char* start;
            if (!reserve.empty()) {
                start = reserve.front();
                reserve.erase(reserve.begin());
                // Taken before the helper came to it: faulted in here, as before.
                std::erase(toPopulate, start);
            } else {
                start = mapRuns();
            }
            try {
                mappings.emplace(start, Mapping{});
                withRoom.insert(start);
            } catch (...) {
                mappings.erase(start);
                munmap(start, MappingBytes);
                throw;
            }
            if (ahead && longList)
                topUp();
        }
        const char* start = *withRoom.begin();
        Mapping& m = mappings.find(start)->second;
        size_t slot = m.fresh;
        if (slot < SlotsPerMapping) {
            ++m.fresh;
        } else {
            slot = 0;
            while (m.taken[slot])
                ++slot;
        }
        m.taken.set(slot);
        if (++m.count == SlotsPerMapping)
            withRoom.erase(withRoom.begin());
        return const_cast<char*>(start) + slot * RunBytes;
    }

    void giveSlot(const char* run)
    {
        auto it = std::prev(mappings.upper_bound(run));
        Mapping& m = it->second;
        auto* start = const_cast<char*>(it->first);
        m.taken.reset(size_t(run - start) / RunBytes);
        // The helper may still be faulting in a mapping it made: that one
        // stays, empty.
        if (--m.count == 0 && start != populating) {
            withRoom.erase(start);
            mappings.erase(it);
            munmap(start, MappingBytes);
            return;
        }
        madvise(const_cast<char*>(run), RunBytes, MADV_DONTNEED);
        try {
            withRoom.insert(start);
        } catch (const std::bad_alloc&) {
            // Only the slot's room is lost, not the run: it goes with the mapping.
        }
    }

    // Mappings ahead of the list's next runs, faulted in by the helper.
    void topUp()
    {
        while (reserve.size() < AheadMappings) {
            char* start;
            try {
                start = mapRuns();
            } catch (const std::bad_alloc&) {
                return; // the list goes on without
            }
            reserve.push_back(start); // room for them was made at the start
            toPopulate.push_back(start);
        }
        more.notify_one();
    }

    // What was made ahead and not used goes when a thread gives back its
    // blocks; not while the helper faults in a mapping that may go.
    void dropReserve(std::unique_lock<std::mutex>& lock)
    {
        toPopulate.clear();
        populated.wait(lock, [&] { return !populating; });
        for (char* start : reserve)
            munmap(start, MappingBytes);
        reserve.clear();
    }

    [[noreturn]] void populate()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            more.wait(lock, [&] { return !toPopulate.empty(); });
            char* start = toPopulate.front();
            toPopulate.erase(toPopulate.begin());
            populating = start;
            lock.unlock();
            // Before Linux 5.14 it fails, and the pages come on first touch.
            madvise(start, MappingBytes, MADV_POPULATE_WRITE);
            lock.lock();
            populating = nullptr;
            populated.notify_all();
        }
    }
};

// Never destroyed, as the depot below.
Runs& runs()
{
    static Runs* instance = new Runs;
    return *instance;
}

// Lists of blocks that ended threads gave back, for the threads after them.
// Never destroyed: records may be freed after static objects are gone.
struct Depot {
    std::mutex mutex;
    std::vector<FreeBlock*> lists[SizeClasses];
};

Depot& depot()
{
    static Depot* instance = new Depot;
    return *instance;
}

// Each thread's free blocks by size class. Plain data, so that the hot path
// is one thread-local access; what a thread holds goes to the depot when it
// ends.
enum class ThreadState : unsigned char { Fresh, Registered, Ended };

struct ThreadBlocks {
    FreeBlock* lists[SizeClasses];
    ThreadState state;
};

thread_local ThreadBlocks threadBlocks{};

void giveBack(FreeBlock** lists)
{
    Depot& d = depot();
    std::lock_guard lock(d.mutex);
    for (size_t c = 0; c < SizeClasses; ++c) {
        if (lists[c])
            d.lists[c].push_back(lists[c]);
        lists[c] = nullptr;
    }
}

struct ThreadEnd {
    ~ThreadEnd()
    {
        giveBack(threadBlocks.lists);
        threadBlocks.state = ThreadState::Ended;
    }
};

// The thread's blocks go to the depot when it ends, also those of a thread
// that only frees records others made.
void registerThread(ThreadBlocks& t)
{
    t.state = ThreadState::Registered;
    static thread_local ThreadEnd end;
    (void)end;
}

// Refills a thread's list of one class: from the depot if it has blocks,
// else a new run.
FreeBlock* refill(size_t sizeClass)
{
    ThreadBlocks& t = threadBlocks;
    if (t.state == ThreadState::Fresh)
        registerThread(t);
    {
        Depot& d = depot();
        std::lock_guard lock(d.mutex);
        if (!d.lists[sizeClass].empty()) {
            FreeBlock* taken = d.lists[sizeClass].back();
            d.lists[sizeClass].pop_back();
            return taken;
        }
    }
    const size_t size = (sizeClass + 1) * Granule;
    const size_t count = std::max<size_t>(RunBytes / size, 4);
    char* run;
    {
        Runs& r = runs();
        std::lock_guard lock(r.mutex);
        run = r.takeSlot();
        try {
            r.byStart.emplace(run, Run{size * count, count});
        } catch (...) {
            // No memory for its entry: the run goes back rather than being lost.
            r.giveSlot(run);
            throw;
        }
    }
    FreeBlock* head = nullptr;
    for (size_t i = count; i-- > 0;) {
        auto* b = reinterpret_cast<FreeBlock*>(run + i * size);
        b->next = head;
        head = b;
    }
    return head;
}

} // namespace

void* Structure::operator new(size_t size)
{
    if (!Pooled || size > LargestPooled || size == 0)
        return ::operator new(size);
    const size_t sizeClass = (size - 1) / Granule;
    ThreadBlocks& t = threadBlocks;
    if (t.state == ThreadState::Ended) {
        // A thread past its end (static destructors): the depot's lock.
        FreeBlock* list = refill(sizeClass);
        FreeBlock* b = list;
        list = list->next;
        FreeBlock* rest[SizeClasses] = {};
        rest[sizeClass] = list;
        giveBack(rest);
        return b;
    }
    FreeBlock* b = t.lists[sizeClass];
    if (!b)
        b = refill(sizeClass);
    t.lists[sizeClass] = b->next;
    return b;
}

void Structure::operator delete(void* block, size_t size) noexcept
{
    if (!block)
        return;
    if (!Pooled || size > LargestPooled || size == 0) {
        ::operator delete(block); // unsized: not every compiler has sized deallocation on
        return;
    }
    const size_t sizeClass = (size - 1) / Granule;
    auto* b = static_cast<FreeBlock*>(block);
    ThreadBlocks& t = threadBlocks;
    if (t.state != ThreadState::Registered) [[unlikely]] {
        if (t.state == ThreadState::Ended) {
            FreeBlock* rest[SizeClasses] = {};
            b->next = nullptr;
            rest[sizeClass] = b;
            giveBack(rest);
            return;
        }
        registerThread(t);
    }
    b->next = t.lists[sizeClass];
    t.lists[sizeClass] = b;
}

// A run can go back only once all of its blocks are free, and blocks come
// back one by one, to any thread: the runs this thread holds every block of
// go. (mimalloc keeps that count for each of its pages, but records taken
// from it straight took some 14% longer to decode than from these lists.)
size_t Structure::releaseFreeBlocks()
{
    ThreadBlocks& t = threadBlocks;
    if (t.state != ThreadState::Registered)
        return 0;
    std::vector<std::pair<const char*, Run>> known;
    {
        Runs& r = runs();
        std::lock_guard lock(r.mutex);
        known.assign(r.byStart.begin(), r.byStart.end());
    }
    // The run holding a block: runs this thread holds blocks of cannot go
    // away meanwhile.
    const auto runOf = [&](const FreeBlock* b) {
        const auto* p = reinterpret_cast<const char*>(b);
        auto after = std::upper_bound(known.begin(), known.end(), p,
                                      [](const char* q, const auto& run) { return q < run.first; });
        return size_t(after - known.begin()) - 1;
    };
    std::vector<size_t> held(known.size());
    for (FreeBlock* list : t.lists)
        for (FreeBlock* b = list; b; b = b->next)
            ++held[runOf(b)];
    std::vector<bool> going(known.size());
    std::vector<const char*> whole;
    for (size_t i = 0; i < known.size(); ++i)
        if (held[i] == known[i].second.blocks) {
            going[i] = true;
            whole.push_back(known[i].first);
        }
    if (whole.empty()) {
        Runs& r = runs();
        std::unique_lock lock(r.mutex);
        r.dropReserve(lock);
        return 0;
    }
    // The blocks of the runs that go leave the lists.
    for (FreeBlock*& list : t.lists) {
        FreeBlock** link = &list;
        while (FreeBlock* b = *link) {
            if (going[runOf(b)])
                *link = b->next;
            else
                link = &b->next;
        }
    }
    size_t bytes = 0;
    {
        Runs& r = runs();
        std::unique_lock lock(r.mutex);
        r.dropReserve(lock);
        for (const char* start : whole) {
            auto it = r.byStart.find(start);
            bytes += it->second.bytes;
            r.byStart.erase(it);
            r.giveSlot(start);
        }
    }
    return bytes;
}

void Structure::populateRunsAhead()
{
#if defined(MADV_POPULATE_WRITE)
    if (!Pooled)
        return;
    Runs& r = runs();
    std::lock_guard lock(r.mutex);
    if (r.ahead)
        return;
    try {
        r.reserve.reserve(AheadMappings);
        r.toPopulate.reserve(AheadMappings);
        std::thread([&r] { r.populate(); }).detach();
    } catch (const std::exception&) {
        return; // no thread: the records' pages come on first touch
    }
    r.ahead = true;
#endif
}

} // namespace remoting
