// Records: lazy nested objects, deep copy across versions, both field orders,
// and the binary encoding of every kind of value.
#include "Bytes.h"
#include "RecordingSerializer.h"
#include "ResidentMemory.h"

#include "contracts.h"
#include "fixture.h"
#include "tfFixture_Intf.h"
#include "zrCommon_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/BinarySerializer.h"
#include "remoting/Errors.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <set>
#include <thread>

using remoting::BinaryReader;
using remoting::BinaryWriter;

namespace {

std::vector<uint8_t> encode(const remoting::Structure& s)
{
    return remoting::encodeBinary(s);
}

template <class T>
std::unique_ptr<T> decode(const std::vector<uint8_t>& data)
{
    auto object = remoting::decodeBinary(data, T::classInfo_);
    return std::unique_ptr<T>(static_cast<T*>(object.release()));
}

} // namespace

TEST(Record, NestedFieldIsCreatedEmptyOnFirstReadAndKept)
{
    zrVehicle v;
    EXPECT_EQ(v.peekObject("Make"), nullptr);
    zrVehicleMake* make = v.Make();
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(make->MakeID(), 0);
    EXPECT_EQ(make->Make(), "");
    EXPECT_FALSE(make->HasVehicles());
    EXPECT_EQ(v.Make(), make);
}

TEST(Record, SetterHandsThePreviousObjectBack)
{
    zrVehicle v;
    zrVehicleMake* first = v.Make();
    auto replacement = std::make_unique<zrVehicleMake>();
    zrVehicleMake* second = replacement.get();
    std::unique_ptr<zrVehicleMake> old = v.setMake(std::move(replacement));
    EXPECT_EQ(old.get(), first);
    EXPECT_EQ(v.Make(), second);
}

TEST(Record, VehicleMakeGoldenBytes)
{
    zrVehicleMake make;
    make.setMakeID(7);
    make.setMake("abc");
    make.setHasVehicles(true);
    const auto data = encode(make);
    EXPECT_EQ(hex(data), hex(bytes("01 0D 00 00 00 'zrVehicleMake' 01 00 00 00 03 00 00 00 'abc' 07 00 00 00")));
    EXPECT_EQ(data.size(), 33u);
}

TEST(Record, WritingANewVehicleSendsPresentEmptyNestedRecords)
{
    zrVehicle v;
    RecordingSerializer rec(false);
    v.WriteComplex(rec);
    const std::vector<std::string> structs = rec.names("WriteStruct");
    EXPECT_EQ(structs, (std::vector<std::string>{"BodyType", "Make", "Model", "VideoBodyType"}));
    EXPECT_NE(v.peekObject("BodyType"), nullptr);
    EXPECT_NE(v.peekObject("VideoBodyType"), nullptr);

    // In bytes: a present record has its class name after the flag.
    const auto data = encode(v);
    BinaryReader reader(data);
    reader.getPresence();
    EXPECT_EQ(reader.getString(), "zrVehicle");
    EXPECT_TRUE(reader.getPresence()); // BodyType
    EXPECT_EQ(reader.getString(), "zrVehicleBodyType");
}

TEST(Record, StrictOrderWritesEachLevelAfterChangeClass)
{
    zrVehicle3 v;
    RecordingSerializer rec(true);
    v.WriteComplex(rec);
    // The nested records announce their own class; skip to the level markers.
    const std::vector<std::string> changes = rec.names("ChangeClass");
    EXPECT_EQ(changes, (std::vector<std::string>{"zrVehicle", "zrVehicleMake", "zrVehicleModel",
                                                 "zrVehicleBodyType", "zrVehicleBodyType", "zrVehicle2",
                                                 "zrVehicle3"}));
    const std::vector<std::string> expected = {
        "ChangeClass zrVehicle", "WriteInteger VehicleID", "WriteEnumerated(Boolean) Publish", "WriteStruct Make"};
    EXPECT_EQ(std::vector<std::string>(rec.calls.begin(), rec.calls.begin() + 4), expected);
    const std::vector<std::string> tail = {"ChangeClass zrVehicle2", "WriteEnumerated(Boolean) RightHandDrive",
                                           "ChangeClass zrVehicle3", "WriteEnumerated(Boolean) DefaultTrimLevel"};
    EXPECT_EQ(std::vector<std::string>(rec.calls.end() - 4, rec.calls.end()), tail);
}

TEST(Record, StrictOrderReadNeverChangesClass)
{
    zrVehicle2 v;
    RecordingSerializer rec(true);
    v.ReadComplex(rec);
    EXPECT_TRUE(rec.names("ChangeClass").empty());
    EXPECT_EQ(rec.calls.front(), "ReadInteger VehicleID");
    EXPECT_EQ(rec.calls.back(), "ReadEnumerated(Boolean) RightHandDrive");
}

TEST(Record, AssignAcrossVersionsAndUnrelatedClasses)
{
    // Each row: what is copied from a filled source into a filled target.
    zrVehicle v1;
    v1.setVehicleID(1);
    v1.setTrim("v1");
    zrVehicle2 v2;
    v2.setVehicleID(2);
    v2.setTrim("v2");
    v2.setRightHandDrive(true);
    zrVehicleMake make;
    make.setMakeID(9);

    {
        zrVehicle2 target;
        target.setRightHandDrive(true);
        target.Assign(&v1); // older version: its fields, the newer field kept
        EXPECT_EQ(target.VehicleID(), 1);
        EXPECT_EQ(target.Trim(), "v1");
        EXPECT_TRUE(target.RightHandDrive());
    }
    {
        zrVehicle target;
        target.Assign(&v2); // newer version: the shared fields
        EXPECT_EQ(target.VehicleID(), 2);
        EXPECT_EQ(target.Trim(), "v2");
    }
    {
        zrVehicle target;
        target.setVehicleID(5);
        target.Assign(&make); // unrelated record: nothing, no error
        EXPECT_EQ(target.VehicleID(), 5);
    }
    {
        zrVehicle target;
        try {
            target.Assign(nullptr);
            FAIL() << "no exception";
        } catch (const remoting::ConvertError& e) {
            EXPECT_STREQ(e.what(), "Cannot assign a nil to a zrVehicle");
        }
    }
}

TEST(Record, AssignIsDeepAndFreesWhatTheSourceLacks)
{
    zrVehicle source;
    source.Make()->setMake("Ford");
    zrVehicle target;
    target.Model()->setModel("kept?");
    target.Assign(&source);
    EXPECT_EQ(target.Make()->Make(), "Ford");
    EXPECT_NE(target.Make(), source.Make());
    source.Make()->setMake("Changed");
    EXPECT_EQ(target.Make()->Make(), "Ford");
    // The source never read Model: the target's is freed.
    EXPECT_EQ(target.peekObject("Model"), nullptr);
    EXPECT_EQ(target.Model()->Model(), "");
}

TEST(Record, AssignFromARecordInsideTheTargetCopiesIt)
{
    // A node takes the place of its own child: the child lives in the very
    // array that the copy replaces, and has fields after that array.
    const std::string created = "2024-05-01 10:00:00, a text longer than a short string";
    const std::string updated = "2024-06-01 11:00:00, a text longer than a short string";
    zrProductCategory2 root;
    root.setCategoryId(1);
    auto child = std::make_unique<zrProductCategory2>();
    child->setCategoryId(2);
    child->setDeleted(true);
    child->setCreateDate(created);
    child->setUpdateDate(updated);
    auto grandchild = std::make_unique<zrProductCategory2>();
    grandchild->setCategoryId(3);
    child->Categories()->Add(std::move(grandchild));
    const zrProductCategory2* source = child.get();
    root.Categories()->Add(std::move(child));

    root.Assign(source);
    EXPECT_EQ(root.CategoryId(), 2);
    EXPECT_TRUE(root.Deleted());
    EXPECT_EQ(root.CreateDate(), created);
    EXPECT_EQ(root.UpdateDate(), updated);
    ASSERT_EQ(root.Categories()->Count(), 1);
    ASSERT_NE(root.Categories()->GetItems(0), nullptr);
    EXPECT_EQ(root.Categories()->GetItems(0)->CategoryId(), 3);
}

TEST(Record, EveryKindRoundTripsThroughTheBinaryEncoding)
{
    tfAll all;
    all.setAnInteger(-5);
    all.setAnInt64(int64_t(1) << 40);
    all.setABoolean(true);
    all.setAColour(tcBlue);
    all.setAString("Côte d'Ivoire");
    all.setADate(45000.75);
    all.setADouble(0.1);
    all.setAPrice(remoting::Currency::fromRaw(123456)); // 12.3456 exactly
    all.ABlock()->setBytes({0, 1, 2, 255});
    all.ANode()->setName("root");
    all.ANode()->Children()->AddNew()->setName("child");
    all.Numbers()->Add(5);
    all.Names()->Add("x");
    all.setvalue("lower");

    // Texts on both sides of the length kept inside a string object.
    const std::string texts[] = {"", "fifteen letters", "sixteen letters!", std::string(300, 'L')};
    for (const std::string& text : texts)
        all.Names()->Add(text);

    auto back = decode<tfAll>(encode(all));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Names()->Count(), 1 + int(std::size(texts)));
    for (size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(back->Names()->GetItems(int(i) + 1), texts[i]);
    EXPECT_EQ(back->AnInteger(), -5);
    EXPECT_EQ(back->AnInt64(), int64_t(1) << 40);
    EXPECT_TRUE(back->ABoolean());
    EXPECT_EQ(back->AColour(), tcBlue);
    EXPECT_EQ(back->AString(), "Côte d'Ivoire");
    EXPECT_EQ(back->ADate(), 45000.75);
    EXPECT_EQ(back->ADouble(), 0.1);
    EXPECT_EQ(back->APrice().raw, 123456);
    EXPECT_EQ(back->ABlock()->bytes(), (std::vector<uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(back->ANode()->Children()->GetItems(0)->Name(), "child");
    EXPECT_EQ(back->Numbers()->GetItems(0), 5);
    EXPECT_EQ(back->Names()->GetItems(0), "x");
    EXPECT_EQ(back->value(), "lower");
}

namespace {

using remoting::Kind;

// The binary encoding written from the field descriptions alone, value by
// value through the serializer interface: what each class's own writer
// must write.
class DescribedWriter : public remoting::WritingSerializer {
public:
    explicit DescribedWriter(BinaryWriter& out) : out_(out) {}

    bool recordStrictOrder() const override { return false; }
    void writeInteger(std::string_view, int32_t value, int) override { out_.putInt32(value); }
    void writeInt64(std::string_view, int64_t value, int) override { out_.putInt64(value); }
    void writeEnumerated(std::string_view, const remoting::EnumInfo&, int32_t ordinal, int) override
    {
        out_.putInt32(ordinal);
    }
    void writeAnsiString(std::string_view, const std::string& value, int) override { out_.putString(value); }
    void writeDateTime(std::string_view, double value, int) override { out_.putDouble(value); }
    void writeDouble(std::string_view, double value, int) override { out_.putDouble(value); }
    void writeCurrency(std::string_view, remoting::Currency value, int) override { out_.putInt64(value.raw); }
    void writeBinary(std::string_view, const remoting::BinaryStream* value, int) override
    {
        out_.putByte(value ? 1 : 0);
        if (value) {
            out_.putInt32(int32_t(value->size()));
            for (const uint8_t b : value->bytes())
                out_.putByte(b);
        }
    }
    void writeStruct(std::string_view, const remoting::Structure* value, const remoting::ClassInfo&, int) override
    {
        out_.putByte(value ? 1 : 0);
        if (value) {
            out_.putString(value->ClassName());
            value->WriteComplex(*this);
        }
    }
    void writeArray(std::string_view, const remoting::Array* value, const remoting::ClassInfo&, int) override
    {
        out_.putByte(value ? 1 : 0);
        if (value) {
            out_.putInt32(value->Count());
            value->WriteComplex(*this);
        }
    }

private:
    BinaryWriter& out_;
};

// Gives every field of `record` a value of its own: strings of many lengths,
// some nested values left absent, nested records filled `depth` levels down.
void fill(remoting::Structure& record, int& seed, int depth)
{
    for (const remoting::FieldInfo* f : record.classInfo().strictOrder()) {
        void* member = f->slot(static_cast<void*>(&record));
        const int n = ++seed;
        switch (f->kind) {
        case Kind::Integer: *static_cast<int32_t*>(member) = n * 7919; break;
        case Kind::Enum: *static_cast<int32_t*>(member) = n % int(f->enumType->values.size()); break;
        case Kind::Boolean: *static_cast<bool*>(member) = n % 2; break;
        case Kind::Int64: *static_cast<int64_t*>(member) = (int64_t(n) << 33) + n; break;
        case Kind::DateTime:
        case Kind::Double: *static_cast<double*>(member) = n + 0.25; break;
        case Kind::Currency: *static_cast<remoting::Currency*>(member) = remoting::Currency::fromRaw(n * 10001); break;
        case Kind::String:
            *static_cast<std::string*>(member) = std::string(n % 13 == 0 ? 300 : size_t(n % 40), char('a' + n % 26));
            break;
        case Kind::Binary:
            if (n % 3)
                static_cast<remoting::BinarySlot*>(member)->get()->setBytes(std::vector<uint8_t>(size_t(n % 50), 7));
            break;
        case Kind::Struct:
            if (depth > 0 && n % 4)
                fill(*static_cast<remoting::ObjectSlot*>(member)->get(*f->cls), seed, depth - 1);
            break;
        case Kind::Array: {
            if (depth == 0 || n % 4 == 0)
                break;
            auto* list = static_cast<remoting::ObjectSlot*>(member)->get(*f->cls);
            const remoting::ClassInfo& listClass = list->classInfo();
            if (listClass.classKind == remoting::ClassKind::ObjectArray) {
                auto* records = static_cast<remoting::ObjectArray*>(list);
                std::unique_ptr<remoting::Structure> item(listClass.itemClass->create());
                fill(*item, seed, depth - 1);
                records->Add(std::move(item));
                records->Add(nullptr);
            } else if (listClass.itemKind == Kind::Integer) {
                static_cast<remoting::SimpleArray<int32_t>*>(list)->Add(n);
            } else {
                static_cast<remoting::SimpleArray<std::string>*>(list)->Add(std::string(size_t(n % 20), 's'));
            }
            break;
        }
        }
    }
}

// A record class with no writer of its own, as one written by hand would
// be: it is written from its field places.
class tfHandWritten : public tfAll2 {
public:
    static const remoting::ClassInfo classInfo_;
    const remoting::ClassInfo& classInfo() const override { return classInfo_; }
};

const remoting::ClassInfo tfHandWritten::classInfo_{
    "tfHandWritten", remoting::ClassKind::Record, &tfAll2::classInfo_, {},
    []() -> remoting::Structure* { return new tfHandWritten; }, nullptr, nullptr, remoting::Kind::Integer, false};

} // namespace

// Every generated record class has a writer of its own. Each, and the
// writing from field places of a class without one, writes what the field
// descriptions say: the fields of every level in wire order, nested values
// absent and present, across many lengthenings of the output.
TEST(Record, EveryRecordClassWritesWhatItsDescriptionsSay)
{
    int classes = 0;
    const remoting::ClassInfo* const handWritten[] = {&tfHandWritten::classInfo_};
    const std::span<const remoting::ClassInfo* const> sets[] = {contracts::classes(), fixture::classes(), handWritten};
    for (const auto set : sets) {
        for (const remoting::ClassInfo* info : set) {
            if (info->classKind != remoting::ClassKind::Record)
                continue;
            SCOPED_TRACE(info->name);
            ++classes;
            if (info != &tfHandWritten::classInfo_) {
                EXPECT_NE(info->writeBinary, nullptr);
            }
            std::vector<std::unique_ptr<remoting::Structure>> records;
            int seed = 0;
            for (int i = 0; i < 12; ++i) {
                records.emplace_back(info->create());
                fill(*records.back(), seed, i % 3);
            }
            remoting::ByteBuffer own;
            BinaryWriter ownWriter(own);
            remoting::ByteBuffer described;
            BinaryWriter describedOut(described);
            DescribedWriter describedWriter(describedOut);
            for (const auto& record : records) {
                ownWriter.writeStruct("r", record.get(), *info, -1);
                describedWriter.writeStruct("r", record.get(), *info, -1);
            }
            ASSERT_EQ(std::vector<uint8_t>(own.begin(), own.end()),
                      std::vector<uint8_t>(described.begin(), described.end()));
        }
    }
    // The contracts hold a few hundred: none were skipped unseen.
    EXPECT_GT(classes, 100);
}

TEST(Record, CurrencyTravelsAsScaledInteger)
{
    const remoting::Currency price = remoting::Currency::fromDouble(12.3456);
    EXPECT_EQ(price.raw, 123456);
    remoting::ByteBuffer out;
    BinaryWriter w(out);
    w.writeCurrency("APrice", price, -1);
    EXPECT_EQ(hex(out), "40 E2 01 00 00 00 00 00");
}

TEST(Record, ReadingAnAbsentNestedRecordLeavesNoObject)
{
    zrVehicle v;
    v.Make()->setMake("old");
    // zrVehicle with every nested record absent.
    std::vector<uint8_t> data = bytes("01 09 00 00 00 'zrVehicle'");
    auto add = [&](const std::vector<uint8_t>& b) { data.insert(data.end(), b.begin(), b.end()); };
    add(bytes("00"));                              // BodyType
    add(bytes("00 00 00 00"));                     // CreateDate
    add(bytes("00 00 00 00"));                     // Deleted
    add(bytes("00"));                              // Make
    add(bytes("00"));                              // Model
    add(bytes("01 00 00 00"));                     // Publish
    add(bytes("00 00 00 00"));                     // Trim
    add(bytes("00 00 00 00"));                     // UpdateDate
    add(bytes("2A 00 00 00"));                     // VehicleID
    add(bytes("00"));                              // VideoBodyType
    add(bytes("D0 07 00 00"));                     // Year
    auto back = decode<zrVehicle>(data);
    EXPECT_EQ(back->VehicleID(), 42);
    EXPECT_EQ(back->Year(), 2000);
    EXPECT_TRUE(back->Publish());
    EXPECT_EQ(back->peekObject("Make"), nullptr);

    // Reading into an existing record frees what it held.
    BinaryReader reader(data);
    reader.getPresence();
    reader.getString();
    v.ReadComplex(reader);
    EXPECT_EQ(v.peekObject("Make"), nullptr);
    EXPECT_EQ(v.Make()->Make(), "");
}

TEST(Record, AssignCopiesANestedRecordAsTheClassItHolds)
{
    // A reply may hold a later version where the field declares an earlier
    // one; the copy must hold that version too, and no stale one.
    enum Held { Nothing, Older, Newer };
    const auto filled = [](Held held, int32_t id) {
        auto result = std::make_unique<zrVehicleResult>();
        if (held == Newer) {
            auto vehicle = std::make_unique<zrVehicle2>();
            vehicle->setVehicleID(id);
            vehicle->setRightHandDrive(true);
            result->setVehicleDetails(std::move(vehicle));
        } else if (held == Older) {
            result->VehicleDetails()->setVehicleID(id);
        }
        return result;
    };
    const struct {
        const char* why;
        Held source, target;
    } cases[] = {
        {"newer into an empty field", Newer, Nothing},
        {"newer over an older one", Newer, Older},
        {"older over a newer one", Older, Newer},
        {"older over an older one", Older, Older},
    };
    for (const auto& c : cases) {
        const auto source = filled(c.source, 7);
        const auto target = filled(c.target, 1);
        target->Assign(source.get());
        EXPECT_EQ(&target->VehicleDetails()->classInfo(), &source->VehicleDetails()->classInfo()) << c.why;
        EXPECT_EQ(encode(*target), encode(*source)) << c.why;
        EXPECT_NE(target->VehicleDetails(), source->VehicleDetails()) << c.why;
    }
}

TEST(Record, DerivedClassArrivesWhereItsBaseIsDeclared)
{
    zrVehicle3 v3;
    v3.setDefaultTrimLevel(true);
    v3.setVehicleID(3);
    auto back = remoting::decodeBinary(encode(v3), zrVehicle::classInfo_);
    ASSERT_EQ(&back->classInfo(), &zrVehicle3::classInfo_);
    EXPECT_TRUE(static_cast<zrVehicle3&>(*back).DefaultTrimLevel());
}

TEST(Record, FieldNamesKeepTheirCase)
{
    RecordingSerializer rec(false);
    zrProduct p;
    p.WriteComplex(rec);
    const auto names = rec.names();
    EXPECT_NE(std::find(names.begin(), names.end(), "Updatedate"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "UpdateDate"), names.end());
}

TEST(ContractExceptionTest, AssignAndCopyKeepMessageAndFields)
{
    tfDetailedFault source("boom");
    source.Details()->Add("a@b.c");
    tfDetailedFault copy(source);
    EXPECT_STREQ(copy.what(), "boom");
    ASSERT_EQ(copy.Details()->Count(), 1);
    EXPECT_NE(copy.Details(), source.Details());

    tfDetailedFault target("old");
    remoting::RemoteError plain("plain");
    target.Details()->Add("kept");
    target.Assign(&plain); // another exception class: the message only
    EXPECT_STREQ(target.what(), "plain");
    EXPECT_EQ(target.Details()->Count(), 1);

    tfDetailedFault neverRead("x");
    target.Assign(&neverRead); // the source's list was never made: ours goes
    EXPECT_EQ(target.peekObject("Details"), nullptr);
}

// Records come from per-thread pools of blocks: what a thread frees is used
// again, by later threads too once it has ended, and records may be freed on
// another thread than the one that made them.
TEST(Record, PooledBlocksAreUsedAgainAcrossThreads)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "records come from the general heap under the address sanitizer";
#else
    constexpr int Count = 2000;
    std::set<const void*> first;
    std::vector<std::unique_ptr<zrVehicleMake>> madeElsewhere;
    std::thread([&] {
        std::vector<std::unique_ptr<zrVehicleMake>> made;
        for (int i = 0; i < Count; ++i) {
            made.push_back(std::make_unique<zrVehicleMake>());
            first.insert(made.back().get());
        }
        made.clear(); // back to this thread's free blocks
        for (int i = 0; i < 10; ++i)
            madeElsewhere.push_back(std::make_unique<zrVehicleMake>());
    }).join();
    // Freed here, after the thread that made them ended.
    for (auto& m : madeElsewhere)
        m->setMake("still usable");
    madeElsewhere.clear();

    std::set<const void*> second;
    std::thread([&] {
        std::vector<std::unique_ptr<zrVehicleMake>> made;
        for (int i = 0; i < Count - 10; ++i) {
            made.push_back(std::make_unique<zrVehicleMake>());
            second.insert(made.back().get());
        }
    }).join();
    int reused = 0;
    for (const void* p : second)
        reused += first.count(p) ? 1 : 0;
    EXPECT_EQ(reused, Count - 10);
#endif
}

// A thread that only frees records others made leaves its blocks to the
// threads after it too, instead of losing them when it ends.
TEST(Record, BlocksFreedByAThreadThatMadeNoneOutliveIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "records come from the general heap under the address sanitizer";
#else
    constexpr int Count = 500;
    std::vector<std::unique_ptr<zrVehicleModel>> made;
    std::set<const void*> freed;
    std::thread([&] {
        for (int i = 0; i < Count; ++i)
            made.push_back(std::make_unique<zrVehicleModel>());
    }).join();
    for (auto& m : made)
        freed.insert(m.get());
    std::thread([&] { made.clear(); }).join();

    int reused = 0;
    std::thread([&] {
        std::vector<std::unique_ptr<zrVehicleModel>> again;
        for (int i = 0; i < Count; ++i) {
            again.push_back(std::make_unique<zrVehicleModel>());
            reused += freed.count(again.back().get()) ? 1 : 0;
        }
    }).join();
    EXPECT_EQ(reused, Count);
#endif
}

// A thread going idle after a long list gives its free blocks back to the
// system; records made after still work. Blocks it took over from ended
// threads may stay: other threads may hold the rest of their runs.
TEST(Record, ReleasedBlocksGoBackToTheSystem)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "records come from the general heap under the address sanitizer";
#else
    constexpr size_t Count = 20000;
    constexpr size_t AtLeast = Count * sizeof(zrVehicleMake) / 2;
    std::thread([&] {
        {
            std::vector<std::unique_ptr<zrVehicleMake>> made;
            for (size_t i = 0; i < Count; ++i)
                made.push_back(std::make_unique<zrVehicleMake>());
        }
        const size_t held = residentBytes();
        const size_t released = remoting::Structure::releaseFreeBlocks();
        EXPECT_GE(released, AtLeast);
        EXPECT_GE(held - residentBytes(), AtLeast);
        EXPECT_EQ(remoting::Structure::releaseFreeBlocks(), 0u);

        auto after = std::make_unique<zrVehicleMake>();
        after->setMake("made after");
        EXPECT_EQ(after->Make(), "made after");
    }).join();
#endif
}

// With the blocks of a long list mapped and faulted in ahead on another
// thread, every record keeps what was written to it, and what was made
// ahead and not used goes back with the blocks.
TEST(Record, BlocksMadeAheadHoldTheirRecordsAndGoBack)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "records come from the general heap under the address sanitizer";
#else
    remoting::Structure::populateRunsAhead();
    constexpr int Count = 150000; // blocks of several mappings
    std::thread([&] {
        std::vector<std::unique_ptr<zrVehicleMake>> made(Count); // its pages held from here
        remoting::Structure::releaseFreeBlocks();
        const size_t before = residentBytes();
        for (int i = 0; i < Count; ++i) {
            made[size_t(i)] = std::make_unique<zrVehicleMake>();
            made[size_t(i)]->setMakeID(i);
        }
        int whole = 0;
        for (int i = 0; i < Count; ++i)
            whole += made[size_t(i)]->MakeID() == i ? 1 : 0;
        EXPECT_EQ(whole, Count);
        for (auto& record : made)
            record.reset();
        remoting::Structure::releaseFreeBlocks();
        // Within a megabyte of before: not the 4 MiB made ahead.
        EXPECT_LE(residentBytes(), before + (size_t(1) << 20));
    }).join();
#endif
}
