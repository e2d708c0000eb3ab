#include "dsp/WavReader.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

namespace
{
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatIeeeFloat = 3;
constexpr std::uint16_t formatALaw = 6;
constexpr std::uint16_t formatMuLaw = 7;
constexpr std::uint16_t formatExtensible = 65534;

/** Reads exactly n bytes; missing bytes read as zero. False when the stream ended first. */
bool readBytes (std::istream& stream, void* destination, std::size_t n)
{
    auto* bytes = static_cast<char*> (destination);
    std::memset (bytes, 0, n);
    stream.read (bytes, static_cast<std::streamsize> (n));
    return static_cast<std::size_t> (stream.gcount()) == n;
}

std::uint16_t readU16 (std::istream& stream)
{
    unsigned char b[2];
    readBytes (stream, b, 2);
    return static_cast<std::uint16_t> (b[0] | (b[1] << 8));
}

std::uint32_t littleEndian32 (const unsigned char* b) noexcept
{
    return static_cast<std::uint32_t> (b[0]) | (static_cast<std::uint32_t> (b[1]) << 8) |
           (static_cast<std::uint32_t> (b[2]) << 16) | (static_cast<std::uint32_t> (b[3]) << 24);
}

std::uint32_t readU32 (std::istream& stream)
{
    unsigned char b[4];
    readBytes (stream, b, 4);
    return littleEndian32 (b);
}

std::int32_t readI32 (std::istream& stream)
{
    return static_cast<std::int32_t> (readU32 (stream));
}

/** Bytes between the stream's position and the end of the file (0 when unknown). */
std::int64_t bytesLeft (std::istream& stream, std::int64_t endOfFile)
{
    const auto position = static_cast<std::int64_t> (stream.tellg());
    return position < 0 || position > endOfFile ? 0 : endOfFile - position;
}

/** Moves forward by n bytes, which the caller has checked lie inside the file. */
void skipForward (std::istream& stream, std::int64_t n)
{
    if (n > 0)
        stream.seekg (static_cast<std::streamoff> (n), std::ios::cur);
}

/** The id as four printable characters, so a message stays one line whatever the file holds. */
std::string printable (const char id[4])
{
    std::string text (id, 4);
    for (auto& c : text)
        if (static_cast<unsigned char> (c) < 0x20 || static_cast<unsigned char> (c) >= 0x7f)
            c = '?';
    return text;
}

bool sameId (const char id[4], const char* expected)
{
    return std::memcmp (id, expected, 4) == 0;
}

WavLoadStatus fail (std::ostream& messages, const std::string& line, WavLoadStatus status)
{
    messages << line << std::endl;
    return status;
}

std::string impossibleSizeMessage (const char id[4], std::int64_t size, std::int64_t left)
{
    return "Error: WAV chunk " + printable (id) + " has an impossible size of " + std::to_string (size) + " bytes (" +
           std::to_string (left) + " left in the file).";
}

template <std::size_t BytesPerSample, typename Convert>
bool readSamples (std::istream& stream, std::vector<float>& samples, std::int64_t count, Convert convert)
{
    constexpr std::size_t samplesPerRead = 4096;
    unsigned char buffer[samplesPerRead * BytesPerSample];

    while (count > 0)
    {
        const auto n =
            static_cast<std::size_t> (count < static_cast<std::int64_t> (samplesPerRead) ? count : samplesPerRead);
        stream.read (reinterpret_cast<char*> (buffer), static_cast<std::streamsize> (n * BytesPerSample));
        const auto whole = static_cast<std::size_t> (stream.gcount()) / BytesPerSample;
        for (std::size_t i = 0; i < whole; ++i)
            samples.push_back (convert (buffer + i * BytesPerSample));
        if (whole < n)
            return false;
        count -= static_cast<std::int64_t> (n);
    }
    return true;
}
} // namespace

const char* toString (WavLoadStatus status) noexcept
{
    static const char* const names[] = {"Ok",          "CannotOpen", "NotRiff", "NotWave",    "NoFormatChunk",
                                        "InvalidFile", "ALaw",       "MuLaw",   "Extensible", "UnsupportedBitDepth",
                                        "NotMono"};
    const auto index = static_cast<std::size_t> (status);
    return index < std::size (names) ? names[index] : "Unknown";
}

bool WavReader::isKnownChunkId (const char id[4]) noexcept
{
    return sameId (id, "RIFF") || sameId (id, "WAVE") || sameId (id, "fmt ") || sameId (id, "data");
}

bool WavReader::findChunk (std::istream& stream, char id[4], std::int64_t endOfFile)
{
    for (;;)
    {
        if (!readBytes (stream, id, 4))
            return false;
        if (isKnownChunkId (id))
            return stream.good();

        const std::int64_t size = readI32 (stream);
        if (!stream.good())
            return false;

        // The body and its pad byte must lie inside the file: a negative size would
        // seek backwards (and could loop forever), a huge one past the end.
        const std::int64_t skip = size + (size > 0 && (size & 1) != 0 ? 1 : 0);
        if (size < 0 || skip > bytesLeft (stream, endOfFile))
        {
            stream.setstate (std::ios::failbit);
            return false;
        }
        skipForward (stream, skip);
    }
}

std::int32_t WavReader::readInt24 (const unsigned char* bytes) noexcept
{
    const auto value = static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8) |
                       (static_cast<std::uint32_t> (bytes[2]) << 16);
    // Sign-extend from bit 23.
    return static_cast<std::int32_t> (value ^ 0x800000u) - 0x800000;
}

bool WavReader::readPcm16 (std::istream& stream, std::vector<float>& samples, std::int64_t count)
{
    return readSamples<2> (stream, samples, count,
                           [] (const unsigned char* b)
                           {
                               const auto value =
                                   static_cast<std::int16_t> (static_cast<std::uint16_t> (b[0] | (b[1] << 8)));
                               return static_cast<float> (value * (1.0 / 32768.0));
                           });
}

bool WavReader::readPcm24 (std::istream& stream, std::vector<float>& samples, std::int64_t count)
{
    return readSamples<3> (stream, samples, count,
                           [] (const unsigned char* b)
                           { return static_cast<float> (readInt24 (b) * (1.0 / 8388608.0)); });
}

bool WavReader::readPcm32 (std::istream& stream, std::vector<float>& samples, std::int64_t count)
{
    return readSamples<4> (stream, samples, count,
                           [] (const unsigned char* b)
                           {
                               const auto value = static_cast<std::int32_t> (littleEndian32 (b));
                               return static_cast<float> (value * (1.0 / 2147483648.0));
                           });
}

bool WavReader::readFloat32 (std::istream& stream, std::vector<float>& samples, std::int64_t count)
{
    return readSamples<4> (stream, samples, count,
                           [] (const unsigned char* b)
                           {
                               const auto bits = littleEndian32 (b);
                               float value;
                               std::memcpy (&value, &bits, sizeof value);
                               return value;
                           });
}

WavLoadStatus WavReader::load (const char* path, std::vector<float>& samples, double& sampleRate)
{
    samples.clear();

    // Only regular files: opening a named pipe for reading would wait for a writer.
    std::error_code error;
    if (path == nullptr || !std::filesystem::is_regular_file (std::filesystem::path (path), error))
        return fail (std::cerr, "Error opening WAV file", WavLoadStatus::CannotOpen);

    std::ifstream file (path, std::ios::binary);
    if (!file.is_open())
        return fail (std::cerr, "Error opening WAV file", WavLoadStatus::CannotOpen);

    return load (file, samples, sampleRate, std::cerr);
}

WavLoadStatus WavReader::load (std::istream& stream, std::vector<float>& samples, double& sampleRate,
                               std::ostream& messages)
{
    samples.clear();

    std::int64_t endOfFile = 0;
    {
        const auto start = stream.tellg();
        stream.seekg (0, std::ios::end);
        const auto end = stream.tellg();
        if (start >= 0 && end >= 0)
            endOfFile = static_cast<std::int64_t> (end);
        stream.clear();
        stream.seekg (start < 0 ? std::streampos (0) : start);
    }

    const std::string nextChunkError = "Error while reading for next chunk.";
    char id[4] = {};

    if (!findChunk (stream, id, endOfFile))
        return fail (messages, nextChunkError, WavLoadStatus::InvalidFile);
    if (!sameId (id, "RIFF"))
        return fail (messages,
                     "Error: File does not start with expected RIFF chunk. Got" + printable (id) + " instead.",
                     WavLoadStatus::NotRiff);

    readU32 (stream); // RIFF size: not needed, the chunks are walked one by one
    readBytes (stream, id, 4);
    if (!sameId (id, "WAVE"))
        return fail (messages,
                     "Error: Files' second chunk (format) is not expected WAV. Got" + printable (id) + " instead.",
                     WavLoadStatus::NotWave);

    if (!findChunk (stream, id, endOfFile))
        return fail (messages, nextChunkError, WavLoadStatus::InvalidFile);
    if (!sameId (id, "fmt "))
        return fail (messages,
                     "Error: Invalid WAV file missing expected fmt section; got " + printable (id) + " instead.",
                     WavLoadStatus::NoFormatChunk);

    const std::int64_t formatSize = readI32 (stream);
    if (formatSize < 16)
        return fail (messages,
                     "WAV chunk 1 size is " + std::to_string (formatSize) +
                         ", which is smaller than the requried 16 to fit the expected information.",
                     WavLoadStatus::InvalidFile);
    const std::int64_t formatPadded = formatSize + (formatSize & 1);
    if (formatPadded > bytesLeft (stream, endOfFile))
        return fail (messages, impossibleSizeMessage (id, formatSize, bytesLeft (stream, endOfFile)),
                     WavLoadStatus::InvalidFile);

    const auto formatTag = readU16 (stream);
    if (formatTag != formatPcm && formatTag != formatIeeeFloat)
    {
        const std::string prefix = "Error: Unsupported WAV format detected. ";
        switch (formatTag)
        {
        case formatALaw:
            return fail (messages, prefix + "(Got: A-law)", WavLoadStatus::ALaw);
        case formatMuLaw:
            return fail (messages, prefix + "(Got: mu-law)", WavLoadStatus::MuLaw);
        case formatExtensible:
            return fail (messages, prefix + "(Got: Extensible)", WavLoadStatus::Extensible);
        default:
            return fail (messages, prefix + "(Got unknown format " + std::to_string (formatTag) + ")",
                         WavLoadStatus::InvalidFile);
        }
    }

    if (readU16 (stream) != 1)
        return fail (messages, "Require mono (using for IR loading)", WavLoadStatus::NotMono);

    sampleRate = static_cast<double> (readI32 (stream));
    readU32 (stream); // byte rate
    readU16 (stream); // block align
    const auto bitsPerSample = readU16 (stream);
    skipForward (stream, formatPadded - 16); // extension bytes and the pad byte of an odd size

    if (!findChunk (stream, id, endOfFile))
        return fail (messages, nextChunkError, WavLoadStatus::InvalidFile);
    if (!sameId (id, "data"))
        return fail (messages, "Error: Invalid WAV file", WavLoadStatus::InvalidFile);

    const std::int64_t dataSize = readI32 (stream);

    int bytesPerSample = 0;
    if (formatTag == formatIeeeFloat)
    {
        if (bitsPerSample != 32)
            return fail (messages,
                         "Error: Unsupported bits per sample for IEEE files: " + std::to_string (bitsPerSample),
                         WavLoadStatus::UnsupportedBitDepth);
        bytesPerSample = 4;
    }
    else
    {
        if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
            return fail (messages,
                         "Error: Unsupported bits per sample for PCM files: " + std::to_string (bitsPerSample),
                         WavLoadStatus::UnsupportedBitDepth);
        bytesPerSample = bitsPerSample / 8;
    }

    const auto left = bytesLeft (stream, endOfFile);
    if (dataSize < 0 || dataSize > left)
        return fail (messages, impossibleSizeMessage (id, dataSize, left), WavLoadStatus::InvalidFile);

    // Only whole samples; a trailing partial sample is ignored.
    const std::int64_t count = dataSize / bytesPerSample;
    samples.reserve (static_cast<std::size_t> (count));

    bool complete = false;
    if (formatTag == formatIeeeFloat)
        complete = readFloat32 (stream, samples, count);
    else if (bitsPerSample == 16)
        complete = readPcm16 (stream, samples, count);
    else if (bitsPerSample == 24)
        complete = readPcm24 (stream, samples, count);
    else
        complete = readPcm32 (stream, samples, count);

    if (!complete)
        return fail (messages, impossibleSizeMessage (id, dataSize, left), WavLoadStatus::InvalidFile);

    return WavLoadStatus::Ok;
}
