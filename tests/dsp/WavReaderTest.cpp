/*
 * Tests the WAV loader against files built byte by byte. A table pairs each crafted file with the
 * status, the exact single stderr line and, for files that should load, the decoded samples.
 * Focused tests then cover integer scaling, 24-bit sign extension, the chunk search, the shared
 * cap on skipped chunks and the user-facing refusal reasons. Files reach the loader in one of two
 * ways: written to a temporary folder and loaded by path, with stderr captured, or given as an
 * in-memory stream with its own message sink. A counting stream buffer measures how many seeks and
 * reads a load makes, so work bounds are checked without timing.
 */
#include "dsp/WavReader.h"

#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <sstream>

using zel::test::Bytes;
using zel::test::WavFileBuilder;
using zel::test::WavFormat;

namespace
{
// Each value is a multiple of 1/8 within [-1, 0.75], so it is exact after scaling by 2^-15, 2^-23
// or 2^-31 and in 32-bit float; -1.0 exercises the most negative integer code.
const std::vector<float> kSamples{0.5f, -0.25f, 0.125f, -1.0f, 0.0f, 0.75f};

// Everything one path-based load yields, including the stderr text the loader printed during it.
struct LoadResult
{
    WavLoadStatus status;
    std::vector<float> samples;
    // Starts at -1 in loadFile, so a test can tell whether the loader wrote a rate at all.
    double sampleRate;
    std::string messages;
};

// The path overload writes its messages to stderr; capturing stderr lets a test compare the
// loader's exact text.
LoadResult loadFile (const std::string& path)
{
    // The status is always replaced by the load's return value; only samples and rate keep these
    // starting values if the loader leaves them untouched.
    LoadResult result{WavLoadStatus::Ok, {}, -1.0, {}};
    // Capture starts just before the call and is collected just after it, so messages hold only
    // what this one load printed.
    testing::internal::CaptureStderr();
    result.status = WavReader::load (path.c_str(), result.samples, result.sampleRate);
    result.messages = testing::internal::GetCapturedStderr();
    return result;
}

// Writes the bytes to a temporary file named case.wav and loads it by path; the folder is a local,
// so it outlasts the load inside the return expression.
LoadResult loadBytes (const Bytes& bytes)
{
    zel::test::TempFolder folder;
    return loadFile (folder.write ("case.wav", bytes));
}

// A minimal file: the header that build adds, then one fmt chunk and one data chunk, in that
// order.
Bytes withFormat (const WavFormat& format, const Bytes& data)
{
    return WavFileBuilder().format (format).data (data).build();
}

// The format is taken by value and the copy returned, so a shared format such as fmt16 in the
// table stays unchanged.
WavFormat withExtension (WavFormat format, const Bytes& extension)
{
    format.extension = extension;
    return format;
}

// One table row: a file, the expected status and exact stderr line, and, only for files that
// should load, the expected samples.
struct WavCase
{
    // A readable description, also turned into the generated test name, so every row needs a
    // distinct one.
    const char* name;
    Bytes file;
    WavLoadStatus status;
    std::string line; // the one stderr line, without its newline; empty for none
    // Left empty for refusals; the test then checks no sample values and no rate.
    std::optional<std::vector<float>> samples = std::nullopt;
};

// Built once as the parameter list; each row holds a complete file, so rows do not depend on one
// another.
std::vector<WavCase> wavCases()
{
    // 28 filler bytes, an even size so no pad byte follows; reused as the body of skipped chunks.
    const Bytes junk (28, 0x11);
    // Six samples at two bytes each make 12 bytes, the figure the size errors below report as left
    // in the file.
    const Bytes pcm16 = WavFileBuilder::pcm16 (kSamples);
    const auto fmt16 = WavFormat::pcm (48000, 16);
    const std::string nextChunk = "Error while reading for next chunk.";
    // Shared message texts are matched character for character, including the trailing space
    // before the parenthesis that follows.
    const std::string unsupported = "Error: Unsupported WAV format detected. ";

    // Rows fall in three groups: files that load, formats that parse but are refused, and
    // malformed structure. In the partial-sample row the bytes 00 40 and 00 c0 read little-endian
    // as 16384 and -16384, which divided by 32768 give 0.5 and -0.5; the lone 0x7f is dropped. The
    // sizes -1 and -2 stand for the 32-bit fields 0xFFFFFFFF and 0xFFFFFFFE, which the messages
    // show read as signed.
    return {
        {"16-bit mono", withFormat (fmt16, pcm16), WavLoadStatus::Ok, "", kSamples},
        {"24-bit mono", withFormat (WavFormat::pcm (48000, 24), WavFileBuilder::pcm24 (kSamples)), WavLoadStatus::Ok,
         "", kSamples},
        {"32-bit integer mono", withFormat (WavFormat::pcm (48000, 32), WavFileBuilder::pcm32 (kSamples)),
         WavLoadStatus::Ok, "", kSamples},
        {"32-bit float mono", withFormat (WavFormat::ieeeFloat (48000), WavFileBuilder::float32 (kSamples)),
         WavLoadStatus::Ok, "", kSamples},
        {"JUNK and bext before fmt, LIST between fmt and data",
         WavFileBuilder()
             .chunk ("JUNK", junk)
             .chunk ("bext", Bytes (40, 0x22))
             .format (fmt16)
             .chunk ("LIST", Bytes (12, 0x33))
             .data (pcm16)
             .build(),
         WavLoadStatus::Ok, "", kSamples},
        {"odd-sized chunks padded to even length",
         WavFileBuilder()
             .chunk ("odd1", Bytes (3, 0x44))
             .format (fmt16)
             .chunk ("odd2", Bytes (7, 0x55))
             .data (pcm16)
             .build(),
         WavLoadStatus::Ok, "", kSamples},
        {"chunks after the data", WavFileBuilder().format (fmt16).data (pcm16).chunk ("LIST", junk).build(),
         WavLoadStatus::Ok, "", kSamples},
        {"chunk in front of RIFF",
         WavFileBuilder().prefix ({'J', 'U', 'N', 'K', 4, 0, 0, 0, 1, 2, 3, 4}).format (fmt16).data (pcm16).build(),
         WavLoadStatus::Ok, "", kSamples},
        {"18-byte fmt with extension size", withFormat (withExtension (fmt16, {0, 0}), pcm16), WavLoadStatus::Ok, "",
         kSamples},
        {"odd-sized fmt with its pad byte", withFormat (withExtension (fmt16, {0}), pcm16), WavLoadStatus::Ok, "",
         kSamples},
        {"trailing partial sample ignored",
         WavFileBuilder().format (fmt16).data ({0x00, 0x40, 0x00, 0xc0, 0x7f}).build(), WavLoadStatus::Ok, "",
         std::vector<float>{0.5f, -0.5f}},
        {"empty data chunk", withFormat (fmt16, {}), WavLoadStatus::Ok, "", std::vector<float>{}},

        {"stereo", withFormat (WavFormat::pcm (48000, 16, 2), pcm16), WavLoadStatus::NotMono,
         "Require mono (using for IR loading)"},
        {"8-bit PCM", withFormat (WavFormat::pcm (48000, 8), WavFileBuilder::pcm8 (kSamples)),
         WavLoadStatus::UnsupportedBitDepth, "Error: Unsupported bits per sample for PCM files: 8"},
        {"64-bit float", withFormat (WavFormat::ieeeFloat (48000, 64), WavFileBuilder::float64 (kSamples)),
         WavLoadStatus::UnsupportedBitDepth, "Error: Unsupported bits per sample for IEEE files: 64"},
        {"A-law", withFormat (WavFormat::withTag (6, 8000, 8), Bytes (8, 0xd5)), WavLoadStatus::ALaw,
         unsupported + "(Got: A-law)"},
        {"mu-law", withFormat (WavFormat::withTag (7, 8000, 8), Bytes (8, 0xff)), WavLoadStatus::MuLaw,
         unsupported + "(Got: mu-law)"},
        {"extensible", withFormat (withExtension (WavFormat::withTag (65534), Bytes (24, 0)), pcm16),
         WavLoadStatus::Extensible, unsupported + "(Got: Extensible)"},
        {"unknown format tag (ADPCM)", withFormat (WavFormat::withTag (2, 48000, 4), Bytes (8, 0)),
         WavLoadStatus::InvalidFile, unsupported + "(Got unknown format 2)"},

        {"empty file", {}, WavLoadStatus::InvalidFile, nextChunk},
        {"text file, not RIFF", Bytes ({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}),
         WavLoadStatus::InvalidFile, nextChunk},
        {"starts with a fmt chunk, not RIFF", WavFileBuilder().format (fmt16).data (pcm16).buildWithoutHeader(),
         WavLoadStatus::NotRiff, "Error: File does not start with expected RIFF chunk. Gotfmt  instead."},
        {"RIFF of another form (AVI)", WavFileBuilder().formType ("AVI ").format (fmt16).build(),
         WavLoadStatus::NotWave, "Error: Files' second chunk (format) is not expected WAV. GotAVI  instead."},
        {"RIFF form with unprintable bytes",
         WavFileBuilder()
             .formType ("\x01\n\x7f"
                        "A")
             .build(),
         WavLoadStatus::NotWave, "Error: Files' second chunk (format) is not expected WAV. Got???A instead."},
        {"RIFF ends after its header", Bytes ({'R', 'I', 'F', 'F', 4, 0, 0, 0}), WavLoadStatus::NotWave,
         "Error: Files' second chunk (format) is not expected WAV. Got???? instead."},
        {"no fmt chunk", WavFileBuilder().chunk ("LIST", junk).data (pcm16).build(), WavLoadStatus::NoFormatChunk,
         "Error: Invalid WAV file missing expected fmt section; got data instead."},
        {"no chunks after WAVE", WavFileBuilder().build(), WavLoadStatus::InvalidFile, nextChunk},
        {"fmt smaller than 16 bytes", WavFileBuilder().chunk ("fmt ", Bytes (14, 0)).data (pcm16).build(),
         WavLoadStatus::InvalidFile,
         "WAV chunk 1 size is 14, which is smaller than the requried 16 to fit the expected information."},
        {"fmt larger than the file", WavFileBuilder().chunkWithSize ("fmt ", 4000, fmt16.body()).build(),
         WavLoadStatus::InvalidFile,
         "Error: WAV chunk fmt  has an impossible size of 4000 bytes (16 left in the file)."},
        {"negative fmt size", WavFileBuilder().chunkWithSize ("fmt ", -16, fmt16.body()).data (pcm16).build(),
         WavLoadStatus::InvalidFile,
         "WAV chunk 1 size is -16, which is smaller than the requried 16 to fit the expected information."},
        {"no data chunk", WavFileBuilder().format (fmt16).build(), WavLoadStatus::InvalidFile, nextChunk},
        {"no data chunk, only other chunks", WavFileBuilder().format (fmt16).chunk ("LIST", junk).build(),
         WavLoadStatus::InvalidFile, nextChunk},
        {"a second fmt where data belongs", WavFileBuilder().format (fmt16).format (fmt16).data (pcm16).build(),
         WavLoadStatus::InvalidFile, "Error: Invalid WAV file"},
        {"truncated data", WavFileBuilder().format (fmt16).chunkWithSize ("data", 1000, pcm16).build(),
         WavLoadStatus::InvalidFile,
         "Error: WAV chunk data has an impossible size of 1000 bytes (12 left in the file)."},
        {"negative data size", WavFileBuilder().format (fmt16).chunkWithSize ("data", -2, pcm16).build(),
         WavLoadStatus::InvalidFile, "Error: WAV chunk data has an impossible size of -2 bytes (12 left in the file)."},
        {"data size 0xFFFFFFFF (unfinished recording)",
         WavFileBuilder().format (fmt16).chunkWithSize ("data", -1, pcm16).build(), WavLoadStatus::InvalidFile,
         "Error: WAV chunk data has an impossible size of -1 bytes (12 left in the file)."},
        {"negative size of a skipped chunk",
         WavFileBuilder().chunkWithSize ("JUNK", -8, junk).format (fmt16).data (pcm16).build(),
         WavLoadStatus::InvalidFile, nextChunk},
        {"oversized skipped chunk",
         WavFileBuilder()
             .chunkWithSize ("JUNK", std::numeric_limits<std::int32_t>::max(), junk)
             .format (fmt16)
             .data (pcm16)
             .build(),
         WavLoadStatus::InvalidFile, nextChunk},
        {"skipped chunk missing its pad byte at the end",
         WavFileBuilder().format (fmt16).chunkWithSize ("LIST", 3, Bytes (3, 0)).build(), WavLoadStatus::InvalidFile,
         nextChunk},
    };
}

// A parameterised fixture that adds nothing to the gtest base; it only gives the table's tests a
// suite to belong to.
class WavReaderTable : public testing::TestWithParam<WavCase>
{
};
} // namespace

// For every row this checks the status, the exact stderr text (one line plus its newline, or
// nothing) and, for loadable rows, the samples and the 48000 Hz rate that all of those rows use.
TEST_P (WavReaderTable, GivesItsStatusAndOneMessageLine)
{
    const auto& c = GetParam();
    const auto result = loadBytes (c.file);

    // toString turns the enum into text, so a mismatch names both statuses rather than two
    // numbers.
    EXPECT_EQ (result.status, c.status) << c.name << ": got " << toString (result.status) << ", expected "
                                        << toString (c.status);
    // An empty expected line means stderr must be completely empty, not merely free of error
    // lines.
    EXPECT_EQ (result.messages, c.line.empty() ? std::string() : c.line + "\n") << c.name;

    if (c.samples)
    {
        // ASSERT ends the test on a length mismatch, so the loop below never indexes past either
        // vector.
        ASSERT_EQ (result.samples.size(), c.samples->size()) << c.name;
        for (size_t i = 0; i < c.samples->size(); ++i)
            EXPECT_FLOAT_EQ (result.samples[i], (*c.samples)[i]) << c.name << " sample " << i;
        EXPECT_DOUBLE_EQ (result.sampleRate, 48000.0) << c.name;
    }

    // Never more samples than the file's bytes could hold.
    EXPECT_LE (result.samples.capacity() * 2, c.file.size()) << c.name;
}

// Each row's name becomes its test name. gtest accepts only letters, digits and underscores, so
// every other character becomes an underscore; for example, "16-bit mono" becomes 16_bit_mono.
INSTANTIATE_TEST_SUITE_P (CraftedFiles, WavReaderTable, testing::ValuesIn (wavCases()),
                          [] (const testing::TestParamInfo<WavCase>& caseInfo)
                          {
                              std::string name;
                              // The cast to unsigned char keeps std::isalnum defined for bytes
                              // above 127.
                              for (const char* p = caseInfo.param.name; *p != 0; ++p)
                                  name += std::isalnum (static_cast<unsigned char> (*p)) ? *p : '_';
                              return name;
                          });

// Checks the extreme codes of each integer width: the most positive maps just below 1, the most
// negative to exactly -1, and -1 to minus one step.
TEST (WavReader, ReadsFullScaleIntegerSamplesWithTheirSign)
{
    // 0x7FFF..., 0x80..., -1 LSB: the conversions scale by 2^-15, 2^-23 and 2^-31 exactly.
    const Bytes pcm16{0xff, 0x7f, 0x00, 0x80, 0xff, 0xff};
    // Little-endian three-byte codes: ff ff 7f is 0x7FFFFF = 8388607, 00 00 80 is -8388608 and ff
    // ff ff is -1.
    const Bytes pcm24{0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff};
    // Four bytes per sample: 0x7FFFFFFF, 0x80000000 and 0xFFFFFFFF.
    const Bytes pcm32{0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0xff};

    const auto r16 = loadBytes (withFormat (WavFormat::pcm (44100, 16), pcm16));
    const auto r24 = loadBytes (withFormat (WavFormat::pcm (44100, 24), pcm24));
    const auto r32 = loadBytes (withFormat (WavFormat::pcm (44100, 32), pcm32));

    ASSERT_EQ (r16.samples.size(), 3u);
    EXPECT_FLOAT_EQ (r16.samples[0], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ (r16.samples[1], -1.0f);
    EXPECT_FLOAT_EQ (r16.samples[2], -1.0f / 32768.0f);

    ASSERT_EQ (r24.samples.size(), 3u);
    // The quotient is formed in double and rounded once to float; EXPECT_FLOAT_EQ allows a few
    // units in the last place either way.
    EXPECT_FLOAT_EQ (r24.samples[0], static_cast<float> (8388607.0 / 8388608.0));
    EXPECT_FLOAT_EQ (r24.samples[1], -1.0f);
    EXPECT_FLOAT_EQ (r24.samples[2], static_cast<float> (-1.0 / 8388608.0));

    // Sample 0 is not checked for 32 bits, because 2147483647/2147483648 already rounds to 1.0f in
    // float.
    ASSERT_EQ (r32.samples.size(), 3u);
    EXPECT_FLOAT_EQ (r32.samples[1], -1.0f);
    EXPECT_FLOAT_EQ (r32.samples[2], static_cast<float> (-1.0 / 2147483648.0));
    // A rate of 44100 rather than the table's 48000 shows that the rate comes from this file's fmt
    // chunk.
    EXPECT_DOUBLE_EQ (r32.sampleRate, 44100.0);
}

// readInt24 takes three little-endian bytes. A set bit 23 must give a negative int; for example,
// 00 00 80 is 0x800000, which as a signed 24-bit value is -8388608.
TEST (WavReader, Int24SignExtendsFromBit23)
{
    const unsigned char maxPositive[]{0xff, 0xff, 0x7f};
    const unsigned char minNegative[]{0x00, 0x00, 0x80};
    const unsigned char minusOne[]{0xff, 0xff, 0xff};
    const unsigned char one[]{0x01, 0x00, 0x00};
    EXPECT_EQ (WavReader::readInt24 (maxPositive), 8388607);
    EXPECT_EQ (WavReader::readInt24 (minNegative), -8388608);
    EXPECT_EQ (WavReader::readInt24 (minusOne), -1);
    EXPECT_EQ (WavReader::readInt24 (one), 1);
}

// An 8-bit file is refused only after its fmt chunk is read, so the rate must already be stored
// while the samples stay empty.
TEST (WavReader, KeepsTheSampleRateOfTheFormatChunkWhenALaterStepFails)
{
    const auto result = loadBytes (withFormat (WavFormat::pcm (22050, 8), Bytes (8, 0x80)));
    EXPECT_EQ (result.status, WavLoadStatus::UnsupportedBitDepth);
    EXPECT_DOUBLE_EQ (result.sampleRate, 22050.0);
    EXPECT_TRUE (result.samples.empty());
}

// A path that does not exist and a directory must both give CannotOpen with the same single
// message.
TEST (WavReader, CannotOpenAMissingFileOrAFolder)
{
    zel::test::TempFolder folder;
    const auto missing = loadFile ((folder.path / "missing.wav").string());
    EXPECT_EQ (missing.status, WavLoadStatus::CannotOpen);
    EXPECT_EQ (missing.messages, "Error opening WAV file\n");

    const auto directory = loadFile (folder.path.string());
    EXPECT_EQ (directory.status, WavLoadStatus::CannotOpen);
    EXPECT_EQ (directory.messages, "Error opening WAV file\n");
}

// The stream overload takes its message sink as an argument. A stereo file makes it write one
// message there, while stderr must stay empty.
TEST (WavReader, StreamOverloadWritesItsMessagesToTheGivenStream)
{
    const auto bytes = withFormat (WavFormat::pcm (48000, 16, 2), WavFileBuilder::pcm16 (kSamples));
    // The bytes are copied into a string so that istringstream serves them as a seekable stream.
    std::istringstream stream (std::string (bytes.begin(), bytes.end()));
    std::ostringstream messages;
    std::vector<float> samples;
    double rate = 0.0;

    testing::internal::CaptureStderr();
    const auto status = WavReader::load (stream, samples, rate, messages);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ (status, WavLoadStatus::NotMono);
    EXPECT_EQ (messages.str(), "Require mono (using for IR loading)\n");
}

// findChunk is given the stream's total length. Two unknown chunks fill the file exactly, so after
// skipping both it must return false rather than read past the end.
TEST (WavReader, FindChunkStopsAtTheEndOfAFileOfUnknownChunks)
{
    // Chunks that each point exactly at the next one, then the end: the search ends there.
    const auto bytes = WavFileBuilder().chunk ("abcd", Bytes (6)).chunk ("efgh", Bytes (3)).buildWithoutHeader();
    std::istringstream stream (std::string (bytes.begin(), bytes.end()));
    char id[4];
    EXPECT_FALSE (WavReader::findChunk (stream, id, static_cast<std::int64_t> (bytes.size())));
}

// A negative size must end the search with false even though a valid fmt chunk follows, and must
// leave the stream in a failed state.
TEST (WavReader, FindChunkNeverSeeksBackwards)
{
    // A chunk of size -8 would point back at its own header: an endless loop if followed.
    const auto bytes = WavFileBuilder().chunkWithSize ("JUNK", -8, {}).chunk ("fmt ", Bytes (16)).buildWithoutHeader();
    std::istringstream stream (std::string (bytes.begin(), bytes.end()));
    char id[4];
    EXPECT_FALSE (WavReader::findChunk (stream, id, static_cast<std::int64_t> (bytes.size())));
    EXPECT_FALSE (stream.good());
}

namespace
{
/** A seekable stream over bytes that counts the seeks and the reads it serves, so a test
    can tell how much work a load did without timing it. */
class CountingBuffer : public std::stringbuf
{
public:
    // Opened for input only; std::stringbuf keeps its own copy of the string.
    explicit CountingBuffer (const std::string& bytes) : std::stringbuf (bytes, std::ios::in) {}
    // The running total of seeks and bulk reads; it is public so a test can read it after the
    // load.
    long long operations = 0;

protected:
    // Relative seeks land here, and so do position queries through tellg, which the standard
    // streams implement as a zero-offset seek from the current position.
    pos_type seekoff (off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override
    {
        ++operations;
        return std::stringbuf::seekoff (offset, direction, which);
    }
    pos_type seekpos (pos_type position, std::ios_base::openmode which) override
    {
        ++operations;
        return std::stringbuf::seekpos (position, which);
    }
    // Bulk reads from istream::read reach xsgetn; single-character reads such as get do not, so
    // the count is a measure of work, not an exact tally.
    std::streamsize xsgetn (char* s, std::streamsize n) override
    {
        ++operations;
        return std::stringbuf::xsgetn (s, n);
    }
};

/** A mono 16-bit file with `count` one-byte chunks (each padded to two) before its format. */
std::string fileWithChunksBeforeItsFormat (int count)
{
    // Each one-byte chunk takes ten bytes (an eight-byte header, the byte and its pad), so a
    // million of them make the file over ten megabytes.
    WavFileBuilder builder;
    for (int i = 0; i < count; ++i)
        builder.chunk ("junk", Bytes (1, 0x5a));
    const auto bytes = builder.format (WavFormat::pcm (48000, 16)).data (WavFileBuilder::pcm16 (kSamples)).build();
    return std::string (bytes.begin(), bytes.end());
}

// The result of a stream load over a counting buffer: status, logged text, user-facing reason,
// work done and sample count.
struct CountedLoad
{
    WavLoadStatus status;
    std::string line, reason;
    long long operations;
    size_t samples;
};

// The buffer, stream and sample vector are locals; only plain values and copied strings leave this
// function.
CountedLoad loadCounted (const std::string& bytes)
{
    CountingBuffer buffer (bytes);
    std::istream stream (&buffer);
    std::ostringstream messages;
    std::vector<float> samples;
    double rate = 0.0;
    std::string reason;
    // Passing &reason asks for the user-facing explanation as well as the log line; loadFile shows
    // the path overload also works without it.
    const auto status = WavReader::load (stream, samples, rate, messages, &reason);
    return { status, messages.str(), reason, buffer.operations, samples.size() };
}
} // namespace

TEST (WavReader, AFileOfAMillionChunksIsRefusedAfterAFewDozenReads)
{
    // Ten megabytes of one-byte chunks before the format: the reader gives up after the
    // 64 chunks it may skip instead of walking all of them (a seek each, seconds of work).
    const auto million = fileWithChunksBeforeItsFormat (1000000);
    // Checks the premise: the file must really be this large for the operation bound below to mean
    // anything.
    ASSERT_GT (million.size(), 10000000u);
    const auto refused = loadCounted (million);
    EXPECT_EQ (refused.status, WavLoadStatus::InvalidFile);
    EXPECT_EQ (refused.line, "Error: more than 64 chunks before the samples; the file is not read further.\n");
    EXPECT_EQ (refused.reason, "it holds more than 64 blocks of other data before its samples, far more than any program "
                               "writes; the file is damaged: save it again from the program that made it");
    // The bound of 300 leaves room for 64 skips plus the header reads, and is far below the
    // million seeks a full walk would need.
    EXPECT_LT (refused.operations, 300) << "seeks and reads";
    EXPECT_EQ (refused.samples, 0u);

    // The chunk search on its own stops there too.
    CountingBuffer buffer (million);
    std::istream stream (&buffer);
    char id[4];
    // Offset 12 passes the RIFF header (the id RIFF, its size, the form WAVE), so the search
    // starts at the first chunk.
    stream.seekg (12);
    EXPECT_FALSE (WavReader::findChunk (stream, id, static_cast<std::int64_t> (million.size())));
    EXPECT_LT (buffer.operations, 300);

    // The bound is shared by the searches of one load: 64 chunks spread over the file read,
    // one more anywhere does not.
    const auto spread = [] (int inFront, int beforeFormat, int beforeData)
    {
        WavFileBuilder builder;
        Bytes leading;
        for (int i = 0; i < inFront; ++i)
            leading.insert (leading.end(), { 'J', 'U', 'N', 'K', 2, 0, 0, 0, 0, 0 });
        builder.prefix (leading);
        for (int i = 0; i < beforeFormat; ++i)
            builder.chunk ("PAD ", Bytes (2, 0));
        builder.format (WavFormat::pcm (48000, 16));
        for (int i = 0; i < beforeData; ++i)
            builder.chunk ("LIST", Bytes (4, 0));
        const auto bytes = builder.data (WavFileBuilder::pcm16 (kSamples)).build();
        return std::string (bytes.begin(), bytes.end());
    };
    struct Count
    {
        int inFront, beforeFormat, beforeData;
        WavLoadStatus status;
    };
    // The cap is 64: 64 chunks in one place load and 65 fail. 20 + 22 + 22 = 64 loads while 20 +
    // 22 + 23 = 65 fails, which shows the three searches draw on one count. 65 chunks in front of
    // RIFF alone also fail.
    const Count counts[] = {
        { 0, 64, 0, WavLoadStatus::Ok },          { 0, 65, 0, WavLoadStatus::InvalidFile },
        { 0, 0, 64, WavLoadStatus::Ok },          { 0, 0, 65, WavLoadStatus::InvalidFile },
        { 20, 22, 22, WavLoadStatus::Ok },        { 20, 22, 23, WavLoadStatus::InvalidFile },
        { 65, 0, 0, WavLoadStatus::InvalidFile },
    };
    for (const auto& c : counts)
    {
        const auto result = loadCounted (spread (c.inFront, c.beforeFormat, c.beforeData));
        EXPECT_EQ (result.status, c.status) << c.inFront << " + " << c.beforeFormat << " + " << c.beforeData << ": "
                                            << result.line;
        // A refused load must leave no samples behind.
        EXPECT_EQ (result.samples, c.status == WavLoadStatus::Ok ? kSamples.size() : 0u);
    }
}

TEST (WavReader, TheChunksRealWritersPutBeforeTheSamplesAreRead)
{
    // What a DAW, a field recorder, a sampler or a tagging tool writes around an impulse
    // response: broadcast-wave, iXML, INFO, XMP and ID3 metadata, alignment padding, cues,
    // loops and tempo, some of them large (an XMP packet with a thumbnail, a long coding history).
    const auto fmt = WavFormat::ieeeFloat (48000);
    // Seventeen chunks are skipped before the data, well under the cap of 64. They range from 4 to
    // 300000 bytes and include the odd-sized 7-byte inst, so pad bytes and large skips are both
    // exercised.
    const auto bytes = WavFileBuilder()
                           .chunk ("JUNK", Bytes (28, 0))
                           .format (fmt)
                           .chunk ("fact", Bytes (4, 6))
                           .chunk ("bext", Bytes (602 + 2000, 0x41))
                           .chunk ("iXML", Bytes (6000, 0x3c))
                           .chunk ("LIST", Bytes (180, 0x49))
                           .chunk ("_PMX", Bytes (300000, 0x20))
                           .chunk ("ID3 ", Bytes (40000, 0x03))
                           .chunk ("cart", Bytes (2048, 0x20))
                           .chunk ("umid", Bytes (64, 0x06))
                           .chunk ("cue ", Bytes (28, 0))
                           .chunk ("smpl", Bytes (60, 0))
                           .chunk ("inst", Bytes (7, 0))
                           .chunk ("acid", Bytes (24, 0))
                           .chunk ("minf", Bytes (16, 0))
                           .chunk ("elm1", Bytes (214, 0))
                           .chunk ("regn", Bytes (92, 0))
                           .chunk ("FLLR", Bytes (4044, 0))
                           .data (WavFileBuilder::float32 (kSamples))
                           .chunk ("LIST", Bytes (64, 0x49))
                           .build();
    const auto result = loadCounted (std::string (bytes.begin(), bytes.end()));
    // A successful load leaves both the log and the reason empty.
    EXPECT_EQ (result.status, WavLoadStatus::Ok) << result.line;
    EXPECT_EQ (result.line, "");
    EXPECT_EQ (result.reason, "");
    EXPECT_EQ (result.samples, kSamples.size());
}

TEST (WavReader, EveryRefusalSaysWhatTheFileIsAndWhatToDo)
{
    // The reason the user reads when a cabinet file is refused: what the file is, in a
    // guitarist's words, and what to do about it. The log line stays the reader's own.
    const auto pcm16 = WavFileBuilder::pcm16 (kSamples);
    const auto fmt16 = WavFormat::pcm (48000, 16);
    // Builds an extensible format (tag 65534) with 24 extension bytes and a chosen bit depth and
    // channel count.
    const auto extensible = [] (std::uint16_t bits, std::uint16_t channels)
    {
        auto f = withExtension (WavFormat::withTag (65534, 48000, bits), Bytes (24, 0));
        f.channels = channels;
        return f;
    };
    // The suffix shared by every reason for damaged structure.
    const std::string damaged = "; the file is damaged: save it again from the program that made it";
    struct Refusal
    {
        const char* name;
        Bytes file;
        std::string reason;
    };
    // Each row is paired with its exact reason. The unfinished-recording row, with a data size of
    // 0xFFFFFFFF, ends with different advice from the damaged rows, and the RF64 row puts the id
    // RF64 where RIFF belongs.
    const Refusal refusals[] = {
        { "stereo", withFormat (WavFormat::pcm (48000, 24, 2), WavFileBuilder::pcm24 (kSamples)),
          "it is a stereo file; save the cabinet as mono" },
        { "six channels", withFormat (WavFormat::pcm (48000, 16, 6), pcm16), "it has 6 channels; save the cabinet as mono" },
        { "no channels", withFormat (WavFormat::pcm (48000, 16, 0), pcm16), "its header gives it no channels" + damaged },
        { "8-bit", withFormat (WavFormat::pcm (48000, 8), WavFileBuilder::pcm8 (kSamples)), "it is 8-bit; save it as 16 or 24-bit" },
        { "12-bit", withFormat (WavFormat::pcm (48000, 12), pcm16), "it is 12-bit; save it as 16 or 24-bit" },
        { "64-bit float", withFormat (WavFormat::ieeeFloat (48000, 64), WavFileBuilder::float64 (kSamples)),
          "it is 64-bit float; save it as 32-bit float or 24-bit PCM" },
        { "24-bit extensible", withFormat (extensible (24, 1), WavFileBuilder::pcm24 (kSamples)),
          "it is a 24-bit WAV with an extended header (WAVE_FORMAT_EXTENSIBLE); save it as plain 16/24-bit PCM or 32-bit float" },
        { "stereo 32-bit extensible", withFormat (extensible (32, 2), WavFileBuilder::float32 (kSamples)),
          "it is a 32-bit stereo WAV with an extended header (WAVE_FORMAT_EXTENSIBLE); save it as plain mono 16/24-bit PCM or "
          "32-bit float" },
        { "A-law", withFormat (WavFormat::withTag (6, 8000, 8), Bytes (8, 0xd5)),
          "it is A-law compressed; save it as 16 or 24-bit PCM or 32-bit float" },
        { "ADPCM", withFormat (WavFormat::withTag (2, 48000, 4), Bytes (8, 0)),
          "it is in a compressed or uncommon WAV format (format 2); save it as 16 or 24-bit PCM or 32-bit float" },
        { "empty", {}, "it is empty (0 bytes); save the cabinet again" },
        { "text", Bytes ({ 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!' }),
          "it is not a WAV file; save the cabinet as a WAV file" },
        { "RF64", WavFileBuilder().chunk ("RF64", Bytes (8, 0)).format (fmt16).data (pcm16).buildWithoutHeader(),
          "it is an RF64 or BW64 file (a WAV for very long recordings); save it as a plain WAV file" },
        { "AVI", WavFileBuilder().formType ("AVI ").format (fmt16).build(),
          "it is a RIFF file of another kind, not a WAV file; save the cabinet as a WAV file" },
        { "RIFF cut short", Bytes ({ 'R', 'I', 'F', 'F', 1, 2 }), "it is cut short (it ends within its first bytes)" + damaged },
        { "samples before the format", WavFileBuilder().data (pcm16).format (fmt16).build(),
          "its samples come before its format header" + damaged },
        { "fmt of 14 bytes", WavFileBuilder().chunk ("fmt ", Bytes (14, 0)).data (pcm16).build(),
          "its format header is cut short" + damaged },
        { "no data chunk", WavFileBuilder().format (fmt16).chunk ("LIST", Bytes (4, 0)).build(),
          "it holds no samples (it ends before its data chunk)" + damaged },
        { "a second fmt", WavFileBuilder().format (fmt16).format (fmt16).data (pcm16).build(),
          "it has a second \"fmt \" header where its samples belong" + damaged },
        { "truncated", WavFileBuilder().format (fmt16).chunkWithSize ("data", 1000, pcm16).build(),
          "it is cut short (its samples run past the end of the file)" + damaged },
        { "unfinished recording", WavFileBuilder().format (fmt16).chunkWithSize ("data", -1, pcm16).build(),
          "its recording was never finished (the size of its samples was not written); save it again from the program "
          "that made it" },
        { "a chunk past the end", WavFileBuilder().chunkWithSize ("JUNK", 100000, Bytes (8, 0)).format (fmt16).build(),
          "it is cut short or damaged (a part of it runs past the end of the file)" + damaged },
    };
    for (const auto& r : refusals)
    {
        const auto result = loadCounted (std::string (r.file.begin(), r.file.end()));
        EXPECT_NE (result.status, WavLoadStatus::Ok) << r.name;
        EXPECT_EQ (result.reason, r.reason) << r.name;
        // Whatever the reason, each refusal must write exactly one newline-terminated line to the
        // message stream.
        EXPECT_EQ (std::count (result.line.begin(), result.line.end(), '\n'), 1) << r.name << ": one log line";
    }

    // The path overload gives the same reason, and one for a file that is not there.
    zel::test::TempFolder folder;
    // refusals[0] is the stereo row, so the path overload must give NotMono and the same reason as
    // the stream overload.
    const auto stereo = folder.write ("stereo.wav", refusals[0].file);
    std::vector<float> samples;
    double rate = 0.0;
    std::string reason;
    // stderr is captured only to keep the log lines out of the test output; the captured text is
    // discarded at the end.
    testing::internal::CaptureStderr();
    EXPECT_EQ (WavReader::load (stereo.c_str(), samples, rate, &reason), WavLoadStatus::NotMono);
    EXPECT_EQ (reason, refusals[0].reason);
    EXPECT_EQ (WavReader::load ((folder.path / "gone.wav").string().c_str(), samples, rate, &reason),
               WavLoadStatus::CannotOpen);
    EXPECT_EQ (reason, "it cannot be opened; check that it is there and that you may read it");
    // A good file loaded after two refusals must reset the reason to empty, so one string can be
    // reused across loads.
    EXPECT_EQ (WavReader::load (folder.write ("good.wav", withFormat (fmt16, pcm16)).c_str(), samples, rate, &reason),
               WavLoadStatus::Ok);
    EXPECT_EQ (reason, "") << "a file that reads has no reason";
    testing::internal::GetCapturedStderr();
}
