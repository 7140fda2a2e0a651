// Compressed binary messages: the block layout peers rely on, written while
// the body is still being written, read back with every size checked.
#include "Letters.h"
#include "tfFixture_Intf.h"
#include "zrCommon_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/BinarySerializer.h"
#include "remoting/BlockCompression.h"
#include "remoting/EncodedArray.h"
#include "remoting/Envelope.h"
#include "remoting/Errors.h"
#include "remoting/SoapMessage.h"
#include "remoting/TextDump.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

const remoting::ParamInfo ListParam{"List", remoting::Direction::In, remoting::Kind::Array, "zrVehicle2Array",
                                    &zrVehicle2Array::classInfo_, nullptr};

std::unique_ptr<zrVehicle2Array> vehicles(int count)
{
    auto list = std::make_unique<zrVehicle2Array>();
    for (int i = 0; i < count; ++i) {
        auto v = std::make_unique<zrVehicle3>();
        v->setVehicleID(i);
        v->setYear(1990 + i % 35);
        v->setTrim(i % 3 ? "LX" : "Sport Touring " + std::to_string(i));
        v->Make()->setMake("Make " + std::to_string(i % 60));
        list->Add(std::move(v));
    }
    return list;
}

// A request carrying the list, finalized; `block` 0 leaves compression off.
Bytes request(const zrVehicle2Array& list, size_t block)
{
    remoting::BinaryMessage m;
    m.setCompression(block != 0);
    if (block)
        m.setCompressionBuffer(block);
    m.initializeRequest(nullptr, "L", "I", "Op");
    m.writeObject(ListParam, &list);
    m.finalize();
    return m.data();
}

uint32_t get32(const Bytes& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

std::unique_ptr<zrVehicle2Array> readList(const Bytes& message)
{
    remoting::BinaryMessage m;
    m.load(message);
    auto list = m.readObject(ListParam);
    return std::unique_ptr<zrVehicle2Array>(static_cast<zrVehicle2Array*>(list.release()));
}

std::string loadError(const Bytes& message)
{
    try {
        remoting::BinaryMessage m;
        m.load(message);
    } catch (const remoting::RemoteError& e) {
        return e.what();
    }
    return "no exception";
}

// The body of `plain` compressed block by block with zlib itself, as a peer
// built on zlib sends it.
Bytes zlibCompressed(const Bytes& plain, size_t block)
{
    Bytes out(plain.begin(), plain.begin() + 24);
    out[6] = 1;
    const size_t total = plain.size() - 24;
    out.resize(28);
    put32(out, 24, uint32_t(total));
    for (size_t at = 24; at < plain.size(); at += block) {
        const size_t n = std::min(block, plain.size() - at);
        uLongf packed = compressBound(uLong(n));
        Bytes stream(packed);
        EXPECT_EQ(compress2(stream.data(), &packed, plain.data() + at, uLong(n), Z_BEST_SPEED), Z_OK);
        const size_t head = out.size();
        out.resize(head + 8);
        put32(out, head, uint32_t(n));
        put32(out, head + 4, uint32_t(packed));
        out.insert(out.end(), stream.begin(), stream.begin() + ptrdiff_t(packed));
    }
    return out;
}

} // namespace

// Blocks of exactly the compression buffer (the last one shorter), each a
// zlib stream that zlib itself inflates: peers built on zlib read the
// message, and the body is the uncompressed message's body. Long blocks are
// compressed side by side and must still come in order.
TEST(BinaryMessage, CompressedBodyIsBlocksOfZlibStreams)
{
    const struct {
        int records;
        size_t block;
    } cases[] = {{3000, 10000}, {30000, 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        const auto list = vehicles(c.records);
        const Bytes plain = request(*list, 0);
        const Bytes packed = request(*list, c.block);
        ASSERT_GT(plain.size() - 24, 4 * c.block);
        EXPECT_EQ(packed[6], 1);
        // The header differs only in the flag.
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 6, packed.begin()));
        EXPECT_TRUE(std::equal(plain.begin() + 7, plain.begin() + 24, packed.begin() + 7));
        ASSERT_EQ(get32(packed, 24), plain.size() - 24);

        Bytes body;
        size_t at = 28;
        while (at < packed.size()) {
            const uint32_t raw = get32(packed, at), size = get32(packed, at + 4);
            const size_t expected = std::min(c.block, plain.size() - 24 - body.size());
            ASSERT_EQ(raw, expected) << "block at " << at;
            Bytes out(raw);
            uLongf produced = raw;
            ASSERT_EQ(uncompress(out.data(), &produced, packed.data() + at + 8, size), Z_OK);
            ASSERT_EQ(produced, raw);
            body.insert(body.end(), out.begin(), out.end());
            at += 8 + size;
        }
        EXPECT_EQ(at, packed.size());
        EXPECT_TRUE(body == Bytes(plain.begin() + 24, plain.end()));

        const auto back = readList(packed);
        ASSERT_EQ(back->Count(), c.records);
        EXPECT_EQ(back->GetItems(c.records - 1)->VehicleID(), c.records - 1);
        EXPECT_EQ(back->GetItems(2999)->Make()->Make(), "Make 59");
    }
}

// A value longer than several blocks: the blocks cut from it go to threads
// together, and what follows it is still written, compressed and read in
// order.
TEST(BinaryMessage, ValueLongerThanSeveralBlocks)
{
    const remoting::ParamInfo blockParam{"Block", remoting::Direction::In, remoting::Kind::Binary, "Binary",
                                         nullptr, nullptr};
    Bytes bytes(5 * 65536 + 1234);
    uint32_t seed = 3;
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t((seed >> 24) & 0x0F); // compressible, yet not trivially
    }
    const remoting::BinaryStream block(bytes.data(), bytes.size());
    const auto list = vehicles(20000);
    auto message = [&](bool compress) {
        remoting::BinaryMessage m;
        m.setCompression(compress);
        m.setCompressionBuffer(65536);
        m.initializeRequest(nullptr, "L", "I", "Op");
        m.writeValue(blockParam, &block);
        m.writeObject(ListParam, list.get());
        m.writeValue(blockParam, &block);
        m.finalize();
        return m.data();
    };
    const Bytes plain = message(false), packed = message(true);
    ASSERT_EQ(get32(packed, 24), plain.size() - 24);
    const Bytes body = remoting::decompressBlocks(Bytes(packed.begin() + 24, packed.end()), plain.size());
    EXPECT_TRUE(body == Bytes(plain.begin() + 24, plain.end()));

    remoting::BinaryMessage in;
    in.load(packed);
    EXPECT_TRUE(in.readBinary(blockParam)->bytes() == bytes);
    const auto back = in.readObject(ListParam);
    EXPECT_EQ(static_cast<zrVehicle2Array*>(back.get())->GetItems(19999)->VehicleID(), 19999);
    EXPECT_TRUE(in.readBinary(blockParam)->bytes() == bytes);
}

// What a peer compressing with zlib sends reads back the same.
TEST(BinaryMessage, ReadsBlocksThatZlibCompressed)
{
    const auto list = vehicles(500);
    const Bytes packed = zlibCompressed(request(*list, 0), 4096);
    const auto back = readList(packed);
    ASSERT_EQ(back->Count(), 500);
    EXPECT_EQ(back->GetItems(3)->Trim(), "Sport Touring 3");
}

// A body just under the threshold goes out plain, one at it compressed,
// whatever the block size.
TEST(BinaryMessage, CompressesFromTheThresholdOn)
{
    for (const size_t block : {size_t(100), size_t(4096), size_t(1) << 20}) {
        for (int count = 1; count < 400; count += 7) {
            const auto list = vehicles(count);
            const Bytes plain = request(*list, 0);
            const Bytes packed = request(*list, block);
            const bool compressed = plain.size() - 24 >= remoting::BinaryMessage::CompressionThreshold;
            ASSERT_EQ(packed[6], compressed ? 1 : 0) << count << " records, block " << block;
            if (!compressed) {
                EXPECT_TRUE(packed == plain);
            }
            EXPECT_EQ(readList(packed)->Count(), count);
        }
    }
}

TEST(BinaryMessage, RefusesBrokenCompressedBodies)
{
    const auto list = vehicles(1000);
    const Bytes good = request(*list, 8192);
    const uint32_t total = get32(good, 24);
    const uint32_t firstPacked = get32(good, 32);
    const std::string invalid = "Stream read error: invalid compressed data";
    struct Case {
        const char* why;
        Bytes message;
        std::string error;
    };
    std::vector<Case> cases;
    auto changed = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    cases.push_back({"a total more than the blocks can expand to",
                     changed([&](Bytes& b) { put32(b, 24, uint32_t(b.size() * 1100)); }), invalid});
    cases.push_back({"a total over the limit", changed([&](Bytes& b) { put32(b, 24, 0x7FFFFFFF); }),
                     "Message of 2147483647 bytes exceeds the limit of 268435456 bytes"});
    cases.push_back({"blocks adding up to less than the total",
                     changed([&](Bytes& b) { put32(b, 24, total + 1); }), invalid});
    cases.push_back({"a block larger than the total", changed([&](Bytes& b) { put32(b, 24, 100); }), invalid});
    cases.push_back({"a block announcing more than it holds",
                     changed([&](Bytes& b) { put32(b, 28, get32(b, 28) + 1); }), invalid});
    cases.push_back({"a block running past the end",
                     changed([&](Bytes& b) { put32(b, 32, uint32_t(b.size())); }), invalid});
    cases.push_back({"a damaged stream", changed([&](Bytes& b) { b[36 + firstPacked / 2] ^= 0x55; }), invalid});
    cases.push_back({"a wrong check value", changed([&](Bytes& b) { b[36 + firstPacked - 1] ^= 0x01; }), invalid});
    cases.push_back({"bytes after the last block", changed([](Bytes& b) { b.push_back(0); }), invalid});
    cases.push_back({"a cut message", changed([](Bytes& b) { b.resize(b.size() - 3); }), invalid});
    cases.push_back({"an empty block", changed([&](Bytes& b) { put32(b, 28, 0); }), invalid});
    for (const Case& c : cases)
        EXPECT_EQ(loadError(c.message), c.error) << c.why;
    EXPECT_EQ(readList(good)->Count(), 1000);
}

// The values are read while later blocks are still being inflated: a long
// body reads back whole, a damaged block far from the start still refuses
// the message, and a message let go before it is read, or loaded again,
// leaves nothing running on its buffers.
TEST(BinaryMessage, ReadsWhileLaterBlocksInflate)
{
    const auto list = vehicles(30000);
    const Bytes good = request(*list, 4096);
    size_t last = 28;
    for (size_t at = 28; at < good.size(); at += 8 + get32(good, at + 4))
        last = at;
    ASSERT_GT(last, 100000u);

    auto readAll = [](const Bytes& message) {
        remoting::BinaryMessage m;
        m.load(message);
        auto read = m.readObject(ListParam);
        m.endRead();
        return std::unique_ptr<zrVehicle2Array>(static_cast<zrVehicle2Array*>(read.release()));
    };
    const auto back = readAll(good);
    ASSERT_EQ(back->Count(), 30000);
    EXPECT_EQ(back->GetItems(29999)->VehicleID(), 29999);
    EXPECT_EQ(back->GetItems(29997)->Trim(), "Sport Touring 29997");

    Bytes damaged = good;
    damaged[last + 8 + get32(good, last + 4) / 2] ^= 0x55;
    try {
        readAll(damaged);
        ADD_FAILURE() << "a damaged last block was read";
    } catch (const remoting::RemoteError& e) {
        EXPECT_STREQ(e.what(), "Stream read error: invalid compressed data");
    }

    remoting::BinaryMessage m;
    m.load(good);
    m.load(good);
    m.freeStream();
    m.load(good);
}

// Bytes that do not compress still make zlib streams that zlib inflates,
// and no block grows past what the receiver accepts.
TEST(BinaryMessage, IncompressibleBlocksAreZlibStreams)
{
    Bytes data(300000);
    uint32_t seed = 7;
    for (auto& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    const size_t block = 65536;
    const Bytes packed = remoting::compressBlocks(data, block);
    Bytes body;
    size_t at = 4;
    while (at < packed.size()) {
        const uint32_t raw = get32(packed, at), size = get32(packed, at + 4);
        ASSERT_LE(size, raw + raw / 16 + 64);
        Bytes out(raw);
        uLongf produced = raw;
        ASSERT_EQ(uncompress(out.data(), &produced, packed.data() + at + 8, size), Z_OK);
        ASSERT_EQ(produced, raw);
        body.insert(body.end(), out.begin(), out.end());
        at += 8 + size;
    }
    EXPECT_TRUE(body == data);
    EXPECT_TRUE(remoting::decompressBlocks(packed, data.size()) == data);
}

// The compression helpers on their own, around the edges of a block.
TEST(BinaryMessage, BlocksRoundTrip)
{
    for (const size_t size : {size_t(1), size_t(999), size_t(1000), size_t(1001), size_t(25000)}) {
        Bytes data(size);
        for (size_t i = 0; i < size; ++i)
            data[i] = uint8_t((i * 7) ^ (i >> 5));
        const Bytes packed = remoting::compressBlocks(data, 1000);
        EXPECT_EQ(get32(packed, 0), size);
        EXPECT_TRUE(remoting::decompressBlocks(packed, size) == data) << size;
        EXPECT_THROW(remoting::decompressBlocks(packed, size - 1), remoting::RemoteError);
    }
}

namespace {

// Records of every kind of field, some nested values absent, for the sizer
// to measure as the writer writes them.
std::unique_ptr<tfAll> filledAll(int i, size_t textSize)
{
    auto all = std::make_unique<tfAll>();
    all->setAnInteger(i);
    all->setAnInt64(int64_t(i) << 40);
    all->setABoolean(i % 2 == 0);
    all->setAString(std::string(textSize + size_t(i % 7), char('a' + i % 26)));
    all->setAPrice(remoting::Currency::fromRaw(i * 13));
    all->setvalue(i % 3 ? "" : "third");
    if (i % 4 != 1) {
        const std::string block(size_t(i % 5) * 100, char(i));
        all->ABlock()->write(block.data(), block.size());
    }
    if (i % 4 == 2) {
        all->ANode()->setName("node " + std::to_string(i));
        all->ANode()->Children()->AddNew()->setName("child");
        all->ANode()->Children()->Add(nullptr);
    }
    if (i % 3 == 0)
        for (int k = 0; k < i % 11; ++k) {
            all->Numbers()->Add(k);
            all->Names()->Add(std::string(size_t(k), 'n'));
        }
    return all;
}

// A product list as the server answers it: nested lists of records and of
// integers, texts of all lengths, some records absent or of a later class.
std::unique_ptr<zrProduct13Array> products(int count)
{
    auto list = std::make_unique<zrProduct13Array>();
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    for (int i = 0; i < count; ++i) {
        if (i % 997 == 5) {
            list->Add(nullptr);
            continue;
        }
        auto p = i % 1001 == 3 ? std::make_unique<zrProduct14>() : std::make_unique<zrProduct13>();
        p->setProductID(i);
        p->setPartNumber("P-" + std::to_string(next()));
        p->setDescription(std::string(next() % 90, 'd'));
        p->setLargeDescription(i % 5 ? "" : std::string(next() % 3000, 'L'));
        p->setUniversal(next() % 2);
        p->setMSRPPrice(remoting::Currency::fromRaw(next()));
        for (int k = 0, n = int(next() % 4); k < n; ++k)
            p->AttributeGroups()->Add(int32_t(next()));
        for (int k = 0, n = int(next() % 3); k < n; ++k) {
            auto* size = p->Sizes()->AddNew();
            size->setSize(std::to_string(next() % 10) + " in");
            size->setDepth(next() / 7.0);
        }
        if (next() % 2)
            p->Specs()->AddNew()->setProductSpec(std::string(next() % 40, 's'));
        list->Add(std::move(p));
    }
    return list;
}

using WriteTo = std::function<void(remoting::Serializer&)>;

} // namespace

// The sizer measures exactly what the writer writes, over every kind of
// field, absent and empty nested values (which the writer writes as empty
// ones), strings and blocks of no and of great length, lists of records,
// integers and strings, a class that writes itself, and a long list that
// is measured in parts side by side.
TEST(BinarySizer, MeasuresWhatTheWriterWrites)
{
    const auto declared = [](const remoting::Structure& s) -> const remoting::ClassInfo& { return s.classInfo(); };
    auto empty = std::make_unique<tfAll>();
    auto longOne = filledAll(2, 300000);
    auto derived = std::make_unique<tfAll2>();
    derived->setExtra(7);
    derived->setAString("derived");
    auto nodes = std::make_unique<tfNodeArray>();
    for (int i = 0; i < 5; ++i) {
        auto* node = nodes->AddNew();
        node->setName(std::string(size_t(i) * 40, 'x'));
        if (i % 2)
            node->Children()->AddNew()->Children()->AddNew();
    }
    nodes->Add(nullptr);
    auto numbers = std::make_unique<tfIntegerList>();
    auto names = std::make_unique<tfStringList>();
    for (int i = 0; i < 1000; ++i) {
        numbers->Add(i * 7);
        names->Add(std::string(size_t(i % 40), 's'));
    }
    names->Add("");
    const auto few = products(10);
    // More than the sizer measures on one thread.
    const auto many = products(9000);
    const remoting::BinaryStream bigBlock(std::string(200000, 'b').data(), 200000);
    const remoting::BinaryStream noBlock;

    const struct {
        const char* name;
        WriteTo write;
    } cases[] = {
        {"no record", [](auto& s) { s.writeStruct("r", nullptr, tfAll::classInfo_, -1); }},
        {"empty record, nested values absent",
         [&](auto& s) { s.writeStruct("r", empty.get(), tfAll::classInfo_, -1); }},
        {"long string and nested values", [&](auto& s) { s.writeStruct("r", longOne.get(), declared(*longOne), -1); }},
        {"derived record", [&](auto& s) { s.writeStruct("r", derived.get(), tfAll::classInfo_, -1); }},
        {"records nested in lists", [&](auto& s) { s.writeArray("a", nodes.get(), tfNodeArray::classInfo_, -1); }},
        {"no list", [](auto& s) { s.writeArray("a", nullptr, tfNodeArray::classInfo_, -1); }},
        {"integers", [&](auto& s) { s.writeArray("a", numbers.get(), tfIntegerList::classInfo_, -1); }},
        {"strings", [&](auto& s) { s.writeArray("a", names.get(), tfStringList::classInfo_, -1); }},
        {"a class that writes itself",
         [&](auto& s) { s.writeStruct("r", names.get(), tfStringList::classInfo_, -1); }},
        {"list of products", [&](auto& s) { s.writeArray("a", few.get(), zrProduct13Array::classInfo_, -1); }},
        {"long list of products",
         [&](auto& s) { s.writeArray("a", many.get(), zrProduct13Array::classInfo_, -1); }},
        {"plain values and blocks",
         [&](auto& s) {
             s.writeInteger("i", -1, -1);
             s.writeInt64("l", 1, -1);
             s.writeEnumerated("e", remoting::BooleanType, 1, -1);
             s.writeAnsiString("s", "", -1);
             s.writeAnsiString("s", std::string(70000, 'z'), -1);
             s.writeDateTime("d", 1.5, -1);
             s.writeDouble("d", 2.5, -1);
             s.writeCurrency("c", remoting::Currency::fromRaw(5), -1);
             s.writeBinary("b", nullptr, -1);
             s.writeBinary("b", &noBlock, -1);
             s.writeBinary("b", &bigBlock, -1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remoting::BinarySizer sizer;
        c.write(sizer);
        remoting::ByteBuffer written;
        remoting::BinaryWriter writer(written);
        c.write(writer);
        EXPECT_EQ(sizer.size(), written.size());
    }
}

// A list kept as its records' encoding goes out exactly as the list of the
// records would: the same bytes from the writer, in a compressed message,
// and measured; a SOAP message and a text dump, which read the records back,
// the same text. Derived records, nested lists and long texts included.
TEST(EncodedArray, GoesOutAsTheListOfItsRecords)
{
    auto nodes = std::make_unique<tfNodeArray>();
    for (int i = 0; i < 5; ++i) {
        auto* node = nodes->AddNew();
        node->setName(std::string(size_t(i) * 40, 'x'));
        if (i % 2)
            node->Children()->AddNew()->Children()->AddNew()->setName("deep");
    }
    // The writer writes an empty slot; the encoded list has none.
    const auto withoutGaps = [](const remoting::ObjectArray& from) {
        std::unique_ptr<remoting::Structure> copy(from.classInfo().create());
        auto& array = static_cast<remoting::ObjectArray&>(*copy);
        for (int i = 0; i < from.Count(); ++i)
            if (const auto* item = from.GetItems(i))
                array.Add(item->clone());
        return copy;
    };
    const struct {
        const char* name;
        std::unique_ptr<remoting::Structure> list;
    } cases[] = {
        {"no records", std::make_unique<zrProduct13Array>()},
        {"nested lists", withoutGaps(*nodes)},
        // More than one mapping of kept bytes.
        {"products, some derived", withoutGaps(*products(8000))},
    };
    const remoting::ParamInfo param{"List", remoting::Direction::In, remoting::Kind::Array, "", nullptr, nullptr};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& list = static_cast<const remoting::ObjectArray&>(*c.list);
        const remoting::ClassInfo& cls = list.classInfo();
        remoting::EncodedArray encoded(cls);
        for (int i = 0; i < list.Count(); ++i)
            encoded.add(*list.GetItems(i));
        ASSERT_EQ(encoded.count(), list.Count());
        int pieces = 0;
        encoded.pieces([&](const uint8_t*, size_t) { ++pieces; });
        if (list.Count() > 1000)
            EXPECT_GT(pieces, 2);

        remoting::ByteBuffer plainBytes, encodedBytes;
        remoting::BinaryWriter(plainBytes).writeArray("a", &list, cls, -1);
        remoting::BinaryWriter(encodedBytes).writeArray("a", &encoded, cls, -1);
        EXPECT_TRUE(plainBytes == encodedBytes);
        remoting::BinarySizer sizer;
        sizer.writeArray("a", &encoded, cls, -1);
        EXPECT_EQ(sizer.size(), plainBytes.size());

        remoting::ParamInfo typed = param;
        typed.typeName = cls.name;
        typed.cls = &cls;
        const auto message = [&](auto& m, const remoting::Structure& value) {
            m.initializeRequest(nullptr, "L", "I", "Op");
            m.writeObject(typed, &value);
            m.finalize();
            return m.data();
        };
        remoting::BinaryMessage plainMessage, encodedMessage;
        plainMessage.setCompressionBuffer(64 * 1024);
        encodedMessage.setCompressionBuffer(64 * 1024);
        EXPECT_TRUE(message(plainMessage, list) == message(encodedMessage, encoded));
        remoting::SoapMessage plainSoap, encodedSoap;
        EXPECT_TRUE(message(plainSoap, list) == message(encodedSoap, encoded));
        EXPECT_EQ(remoting::dumpText(&encoded), remoting::dumpText(&list));
    }
}

namespace {

const remoting::ParamInfo OutTextParam{"Text", remoting::Direction::Out, remoting::Kind::String, "AnsiString", nullptr,
                                       nullptr};
const remoting::ParamInfo NamesParam{"Names", remoting::Direction::Out, remoting::Kind::Array, "tfStringList",
                                     &tfStringList::classInfo_, nullptr};

// Texts as a list, which the writer hands on block by block.
std::unique_ptr<tfStringList> listOf(const std::string& text, size_t piece)
{
    auto list = std::make_unique<tfStringList>();
    for (size_t at = 0; at < text.size(); at += piece)
        list->Add(text.substr(at, piece));
    return list;
}

std::shared_ptr<remoting::AesEnvelope> replyEnvelope()
{
    static const auto envelope = std::make_shared<remoting::AesEnvelope>("binary message test password");
    return envelope;
}

// A reply with its values written later, sealed as a stream into `segments`.
struct DeferredReply {
    remoting::BinaryMessage message;
    std::vector<Bytes> segments;
    std::mutex mutex;

    DeferredReply()
    {
        message.addEnvelope(replyEnvelope());
        message.initializeResponse("L", "I", "Op");
    }
    size_t sent()
    {
        std::lock_guard lock(mutex);
        return segments.size();
    }
    bool finalize()
    {
        return message.finalizeStreamed([this](std::span<const uint8_t> piece) {
            std::lock_guard lock(mutex);
            segments.emplace_back(piece.begin(), piece.end());
        });
    }
    // The segments as one stream, read into a message.
    void readInto(remoting::BinaryMessage& read)
    {
        Bytes stream;
        for (const auto& s : segments)
            stream.insert(stream.end(), s.begin(), s.end());
        read.addEnvelope(replyEnvelope());
        read.load(stream);
    }
    // Whether the segments make a whole stream.
    bool whole()
    {
        const auto opener = replyEnvelope()->openStream();
        try {
            for (const auto& s : segments)
                opener->feed(s, [](std::span<const uint8_t>) {});
            opener->finish();
        } catch (const remoting::RemoteError&) {
            return false;
        }
        return true;
    }
};

} // namespace

// A long reply's values are measured first; its blocks then leave, the first
// with the header and total, while the later values are still being
// written, and the stream reads back as what was written.
TEST(BinaryMessage, ALongReplyLeavesWhileItsValuesAreStillBeingWritten)
{
    std::vector<std::unique_ptr<tfStringList>> lists;
    for (uint32_t i = 0; i < 12; ++i)
        lists.push_back(listOf(letters(300000 + i, i), 1000));
    DeferredReply reply;
    int calls = 0;
    bool sentWhileWriting = false;
    reply.message.writeValues([&](remoting::Message& m) {
        const bool writing = ++calls == 2; // the first call only measures
        for (size_t i = 0; i < lists.size(); ++i) {
            m.writeObject(NamesParam, lists[i].get());
            // Seven blocks are written: the first has had to be compressed
            // and handed on by now.
            if (writing && i == lists.size() - 1) {
                for (int wait = 0; wait < 1000 && reply.sent() == 0; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                sentWhileWriting = reply.sent() > 0;
            }
        }
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reply.sent(), 0u);
    ASSERT_TRUE(reply.finalize());
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(sentWhileWriting);
    ASSERT_TRUE(reply.whole());

    remoting::BinaryMessage read;
    reply.readInto(read);
    for (const auto& expected : lists) {
        const auto list = read.readObject(NamesParam);
        ASSERT_TRUE(list);
        const auto& names = static_cast<const tfStringList&>(*list);
        ASSERT_EQ(names.Count(), expected->Count());
        for (int k = 0; k < names.Count(); ++k)
            ASSERT_TRUE(names.GetItems(k) == expected->GetItems(k));
    }
    read.endRead();
}

// Values that write other than they measured never make a whole stream:
// nothing past the measured total is sent, and the last segment is not.
TEST(BinaryMessage, AReplyWrittenOtherThanMeasuredIsNeverCompleted)
{
    const std::string text = letters(1500000, 3);
    for (const long change : {-1L, 1L, 700000L}) {
        SCOPED_TRACE(change);
        DeferredReply reply;
        int calls = 0;
        const auto measured = listOf(text, 1000);
        const auto written = listOf(text.substr(0, 1000000) + letters(size_t(500000 + change), 4), 1000);
        reply.message.writeValues(
            [&](remoting::Message& m) { m.writeObject(NamesParam, ++calls == 1 ? measured.get() : written.get()); });
        try {
            reply.finalize();
            ADD_FAILURE() << "sent as if sound";
        } catch (const remoting::RemoteError& e) {
            EXPECT_NE(std::string(e.what()).find("measured"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(reply.whole());
    }
}

// Short replies, faults and replies without a streamed envelope are written
// at once, as they always were.
TEST(BinaryMessage, OnlyALongStreamedReplyWritesItsValuesLater)
{
    const std::string longText = letters(1500000, 5), shortText = "short";
    const struct {
        const char* name;
        const std::string* value;
        bool envelope;
        bool later;
    } cases[] = {
        {"long, sealed", &longText, true, true},
        {"short, sealed", &shortText, true, false},
        {"long, no envelope", &longText, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remoting::BinaryMessage m;
        if (c.envelope)
            m.addEnvelope(replyEnvelope());
        m.initializeResponse("L", "I", "Op");
        int calls = 0;
        m.writeValues([&](remoting::Message& out) {
            ++calls;
            out.writeValue(OutTextParam, c.value);
        });
        // Measured and then written, or written at once.
        EXPECT_EQ(calls, c.later ? 1 : c.envelope ? 2 : 1);
        const int before = calls;
        const bool streamed = m.finalizeStreamed([](std::span<const uint8_t>) {});
        EXPECT_EQ(streamed, c.later);
        EXPECT_EQ(calls, c.later ? 2 : before);
    }
}

// A long list of records is written whole before it is compressed and
// sent, instead of walked once to be measured and once more to be written;
// one too long to hold is measured and written as it is sent. Its size is
// estimated from its first records, and the reply is sound however wrong
// that estimate is.
TEST(BinaryMessage, ALongListOfRecordsIsWrittenOnceUnlessTooLongToHold)
{
    const remoting::ParamInfo nodesParam{"Nodes", remoting::Direction::Out, remoting::Kind::Array, "tfNodeArray",
                                         &tfNodeArray::classInfo_, nullptr};
    const struct {
        const char* name;
        int count;
        size_t shortName, longName; // the first 64 names, the others
        int callsBeforeSending, calls;
        bool inPieces;
    } cases[] = {
        {"3 MB", 3000, 1000, 1000, 2, 2, true},
        {"20 MB", 20000, 1000, 1000, 2, 3, true},
        {"estimated 40 kB, 20 MB", 2064, 10, 10000, 2, 2, true},
        {"one block", 300, 10, 10, 2, 2, false},
    };
    uint32_t seed = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tfNodeArray nodes;
        for (int i = 0; i < c.count; ++i) {
            tfNode* node = nodes.AddNew();
            node->setName(letters(i < 64 ? c.shortName : c.longName, ++seed));
            if (i % 100 == 0)
                node->Children()->AddNew()->setName(std::to_string(i));
        }
        DeferredReply reply;
        int calls = 0;
        reply.message.writeValues([&](remoting::Message& m) {
            ++calls;
            m.writeObject(nodesParam, &nodes);
        });
        EXPECT_EQ(calls, c.callsBeforeSending);
        const bool inPieces = reply.finalize();
        EXPECT_EQ(inPieces, c.inPieces);
        EXPECT_EQ(calls, c.calls);
        if (!inPieces)
            reply.segments = {reply.message.data()};
        else
            ASSERT_TRUE(reply.whole());

        remoting::BinaryMessage read;
        reply.readInto(read);
        const auto list = read.readObject(nodesParam);
        ASSERT_TRUE(list);
        const auto& back = static_cast<const tfNodeArray&>(*list);
        ASSERT_EQ(back.Count(), nodes.Count());
        for (int i = 0; i < nodes.Count(); ++i) {
            ASSERT_EQ(back[i]->Name(), nodes[i]->Name()) << i;
            ASSERT_EQ(back[i]->Children()->Count(), nodes[i]->Children()->Count()) << i;
        }
        read.endRead();
    }
}

// A message keeps the storage of a long body for the next reply: replies of
// every size, whole or taken in as they arrive, each read back exactly as
// written, one that breaks off part way included.
TEST(BinaryMessage, OneMessageReadsLongRepliesOfEverySizeInTurn)
{
    remoting::BinaryMessage read;
    read.addEnvelope(replyEnvelope());
    const struct {
        size_t size;
        bool streamed;
        bool broken;
    } replies[] = {{3000000, true, false},  {1200000, true, false}, {5000000, false, false},
                   {2000000, true, true},   {1100000, false, false}, {4000000, true, false},
                   {600, false, false},     {2500000, true, false}};
    uint32_t seed = 40;
    for (const auto& r : replies) {
        SCOPED_TRACE(testing::Message() << r.size << (r.streamed ? " streamed" : " whole") << (r.broken ? " broken" : ""));
        const auto list = listOf(letters(r.size, ++seed), 1000);
        DeferredReply reply;
        reply.message.writeValues([&](remoting::Message& m) { m.writeObject(NamesParam, list.get()); });
        if (!reply.finalize())
            reply.segments = {reply.message.data()};
        Bytes whole;
        for (const auto& s : reply.segments)
            whole.insert(whole.end(), s.begin(), s.end());
        read.freeStream();
        read.initializeRequest(nullptr, "L", "I", "Op");
        read.finalize();
        std::unique_ptr<remoting::ReplyStream> stream;
        try {
            if (r.streamed) {
                stream = read.openReplyStream(whole);
                ASSERT_TRUE(stream);
                // A reply that breaks off keeps only its first half.
                const size_t count = r.broken ? (reply.segments.size() + 1) / 2 : reply.segments.size();
                ASSERT_GT(count, 0u);
                for (size_t i = 0; i < count; ++i)
                    stream->take(reply.segments[i]);
                if (r.broken) {
                    read.beginReply(*stream);
                    stream->abandon();
                    read.readObject(NamesParam);
                    ADD_FAILURE() << "a reply broken off was read whole";
                    continue;
                }
                read.processReply(*stream);
            } else {
                read.processReply(whole);
            }
        } catch (const remoting::RemoteError& e) {
            EXPECT_TRUE(r.broken) << e.what();
            continue;
        }
        const auto back = read.readObject(NamesParam);
        ASSERT_TRUE(back);
        const auto& names = static_cast<const tfStringList&>(*back);
        ASSERT_EQ(names.Count(), list->Count());
        for (int k = 0; k < names.Count(); ++k)
            ASSERT_TRUE(names.GetItems(k) == list->GetItems(k)) << k;
        read.endRead();
    }
}

// A receiver may free a sealed request once its envelope is opened: what is
// read after that comes from the opened content alone, in either format,
// compressed or not. A message without an envelope is read from the bytes
// themselves and says nothing.
TEST(BinaryMessage, ASealedRequestIsNotLookedAtOnceOpened)
{
    const auto list = vehicles(3000);
    const auto envelope = std::make_shared<remoting::AesEnvelope>("opened request test password");
    const struct {
        const char* name;
        std::function<std::unique_ptr<remoting::Message>()> make;
        bool sealed;
    } cases[] = {
        {"binary", [] { return std::make_unique<remoting::BinaryMessage>(); }, true},
        {"binary, compressed",
         [] {
             auto m = std::make_unique<remoting::BinaryMessage>();
             m->setCompression(true);
             m->setCompressionBuffer(16 * 1024);
             return m;
         },
         true},
        {"SOAP", [] { return std::make_unique<remoting::SoapMessage>(); }, true},
        {"binary, no envelope", [] { return std::make_unique<remoting::BinaryMessage>(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sent = c.make();
        if (c.sealed)
            sent->addEnvelope(envelope);
        sent->initializeRequest(nullptr, "L", "I", "Op");
        sent->writeObject(ListParam, list.get());
        sent->finalize();
        Bytes bytes = sent->data();

        auto read = c.make();
        if (c.sealed)
            read->addEnvelope(envelope);
        int opened = 0;
        read->load(bytes, [&] {
            ++opened;
            std::fill(bytes.begin(), bytes.end(), uint8_t(0xA5));
        });
        EXPECT_EQ(opened, c.sealed ? 1 : 0);
        std::unique_ptr<remoting::Structure> got = read->readObject(ListParam);
        ASSERT_TRUE(got);
        EXPECT_EQ(remoting::dumpText(got.get()), remoting::dumpText(list.get()));
    }
}
