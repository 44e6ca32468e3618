/*
 * Google Benchmark cases for the crypto helpers: one DES block, DES key set-up, whole 3DES
 * encryption to hex and Base64, and HMAC-SHA1 in hex, at several input lengths. Byte counts are
 * reported so the results read as throughput.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "support/Base64.h"
#include "support/Des.h"
#include "support/HmacSha1.h"
#include "support/TripleDes.h"

namespace {

using namespace norvane;

void BM_DesBlock(benchmark::State& state) {
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    DesKeySchedule schedule;
    DesSetKey(schedule, key, true);
    unsigned char block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (auto _ : state) {
        // Encrypts in place, so each round works on the previous round's output and the rounds
        // cannot be merged or skipped.
        DesCryptBlock(schedule, block, block);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_DesBlock);

void BM_DesSetKey(benchmark::State& state) {
    unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    DesKeySchedule schedule;
    for (auto _ : state) {
        DesSetKey(schedule, key, true);
        benchmark::DoNotOptimize(schedule);
        // The key changes every round, so no key schedule can be reused; key[0] wraps around after
        // 256 rounds.
        ++key[0];
    }
}
BENCHMARK(BM_DesSetKey);

// The whole call as the clients make it: key set-up, padding, ECB, text form.
void BM_TripleDesEncryptHex(benchmark::State& state) {
    const std::string plain(static_cast<size_t>(state.range(0)), 'p');
    for (auto _ : state) benchmark::DoNotOptimize(TripleDesEncryptHex(plain, "key1key1", "key2key2", "key3key3"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// At 16 bytes the per-call key set-up dominates; at 4096 bytes the cipher itself does.
BENCHMARK(BM_TripleDesEncryptHex)->Arg(16)->Arg(256)->Arg(4096);

void BM_TripleDesEncryptBase64(benchmark::State& state) {
    const std::string plain(static_cast<size_t>(state.range(0)), 'p');
    for (auto _ : state) benchmark::DoNotOptimize(TripleDesEncryptBase64(plain, "key1key1", "key2key2", "key3key3"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TripleDesEncryptBase64)->Arg(64)->Arg(4096);

void BM_HmacSha1Hex(benchmark::State& state) {
    // One context serves every round.
    HmacSha1Context context;
    const std::string key(32, 'a');
    const std::string message(static_cast<size_t>(state.range(0)), 'm');
    for (auto _ : state) benchmark::DoNotOptimize(HmacSha1Hex(context, key, message));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmacSha1Hex)->Arg(64)->Arg(4096);

}  // namespace
