#pragma once

#include "dsp/BiquadSection.h"

#include <cstdint>
#include <memory>
#include <vector>

/** A damped feedback comb: a delay of `length` samples whose output is low-passed
    (`damping`) and fed back (`feedback`). */
struct CombFilter
{
    std::vector<float> buffer;
    std::uint16_t length = 0;
    int index = 0;
    float damping = 0.0f;
    float feedback = 0.0f;
    float filterStore = 0.0f;

    /** One sample; `roomFeedback` is the owning reverb's comb feedback. */
    float process (float x, float roomFeedback) noexcept
    {
        const float y = buffer[(size_t)index];
        feedback = roomFeedback;
        filterStore = (1.0f - damping) * y + damping * filterStore;
        buffer[(size_t)index] = filterStore * feedback + x;
        index = index + 1 == (int)length ? 0 : index + 1;
        return y;
    }

    void clear() noexcept;
};

/** One of the delay stages after the combs: a plain delay of `length` samples. */
struct AllPassFilter
{
    std::vector<float> buffer;
    std::uint16_t length = 0;
    int index = 0;

    float process (float x) noexcept
    {
        const float y = buffer[(size_t)index];
        buffer[(size_t)index] = x;
        index = index + 1 == (int)length ? 0 : index + 1;
        return y;
    }

    void clear() noexcept;
};

/** The chain's room: eight parallel damped combs per channel fed from the summed
    input, four delay stages in series, a width matrix and a 100 Hz high-pass. It
    scales the dry signal and writes its wet output into the chain's return rings;
    the chain reads them a fixed pre-delay later (see processReverbStage).

    Created once (all allocation happens in create); process never allocates. */
class SchroederReverb
{
public:
    static constexpr int numCombs = 16;    ///< left 0..7, right 8..15
    static constexpr int numAllPasses = 8; ///< left 0..3, right 4..7
    static constexpr int returnRingSize = 8192;

    /** Builds the reverb; returns null (after one line on standard output naming the
        part that failed) when memory runs out. Message thread only. */
    static std::unique_ptr<SchroederReverb> create (float width, float wet, float damping, float roomSize);

    /** One block: scales left and right by the dry gain 1 - wet / 3 and writes the wet
        output into the rings at writeIndex, which advances and wraps at 8192. With
        numChannels 1, left and right are the same channel and its return is the mean
        of both wet outputs. [audio thread] */
    void process (float* left, float* right, float* returnLeft, float* returnRight, int& writeIndex, int numSamples,
                  int numChannels) noexcept;

    /** Clears combs, delay stages and the output high-pass. */
    void reset() noexcept;

    /** Switch fade for the host rate: the wet gain follows the chain's setting over 5 ms,
        and starts at `reverbAmount`'s (0..1) without a fade. [before audio starts] */
    void prepareSwitch (double sampleRate, float reverbAmount) noexcept;

    /** Wet gain the switch fade moves towards (1.8 x "reverb", or 0 when off); the fade
        starts at once, or takes the value at once before the first block. [audio thread] */
    void setWetTarget (float target) noexcept;

    /** Frames for which the stage still has to run: the fade down to wet 0, the pre-delay
        still held in the return rings (`pendingFrames`) and 20 ms for the output high-pass
        to ring out; 0 when the reverb is off and silent. [audio thread] */
    int framesUntilSilent (int pendingFrames) const noexcept;

    /** Largest magnitude that enters the room; a block that brings more (or a sample that
        is not a number) leaves room and rings empty after it, so it cannot ring on. */
    static constexpr float maxInputMagnitude = 1000.0f;

    /** Wet gain; the chain sets it every block (1.8 x "reverb"). */
    float wet = 0.0f;
    float wet1 = 0.0f;
    float wet2 = 0.0f;
    /** Stereo width, 0..1. */
    float width = 1.0f;
    /** Room size, 0..1: sets the comb feedback. */
    float roomSize = 0.0f;

    const CombFilter& getComb (int i) const noexcept { return combs[i]; }
    const AllPassFilter& getAllPass (int i) const noexcept { return allPasses[i]; }

private:
    SchroederReverb() = default;

    float wetTarget = 0.0f;
    float wetStep = 0.0f;
    int fadeLength = 240;    // 5 ms at 48 kHz until prepareSwitch
    int fadeRemaining = 0;   // frames until wet reaches wetTarget
    int silentFrames = 1 << 30; // frames run at wet 0 towards 0 since the fade ended
    bool switchStarted = false;

    CombFilter combs[numCombs];
    AllPassFilter allPasses[numAllPasses];
    BiquadCoefficients highPass{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    BiquadState highPassState[2];
};

/** The chain's pre-delay between writing and reading the return rings: int(0.035 x rate),
    limited so that a whole slice of processReverbStage fits behind it in the ring. */
int reverbWriteOffsetFor (double sampleRate) noexcept;

/** Most frames processReverbStage handles before it reads them back, for a ring offset. */
int reverbSliceLengthFor (int writeOffset) noexcept;

/** The chain's reverb stage for one block of any length: with r = "reverb" clamped to
    0..1 the wet gain moves towards 1.8 r when r > 0.001, else towards 0, over the switch
    fade; then, slice by slice, the reverb runs on left (and right when numChannels is 2)
    and the return rings are added to the channels from readIndex on. Switched off, it runs
    until the fade and the pre-delay held in the rings have played out, and from that frame
    on leaves audio, reverb and ring positions untouched (returning false for a block it
    did not touch). right may be null for one channel. [audio thread] */
bool processReverbStage (SchroederReverb& reverb, float reverbAmount, float* left, float* right, int numSamples,
                         int numChannels, float* returnLeft, float* returnRight, int& readIndex,
                         int& writeIndex) noexcept;
