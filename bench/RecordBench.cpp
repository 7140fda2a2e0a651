// Encoding and decoding of a large vehicle list, beside a plain copy of the
// same bytes as the ceiling: each reports its time as a multiple of the
// copy's ("x_memcpy"; 25 means a twenty-fifth of memcpy's speed).
#include "contracts.h"
#include "zrCommon_Intf.h"

#include "remoting/BinarySerializer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr int VehicleCount = 100000;

struct Registered {
    Registered() { contracts::initialize(); }
} registered;

std::unique_ptr<zrVehicle2Array> makeVehicles()
{
    // zrVehicle2Array holds zrVehicle2; the elements are the newest version.
    auto list = std::make_unique<zrVehicle2Array>();
    for (int i = 0; i < VehicleCount; ++i) {
        auto v = std::make_unique<zrVehicle3>();
        v->setVehicleID(i);
        v->setYear(1990 + i % 35);
        v->setTrim(i % 3 ? "LX" : "Sport Touring");
        v->setPublish(true);
        v->setCreateDate("2024-05-01 10:00:00");
        v->setUpdateDate("2024-06-01 12:30:00");
        v->Make()->setMakeID(i % 60);
        v->Make()->setMake("Make name");
        v->Model()->setModelID(i % 900);
        v->Model()->setModel("Model name");
        v->BodyType()->setBodyTypeID(i % 12);
        v->BodyType()->setBodyType("Sedan");
        list->Add(std::move(v));
    }
    return list;
}

const zrVehicle2Array& vehicles()
{
    static const auto list = makeVehicles();
    return *list;
}

const std::vector<uint8_t>& encoded()
{
    static const auto bytes = remoting::encodeBinary(vehicles());
    return bytes;
}

using Clock = std::chrono::steady_clock;
// The copy's time per iteration, measured first in the same run.
double copySeconds = 0;

double report(benchmark::State& state, Clock::time_point start)
{
    const double seconds =
        std::chrono::duration<double>(Clock::now() - start).count() / double(std::max<int64_t>(state.iterations(), 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(encoded().size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * VehicleCount);
    if (copySeconds > 0)
        state.counters["x_memcpy"] = seconds / copySeconds;
    return seconds;
}

void BM_EncodeVehicles(benchmark::State& state)
{
    const auto& list = vehicles();
    remoting::ByteBuffer out;
    out.reserve(encoded().size());
    const auto start = Clock::now();
    for (auto _ : state) {
        out.clear();
        remoting::BinaryWriter writer(out);
        writer.writeArray({}, &list, list.classInfo(), -1);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, start);
}

void BM_DecodeVehicles(benchmark::State& state)
{
    const auto& bytes = encoded();
    const auto start = Clock::now();
    for (auto _ : state) {
        auto list = remoting::decodeBinary(bytes, zrVehicle2Array::classInfo_);
        benchmark::DoNotOptimize(list.get());
    }
    report(state, start);
}

void BM_CopyBytesCeiling(benchmark::State& state)
{
    const auto& bytes = encoded();
    std::vector<uint8_t> out(bytes.size());
    const auto start = Clock::now();
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    copySeconds = report(state, start);
}

} // namespace

// The copy first: the others report their ratios to it.
BENCHMARK(BM_CopyBytesCeiling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeVehicles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeVehicles)->Unit(benchmark::kMillisecond);
