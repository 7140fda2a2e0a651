// A category's product list fetched over HTTP from a local server, the way
// the editor does it (binary message, compression, AES envelope, a long
// reply streamed in sealed segments as the server sends it), beside
// plain posts of the same sizes with no framing as the ceiling. The round
// trip of 10,000 products reports its time as a ratio of posting the same
// sealed bytes bare ("x_ceiling"); that of 100,000 as a ratio of the
// 10,000 one ("x_of_10000"). Each round trip also reports the server's
// handler time up to its first segment sent ("first_segment_ms") and up to
// the last ("server_ms"), while the client already opens, inflates and reads
// what has arrived; the client's time from that last segment until it has
// the list in hand ("after_server_ms"), what it has not read yet by then;
// and the client's freeing of the list ("free_ms"). Its processor time, both
// ends and every thread ("cpu_ms"), is also given as a ratio ("x_parts") of
// the sum of its parts ("parts_ms"), timed one after the other on the same
// list right after each round trip, with the benchmark's clock stopped:
// writing the values, deflating them, sealing, opening, inflating, reading
// them into records and freeing those (BM_RoundTripParts reports each). What is above that sum is what the pipeline adds between its steps
// (and the HTTP transfer, whose bare cost BM_CeilingPostSealedSize gives).
#include "contracts.h"
#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/BlockCompression.h"
#include "remoting/Envelope.h"
#include "remoting/Errors.h"
#include "remoting/HttpChannel.h"
#include "remoting/ServerCall.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <time.h>

namespace {

constexpr int ProductCount = 10000;
constexpr int LargeProductCount = 100000;
// Made up for the benchmark; both ends derive their key from it.
constexpr const char* EnvelopePassword = "bench-envelope-passphrase";
const std::string Session = "{11111111-2222-3333-4444-555555555555}";
// Where a round trip's time goes: the server's handler, and the client's
// reading after it and freeing of the list it received. Seconds, summed
// over the iterations.
std::atomic<double> handlerSeconds{0}, firstSegmentSeconds{0};
double afterServerSeconds = 0, freeSeconds = 0;
// When the server sent the last segment of the reply.
std::atomic<std::chrono::steady_clock::time_point> handlerEnded{};

struct Registered {
    Registered() { contracts::initialize(); }
} registered;

// Varied enough that compression sees something like a real catalogue.
std::unique_ptr<zrProduct13Array> makeProducts(int count = ProductCount)
{
    static const char* const kinds[] = {"Dash kit", "Wiring harness", "Antenna adapter", "Steering wheel interface",
                                        "Speaker adapter", "Backup camera", "Amplifier", "Subwoofer enclosure"};
    static const char* const finishes[] = {"matte black", "charcoal", "silver", "textured grey"};
    static const char* const sizeTypes[] = {"Speaker", "Radio opening", "Depth", "Enclosure"};
    static const char* const specs[] = {"12 V DC", "Retains factory chimes", "Plug and play", "Includes trim ring",
                                        "Weatherproof", "4 channel", "CAN bus"};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    auto list = std::make_unique<zrProduct13Array>();
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<zrProduct13>();
        char part[32];
        std::snprintf(part, sizeof part, "HA-%04u-%c%u", next() % 10000, char('A' + next() % 26), next() % 100);
        const std::string kind = kinds[next() % 8];
        const std::string finish = finishes[next() % 4];
        const int start = 1995 + int(next() % 25);
        p->setProductID(100000 + i);
        p->setCategoryID(40 + int(next() % 30));
        p->setManufacturerID(77);
        p->setManufacturer("Harbor Audio Systems");
        p->setPartNumber(part);
        p->setDescription(kind + ", " + finish + ", " + std::to_string(start) + "-" + std::to_string(start + 6));
        p->setLargeDescription(kind + " in " + finish + " for vehicles from " + std::to_string(start) +
                               " on. Installs with the supplied hardware; see the instructions for the "
                               "trim panels to remove. Part " + part + ".");
        p->setCreateDate("2023-0" + std::to_string(1 + next() % 9) + "-1" + std::to_string(next() % 10) + " 09:30:00");
        p->setUpdatedate("2024-0" + std::to_string(1 + next() % 9) + "-2" + std::to_string(next() % 10) + " 16:05:00");
        p->setLink("https://harbor-audio.example/p/" + std::string(part));
        p->setImage(std::string(part) + ".jpg");
        p->setInstructions(std::string(part) + ".pdf");
        p->setUniversal(next() % 5 == 0);
        p->setApplicationNotes(next() % 3 ? "" : "Not for models with the premium sound package.");
        p->setVehicleGuides(true);
        p->setFitGuides(next() % 2 == 0);
        p->setStartYear(std::to_string(start));
        p->setEndYear(std::to_string(start + 6));
        p->setActive(true);
        p->setOrderForms(true);
        const int64_t msrp = 1999 + int64_t(next() % 40000);
        p->setMSRPPrice(remoting::Currency::fromRaw(msrp * 100));
        p->setMAPPrice(remoting::Currency::fromRaw(msrp * 90));
        p->setStorePrice(remoting::Currency::fromRaw(msrp * 95));
        p->setOnlinePrice(remoting::Currency::fromRaw(msrp * 88));
        p->setUPC("0" + std::to_string(70000000000 + int64_t(next()) * 97 + i));
        p->AttributeGroups()->Add(3);
        p->AttributeGroups()->Add(int32_t(10 + next() % 20));
        p->CategoryIds()->Add(p->CategoryID());
        for (int s = 0, n = 1 + int(next() % 3); s < n; ++s) {
            auto size = std::make_unique<zrProductSize>();
            size->setSizeType(sizeTypes[next() % 4]);
            size->setSize(std::to_string(4 + next() % 8) + "." + std::to_string(next() % 10) + " in");
            size->setDepth(1.5 + double(next() % 40) / 10.0);
            p->Sizes()->Add(std::move(size));
        }
        for (int s = 0, n = 2 + int(next() % 3); s < n; ++s) {
            auto spec = std::make_unique<zrProductSpec>();
            spec->setProductSpecId(int32_t(next()));
            spec->setProductSpec(specs[next() % 7]);
            spec->setOrder(s);
            p->Specs()->Add(std::move(spec));
        }
        auto value = std::make_unique<zrProductAttributeValue>();
        value->setAttributeId(int32_t(500 + next() % 50));
        value->setAttributeValue(next() % 2 ? "Yes" : "Retained");
        p->AttributeValues()->Add(std::move(value));
        list->Add(std::move(p));
    }
    return list;
}

const remoting::OperationInfo& operation()
{
    static const remoting::OperationInfo* op = [] {
        const auto ref = remoting::findOperation(contracts::services(), "zrProducts", "zrProductServices",
                                                 "GetManufacturerProducts8");
        if (!ref.operation)
            throw remoting::RemoteError("GetManufacturerProducts8 is not in the contract");
        return ref.operation;
    }();
    return *op;
}

// The reply as the server sends it. Without an envelope and compression it
// is the raw size the ceiling's second variant posts.
[[gnu::noinline]] std::vector<uint8_t> encodeReply(const zrProduct13Array& products, std::shared_ptr<remoting::Envelope> envelope,
                                 bool compress)
{
    remoting::BinaryMessage out;
    out.setCompression(compress);
    if (envelope)
        out.addEnvelope(std::move(envelope));
    out.initializeResponse("zrProducts", "zrProductServices", "GetManufacturerProducts8");
    out.writeObject(operation().params[3], &products);
    out.finalize();
    return out.data();
}

class Server {
public:
    Server()
        : products_(makeProducts()), largeProducts_(makeProducts(LargeProductCount)),
          envelope_(std::make_shared<remoting::AesEnvelope>(EnvelopePassword))
    {
        sealedSize_ = encodeReply(*products_, envelope_, true).size();
        rawSize_ = encodeReply(*products_, nullptr, false).size();
        sealedBody_.assign(sealedSize_, 'x');
        rawBody_.assign(rawSize_, 'x');

        // As the server answers: a long reply is measured, then leaves as a
        // stream of sealed segments, each as soon as its block is compressed,
        // while the later values are still being written.
        http_.Post("/BIN", [this](const httplib::Request& request, httplib::Response& response) {
            const auto started = std::chrono::steady_clock::now();
            try {
                remoting::BinaryMessage in;
                in.addEnvelope(envelope_);
                in.load({reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size()});
                remoting::ServerCall call(zrProductServices_ServiceInfo, operation());
                call.readRequest(in);
                // The category asks for the list's length.
                const auto& products = call[1].integer == LargeProductCount ? *largeProducts_ : *products_;
                auto out = std::make_shared<remoting::BinaryMessage>();
                out->addEnvelope(envelope_);
                out->initializeResponse("zrProducts", "zrProductServices", "GetManufacturerProducts8");
                out->writeValues([&products](remoting::Message& message) {
                    message.writeObject(operation().params[3], &products);
                });
                response.set_chunked_content_provider(
                    "application/octet-stream", [out, started](size_t, httplib::DataSink& sink) {
                        bool first = true;
                        const bool streamed = out->finalizeStreamed([&](std::span<const uint8_t> piece) {
                            sink.write(reinterpret_cast<const char*>(piece.data()), piece.size());
                            if (std::exchange(first, false))
                                firstSegmentSeconds +=
                                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                        });
                        if (!streamed)
                            sink.write(reinterpret_cast<const char*>(out->data().data()), out->data().size());
                        const auto ended = std::chrono::steady_clock::now();
                        handlerSeconds += std::chrono::duration<double>(ended - started).count();
                        handlerEnded = ended;
                        sink.done();
                        return true;
                    });
            } catch (const std::exception& e) {
                response.status = 400;
                response.set_content(e.what(), "text/plain");
                handlerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            }
        });
        // The ceilings: bytes in, bytes out, nothing looked at.
        http_.Post("/RAW", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(sealedBody_, "application/octet-stream");
        });
        http_.Post("/RAWFULL", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(rawBody_, "application/octet-stream");
        });
        // Otherwise Nagle holds the body back behind the headers for a
        // delayed acknowledgement, and every variant measures that wait.
        http_.set_tcp_nodelay(true);
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] {
            http_.listen_after_bind();
            stopped_ = true;
        });
        while (!http_.is_running() && !stopped_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~Server()
    {
        http_.stop();
        if (thread_.joinable())
            thread_.join();
    }

    int port() const { return port_; }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    size_t sealedReplySize() const { return sealedSize_; }
    size_t rawReplySize() const { return rawSize_; }

private:
    std::unique_ptr<zrProduct13Array> products_, largeProducts_;
    std::shared_ptr<remoting::AesEnvelope> envelope_;
    size_t sealedSize_ = 0, rawSize_ = 0;
    std::string sealedBody_, rawBody_;
    httplib::Server http_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopped_{false};
};

Server& server()
{
    static Server instance;
    return instance;
}

// The client's end: one message with its envelope and one channel, as the
// editor keeps them for the whole run.
struct Client {
    std::shared_ptr<remoting::AesEnvelope> envelope = std::make_shared<remoting::AesEnvelope>(EnvelopePassword);
    remoting::BinaryMessage message;
    remoting::HttpChannel channel{server().url("/BIN")};
    Client() { message.addEnvelope(envelope); }
};

Client& client()
{
    static Client instance;
    return instance;
}

// The size of the request the proxy sends, for the ceiling to post as much.
size_t requestSize()
{
    static const size_t size = [] {
        remoting::BinaryMessage m;
        m.addEnvelope(client().envelope);
        m.initializeRequest(nullptr, "zrProducts", "zrProductServices", "GetManufacturerProducts8");
        const int32_t category = 5, manufacturer = 77;
        m.writeValue(operation().params[0], &Session);
        m.writeValue(operation().params[1], &category);
        m.writeValue(operation().params[2], &manufacturer);
        m.finalize();
        return m.data().size();
    }();
    return size;
}

void report(benchmark::State& state, size_t replySize, int count = ProductCount)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(replySize));
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    state.counters["reply_bytes"] = double(replySize);
    state.counters["request_bytes"] = double(requestSize());
}

using Clock = std::chrono::steady_clock;

double secondsPerIteration(benchmark::State& state, Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count() / double(std::max<int64_t>(state.iterations(), 1));
}

// Measured earlier in the same run, for the ratios.
double ceilingSeconds = 0, smallRoundTripSeconds = 0;

// Processor time of the whole process, every thread: what the round trip
// is measured in, so that its parts are too.
double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The process's page faults so far: each costs more than many kilobytes
// copied, and a step that takes fresh memory pays them.
double pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt + usage.ru_majflt);
}

// The round trip's steps one after the other on one thread, each on what the
// step before made from the same 10,000 products and each timed alone in the
// process's processor time: the sum the round trip is held against. Each
// step is done plainly, with nothing around it: the values written into a
// buffer kept between passes, compressed in the message's blocks, sealed
// one block a segment as the server streams them, opened whole, inflated
// into storage kept between passes, and read from the plain bytes.
class PartsPass {
public:
    // Seconds per part, summed over the passes.
    struct Seconds {
        double encode = 0, deflate = 0, seal = 0, open = 0, inflate = 0, decode = 0, free = 0;
        double sum() const { return encode + deflate + seal + open + inflate + decode + free; }
    };

    PartsPass()
        : products_(makeProducts()), envelope_(std::make_shared<remoting::AesEnvelope>(EnvelopePassword)),
          param_(operation().params[3])
    {
    }

    // One pass; an empty text when it made the list back, else what failed.
    std::string run(Seconds& seconds)
    {
        double t = processSeconds();
        const auto lap = [&t](double& part) {
            const double now = processSeconds();
            part += now - t;
            t = now;
        };
        body_.clear();
        {
            remoting::BinaryWriter writer(body_);
            writer.putString("zrProducts");
            writer.putString("zrProductServices");
            writer.putString("GetManufacturerProducts8");
            writer.writeArray(param_.name, products_.get(), *param_.cls, -1);
        }
        lap(seconds.encode);
        if (plain_.size() != body_.size())
            plain_.resize(body_.size());
        t = processSeconds();
        const auto packed =
            remoting::compressBlocks({body_.data(), body_.size()}, remoting::BinaryMessage::DefaultCompressionBuffer);
        lap(seconds.deflate);
        std::vector<uint8_t> sealed;
        {
            // One segment per block, as the server streams them.
            const auto sealer = envelope_->sealStream();
            size_t at = 4;
            while (at < packed.size()) {
                uint32_t size;
                std::memcpy(&size, packed.data() + at + 4, 4);
                sealer->segment({packed.data() + at, 8 + size_t(size)}, false, sealed);
                at += 8 + size_t(size);
            }
            sealer->segment({}, true, sealed);
        }
        lap(seconds.seal);
        const auto opened = envelope_->open(sealed);
        lap(seconds.open);
        // The opened blocks inflated with ISA-L on this thread, into storage
        // kept between passes as the client keeps it.
        {
            size_t at = 0, out = 0;
            while (at < opened.size()) {
                uint32_t raw, size;
                std::memcpy(&raw, opened.data() + at, 4);
                std::memcpy(&size, opened.data() + at + 4, 4);
                isal_inflate_init(&inflater_);
                inflater_.crc_flag = ISAL_ZLIB;
                inflater_.next_in = const_cast<uint8_t*>(opened.data() + at + 8);
                inflater_.avail_in = size;
                inflater_.next_out = plain_.data() + out;
                inflater_.avail_out = raw;
                if (isal_inflate_stateless(&inflater_) != ISAL_DECOMP_OK || inflater_.avail_out != 0)
                    break;
                at += 8 + size_t(size);
                out += raw;
            }
            if (out != body_.size())
                return "the blocks did not inflate";
        }
        lap(seconds.inflate);
        std::unique_ptr<remoting::Structure> list;
        {
            remoting::BinaryReader reader(plain_.data(), plain_.size());
            for (int i = 0; i < 3; ++i)
                benchmark::DoNotOptimize(reader.getStringView());
            list = std::move(*reader.readArray(param_.name, *param_.cls, nullptr, -1));
        }
        lap(seconds.decode);
        if (!list || static_cast<const zrProduct13Array&>(*list).Count() != ProductCount)
            return "the parts did not make the list back";
        list.reset();
        lap(seconds.free);
        return {};
    }

private:
    std::unique_ptr<zrProduct13Array> products_;
    std::shared_ptr<remoting::AesEnvelope> envelope_;
    const remoting::ParamInfo& param_;
    remoting::ByteBuffer body_;
    remoting::ByteBuffer plain_;
    inflate_state inflater_;
};

// The parts pass runs on one processor, the round trip on every one the
// process may use. On a virtual machine one processor can be a quarter
// slower than the other for minutes at a time, so the passes take the
// processors in turn and their sum is the processors' mean.
class ProcessorTurns {
public:
    ProcessorTurns()
    {
        CPU_ZERO(&allowed_);
        if (sched_getaffinity(0, sizeof allowed_, &allowed_) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &allowed_))
                    processors_.push_back(cpu);
        onProcessor_.resize(processors_.size());
    }
    ~ProcessorTurns() { all(); }

    // Pins the thread to the next processor.
    void next()
    {
        if (processors_.empty())
            return;
        turn_ = (turn_ + 1) % processors_.size();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processors_[turn_], &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    // The thread may run anywhere it could before.
    void all()
    {
        if (!processors_.empty())
            sched_setaffinity(0, sizeof allowed_, &allowed_);
    }
    // What the pass on the current processor took.
    void took(double seconds)
    {
        if (processors_.empty())
            return;
        onProcessor_[turn_].first += seconds;
        ++onProcessor_[turn_].second;
    }
    // The mean pass on the slowest and the fastest processor.
    std::pair<double, double> slowestAndFastest() const
    {
        double slowest = 0, fastest = 0;
        for (const auto& [seconds, n] : onProcessor_) {
            if (n == 0)
                continue;
            const double each = seconds / n;
            slowest = std::max(slowest, each);
            fastest = fastest > 0 ? std::min(fastest, each) : each;
        }
        return {slowest, fastest};
    }

private:
    cpu_set_t allowed_;
    std::vector<int> processors_;
    std::vector<std::pair<double, int>> onProcessor_;
    size_t turn_ = 0;
};

void BM_GetManufacturerProducts8(benchmark::State& state)
{
    const int count = int(state.range(0));
    Client& c = client();
    handlerSeconds = 0;
    firstSegmentSeconds = 0;
    afterServerSeconds = 0;
    freeSeconds = 0;
    // The 10,000 products' round trip is held against the sum of its
    // parts, each round trip paired with a parts pass of its own, run
    // right after it with the benchmark's clock stopped: both meet the same
    // caches, processors and load.
    const bool paired = count == ProductCount;
    std::optional<PartsPass> parts;
    std::optional<ProcessorTurns> turns;
    if (paired) {
        parts.emplace();
        turns.emplace();
    }
    PartsPass::Seconds partsSeconds;
    double cpu = 0, faults = 0;
    const auto start = Clock::now();
    double pausedSeconds = 0;
    for (auto _ : state) {
        const double cpuStart = processSeconds(), faultsStart = pageFaults();
        std::unique_ptr<zrProduct13Array> products;
        CozrProductServices::Create(c.message, c.channel)->GetManufacturerProducts8(Session, count, 77, products);
        if (!products || products->Count() != count) {
            state.SkipWithError("the product list did not arrive whole");
            break;
        }
        benchmark::DoNotOptimize(products.get());
        const auto freeing = Clock::now();
        afterServerSeconds += std::chrono::duration<double>(freeing - handlerEnded.load()).count();
        products.reset();
        freeSeconds += std::chrono::duration<double>(Clock::now() - freeing).count();
        cpu += processSeconds() - cpuStart;
        faults += pageFaults() - faultsStart;
        if (paired) {
            state.PauseTiming();
            const auto paused = Clock::now();
            turns->next();
            const std::string failure = parts->run(partsSeconds);
            turns->all();
            pausedSeconds += std::chrono::duration<double>(Clock::now() - paused).count();
            state.ResumeTiming();
            if (!failure.empty()) {
                state.SkipWithError(failure.c_str());
                break;
            }
        }
    }
    const double iterations = double(std::max<int64_t>(state.iterations(), 1));
    const double seconds = std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count() - pausedSeconds) /
                           iterations;
    state.counters["cpu_ms"] = cpu / iterations * 1000;
    state.counters["faults"] = faults / iterations;
    state.counters["first_segment_ms"] = firstSegmentSeconds / iterations * 1000;
    state.counters["server_ms"] = handlerSeconds / iterations * 1000;
    state.counters["after_server_ms"] = afterServerSeconds / iterations * 1000;
    state.counters["free_ms"] = freeSeconds / iterations * 1000;
    if (count == ProductCount) {
        smallRoundTripSeconds = seconds;
        if (ceilingSeconds > 0)
            state.counters["x_ceiling"] = seconds / ceilingSeconds;
        if (partsSeconds.sum() > 0) {
            state.counters["parts_ms"] = partsSeconds.sum() / iterations * 1000;
            state.counters["x_parts"] = cpu / partsSeconds.sum();
        }
        report(state, server().sealedReplySize());
    } else {
        if (smallRoundTripSeconds > 0)
            state.counters["x_of_10000"] = seconds / smallRoundTripSeconds;
        state.SetItemsProcessed(int64_t(state.iterations()) * count);
    }
}

double postCeiling(benchmark::State& state, const char* path, size_t replySize)
{
    httplib::Client http("127.0.0.1", server().port());
    // As curl does: one connection kept between calls, no Nagle delay.
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true);
    const std::string body(requestSize(), 'r');
    const auto start = Clock::now();
    for (auto _ : state) {
        auto result = http.Post(path, body, "application/octet-stream");
        if (!result || result->status != 200 || result->body.size() != replySize) {
            state.SkipWithError("the ceiling post failed");
            break;
        }
        benchmark::DoNotOptimize(result->body.data());
    }
    const double seconds = secondsPerIteration(state, start);
    report(state, replySize);
    return seconds;
}

// The parts alone, each reported ("parts_ms_slowest" and "parts_ms_fastest"
// give the processors' own).
void BM_RoundTripParts(benchmark::State& state)
{
    PartsPass pass;
    ProcessorTurns turns;
    PartsPass::Seconds seconds;
    const double faultsStart = pageFaults();
    for (auto _ : state) {
        turns.next();
        const double before = seconds.sum();
        if (const std::string failure = pass.run(seconds); !failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        turns.took(seconds.sum() - before);
    }
    turns.all();
    const auto [slowest, fastest] = turns.slowestAndFastest();
    state.counters["parts_ms_slowest"] = slowest * 1000;
    state.counters["parts_ms_fastest"] = fastest * 1000;
    const double iterations = double(std::max<int64_t>(state.iterations(), 1));
    const std::pair<const char*, double> parts[] = {
        {"encode_ms", seconds.encode}, {"deflate_ms", seconds.deflate}, {"seal_ms", seconds.seal},
        {"open_ms", seconds.open},     {"inflate_ms", seconds.inflate}, {"decode_ms", seconds.decode},
        {"free_ms", seconds.free}};
    for (const auto& [name, part] : parts)
        state.counters[name] = part / iterations * 1000;
    state.counters["parts_ms"] = seconds.sum() / iterations * 1000;
    state.counters["faults"] = (pageFaults() - faultsStart) / iterations;
}

void BM_CeilingPostSealedSize(benchmark::State& state)
{
    ceilingSeconds = postCeiling(state, "/RAW", server().sealedReplySize());
}

void BM_CeilingPostRawSize(benchmark::State& state)
{
    postCeiling(state, "/RAWFULL", server().rawReplySize());
}

// The two ends of the round trip apart, without HTTP: what the server does
// to answer, and what the client does with the answer.
void BM_ServerBuildsReply(benchmark::State& state)
{
    const auto products = makeProducts();
    const auto envelope = std::make_shared<remoting::AesEnvelope>(EnvelopePassword);
    for (auto _ : state) {
        auto reply = encodeReply(*products, envelope, true);
        benchmark::DoNotOptimize(reply.data());
    }
    report(state, server().sealedReplySize());
}

// The pass that measures a reply before its values are written, which a
// long reply pays on top of writing them.
void BM_ServerMeasuresReply(benchmark::State& state)
{
    const auto products = makeProducts();
    for (auto _ : state) {
        remoting::BinarySizer sizer;
        sizer.writeArray({}, products.get(), zrProduct13Array::classInfo_, -1);
        benchmark::DoNotOptimize(sizer.size());
    }
    report(state, server().sealedReplySize());
}

// The server's end of the streamed reply without HTTP: measuring, writing,
// compressing and sealing, as the handler above does, with the processor
// time of every thread it uses counted; the segments are dropped.
void BM_ServerStreamsReply(benchmark::State& state)
{
    const auto products = makeProducts();
    const auto envelope = std::make_shared<remoting::AesEnvelope>(EnvelopePassword);
    size_t sent = 0;
    const double faultsStart = pageFaults();
    for (auto _ : state) {
        remoting::BinaryMessage out;
        out.addEnvelope(envelope);
        out.initializeResponse("zrProducts", "zrProductServices", "GetManufacturerProducts8");
        out.writeValues([&products](remoting::Message& message) {
            message.writeObject(operation().params[3], products.get());
        });
        sent = 0;
        const bool streamed = out.finalizeStreamed([&sent](std::span<const uint8_t> piece) {
            benchmark::DoNotOptimize(piece.data());
            sent += piece.size();
        });
        if (!streamed) {
            state.SkipWithError("the reply did not go out as a stream");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sent));
    state.SetItemsProcessed(int64_t(state.iterations()) * ProductCount);
    state.counters["reply_bytes"] = double(sent);
    state.counters["faults"] = (pageFaults() - faultsStart) / double(std::max<int64_t>(state.iterations(), 1));
}

// Out of line, so that a profiler can be pointed at one reading.
[[gnu::noinline]] void readReply(remoting::BinaryMessage& message, const std::vector<uint8_t>& reply)
{
    message.load(reply);
    auto products = message.readObject(operation().params[3]);
    message.freeStream();
    benchmark::DoNotOptimize(products.get());
}

void BM_ClientReadsReply(benchmark::State& state)
{
    const auto reply = encodeReply(*makeProducts(), client().envelope, true);
    remoting::BinaryMessage message;
    message.addEnvelope(client().envelope);
    for (auto _ : state)
        readReply(message, reply);
    report(state, reply.size());
}

} // namespace

// The ceiling first: the round trips report their ratios to it.
BENCHMARK(BM_CeilingPostSealedSize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CeilingPostRawSize)->Unit(benchmark::kMillisecond)->UseRealTime();
// Then its parts alone, each reported.
BENCHMARK(BM_RoundTripParts)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
// Both ends run in this process: its processor time is all the work a
// round trip takes.
BENCHMARK(BM_GetManufacturerProducts8)->Arg(ProductCount)->Arg(LargeProductCount)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ServerBuildsReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerStreamsReply)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ServerMeasuresReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientReadsReply)->Unit(benchmark::kMillisecond);
