// SPDX-License-Identifier: GPL-3.0-or-later
#include "comms/gmCommsTxt.h"

#include <benchmark/benchmark.h>

namespace {

// A fixed seed makes every call return the same 64 KiB, so the benchmarks work on identical data
// from run to run.
QByteArray sample()
{
    QByteArray b(64 * 1024, Qt::Uninitialized);
    quint32 x = 12345;
    for (char& c : b) {
        x = x * 1103515245u + 12345u;
        // The top eight bits are taken because the low bits of a generator modulo 2^32 repeat
        // quickly; the lowest one merely alternates.
        c = char(x >> 24);
    }
    return b;
}

void BM_BytesToHexSpaced(benchmark::State& state)
{
    const QByteArray input = sample();
    for (auto _ : state)
        benchmark::DoNotOptimize(gmCommsTxt::BytesToHex(input, true));
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_BytesToHexSpaced);

void BM_BytesToHexUnspaced(benchmark::State& state)
{
    const QByteArray input = sample();
    for (auto _ : state)
        benchmark::DoNotOptimize(gmCommsTxt::BytesToHex(input, false));
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_BytesToHexUnspaced);

void BM_HexToBytes(benchmark::State& state)
{
    // 64 KiB of hexadecimal text.
    const QString text = gmCommsTxt::BytesToHex(sample().left(32 * 1024), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(gmCommsTxt::HexToBytes(text));
    // Counts characters of hex text read, not bytes decoded: 32768 bytes make 65536 characters an
    // iteration, whereas the encoding benchmarks count raw input bytes.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_HexToBytes);

} // namespace

BENCHMARK_MAIN();
