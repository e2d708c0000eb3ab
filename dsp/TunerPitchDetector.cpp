/*
 * Estimates the pitch of a mono mix of the raw input and publishes it as a TunerReading that other
 * threads can copy. prepare sizes the buffers for the host rate. Each process call tracks a 50 ms
 * level; while the level passes the gate, it band-limits the block into a ring at the host rate
 * and runs detect once per hop, once the ring is full. detect reads every decimation-th ring
 * sample, builds a cumulative-mean-normalised difference from an FFT autocorrelation and returns a
 * period refined between lags. processMono turns that period into a note and cents, gates note
 * changes, holds the last note for holdSeconds and then publishes through a sequence counter that
 * getReading checks.
 */
#include "dsp/TunerPitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float acceptConfidence = 0.45f; // a detection below this is ignored
constexpr float changeConfidence = 0.62f; // a note change needs detections at least this sure
// Sure detections of the same new note, counted in candidateCount, before the display moves to it;
// an analysis that confirms the shown note again clears the count.
constexpr int confirmationsForChange = 2;
constexpr float cmndThreshold = 0.22f;
// Weight of the newest cents value while the note repeats: a jump from 0 to +10 cents first shows
// as +1.8.
constexpr float centsSmoothing = 0.18f;
// Applied once per block without a note, so after 10 such blocks 0.9^10 ≈ 0.35 of the last cents
// value remains.
constexpr float centsDecayPerBlock = 0.9f;

// Copies the float's bit pattern into an integer so publish can store it in a 32-bit atomic;
// floatOf reverses it.
std::uint32_t bitsOf (float v) noexcept
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

float floatOf (std::uint32_t b) noexcept
{
    float v;
    std::memcpy (&v, &b, sizeof v);
    return v;
}
} // namespace

TunerPitchDetector::TunerPitchDetector()
{
    // Makes the default reading (reference 440 Hz) readable before prepare or process.
    publish();
}

TunerPitchDetector::~TunerPitchDetector() = default;

void TunerPitchDetector::prepare (double newSampleRate, int /*blockSize*/)
{
    if (!std::isfinite (newSampleRate) || newSampleRate <= 0.0)
        return;

    sampleRate = newSampleRate;
    decimation = decimationFor (sampleRate);
    // The ring holds frameSize decimated samples, so 2048 host samples at decimation 2.
    ringSize = frameSize * decimation;
    const double analysisRate = sampleRate / decimation;
    // At 48 kHz the analysis rate is 24000 Hz, and 24000 / 40 = 600 is capped at 512, so the
    // lowest period found is 24000 / 512 ≈ 46.9 Hz.
    maxLag = std::min ((int)(analysisRate / 40.0), 512);
    maxLag = std::max (maxLag, 3); // the search needs lags 2 and 3 at the very least
    // 2560 host samples at decimation 2, more than the 2048 a frame covers, so consecutive frames
    // do not overlap.
    hopSize = 1280 * decimation;
    // Both filter coefficients use the host rate because the filters run before decimation.
    highPassCoeff = (float)(1.0 / (1.0 + juce::MathConstants<double>::twoPi * 20.0 / sampleRate));
    lowPassCoeff =
        (float)(juce::MathConstants<double>::twoPi * 400.0 / (sampleRate + juce::MathConstants<double>::twoPi * 400.0));
    ring.assign ((size_t)ringSize, 0.0f);
    frame.assign (frameSize, 0.0f);
    cmnd.assign ((size_t)maxLag + 1, 0.0f);
    fftBuffer.assign (4 * frameSize, 0.0f);
    energy.assign (frameSize + 1, 0.0f);
    if (fft == nullptr)
        fft = std::make_unique<juce::dsp::FFT> (11);
    reset();
}

void TunerPitchDetector::reset() noexcept
{
    hpLastInput = hpLastOutput = 0.0f;
    lowPass1 = lowPass2 = 0.0f;
    meanSquare = 0.0f;
    writeIndex = filled = sinceAnalysis = 0;
    smoothedCents = 0.0f;
    candidateNote = -1;
    candidateCount = 0;
    hasDetection = false;
    lastFrequency = 0.0f;
    lastNote = -1;
    lastCents = lastConfidence = lastLevel = 0.0f;
    lastReference = 440.0f;
    secondsSinceDetection = holdSeconds;

    // The reading is rebuilt from its defaults, but the reference pitch survives.
    const auto reference = reading.referencePitch;
    reading = {};
    reading.referencePitch = reference;
    publish();
}

void TunerPitchDetector::setReferencePitch (float hz) noexcept
{
    // A reference the note mapping cannot use keeps the previous one.
    if (std::isfinite (hz) && hz > 0.0f)
        reading.referencePitch = hz;
}

void TunerPitchDetector::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // Before prepare the ring is empty, so nothing is analysed or published.
    if (ring.empty() || channels <= 0 || n <= 0)
        return;

    processMono (buffer.getReadPointer (0), channels >= 2 ? buffer.getReadPointer (1) : nullptr, n);
    publish();
}

void TunerPitchDetector::processHook (bool tunerEnabled, bool& resetDone, float referencePitch,
                                      const juce::AudioBuffer<float>& buffer) noexcept
{
    if (!tunerEnabled)
    {
        resetDone = false;
        return;
    }
    // The first enabled block after a switch-on starts from a cleared detector, so a note from
    // before the switch-off is not held.
    if (!resetDone)
    {
        reset();
        resetDone = true;
    }
    setReferencePitch (referencePitch);
    process (buffer);
}

void TunerPitchDetector::processMono (const float* left, const float* right, int n) noexcept
{
    auto input = [left, right] (int i) noexcept { return right != nullptr ? (left[i] + right[i]) * 0.5f : left[i]; };

    // Advanced for every block, including those below the gate, so the hold expires by elapsed
    // time.
    secondsSinceDetection += (double)n / sampleRate;

    // Level: a 50 ms mean of the power, followed sample by sample so that the reading does
    // not depend on how the host cuts the blocks.
    const auto c = (float)std::exp (-(1.0 / sampleRate) / 0.05);
    // c = exp(-1 / (rate x 0.05)), about 0.99958 at 48 kHz; a steady sine of amplitude 0.01
    // settles at mean square 0.00005, a level of ≈ 0.0071, above levelGate.
    for (int i = 0; i < n; ++i)
    {
        const float x = input (i);
        meanSquare = x * x * (1.0f - c) + c * meanSquare;
    }
    if (!std::isfinite (meanSquare))
        meanSquare = 0.0f; // a non-finite input must not stick in the level forever
    reading.level = std::sqrt (meanSquare);
    reading.signalPresent = reading.level >= levelGate;

    // Below the gate the filters, ring and hop counter stand still, and the block falls through to
    // the hold logic.
    if (reading.signalPresent)
    {
        // 20 Hz high-pass and two 400 Hz low-passes into the ring
        for (int i = 0; i < n; ++i)
        {
            const float x = input (i);
            const float y = (x + hpLastOutput - hpLastInput) * highPassCoeff;
            hpLastInput = x;
            hpLastOutput = y;
            lowPass1 = (1.0f - lowPassCoeff) * lowPass1 + lowPassCoeff * y;
            lowPass2 = lowPassCoeff * lowPass1 + (1.0f - lowPassCoeff) * lowPass2;
            ring[(size_t)writeIndex] = lowPass2;
            writeIndex = (writeIndex + 1) % ringSize;
        }
        if (!std::isfinite (lowPass2))
            hpLastInput = hpLastOutput = lowPass1 = lowPass2 = 0.0f;

        filled = std::min (filled + n, ringSize);
        // The cap keeps the counter from overflowing while an analysis waits for a full ring.
        sinceAnalysis = (int)std::min ((long long)sinceAnalysis + n, (long long)hopSize);

        if (sinceAnalysis >= hopSize && filled == ringSize)
        {
            sinceAnalysis = 0;
            const auto found = detect();
            reading.confidence = found.confidence;

            if (found.frequency > 0.0f && found.confidence >= acceptConfidence)
            {
                const float reference = reading.referencePitch;
                // Example: 110 Hz against 440 gives 12 x log2(0.25) + 69 = 45; 112 Hz gives about
                // 45.31, still 45.
                const auto exact = 12.0 * std::log2 ((double)found.frequency / reference) + 69.0;
                const int note = (int)juce::jlimit (0.0, 127.0, std::round (exact));

                bool confirmed = true;
                // The first detection after reset is shown at once; only a change away from a
                // shown note is gated.
                if (hasDetection && note != lastNote)
                {
                    if (found.confidence >= changeConfidence)
                    {
                        if (note == candidateNote)
                            ++candidateCount;
                        else
                        {
                            candidateNote = note;
                            candidateCount = 1;
                        }
                    }
                    // A different note below changeConfidence neither counts nor clears the
                    // candidate, so it is never confirmed by itself.
                    if (candidateCount < confirmationsForChange)
                    {
                        // The old note stays on display and its hold is renewed.
                        secondsSinceDetection = 0.0;
                        confirmed = false;
                    }
                }

                if (confirmed)
                {
                    const auto noteFrequency = reference * std::pow (2.0, (note - 69) / 12.0);
                    // Example: 112 Hz against note 45 at 110 Hz gives 1200 x log2(112/110) ≈ +31.2
                    // cents.
                    auto cents = (float)(1200.0 * std::log2 ((double)found.frequency / noteFrequency));
                    // Only a repeated note is smoothed; a newly confirmed note starts from its raw
                    // cents.
                    if (note == lastNote)
                        cents = centsSmoothing * cents + (1.0f - centsSmoothing) * smoothedCents;
                    smoothedCents = cents;

                    lastFrequency = found.frequency;
                    lastNote = note;
                    lastCents = cents;
                    lastConfidence = found.confidence;
                    lastLevel = reading.level;
                    lastReference = reference;
                    candidateNote = -1;
                    candidateCount = 0;
                    hasDetection = true;
                    secondsSinceDetection = 0.0;

                    reading.hasNote = true;
                    reading.holding = false;
                    reading.frequency = found.frequency;
                    reading.note = note;
                    reading.cents = smoothedCents;
                    // Returning keeps holding false; the hold branch below would otherwise mark
                    // this fresh detection as held.
                    return;
                }
            }
        }
    }

    // Hold the last detection for a while, else decay to "no note".
    if (secondsSinceDetection < holdSeconds && hasDetection)
    {
        reading.signalPresent = reading.hasNote = reading.holding = true;
        reading.frequency = lastFrequency;
        reading.note = lastNote;
        reading.cents = lastCents;
        reading.confidence = lastConfidence;
    }
    else
    {
        reading.hasNote = reading.holding = false;
        reading.frequency = 0.0f;
        reading.note = -1;
        smoothedCents *= centsDecayPerBlock;
        reading.cents = smoothedCents;
        reading.confidence = 0.0f;
    }
}

TunerPitchDetector::Detection TunerPitchDetector::detect() noexcept
{
    // Every decimation-th sample of the ring, oldest first.
    for (int i = 0; i < frameSize; ++i)
        frame[(size_t)i] = ring[(size_t)((writeIndex + decimation * i) % ringSize)];

    energy[0] = 0.0f;
    // energy[k] is the energy of frame[0..k-1], so difference(t) gets both window energies in
    // constant time.
    for (int i = 0; i < frameSize; ++i)
        energy[(size_t)i + 1] = energy[(size_t)i] + frame[(size_t)i] * frame[(size_t)i];

    // Linear autocorrelation through a zero-padded 2048-point transform.
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    std::copy (frame.begin(), frame.end(), fftBuffer.begin());
    fft->performRealOnlyForwardTransform (fftBuffer.data());
    // Each bin becomes its power with zero phase; the inverse of that power spectrum is the
    // autocorrelation.
    for (int bin = 0; bin < 2 * frameSize; ++bin)
    {
        const float re = fftBuffer[(size_t)(2 * bin)];
        const float im = fftBuffer[(size_t)(2 * bin + 1)];
        fftBuffer[(size_t)(2 * bin)] = re * re + im * im;
        fftBuffer[(size_t)(2 * bin + 1)] = 0.0f;
    }
    fft->performRealOnlyInverseTransform (fftBuffer.data());
    const float* acf = fftBuffer.data();

    const float total = energy[frameSize];
    const float r0 = acf[0];
    // Making lag 0 equal the frame energy puts the inverse transform's output in the frame's
    // units, whatever scaling the inverse applies.
    const float scale = r0 > 0.0f ? total / r0 : 0.0f;
    // The sum over j < N - t of (x[j] - x[j+t])^2, expanded as the energies of x[t..N-1] and
    // x[0..N-t-1] minus twice the autocorrelation.
    auto difference = [&] (int t) noexcept
    { return total - energy[(size_t)t] + energy[(size_t)(frameSize - t)] - 2.0f * scale * acf[t]; };

    cmnd[0] = 1.0f;
    float runningSum = 0.0f;
    for (int t = 1; t <= maxLag; ++t)
    {
        const float d = difference (t);
        runningSum += d;
        // Each difference is divided by the mean of the differences at lags 1..t; a non-positive
        // sum, as for a silent frame, gives 1.
        cmnd[(size_t)t] = runningSum > 0.0f ? d * (float)t / runningSum : 1.0f;
    }

    int lag = -1;
    for (int t = 2; t <= maxLag; ++t)
    {
        if (cmnd[(size_t)t] < cmndThreshold)
        {
            lag = t;
            break;
        }
    }
    if (lag < 0)
        return {};

    // From the first lag below the threshold, the walk goes down the dip to its local minimum.
    while (lag + 1 <= maxLag && cmnd[(size_t)lag] > cmnd[(size_t)lag + 1])
        ++lag;

    Detection result;
    result.confidence = 1.0f - cmnd[(size_t)lag];

    // The sub-sample position comes from the raw difference: the normalisation's
    // factor t / sum tilts the curve and would read high notes up to 2 cents sharp.
    float refined = (float)lag;
    // Interpolation needs a neighbour on each side; lag is at least 2, so lag - 1 exists, and at
    // maxLag the integer lag is kept.
    if (lag < maxLag)
    {
        const float before = difference (lag - 1), at = difference (lag), after = difference (lag + 1);
        const float den = 2.0f * (2.0f * at - after - before);
        // The parabola's vertex lies (after - before) / den from lag, limited to one lag either
        // way; a curve flat relative to the frame energy keeps the integer lag.
        if (std::abs (den) > 1.0e-6f * std::max (total, 1.0e-20f))
            refined = juce::jlimit ((float)lag - 1.0f, (float)lag + 1.0f, (float)lag + (after - before) / den);
    }
    // Example: at an analysis rate of 24000 Hz a refined lag of 218.18 gives 110 Hz.
    result.frequency = (float)(sampleRate / decimation) / refined;
    return result;
}

void TunerPitchDetector::publish() noexcept
{
    const std::uint32_t words[publishedWords] = {
        reading.signalPresent ? 1u : 0u, reading.hasNote ? 1u : 0u,   reading.holding ? 1u : 0u,
        bitsOf (reading.frequency),      (std::uint32_t)reading.note, bitsOf (reading.cents),
        bitsOf (reading.confidence),     bitsOf (reading.level),      bitsOf (reading.referencePitch),
    };

    // The reader retries while the count is odd or has changed; the release fence orders the odd
    // count before the word stores.
    const auto s = sequence.load (std::memory_order_relaxed);
    sequence.store (s + 1, std::memory_order_relaxed); // odd: a write is in progress
    std::atomic_thread_fence (std::memory_order_release);
    for (int i = 0; i < publishedWords; ++i)
        published[i].store (words[i], std::memory_order_relaxed);
    // The even count s + 2, stored with release, marks all nine words as one reading.
    sequence.store (s + 2, std::memory_order_release);
}

TunerReading TunerPitchDetector::getReading() const noexcept
{
    std::uint32_t words[publishedWords];

    // The writer publishes at most once per audio block, so a retry is rare; a
    // reader that keeps losing the race takes the last copy (display only).
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        // The words are accepted only if the count was even and unchanged around the copy; the
        // acquire fence keeps the word loads before the second count load.
        const auto before = sequence.load (std::memory_order_acquire);
        for (int i = 0; i < publishedWords; ++i)
            words[i] = published[i].load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);
        const auto after = sequence.load (std::memory_order_relaxed);
        if (before == after && (before & 1u) == 0)
            break;
    }

    TunerReading r;
    r.signalPresent = words[0] != 0;
    r.hasNote = words[1] != 0;
    r.holding = words[2] != 0;
    r.frequency = floatOf (words[3]);
    // The note was published as an int cast to uint32, so -1 comes back as -1.
    r.note = (int)words[4];
    r.cents = floatOf (words[5]);
    r.confidence = floatOf (words[6]);
    r.level = floatOf (words[7]);
    r.referencePitch = floatOf (words[8]);
    return r;
}

int TunerPitchDetector::decimationFor (double rate) noexcept
{
    // Up to 48 kHz (and a little above) this is the plain halving.
    const auto multiple = (int)std::floor (rate / 48000.0 + 0.5);
    // Examples: 44.1 kHz rounds to multiple 1 and gives 2; 88.2 and 96 kHz give 4 (22.05 and 24
    // kHz analysis); 192 kHz gives 8; rates below 24 kHz still give 2.
    return juce::jlimit (2, maxDecimation, 2 * std::max (1, multiple));
}

juce::String TunerPitchDetector::noteName (int note)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (note < 0 || note > 127)
        return "?";
    // C is 0, so note 60 gives "C" and 69 gives "A".
    return names[note % 12];
}
