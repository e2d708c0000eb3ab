#pragma once

// Reader of the user's impulse-response files: mono WAV, integer PCM (16, 24 or
// 32 bit) or 32-bit IEEE float. Pure C++17 (no JUCE), so the fuzzer builds it alone.

#include <cstdint>
#include <iosfwd>
#include <vector>

/** Result of `WavReader::load`. The values are part of the object's state and stay fixed. */
enum class WavLoadStatus : std::int32_t
{
    Ok = 0,
    CannotOpen = 1,
    NotRiff = 2,
    NotWave = 3,
    NoFormatChunk = 4,
    InvalidFile = 5,
    ALaw = 6,
    MuLaw = 7,
    Extensible = 8,
    UnsupportedBitDepth = 9,
    NotMono = 10,
};

/** Name of a status, for test and log output ("Ok", "NotRiff" ...). */
const char* toString (WavLoadStatus status) noexcept;

/** Reads a mono WAV file into floats in [-1, 1). Every problem is reported as one
    line on the message stream (standard error for the path overload) and a status.

    The reader trusts no size in the file: a chunk whose size is negative or runs
    past the end of the file ends the load with `InvalidFile`; it never seeks
    backwards and never reserves more samples than the file's bytes can hold.
    [message thread] */
class WavReader
{
public:
    /** Loads the file at a zero-terminated UTF-8 path. `samples` receives the
        samples (complete only on `Ok`), `sampleRate` the rate of the "fmt " chunk
        (set even when a later step fails). Messages go to standard error. */
    static WavLoadStatus load (const char* path, std::vector<float>& samples, double& sampleRate);

    /** The same for a seekable byte stream positioned at the start of the file,
        with messages written to `messages` (one line each). */
    static WavLoadStatus load (std::istream& stream, std::vector<float>& samples, double& sampleRate,
                               std::ostream& messages);

    /** Reads chunk ids from the stream's position on, skipping the bodies (and pad
        bytes) of chunks with ids it does not know, until it reads a known id into
        `id`. Returns false when the stream ends or fails first, or when a skipped
        chunk's size is negative or reaches past `endOfFile` (a byte offset). */
    static bool findChunk (std::istream& stream, char id[4], std::int64_t endOfFile);

    /** True for "RIFF", "WAVE", "fmt " and "data". */
    static bool isKnownChunkId (const char id[4]) noexcept;

    /** Sign-extended 24-bit little-endian integer. */
    static std::int32_t readInt24 (const unsigned char* bytes) noexcept;

    /** Appends `count` samples of the given kind from the stream; false when the
        stream ends first (the samples read so far stay appended). */
    static bool readPcm16 (std::istream& stream, std::vector<float>& samples, std::int64_t count);
    static bool readPcm24 (std::istream& stream, std::vector<float>& samples, std::int64_t count);
    static bool readPcm32 (std::istream& stream, std::vector<float>& samples, std::int64_t count);
    static bool readFloat32 (std::istream& stream, std::vector<float>& samples, std::int64_t count);
};
