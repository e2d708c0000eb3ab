/*
 * Turns a WAV byte stream into mono float samples. The path overload checks and opens the file,
 * then the stream overload measures the stream's length and walks the chunks with searchChunk. All
 * searches of one load share a single skip budget. The stream overload then checks the "fmt "
 * header and hands the "data" body to one of four sample readers built on readSamples. Each
 * refusal goes through refuse or fail, which write one line to the message stream and store a
 * reason for the user. Sizes taken from the file are checked against the measured end before the
 * reader seeks past a chunk or reserves samples.
 */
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
// Format tags as stored in the first two bytes of the "fmt " body; only PCM and IEEE float are
// read, and the other three select a specific refusal.
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatIeeeFloat = 3;
constexpr std::uint16_t formatALaw = 6;
constexpr std::uint16_t formatMuLaw = 7;
constexpr std::uint16_t formatExtensible = 65534;

/** Reads exactly n bytes; missing bytes read as zero. False when the stream ended first. */
bool readBytes (std::istream& stream, void* destination, std::size_t n)
{
    auto* bytes = static_cast<char*> (destination);
    // Zeroing first means a short read leaves the missing bytes at zero rather than stale values,
    // so a truncated id or size is still a defined value for the caller to reject.
    std::memset (bytes, 0, n);
    stream.read (bytes, static_cast<std::streamsize> (n));
    // gcount counts only the bytes this read delivered, so any shortfall, whether from end of
    // stream or an error, gives false.
    return static_cast<std::size_t> (stream.gcount()) == n;
}

// Assembles four bytes least-significant first, so the bytes 10 27 00 00 give 0x2710, which is
// 10000.
std::uint32_t littleEndian32 (const unsigned char* b) noexcept
{
    return static_cast<std::uint32_t> (b[0]) | (static_cast<std::uint32_t> (b[1]) << 8) |
           (static_cast<std::uint32_t> (b[2]) << 16) | (static_cast<std::uint32_t> (b[3]) << 24);
}

// The result of readBytes is not checked here; callers test the stream's state after the call, and
// a short read has already zeroed the missing bytes.
std::uint32_t readU32 (std::istream& stream)
{
    unsigned char b[4];
    readBytes (stream, b, 4);
    return littleEndian32 (b);
}

// Reinterprets the same 32 bits as signed, so 0xFFFFFFFF comes back as -1, which is the value load
// checks for an unfinished recording.
std::int32_t readI32 (std::istream& stream)
{
    return static_cast<std::int32_t> (readU32 (stream));
}

/** Bytes between the stream's position and the end of the file (0 when unknown). */
std::int64_t bytesLeft (std::istream& stream, std::int64_t endOfFile)
{
    // tellg gives -1 once the stream has failed, and a position beyond the measured end also
    // counts as nothing left; both give 0, so any later positive size is refused.
    const auto position = static_cast<std::int64_t> (stream.tellg());
    return position < 0 || position > endOfFile ? 0 : endOfFile - position;
}

/** Moves forward by n bytes, which the caller has checked lie inside the file. */
void skipForward (std::istream& stream, std::int64_t n)
{
    // Zero and negative counts are ignored, so this call never moves the stream backwards.
    if (n > 0)
        stream.seekg (static_cast<std::streamoff> (n), std::ios::cur);
}

/** The id as four printable characters, so a message stays one line whatever the file holds. */
std::string printable (const char id[4])
{
    // Every byte outside printable ASCII becomes '?', so an id such as a tab followed by "abc"
    // prints as "?abc".
    std::string text (id, 4);
    for (auto& c : text)
        if (static_cast<unsigned char> (c) < 0x20 || static_cast<unsigned char> (c) >= 0x7f)
            c = '?';
    return text;
}

bool sameId (const char id[4], const char* expected)
{
    // Compares exactly four bytes with no terminator, which is why the expected ids carry their
    // trailing space, as in "fmt ".
    return std::memcmp (id, expected, 4) == 0;
}

// Used only where nothing more is known than the status, so the user's reason comes from
// reasonFor; load's own refuse lambda takes a reason that is specific to the file instead.
WavLoadStatus fail (std::ostream& messages, const std::string& line, WavLoadStatus status, std::string* reason)
{
    if (reason != nullptr)
        *reason = WavReader::reasonFor (status);
    messages << line << std::endl;
    return status;
}

// The user's words: what to do with a file that is damaged, and the formats a cabinet is read in.
const std::string damaged = "; the file is damaged: save it again from the program that made it";
// Appended to every format refusal, so that all of them name the same three formats a cabinet can
// be read in.
const std::string saveAsPcm = "save it as 16 or 24-bit PCM or 32-bit float";

// Zero bits gives an empty string, so an extended header with no bit depth reads "it is a stereo
// WAV..." rather than "0-bit".
std::string bitDepthWords (std::uint16_t bits)
{
    return bits == 0 ? std::string() : std::to_string (bits) + "-bit ";
}

std::string channelWords (std::uint16_t channels)
{
    // One channel adds no words, two adds "stereo ", and any other count is spelled out, so 6
    // gives "6-channel ".
    return channels == 1 ? std::string() : channels == 2 ? std::string ("stereo ") : std::to_string (channels) + "-channel ";
}

std::string impossibleSizeMessage (const char id[4], std::int64_t size, std::int64_t left)
{
    // The count of bytes left is included so that the log shows how far past the end the stated
    // size reaches.
    return "Error: WAV chunk " + printable (id) + " has an impossible size of " + std::to_string (size) + " bytes (" +
           std::to_string (left) + " left in the file).";
}

/** How a search for the next known chunk ended. */
enum class Search
{
    found,
    endOfFile,      // the stream ended (or failed) before a known id
    impossibleSize, // a skipped chunk's size is negative or runs past the end of the file
    tooManyChunks,  // more than WavReader::kMaxSkippedChunks chunks would be skipped
};

/** WavReader::findChunk with the count of chunks it may still skip, shared by the
    searches of one load. */
Search searchChunk (std::istream& stream, char id[4], std::int64_t endOfFile, int& skipsLeft)
{
    // Each pass reads one id; a known id ends the search, and an unknown id has its size read and
    // its body skipped.
    for (;;)
    {
        if (!readBytes (stream, id, 4))
            return Search::endOfFile;
        // A known id that was read from a stream which has since gone bad still counts as the end
        // of the file.
        if (WavReader::isKnownChunkId (id))
            return stream.good() ? Search::found : Search::endOfFile;

        // The budget is tested before the size is read, so once 64 chunks have been skipped the
        // next unknown id is refused without its size being read.
        if (skipsLeft <= 0)
        {
            stream.setstate (std::ios::failbit);
            return Search::tooManyChunks;
        }
        --skipsLeft;

        // The size is signed here, so a field above 2^31 - 1 arrives negative and is refused below
        // instead of being treated as a huge skip.
        const std::int64_t size = readI32 (stream);
        // A size cut off by the end of the stream fails here, before any seek.
        if (!stream.good())
            return Search::endOfFile;

        // The body and its pad byte must lie inside the file: a negative size would
        // seek backwards (and could loop forever), a huge one past the end.
        const std::int64_t skip = size + (size > 0 && (size & 1) != 0 ? 1 : 0);
        if (size < 0 || skip > bytesLeft (stream, endOfFile))
        {
            stream.setstate (std::ios::failbit);
            return Search::impossibleSize;
        }
        // Example: an unknown chunk of size 5 skips 6 bytes, its body plus one pad byte, and a
        // chunk of size 0 skips nothing.
        skipForward (stream, skip);
    }
}

// Reads count samples of BytesPerSample bytes each in blocks of up to 4096, converting each whole
// sample with convert and appending it to samples.
template <std::size_t BytesPerSample, typename Convert>
bool readSamples (std::istream& stream, std::vector<float>& samples, std::int64_t count, Convert convert)
{
    constexpr std::size_t samplesPerRead = 4096;
    // The buffer is on the stack, holding at most 4096 four-byte samples (16 KiB), so no
    // allocation depends on the file.
    unsigned char buffer[samplesPerRead * BytesPerSample];

    while (count > 0)
    {
        const auto n =
            static_cast<std::size_t> (count < static_cast<std::int64_t> (samplesPerRead) ? count : samplesPerRead);
        stream.read (reinterpret_cast<char*> (buffer), static_cast<std::streamsize> (n * BytesPerSample));
        // Integer division drops a trailing partial sample, so 7 bytes read at 3 bytes per sample
        // yield 2 samples.
        const auto whole = static_cast<std::size_t> (stream.gcount()) / BytesPerSample;
        for (std::size_t i = 0; i < whole; ++i)
            samples.push_back (convert (buffer + i * BytesPerSample));
        // When fewer whole samples arrive than were asked for, those that did arrive stay appended
        // and the read reports failure.
        if (whole < n)
            return false;
        count -= static_cast<std::int64_t> (n);
    }
    return true;
}
} // namespace

// The names are listed in the enum's numeric order, 0 through 10, so the value itself indexes the
// table.
const char* toString (WavLoadStatus status) noexcept
{
    static const char* const names[] = {"Ok",          "CannotOpen", "NotRiff", "NotWave",    "NoFormatChunk",
                                        "InvalidFile", "ALaw",       "MuLaw",   "Extensible", "UnsupportedBitDepth",
                                        "NotMono"};
    const auto index = static_cast<std::size_t> (status);
    // A value outside the table, such as one cast from an unchecked integer, gives "Unknown"
    // rather than reading past the array.
    return index < std::size (names) ? names[index] : "Unknown";
}

bool WavReader::isKnownChunkId (const char id[4]) noexcept
{
    // "WAVE" counts as known, so a search that meets a form type where it expected a chunk stops
    // there rather than skipping it.
    return sameId (id, "RIFF") || sameId (id, "WAVE") || sameId (id, "fmt ") || sameId (id, "data");
}

bool WavReader::findChunk (std::istream& stream, char id[4], std::int64_t endOfFile)
{
    // Each call starts with a fresh budget of kMaxSkippedChunks; load instead shares one budget
    // across all of its searches.
    int skipsLeft = kMaxSkippedChunks;
    return searchChunk (stream, id, endOfFile, skipsLeft) == Search::found;
}

std::int32_t WavReader::readInt24 (const unsigned char* bytes) noexcept
{
    // Example: the bytes FF FF FF give 0xFFFFFF, which the XOR turns into 0x7FFFFF (8388607), and
    // subtracting 8388608 gives -1; the bytes 01 00 00 give 0x800001 minus 0x800000, which is 1.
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
                               // The byte pair is combined unsigned and then reinterpreted as
                               // int16, so 00 80 gives -32768, which scales to exactly -1.0.
                               const auto value =
                                   static_cast<std::int16_t> (static_cast<std::uint16_t> (b[0] | (b[1] << 8)));
                               // Dividing by 32768 puts 32767 just below 1.0, so the results lie
                               // in [-1, 1).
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
                               // The 32 bits are reinterpreted as signed; the product is formed in
                               // double before narrowing to float.
                               const auto value = static_cast<std::int32_t> (littleEndian32 (b));
                               return static_cast<float> (value * (1.0 / 2147483648.0));
                           });
}

bool WavReader::readFloat32 (std::istream& stream, std::vector<float>& samples, std::int64_t count)
{
    return readSamples<4> (stream, samples, count,
                           [] (const unsigned char* b)
                           {
                               // The bits are copied into the float with memcpy rather than cast
                               // through a pointer; values are passed through unscaled, so float
                               // files outside [-1, 1) stay outside it.
                               const auto bits = littleEndian32 (b);
                               float value;
                               std::memcpy (&value, &bits, sizeof value);
                               return value;
                           });
}

std::string WavReader::reasonFor (WavLoadStatus status)
{
    // Each status has one generic reason; load gives more specific ones where it knows more about
    // the file.
    switch (status)
    {
    case WavLoadStatus::Ok:
        return {};
    case WavLoadStatus::CannotOpen:
        return "it cannot be opened; check that it is there and that you may read it";
    case WavLoadStatus::NotRiff:
    case WavLoadStatus::NotWave:
        return "it is not a WAV file; save the cabinet as a WAV file";
    case WavLoadStatus::NoFormatChunk:
        return "its samples come before its format header" + damaged;
    case WavLoadStatus::ALaw:
        return "it is A-law compressed; " + saveAsPcm;
    case WavLoadStatus::MuLaw:
        return "it is mu-law compressed; " + saveAsPcm;
    case WavLoadStatus::Extensible:
        return "it is a WAV with an extended header; save it as plain 16/24-bit PCM or 32-bit float";
    case WavLoadStatus::UnsupportedBitDepth:
        return "its bit depth is not one a cabinet is read in; " + saveAsPcm;
    case WavLoadStatus::NotMono:
        return "it has more than one channel; save the cabinet as mono";
    case WavLoadStatus::InvalidFile:
        break;
    }
    // InvalidFile breaks out of the switch to reach this return, which also catches any value
    // outside the enum.
    return "it is damaged or cut short" + damaged;
}

WavLoadStatus WavReader::load (const char* path, std::vector<float>& samples, double& sampleRate, std::string* reason)
{
    // Output is reset first, so a caller never sees samples or a reason left over from an earlier
    // load, even on a refusal.
    samples.clear();
    if (reason != nullptr)
        reason->clear();

    // Only regular files: opening a named pipe for reading would wait for a writer.
    std::error_code error;
    // A null path and a path that does not exist or is a directory end up here alike; the error
    // code keeps filesystem errors from throwing.
    if (path == nullptr || !std::filesystem::is_regular_file (std::filesystem::path (path), error))
        return fail (std::cerr, "Error opening WAV file", WavLoadStatus::CannotOpen, reason);

    // Binary mode keeps the bytes unchanged on platforms that translate line endings.
    std::ifstream file (path, std::ios::binary);
    if (!file.is_open())
        return fail (std::cerr, "Error opening WAV file", WavLoadStatus::CannotOpen, reason);

    // Messages from the stream overload go to standard error, like the open failures above.
    return load (file, samples, sampleRate, std::cerr, reason);
}

// Checks the RIFF and WAVE header, then "fmt " with its format, channel count and bit depth, then
// "data" with its size, in that order, then reads the samples with the matching reader. Any step
// that fails returns its status at once, leaving samples empty or partly filled.
WavLoadStatus WavReader::load (std::istream& stream, std::vector<float>& samples, double& sampleRate,
                               std::ostream& messages, std::string* reason)
{
    samples.clear();
    if (reason != nullptr)
        reason->clear();

    // endOfFile stays 0 both for an empty stream and for one whose end cannot be found; both cases
    // are then reported as an empty file, and every positive size is refused.
    std::int64_t endOfFile = 0;
    {
        const auto start = stream.tellg();
        stream.seekg (0, std::ios::end);
        const auto end = stream.tellg();
        if (start >= 0 && end >= 0)
            endOfFile = static_cast<std::int64_t> (end);
        // clear() drops any failure from the seek to the end, so that the seek back to the start
        // position can succeed.
        stream.clear();
        stream.seekg (start < 0 ? std::streampos (0) : start);
    }

    // One message line for the log, in the reader's own words, and one reason for the user.
    const auto refuse = [&] (const std::string& line, WavLoadStatus status, const std::string& why)
    {
        // The reason is written only when the caller asked for one; the log line is always
        // written.
        if (reason != nullptr)
            *reason = why;
        messages << line << std::endl;
        return status;
    };

    // Every chunk search of this load shares one count of chunks it may skip.
    int skipsLeft = kMaxSkippedChunks;
    // Chunk ids are read into this buffer by every search, so on a refusal it holds the id that
    // was found instead of the expected one.
    char id[4] = {};
    // Turns a failed search into a refusal: too many chunks and an impossible size have reasons of
    // their own, and any other end uses the caller's whereMissing text.
    const auto searchFailed = [&] (Search result, const std::string& whereMissing)
    {
        switch (result)
        {
        case Search::tooManyChunks:
            return refuse ("Error: more than " + std::to_string (kMaxSkippedChunks) +
                               " chunks before the samples; the file is not read further.",
                           WavLoadStatus::InvalidFile,
                           "it holds more than " + std::to_string (kMaxSkippedChunks) +
                               " blocks of other data before its samples, far more than any program writes" + damaged);
        case Search::impossibleSize:
            return refuse ("Error while reading for next chunk.", WavLoadStatus::InvalidFile,
                           "it is cut short or damaged (a part of it runs past the end of the file)" + damaged);
        case Search::endOfFile:
        case Search::found:
            break;
        }
        return refuse ("Error while reading for next chunk.", WavLoadStatus::InvalidFile, whereMissing);
    };

    // What the file starts with says what it is when it is not a WAV file.
    char first[4] = {};
    {
        // The first four bytes are peeked at and the stream is put back, so the chunk walk still
        // starts at the first byte.
        const auto start = stream.tellg();
        readBytes (stream, first, 4);
        // A stream shorter than four bytes has failbit set by the read, and the seek back would
        // not work without this clear().
        stream.clear();
        stream.seekg (start < 0 ? std::streampos (0) : start);
    }
    // Picks the reason given if the file turns out not to be a WAV file: empty, RF64 or BW64
    // (which start with those ids instead of "RIFF"), or the generic one.
    const std::string notWav = endOfFile == 0 ? "it is empty (0 bytes); save the cabinet again"
                               : sameId (first, "RF64") || sameId (first, "BW64")
                                   ? "it is an RF64 or BW64 file (a WAV for very long recordings); save it as a plain WAV file"
                                   : reasonFor (WavLoadStatus::NotRiff);

    // A file that does not start with a known id has its first four bytes taken as an unknown
    // chunk id and the next four as a size, which usually fails the size check and ends here.
    auto result = searchChunk (stream, id, endOfFile, skipsLeft);
    if (result != Search::found)
        return result == Search::tooManyChunks ? searchFailed (result, notWav)
                                               : refuse ("Error while reading for next chunk.", WavLoadStatus::InvalidFile, notWav);
    // A known id other than "RIFF" ahead of everything else, such as a bare "fmt ", is refused as
    // not being RIFF.
    if (!sameId (id, "RIFF"))
        return refuse ("Error: File does not start with expected RIFF chunk. Got" + printable (id) + " instead.",
                       WavLoadStatus::NotRiff, notWav);

    // The value is read only to move past the four size bytes.
    readU32 (stream); // RIFF size: not needed, the chunks are walked one by one
    // formRead separates a file that ended inside its header from a RIFF file of another form
    // type, and the two get different reasons.
    const bool formRead = readBytes (stream, id, 4);
    if (!sameId (id, "WAVE"))
        return refuse ("Error: Files' second chunk (format) is not expected WAV. Got" + printable (id) + " instead.",
                       WavLoadStatus::NotWave,
                       formRead ? "it is a RIFF file of another kind, not a WAV file; save the cabinet as a WAV file"
                                : "it is cut short (it ends within its first bytes)" + damaged);

    result = searchChunk (stream, id, endOfFile, skipsLeft);
    if (result != Search::found)
        return searchFailed (result, "it has no format header (it ends before one)" + damaged);
    if (!sameId (id, "fmt "))
        return refuse ("Error: Invalid WAV file missing expected fmt section; got " + printable (id) + " instead.",
                       WavLoadStatus::NoFormatChunk, reasonFor (WavLoadStatus::NoFormatChunk));

    // The size is read signed, so a negative value fails the minimum-size test below.
    const std::int64_t formatSize = readI32 (stream);
    // 16 bytes is the fixed part of the header that is read below; anything shorter cannot hold
    // the bit depth.
    if (formatSize < 16)
        return refuse ("WAV chunk 1 size is " + std::to_string (formatSize) +
                           ", which is smaller than the requried 16 to fit the expected information.",
                       WavLoadStatus::InvalidFile, "its format header is cut short" + damaged);
    // An odd size carries one pad byte, so a size of 17 occupies 18 bytes.
    const std::int64_t formatPadded = formatSize + (formatSize & 1);
    if (formatPadded > bytesLeft (stream, endOfFile))
        return refuse (impossibleSizeMessage (id, formatSize, bytesLeft (stream, endOfFile)), WavLoadStatus::InvalidFile,
                       "it is cut short (its format header runs past the end of the file)" + damaged);

    // The 16 bytes every format header has, read at once so that a refusal can say
    // what the file is (an extended header's bit depth, a stereo file's channels).
    unsigned char format[16];
    // The two checks above guarantee that these 16 bytes lie inside the file.
    readBytes (stream, format, sizeof format);
    // Layout of the header's fixed part: bytes 0-1 hold the format tag, 2-3 the channel count, 4-7
    // the sample rate and 14-15 the bits per sample; bytes 8-13 are not read.
    const auto formatTag = static_cast<std::uint16_t> (format[0] | (format[1] << 8));
    const auto channels = static_cast<std::uint16_t> (format[2] | (format[3] << 8));
    const auto bitsPerSample = static_cast<std::uint16_t> (format[14] | (format[15] << 8));
    // Example: a size of 18 skips 2 extension bytes, and a size of 17 skips 1 extension byte plus
    // 1 pad byte.
    skipForward (stream, formatPadded - 16); // extension bytes and the pad byte of an odd size

    // Formats other than PCM and float are refused before the channel count is checked, so a
    // stereo A-law file is reported as A-law.
    if (formatTag != formatPcm && formatTag != formatIeeeFloat)
    {
        const std::string prefix = "Error: Unsupported WAV format detected. ";
        switch (formatTag)
        {
        case formatALaw:
            return refuse (prefix + "(Got: A-law)", WavLoadStatus::ALaw, reasonFor (WavLoadStatus::ALaw));
        case formatMuLaw:
            return refuse (prefix + "(Got: mu-law)", WavLoadStatus::MuLaw, reasonFor (WavLoadStatus::MuLaw));
        case formatExtensible:
            // Example: a 24-bit stereo extended header gives "it is a 24-bit stereo WAV with an
            // extended header (WAVE_FORMAT_EXTENSIBLE); save it as plain mono 16/24-bit PCM or
            // 32-bit float".
            return refuse (prefix + "(Got: Extensible)", WavLoadStatus::Extensible,
                           "it is a " + bitDepthWords (bitsPerSample) + channelWords (channels) +
                               "WAV with an extended header (WAVE_FORMAT_EXTENSIBLE); save it as plain " +
                               (channels == 1 ? "" : "mono ") + "16/24-bit PCM or 32-bit float");
        default:
            return refuse (prefix + "(Got unknown format " + std::to_string (formatTag) + ")", WavLoadStatus::InvalidFile,
                           "it is in a compressed or uncommon WAV format (format " + std::to_string (formatTag) + "); " +
                               saveAsPcm);
        }
    }

    // A count of zero is reported as damage rather than as a wrong layout.
    if (channels != 1)
        return refuse ("Require mono (using for IR loading)", WavLoadStatus::NotMono,
                       channels == 0 ? "its header gives it no channels" + damaged
                       : channels == 2 ? std::string ("it is a stereo file; save the cabinet as mono")
                                       : "it has " + std::to_string (channels) + " channels; save the cabinet as mono");

    // The rate is stored here, before the data chunk is found, which is why it is set even when a
    // later step fails.
    sampleRate = static_cast<double> (static_cast<std::int32_t> (littleEndian32 (format + 4)));

    // The search continues with the same skip budget, so chunks skipped before "fmt " count
    // against it here too.
    result = searchChunk (stream, id, endOfFile, skipsLeft);
    if (result != Search::found)
        return searchFailed (result, "it holds no samples (it ends before its data chunk)" + damaged);
    // A second "RIFF", "WAVE" or "fmt " where the data should be stops the load here.
    if (!sameId (id, "data"))
        return refuse ("Error: Invalid WAV file", WavLoadStatus::InvalidFile,
                       "it has a second \"" + printable (id) + "\" header where its samples belong" + damaged);

    // This size is read before the bit depth is checked, but it is used only after both checks
    // pass.
    const std::int64_t dataSize = readI32 (stream);

    // The bytes per sample follow from the format tag and bit depth: 16, 24 and 32-bit PCM give 2,
    // 3 and 4, and float gives 4.
    int bytesPerSample = 0;
    if (formatTag == formatIeeeFloat)
    {
        if (bitsPerSample != 32)
            return refuse ("Error: Unsupported bits per sample for IEEE files: " + std::to_string (bitsPerSample),
                           WavLoadStatus::UnsupportedBitDepth,
                           "it is " + std::to_string (bitsPerSample) + "-bit float; save it as 32-bit float or 24-bit PCM");
        bytesPerSample = 4;
    }
    else
    {
        if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
            return refuse ("Error: Unsupported bits per sample for PCM files: " + std::to_string (bitsPerSample),
                           WavLoadStatus::UnsupportedBitDepth,
                           "it is " + std::to_string (bitsPerSample) + "-bit; save it as 16 or 24-bit");
        bytesPerSample = bitsPerSample / 8;
    }

    // Bytes left are measured after the data chunk's size field, so they count only the sample
    // body and whatever follows it.
    const auto left = bytesLeft (stream, endOfFile);
    const std::string cutShort = "it is cut short (its samples run past the end of the file)" + damaged;
    // A value of -1 comes from an all-ones size field; any other size outside the file's bytes is
    // reported as a cut-short file.
    if (dataSize < 0 || dataSize > left)
        return refuse (impossibleSizeMessage (id, dataSize, left), WavLoadStatus::InvalidFile,
                       dataSize == -1 ? "its recording was never finished (the size of its samples was not written); "
                                        "save it again from the program that made it"
                                      : cutShort);

    // Only whole samples; a trailing partial sample is ignored.
    const std::int64_t count = dataSize / bytesPerSample;
    // The size check above bounds this reservation by the bytes actually in the file.
    samples.reserve (static_cast<std::size_t> (count));

    // The branch order matches the checks above: float is always 32-bit, and PCM that is neither
    // 16 nor 24-bit must be 32.
    bool complete = false;
    if (formatTag == formatIeeeFloat)
        complete = readFloat32 (stream, samples, count);
    else if (bitsPerSample == 16)
        complete = readPcm16 (stream, samples, count);
    else if (bitsPerSample == 24)
        complete = readPcm24 (stream, samples, count);
    else
        complete = readPcm32 (stream, samples, count);

    // Reached if the stream delivers fewer bytes than its measured length promised, for example
    // after a read error.
    if (!complete)
        return refuse (impossibleSizeMessage (id, dataSize, left), WavLoadStatus::InvalidFile, cutShort);

    return WavLoadStatus::Ok;
}
