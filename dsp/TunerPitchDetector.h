#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** What the tuner shows: written by the audio thread, copied by the editor. */
struct TunerReading
{
    bool signalPresent = false;    ///< input is at least 0.0015 RMS, or a note is being held
    bool hasNote = false;          ///< a note is to be shown
    bool holding = false;          ///< the shown note comes from an earlier detection
    float frequency = 0.0f;        ///< detected frequency in Hz, 0 when no note
    int note = -1;                 ///< MIDI note 0..127 (69 = A4), -1 when none
    float cents = 0.0f;            ///< smoothed deviation from the note in cents
    float confidence = 0.0f;       ///< 0..1, 1 minus the normalised difference at the chosen lag
    float level = 0.0f;            ///< smoothed RMS of the input (linear)
    float referencePitch = 440.0f; ///< A4 reference in Hz used for the note mapping
};

/** The guitar tuner's analysis: band-limits the raw input, decimates it to about
    24 kHz (by two up to 48 kHz), finds the period with a cumulative-mean-normalised difference function computed
    through an FFT autocorrelation, maps it to the nearest equal-tempered note, and
    publishes a TunerReading. A different note is confirmed twice before the display
    changes; a detection is held for 0.4 s when the input drops out.

    Lifecycle: prepare (allocates), reset, process (audio thread, no allocation).
    getReading may be called from any thread at any time. */
class TunerPitchDetector
{
public:
    TunerPitchDetector();
    ~TunerPitchDetector();

    TunerPitchDetector (const TunerPitchDetector&) = delete;
    TunerPitchDetector& operator= (const TunerPitchDetector&) = delete;

    /** Sizes every buffer for the host rate (Hz, > 0) and resets. The FFT is created
        on the first call only. A rate that is not finite and positive is ignored. */
    void prepare (double sampleRate, int blockSize);

    /** Clears filters, history and the detection; keeps the reference pitch. [audio thread] */
    void reset() noexcept;

    /** A4 reference in Hz for the next analyses. [audio thread] */
    void setReferencePitch (float hz) noexcept;

    /** Analyses one block of raw input (channel 0, or the mean of channels 0 and 1). [audio thread] */
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    /** The chain's tuner hook for one block of raw input: while the tuner is enabled the
        detector is reset once after each switch-on (tracked in `resetDone`), takes the
        reference pitch and analyses the block; while disabled `resetDone` is cleared.
        The audio is never changed. [audio thread] */
    void processHook (bool tunerEnabled, bool& resetDone, float referencePitch,
                      const juce::AudioBuffer<float>& buffer) noexcept;

    /** A consistent copy of the last published reading. [any thread; lock-free, never blocks the writer] */
    TunerReading getReading() const noexcept;

    /** "C", "C#", ... "B" by note mod 12; "?" outside 0..127. */
    static juce::String noteName (int note);

    /** Largest lag searched, in decimated samples (the lag of 40 Hz, at most 512). */
    int getMaxLag() const noexcept { return maxLag; }

    /** Host samples per analysed sample: 2 up to 48 kHz, more at higher rates so
        that the analysis always runs near 24 kHz and reaches down to the low strings. */
    int getDecimation() const noexcept { return decimation; }

    /** Host samples between two analyses (2560 up to 48 kHz). */
    int getHopSize() const noexcept { return hopSize; }

    /** Decimation for a host rate: 2 x the nearest whole multiple of 48 kHz, at least 2. */
    static int decimationFor (double sampleRate) noexcept;

    static constexpr int frameSize = 1024;
    static constexpr int maxDecimation = 16;
    static constexpr float levelGate = 0.0015f;
    static constexpr double holdSeconds = 0.4;

private:
    struct Detection
    {
        float frequency = -1.0f;
        float confidence = 0.0f;
    };

    void processMono (const float* left, const float* right, int numSamples) noexcept;
    Detection detect() noexcept;
    void publish() noexcept;

    double sampleRate = 44100.0;
    int decimation = 2;
    int ringSize = 2 * frameSize;
    int maxLag = 512;
    int hopSize = 2560;
    float highPassCoeff = 0.997f;
    float lowPassCoeff = 0.05f;
    float hpLastInput = 0.0f, hpLastOutput = 0.0f;
    float lowPass1 = 0.0f, lowPass2 = 0.0f;
    float meanSquare = 0.0f;
    std::vector<float> ring;
    int writeIndex = 0, filled = 0, sinceAnalysis = 0;
    std::vector<float> frame;
    std::vector<float> cmnd;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> fftBuffer;
    std::vector<float> energy;
    float smoothedCents = 0.0f;
    int candidateNote = -1, candidateCount = 0;
    bool hasDetection = false;
    float lastFrequency = 0.0f;
    int lastNote = -1;
    float lastCents = 0.0f, lastConfidence = 0.0f, lastLevel = 0.0f, lastReference = 440.0f;
    double secondsSinceDetection = holdSeconds;

    /** Working copy of the result. [audio thread] */
    TunerReading reading;

    /** The published copy behind a sequence counter: the audio thread writes it
        without waiting, readers retry while a write is in progress. Every field is
        held as an atomic 32-bit word so that no access is a data race. */
    static constexpr int publishedWords = 9;
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint32_t> published[publishedWords]{};
};
