#pragma once

// Reader of the user's impulse-response files: mono WAV, integer PCM (16, 24 or
// 32 bit) or 32-bit IEEE float. Pure C++17 (no JUCE), so the fuzzer builds it alone.

#include <cstdint>
#include <iosfwd>
#include <string>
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
    line on the message stream (standard error for the path overload) and a status,
    and, for the person who picked the file, as a reason in their words: what the
    file is and what they can do about it ("it is a stereo file; save the cabinet
    as mono").

    The reader trusts no size in the file: a chunk whose size is negative or runs
    past the end of the file ends the load with `InvalidFile`; it never seeks
    backwards and never reserves more samples than the file's bytes can hold. Nor
    does it walk an endless list of chunks: a file with more than kMaxSkippedChunks
    chunks it does not read before its samples is refused (`InvalidFile`), so a
    load costs at most a few dozen reads whatever the file holds.
    [message thread] */
class WavReader
{
public:
    /** Chunks the reader skips on its way to the samples (in front of "RIFF", before
        "fmt " and between "fmt " and "data", all together). The writers of real files
        put a handful there: "fact", "bext", "iXML", "LIST", "JUNK" or "FLLR" padding,
        "cue ", "smpl", "inst", "acid", "cart", "_PMX", "ID3 ", "umid", "ds64", a dozen
        at the very most; sixty-four is several times that. Skipping one costs a seek
        however large its body (its size is checked against the file's end), so a count
        is what bounds the time. */
    static constexpr int kMaxSkippedChunks = 64;

    /** Loads the file at a zero-terminated UTF-8 path. `samples` receives the
        samples (complete only on `Ok`), `sampleRate` the rate of the "fmt " chunk
        (set even when a later step fails). Messages go to standard error; `reason`,
        when given, receives the user's reason for a refusal (cleared on `Ok`). */
    static WavLoadStatus load (const char* path, std::vector<float>& samples, double& sampleRate,
                               std::string* reason = nullptr);

    /** The same for a seekable byte stream positioned at the start of the file,
        with messages written to `messages` (one line each). */
    static WavLoadStatus load (std::istream& stream, std::vector<float>& samples, double& sampleRate,
                               std::ostream& messages, std::string* reason = nullptr);

    /** The user's reason for a status when nothing more is known of the file (for
        `CannotOpen`, "it cannot be opened; ..."); empty for `Ok`. */
    static std::string reasonFor (WavLoadStatus status);

    /** Reads chunk ids from the stream's position on, skipping the bodies (and pad
        bytes) of chunks with ids it does not know, until it reads a known id into
        `id`. Returns false when the stream ends or fails first, when a skipped
        chunk's size is negative or reaches past `endOfFile` (a byte offset), or
        when it would skip more than kMaxSkippedChunks chunks. */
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
