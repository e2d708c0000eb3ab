#pragma once

// Header-only test signals and measurements for the signal-processing blocks:
// sines, guitar-like plucks and tones, cabinet-like impulse responses, seeded noise,
// and level and gain read-outs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace zel::test
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double pi = twoPi / 2.0;

inline std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 1.0f,
                                double phase = 0.0)
{
    std::vector<float> out ((size_t)numSamples);
    for (int i = 0; i < numSamples; ++i)
        out[(size_t)i] = amplitude * (float)std::sin (twoPi * frequency * i / sampleRate + phase);
    return out;
}

/** A guitar-like note: six harmonics falling in level (1/k), each decaying
    exponentially (higher ones faster), with a short attack. decaySeconds = 0 gives
    a steady tone of the same timbre. */
inline std::vector<float> pluck (double frequency, double sampleRate, int numSamples, float amplitude = 0.5f,
                                 double decaySeconds = 1.5)
{
    std::vector<float> out ((size_t)numSamples, 0.0f);
    const int attack = (int)(0.002 * sampleRate);
    for (int k = 1; k <= 6; ++k)
    {
        const double f = frequency * k;
        if (f >= 0.45 * sampleRate)
            break;
        const double tau = decaySeconds > 0.0 ? decaySeconds / (0.6 + 0.4 * k) : 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            const double env = tau > 0.0 ? std::exp (-t / tau) : 1.0;
            const double rise = i < attack ? (double)i / attack : 1.0;
            out[(size_t)i] += (float)(amplitude / k * env * rise * std::sin (twoPi * f * t + 0.3 * k));
        }
    }
    return out;
}

/** A short guitar phrase, mono: eight plucked notes of 0.5 s each over the open-string
    range (E2 A2 D3 G3 B3 E4 G3 A2), each note at `amplitude`, decaying over 0.8 s.
    With peakLinear > 0 the whole phrase is scaled so that its peak is exactly peakLinear. */
inline std::vector<float> guitarPhrase (double sampleRate, float amplitude, float peakLinear = 0.0f)
{
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 196.0, 110.0 };
    const int noteLength = (int) (0.5 * sampleRate);
    std::vector<float> phrase;
    for (double f : notes)
    {
        const auto note = pluck (f, sampleRate, noteLength, amplitude, 0.8);
        phrase.insert (phrase.end(), note.begin(), note.end());
    }
    if (peakLinear > 0.0f)
    {
        float p = 0.0f;
        for (float x : phrase)
            p = std::max (p, std::abs (x));
        for (auto& x : phrase)
            x *= peakLinear / p;
    }
    return phrase;
}

/** A steady two-tone signal, frame `frame` at `sampleRate`: 220 Hz at 0.05 and 1330 Hz
    at 0.02, a low note and an upper partial in the guitar's range. */
inline float guitarLikeToneAt (double sampleRate, int frame)
{
    return (float) (0.05 * std::sin (twoPi * 220.0 * frame / sampleRate) + 0.02 * std::sin (twoPi * 1330.0 * frame / sampleRate));
}

/** The two-tone signal at 48 kHz, frame `frame` of any channel, shaped for a processor
    render's per-sample generator. */
inline float guitarLikeTone (int /*channel*/, int frame) { return guitarLikeToneAt (48000.0, frame); }

/** A short impulse response shaped like a cabinet's: a decaying cosine, distinct per
    `seed` (both its decay and its frequency change with it). */
inline std::vector<float> cabinetLikeResponse (int seed, int length = 2000)
{
    std::vector<float> ir ((size_t) length);
    for (int i = 0; i < length; ++i)
        ir[(size_t) i] = (float) (std::exp (-i / (150.0 + 60.0 * seed)) * std::cos (0.04 * (seed + 1) * i));
    return ir;
}

/** Realistic guitar DI phrases from a physical model of plucked strings, seeded and the same on
    every platform (std::mt19937 is fully specified; no library distribution is used).

    Each note is a string: a delay loop one period long with a one-pole loss filter (its decay
    time and darkness depend on the pitch, a palm mute damps it hard), excited over its first
    period by a broadband pick (white noise through a two-pole low-pass that opens with the pick
    strength, with the comb of the pick position), heard through the comb of the pickup position.
    The period may change while the note sounds (a bend, vibrato). The mix goes through the
    pickup's resonance (a resonant low-pass near 4 kHz) and a high-pass that takes out what a
    pickup does not deliver (below about 40 Hz). A harder pick is louder and brighter; unlike the
    harmonics of guitarPhrase, every note reaches far above 2 kHz, as a real string and pick do. */
namespace strings
{
class Random
{
public:
    explicit Random (std::uint32_t seed) : engine (seed) {}
    double uniform (double lo, double hi) { return lo + (hi - lo) * ((double) engine() / 4294967296.0); }

private:
    std::mt19937 engine;
};

struct Note
{
    double start = 0.0;     // seconds
    double hold = 0.5;      // seconds until the note is damped
    double midi = 40.0;
    double pickDb = 0.0;    // 0 dB: the hardest pick
    bool muted = false;     // palm mute
    double bendCents = 0.0; // bent up by this much...
    double bendStart = 0.0; // ...from this many seconds into the note...
    double bendTime = 0.2;  // ...over this long, then held
    double vibratoCents = 0.0; // vibrato depth on the held bend, at 5.5 Hz
};

inline double centsAt (const Note& n, double t)
{
    if (n.bendCents == 0.0 || t < n.bendStart)
        return 0.0;
    const double u = std::min ((t - n.bendStart) / n.bendTime, 1.0);
    const double rise = 0.5 - 0.5 * std::cos (pi * u);
    const double vibrato = u >= 1.0 ? n.vibratoCents * std::sin (twoPi * 5.5 * (t - n.bendStart - n.bendTime)) : 0.0;
    return n.bendCents * rise + vibrato;
}

/** Adds one string note into `out` (mono, at `rate`). */
inline void addNote (std::vector<float>& out, double rate, const Note& n, Random& rnd)
{
    const double f0 = 440.0 * std::pow (2.0, (n.midi - 69.0) / 12.0);
    const double hard = std::clamp ((n.pickDb + 24.0) / 24.0, 0.0, 1.0); // 0 soft .. 1 hard
    const double t60 = n.muted ? rnd.uniform (0.10, 0.22)
                               : (5.0 - 4.0 * std::clamp ((n.midi - 40.0) / 48.0, 0.0, 1.0)) * rnd.uniform (0.8, 1.2);
    const double b = n.muted ? rnd.uniform (0.6, 0.75) : rnd.uniform (0.15, 0.3) + 0.15 * (1.0 - hard);
    const double cutoff = (n.muted ? 300.0 : 600.0) + (n.muted ? 1000.0 : 2500.0) * hard;
    const double pickPlace = rnd.uniform (0.08, 0.2);
    const double pickupPlace = 0.22;
    const double period0 = rate / f0;
    const double filterDelay = b / (1.0 - b); // the loss filter's delay at low frequencies

    // The pick: one period of broadband noise, darker for a softer pick, with the pick-position comb.
    const int excitationLength = std::max (4, (int) std::lround (period0));
    std::vector<double> excitation ((size_t) excitationLength);
    const double c = std::exp (-twoPi * cutoff / rate);
    double lp1 = 0.0, lp2 = 0.0;
    for (auto& e : excitation)
    {
        lp1 = (1.0 - c) * rnd.uniform (-1.0, 1.0) + c * lp1;
        e = lp2 = (1.0 - c) * lp1 + c * lp2;
    }
    const int comb = std::max (1, (int) std::lround (pickPlace * period0));
    for (int i = excitationLength - 1; i >= comb; --i)
        excitation[(size_t) i] -= excitation[(size_t) (i - comb)];
    double excitationPeak = 1.0e-12;
    for (double e : excitation)
        excitationPeak = std::max (excitationPeak, std::abs (e));
    const double amplitude = std::pow (10.0, n.pickDb / 20.0) / excitationPeak;

    size_t size = 1;
    while ((double) size < 1.5 * period0 + 8.0)
        size *= 2;
    std::vector<double> line (size, 0.0);
    const auto read = [&] (double back, size_t w) {
        const double pos = (double) w - back;
        const double fl = std::floor (pos);
        const double frac = pos - fl;
        const auto i0 = (size_t) ((long long) fl & (long long) (size - 1));
        return (1.0 - frac) * line[i0] + frac * line[(i0 + 1) & (size - 1)];
    };

    const int first = (int) std::lround (n.start * rate);
    const int hold = (int) std::lround (n.hold * rate);
    const int release = (int) (0.012 * rate);
    double state = 0.0;
    size_t w = 0;
    for (int i = 0; i < hold + release && first + i < (int) out.size(); ++i, ++w)
    {
        const double period = period0 / std::pow (2.0, centsAt (n, i / rate) / 1200.0);
        const double g = std::pow (10.0, -3.0 * period / (t60 * rate));
        state = (1.0 - b) * read (period - filterDelay, w) + b * state;
        const double y = g * state + (i < excitationLength ? amplitude * excitation[(size_t) i] : 0.0);
        line[w & (size - 1)] = y;
        const double heard = y - read (pickupPlace * period, w);
        const double fade = i < hold ? 1.0 : 0.5 + 0.5 * std::cos (pi * (i - hold) / release);
        if (first + i >= 0)
            out[(size_t) (first + i)] += (float) (heard * fade);
    }
}

/** The pickup's resonance and high-pass over the whole mix, then the peak set to peakLinear. */
inline std::vector<float> finish (std::vector<float> x, double rate, float peakLinear)
{
    const double w0 = twoPi * 4000.0 / rate, q = 1.1, alpha = std::sin (w0) / (2.0 * q), cw = std::cos (w0);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - cw) / 2.0 / a0, b1 = (1.0 - cw) / a0, a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
    const double hp = std::exp (-twoPi * 40.0 / rate);
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0, hpIn = 0.0, hpOut = 0.0;
    float p = 1.0e-12f;
    for (auto& v : x)
    {
        const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        hpOut = hp * (hpOut + y - hpIn);
        hpIn = y;
        v = (float) hpOut;
        p = std::max (p, std::abs (v));
    }
    for (auto& v : x)
        v *= peakLinear / p;
    return x;
}

inline std::vector<float> render (const std::vector<Note>& notes, double seconds, double rate, float peakLinear,
                                  std::uint32_t seed)
{
    std::vector<float> out ((size_t) (seconds * rate), 0.0f);
    Random rnd (seed);
    for (const auto& n : notes)
        addNote (out, rate, n, rnd);
    return finish (std::move (out), rate, peakLinear);
}

/** Strums of open chords (E, A, D, G, C), down and up, soft to hard: each string rings until
    the next strum plays it. */
inline std::vector<Note> chordNotes (std::uint32_t seed)
{
    constexpr int open[] = { 40, 45, 50, 55, 59, 64 };
    constexpr int x = -1;
    const int shapes[][6] = { { 0, 2, 2, 1, 0, 0 }, { x, 0, 2, 2, 2, 0 }, { x, x, 0, 2, 3, 2 }, { 3, 2, 0, 0, 0, 3 },
                              { x, 3, 2, 0, 1, 0 } };
    struct Strum
    {
        double at;
        int shape;
        bool down;
        double pickDb;
    };
    const Strum strums[] = { { 0.0, 0, true, -6 },    { 0.5, 0, true, -14 },   { 0.75, 0, false, -18 },
                             { 1.0, 1, true, 0 },     { 1.5, 1, false, -12 },  { 1.75, 2, true, -3 },
                             { 2.25, 2, true, -20 },  { 2.5, 3, true, -8 },    { 3.0, 3, false, -16 },
                             { 3.25, 4, true, -1 },   { 3.75, 4, true, -10 },  { 4.0, 0, true, 0 } };
    Random rnd (seed);
    std::vector<Note> notes;
    std::vector<size_t> ringing (6, SIZE_MAX);
    for (const auto& s : strums)
    {
        const double spread = rnd.uniform (0.006, 0.025);
        for (int k = 0; k < 6; ++k)
        {
            const int string = s.down ? k : 5 - k;
            const int fret = shapes[s.shape][string];
            if (fret < 0 || (! s.down && string < 2))
                continue; // an up-strum catches the upper strings only
            const double at = s.at + spread * k;
            if (ringing[(size_t) string] != SIZE_MAX)
                notes[ringing[(size_t) string]].hold = at - notes[ringing[(size_t) string]].start;
            Note n;
            n.start = at;
            n.hold = 5.6 - at;
            n.midi = open[string] + fret;
            n.pickDb = s.pickDb + rnd.uniform (-2.0, 1.0);
            ringing[(size_t) string] = notes.size();
            notes.push_back (n);
        }
    }
    return notes;
}

/** Palm-muted chugs on the low E string at 150 beats a minute in eighths, the beats accented
    and some as an E5 power chord, then a hard muted chord. */
inline std::vector<Note> muteNotes (std::uint32_t seed)
{
    Random rnd (seed);
    std::vector<Note> notes;
    const double step = 0.2;
    for (int k = 0; k < 18; ++k)
    {
        const double at = k * step;
        const double pickDb = (k % 2 == 0 ? -2.0 : -10.0) - (k >= 8 && k < 12 ? 8.0 : 0.0) + rnd.uniform (-1.5, 1.0);
        const bool power = k % 4 == 0 || k == 17;
        for (int s = 0; s < (power ? 2 : 1); ++s)
        {
            Note n;
            n.start = at + 0.008 * s;
            n.hold = step * 0.9;
            n.midi = s == 0 ? 40 : 47;
            n.pickDb = pickDb - 2.0 * s;
            n.muted = true;
            notes.push_back (n);
        }
    }
    return notes;
}

/** A single-note riff over the A minor pentatonic, soft to hard, then a bend of a whole tone
    held with vibrato. */
inline std::vector<Note> singleNoteNotes (std::uint32_t seed)
{
    const double riff[][3] = { // midi, length, pick dB
        { 57, 0.25, -6 },  { 60, 0.25, -12 }, { 62, 0.25, -4 },  { 64, 0.375, -1 }, { 67, 0.25, -14 },
        { 69, 0.25, -8 },  { 67, 0.25, -18 }, { 64, 0.25, -10 }, { 62, 0.5, -3 },   { 60, 0.25, -16 },
        { 57, 0.25, -9 },  { 52, 0.5, -2 },   { 45, 0.5, -5 }
    };
    Random rnd (seed);
    std::vector<Note> notes;
    double t = 0.0;
    for (const auto& r : riff)
    {
        Note n;
        n.start = t;
        n.hold = r[1] * rnd.uniform (0.85, 0.98);
        n.midi = r[0];
        n.pickDb = r[2] + rnd.uniform (-1.5, 1.0);
        notes.push_back (n);
        t += r[1];
    }
    Note bend;
    bend.start = t;
    bend.hold = 1.6;
    bend.midi = 67;
    bend.pickDb = -2.0;
    bend.bendCents = 200.0;
    bend.bendStart = 0.15;
    bend.bendTime = 0.25;
    bend.vibratoCents = 25.0;
    notes.push_back (bend);
    return notes;
}
} // namespace strings

/** The three realistic DI phrases, each with a short silence after it: strummed open chords
    (about 4.6 s of playing), palm-muted chugs (3.6 s) and single notes ending on a bend (5.4 s).
    The phrase is scaled so that its peak is exactly peakLinear. The string's loop is counted in
    samples, so a phrase made at another rate is another performance (its loudness differs by up
    to 2 LU): for the same phrase at another rate, resample the one made at 48 kHz. */
enum class Playing
{
    chords,
    mutes,
    singleNotes
};

inline const char* playingName (Playing p)
{
    return p == Playing::chords ? "chords" : p == Playing::mutes ? "mutes" : "single notes";
}

inline std::vector<float> stringPhrase (Playing playing, double sampleRate, float peakLinear, std::uint32_t seed = 1)
{
    switch (playing)
    {
        case Playing::chords: return strings::render (strings::chordNotes (seed), 6.2, sampleRate, peakLinear, seed);
        case Playing::mutes: return strings::render (strings::muteNotes (seed), 4.2, sampleRate, peakLinear, seed);
        case Playing::singleNotes: break;
    }
    return strings::render (strings::singleNoteNotes (seed), 6.0, sampleRate, peakLinear, seed);
}

/** Uniform white noise in -amplitude..amplitude, seeded. */
inline std::vector<float> noise (int numSamples, float amplitude = 1.0f, std::uint32_t seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out ((size_t)numSamples);
    for (auto& x : out)
        x = dist (rng);
    return out;
}

inline double rms (const float* x, int numSamples)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double)x[i] * x[i];
    return numSamples > 0 ? std::sqrt (sum / numSamples) : 0.0;
}

inline double rms (const std::vector<float>& x, int start = 0, int count = -1)
{
    if (count < 0)
        count = (int)x.size() - start;
    return rms (x.data() + start, count);
}

/** RMS of y - k x over [from, to): what is left of y once k times x is taken out. */
inline double rmsOfDifference (const std::vector<float>& y, const std::vector<float>& x, double k, size_t from,
                               size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double d = (double) y[i] - k * (double) x[i];
        sum += d * d;
    }
    return std::sqrt (sum / (double) (to - from));
}

inline double rms (const std::vector<double>& x)
{
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
}

inline double toDb (double linear)
{
    return 20.0 * std::log10 (std::max (linear, 1.0e-30));
}

/** Gain in dB of a per-sample process at one frequency: a sine runs for settleSeconds,
    then the output's component at that frequency is measured over whole periods. */
inline double gainAtDb (const std::function<float (float)>& process, double frequency, double sampleRate,
                        double settleSeconds = 0.5)
{
    const int settle = (int)(settleSeconds * sampleRate);
    const int periods = std::max (20, (int)std::ceil (0.25 * frequency));
    const int measure = (int)std::lround (periods * sampleRate / frequency);
    double c = 0.0, s = 0.0;
    const double amplitude = 0.25;
    for (int i = 0; i < settle + measure; ++i)
    {
        const double w = twoPi * frequency * i / sampleRate;
        const float y = process ((float)(amplitude * std::sin (w)));
        if (i >= settle)
        {
            c += y * std::cos (w);
            s += y * std::sin (w);
        }
    }
    const double measured = 2.0 / measure * std::sqrt (c * c + s * s);
    return toDb (measured / amplitude);
}

/** Index of the first sample at or after `from` whose magnitude exceeds threshold, or -1. */
inline int firstAbove (const std::vector<float>& x, float threshold, int from = 1)
{
    for (int i = from; i < (int)x.size(); ++i)
        if (std::abs (x[(size_t)i]) > threshold)
            return i;
    return -1;
}

inline bool allFinite (const float* x, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        if (!std::isfinite (x[i]))
            return false;
    return true;
}

inline float peak (const float* x, int numSamples)
{
    float p = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}
/** Two plucked notes ringing over each other (110 Hz and, 0.3 s later in each second,
    330 Hz), one second long and repeating, louder than a normal guitar so models drive. */
inline std::function<float (int, int)> ringingPluckPhrase (double sampleRate)
{
    auto notes = std::make_shared<std::vector<float>> (pluck (110.0, sampleRate, (int) sampleRate, 0.6f, 0.8));
    auto high = pluck (330.0, sampleRate, (int) sampleRate, 0.4f, 0.5);
    for (size_t i = 0; i < notes->size(); ++i)
        (*notes)[i] += high[(i + (size_t) (0.3 * sampleRate)) % high.size()];
    return [notes] (int, int i) { return (*notes)[(size_t) i % notes->size()]; };
}
} // namespace zel::test
