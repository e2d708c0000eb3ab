#pragma once

// The level the amplifier gets: every model slot of a processor holds a model that passes its
// input through and adds up what it receives. At 48 kHz the models get the chain's mono model
// input sample for sample (no converter between), so this reads the signal after the input
// gain, the compressor and the mix to mono, where no meter of the product looks.

#include "processor/EqAudioProcessor.h"

#include <cmath>
#include <memory>

namespace zel::test
{
/** What the models received since the last `clear`. */
struct ModelInputRecord
{
    double squares = 0.0;
    long long frames = 0;

    void clear() noexcept { squares = 0.0, frames = 0; }
    /** RMS in dBFS of what was received (-100 for nothing or silence). */
    double rmsDb() const noexcept
    {
        const double r = frames > 0 ? std::sqrt (squares / (double) frames) : 0.0;
        return r > 0.0 ? 20.0 * std::log10 (r) : -100.0;
    }
};

struct ModelInputProbe : nam::DSP
{
    explicit ModelInputProbe (std::shared_ptr<ModelInputRecord> r) : nam::DSP (1, 1, 48000.0), record (std::move (r)) {}
    void process (double** in, double** out, int n) noexcept override
    {
        for (int i = 0; i < n; ++i)
        {
            record->squares += in[0][i] * in[0][i];
            out[0][i] = in[0][i];
        }
        record->frames += n;
    }
    std::shared_ptr<ModelInputRecord> record;
};

/** Puts a probe in every model slot (before `prepareToPlay`); returns what they record. */
inline std::shared_ptr<ModelInputRecord> probeModelInput (EqAudioProcessor& p)
{
    auto record = std::make_shared<ModelInputRecord>();
    for (auto& slot : p.ampModels)
        slot = std::make_shared<ZelNamDsp> (std::make_unique<ModelInputProbe> (record));
    return record;
}
} // namespace zel::test
