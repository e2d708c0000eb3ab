#pragma once

#include <vector>

/** One channel of the tempo echo: a line of 3 s whose used length is the delay
    time, with a 150 Hz high-pass and a 5 kHz low-pass on every pass, so repeats
    thin out and darken.

    Lifecycle: construct or prepare (allocates), reset, process (audio thread, no allocation). */
class FeedbackDelay
{
public:
    /** A line of int(3 x rate) samples for a rate in Hz (> 0). */
    explicit FeedbackDelay (double sampleRate);

    /** Resizes and clears the line for a new rate in Hz (> 0; anything else is ignored). */
    void prepare (double sampleRate);

    /** Empties the line and clears the filters, at the cost of a few stores: the line is
        marked empty and reads silence wherever it has not been written since, so this
        is safe on the audio thread at any line length. */
    void reset() noexcept;

    /** Echo in place: output = echo x level x mix + x (1 - mix). delaySamples is limited
        to 1 .. getLength(); a change between blocks takes effect at once. A block that
        writes a sample beyond maxMagnitude (or not a number) into the line leaves the
        line empty after it. [audio thread] */
    void process (float* samples, int numSamples, int delaySamples, float mix) noexcept;

    /** Largest magnitude the line holds; far above any playing level. */
    static constexpr float maxMagnitude = 1000.0f;

    int getLength() const noexcept { return length; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Scale of the echo in the output. */
    float level = 1.0f;
    /** Share of the echo written back into the line; set by the chain before use. */
    float feedback = -0.4f;

private:
    void setCoefficients() noexcept;

    int length = 0;
    std::vector<float> buffer;
    int readIndex = 0, writeIndex = 0;
    /** Positions 0 .. filled - 1 hold what was written since the last reset; the rest of the
        buffer is stale and reads as silence. The index never passes it, since writing
        starts at 0 after a reset and advances one position at a time. */
    int filled = 0;
    double sampleRate = 48000.0;
    float hpB0 = 0, hpB1 = 0, hpA1 = 0;
    float hpX1 = 0, hpY1 = 0;
    float lpB0 = 0, lpB1 = 0, lpA1 = 0;
    float lpX1 = 0, lpY1 = 0;
};

/** What one "delay mix" value and the tempo make of the echo. */
struct TempoDelaySettings
{
    double noteBeats = 1.0; ///< note value in beats: 0.125, 0.25, 0.5, 0.75 or 1.5
    float mix = 0.0f;       ///< wet/dry mix
    float feedback = 0.0f;  ///< feedback of both lines
    int delaySamples = 0;   ///< echo time in samples, at least 1
};

/** Tempo the delay follows: 80 BPM in the standalone program, else the host's tempo
    when it gives one, else 120 BPM. */
double tempoForDelay (bool isStandalone, bool hostHasTempo, double hostBpm) noexcept;

/** Maps "delay mix" d (clamped to 0..1) at a tempo in BPM and a rate in Hz to the
    note value, mix, feedback and delay time (limited to 1 .. maxDelaySamples).
    Returns false when the delay does not run: d <= 0.001 or not a number, or a
    tempo or rate that is not a positive number. */
bool mapDelayMix (float delayMix, double tempoBpm, double sampleRate, int maxDelaySamples,
                  TempoDelaySettings& settings) noexcept;

/** The chain's delay stage for one block: line 0 on channel 0 and, when channel 1
    is given, line 1 with line 0's feedback on channel 1. Returns false (audio and
    lines untouched) when the delay does not run. [audio thread] */
bool processTempoDelay (FeedbackDelay& line0, FeedbackDelay& line1, float* channel0, float* channel1, int numSamples,
                        float delayMix, double tempoBpm, TempoDelaySettings& settings) noexcept;
