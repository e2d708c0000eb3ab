#pragma once

// The cabinet convolver: a recorded impulse response adapted to the host rate and
// run as a direct-form FIR filter of at most 8192 taps. Pure C++17 (no JUCE).

#include "dsp/DSP.h"
#include "dsp/WavReader.h"

#include <cstddef>
#include <string>
#include <vector>

/** The source of an impulse response: mono samples and their rate in Hz. */
struct IrData
{
    std::vector<float> mRawAudio;
    double mRawAudioSampleRate = 0.0;
};

namespace dsp
{
/** A cabinet impulse response built for one host rate.

    Built on the message thread (which also sizes every buffer for blocks of up to
    `maxBlockFrames` frames), handed to the audio thread whole, and never rebuilt
    in place: another host rate means a new object from `get_data`.

    An object without taps (a refused file, an empty sample list, a rate outside
    1 kHz .. 1 MHz, samples that are not numbers or a level no cabinet has) is a valid
    "no cabinet": `process` passes channel 0 through unchanged. `hasTaps` tells the owner
    whether selecting it makes sense, and `getRefusal` why not, in the user's words. A
    response louder than any cabinet but not absurd is scaled down, its shape kept, until
    it peaks at no more than kMaxCabinetGain and plays a guitar at no more than
    kMaxBroadbandGain. */
class ImpulseResponse : public History
{
public:
    /** Longest impulse response in taps (0.171 s at 48 kHz). */
    static constexpr size_t kMaxTaps = 8192;
    /** Largest block the buffers are sized for unless the constructor is told otherwise. */
    static constexpr size_t kDefaultMaxBlockFrames = 8192;
    /** Largest gain (with the stage gain) a response may have at any frequency before it is
        taken for a damaged file: +30 dB. A response above it (huge samples, a full-scale
        constant or tone) is refused (no taps). */
    static constexpr double kMaxGain = 31.622776601683793;
    /** Largest gain (with the stage gain) a cabinet plays with at any frequency: +13 dB.
        The factory cabinets peak at +5.7 to +10.3 dB; a response louder than this (and
        within kMaxGain) is scaled down to it, its shape kept, so that no user cabinet plays
        much louder than the loudest factory one. */
    static constexpr double kMaxCabinetGain = 4.4668359215096318;
    /** Level of the loudest factory cabinet ("Zel 16") on a guitar (see `broadbandGain`),
        with the stage gain: +1.84 dB. Made by tools/resources/cabinet_level.py from the
        factory set and checked against it by the tests. */
    static constexpr double kLoudestFactoryBroadbandGain = 1.23621154;
    /** Largest level (with the stage gain) a cabinet plays a guitar with: 1 dB above the
        loudest factory cabinet. A cabinet's peak may lie in a narrow band, so the peak bound
        alone lets a flat or broad response play far louder than any cabinet; one above this
        is scaled down to it, its shape kept. With the spread of real playing around the
        guitar spectrum, no user cabinet then plays more than about 3 dB above the loudest
        factory one. */
    static constexpr double kMaxBroadbandGain = kLoudestFactoryBroadbandGain * 1.1220184543019633;
    /** Source and target rates outside this range are refused (no taps). */
    static constexpr double kMinSampleRate = 1000.0;
    static constexpr double kMaxSampleRate = 1000000.0;

    /** Reads the WAV file at a zero-terminated UTF-8 path and, when it loads, builds
        the taps for the target rate. Pass maxBlockFrames 0 for an object that is
        only kept as a source and never run. [message thread] */
    ImpulseResponse (const char* path, double sampleRate, size_t maxBlockFrames = kDefaultMaxBlockFrames);

    /** Builds the taps from samples at their own rate for the target rate (status `Ok`). [message thread] */
    ImpulseResponse (const IrData& data, double sampleRate, size_t maxBlockFrames = kDefaultMaxBlockFrames);

    /** Sizes the history and one output channel for blocks of up to maxBlockFrames
        frames, so `process` never allocates. [message thread] */
    void prepare (size_t maxBlockFrames, size_t numChannels = 1);

    /** Filters channel 0 and writes the result to every requested output channel
        (other input channels are ignored). With no channels it does nothing and
        returns null. Allocation-free for blocks up to the prepared size and the
        prepared channel count; a longer block grows the buffers (allocates).
        [audio thread] */
    double** process (double** inputs, size_t numChannels, size_t numFrames) noexcept override;

    /** Clears the signal memory (history and outputs); the taps stay. */
    void reset() noexcept;

    /** The raw samples and rate, to build the same impulse response for another rate. */
    IrData get_data() const;

    WavLoadStatus getWavLoadStatus() const noexcept { return mWavState; }
    /** Why the object has no taps, in the words of the person who picked the file: what
        the file is and what they can do ("it is a stereo file; save the cabinet as mono",
        "it is louder than any cabinet could be; ..."). Empty when it has taps. */
    const std::string& getRefusal() const noexcept { return mRefusal; }
    bool hasTaps() const noexcept { return !mWeight.empty(); }
    size_t getNumTaps() const noexcept { return mWeight.size(); }
    /** The taps in the order they are applied (reversed impulse response times the stage gain). */
    const std::vector<float>& getTaps() const noexcept { return mWeight; }
    /** Length of the impulse response after conversion to the target rate, before the tap limit. */
    size_t getResampledLength() const noexcept { return mResampledLength; }
    double getSampleRate() const noexcept { return mSampleRate; }

    /** Stage gain for a target rate: 10^(-0.9) x 48000 / rate (-18 dB at 48 kHz). */
    static float gainForRate (double sampleRate) noexcept;

    /** Level of the filter `taps` (at `sampleRate`) on a guitar: its RMS gain on a signal
        with a guitar's long-term spectrum, equal power in every octave from 100 Hz to
        3.5 kHz, falling by 12 dB an octave outside (second-order edges). This is how the
        strings, the pick and the pickup spread a DI guitar's power over playing; a flat
        response of gain a has level a. */
    static double broadbandGain (const std::vector<float>& taps, double sampleRate);

    /** Catmull-Rom conversion of samples from rawRate to targetRate. Stores the first
        maxOutputs converted samples in `output` and returns how many the whole
        conversion yields. */
    static size_t resample (const std::vector<float>& samples, double rawRate, double targetRate,
                            std::vector<float>& output, size_t maxOutputs);

private:
    void build_taps();

    WavLoadStatus mWavState = WavLoadStatus::Ok;
    std::vector<float> mRawAudio;
    double mRawAudioSampleRate = 0.0;
    std::vector<float> mResampled; // the first kMaxTaps samples at the target rate (all the taps need)
    size_t mResampledLength = 0;
    double mSampleRate = 0.0;
    size_t mMaxLength = kMaxTaps;
    std::vector<float> mWeight;
    size_t mSilentTaps = 0; // leading zero taps (the response's silent end), never multiplied
    std::string mRefusal;
};
} // namespace dsp
