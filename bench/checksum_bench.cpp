// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of checking and splitting one received sentence, the per-sentence work of the
// receive path.
#include "sentence/Checksum.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QByteArrayView>

#include <array>

namespace {

// A realistic 65-character sentence: node, sequence, status, pressure, temperature,
// humidity and a few diagnostics, with its check, CR and the LF of the line before.
QByteArray makeSentence()
{
    const QByteArray body = "\n12,3,B,1013.25,21.4,55.2,0,1,3.31,-63,OK,0004711,00,17,A,987";
    QByteArray s = body + '*' + vt::ChecksumText(body) + '\r';
    return s;
}

constexpr int kMaxFields = 20;

// The station's own split; the receiver's yield between characters is left out here.
int splitFields(QByteArrayView text, std::array<QByteArray, kMaxFields>& fields)
{
    for (QByteArray& f : fields)
        f.clear();
    vt::SplitSentence(text, fields.data(), kMaxFields);
    int n = kMaxFields;
    while (n > 1 && fields[size_t(n - 1)].isEmpty())
        --n;
    return n;
}

void BM_VerifyChecksum(benchmark::State& state)
{
    const QByteArray sentence = makeSentence();
    if (sentence.size() != 65 || !vt::VerifyChecksum(sentence)) {
        state.SkipWithError("bench sentence is not a valid 65-character sentence");
        return;
    }
    for (auto _ : state) {
        bool ok = vt::VerifyChecksum(sentence);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * sentence.size());
}
BENCHMARK(BM_VerifyChecksum);

void BM_CheckAndSplit(benchmark::State& state)
{
    const QByteArray sentence = makeSentence();
    std::array<QByteArray, kMaxFields> fields;
    // Warm the field buffers once so the loop measures steady state, as in a receiver
    // that reuses its field storage.
    if (splitFields(sentence, fields) != 16) {
        state.SkipWithError("bench sentence did not split into 16 fields");
        return;
    }
    for (auto _ : state) {
        int n = 0;
        if (vt::VerifyChecksum(sentence))
            n = splitFields(sentence, fields);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(fields.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * sentence.size());
}
BENCHMARK(BM_CheckAndSplit);

} // namespace

BENCHMARK_MAIN();
