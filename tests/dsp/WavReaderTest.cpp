#include "dsp/WavReader.h"

#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <optional>
#include <sstream>

using zel::test::Bytes;
using zel::test::WavFileBuilder;
using zel::test::WavFormat;

namespace
{
const std::vector<float> kSamples{0.5f, -0.25f, 0.125f, -1.0f, 0.0f, 0.75f};

struct LoadResult
{
    WavLoadStatus status;
    std::vector<float> samples;
    double sampleRate;
    std::string messages;
};

LoadResult loadFile (const std::string& path)
{
    LoadResult result{WavLoadStatus::Ok, {}, -1.0, {}};
    testing::internal::CaptureStderr();
    result.status = WavReader::load (path.c_str(), result.samples, result.sampleRate);
    result.messages = testing::internal::GetCapturedStderr();
    return result;
}

LoadResult loadBytes (const Bytes& bytes)
{
    zel::test::TempFolder folder;
    return loadFile (folder.write ("case.wav", bytes));
}

Bytes withFormat (const WavFormat& format, const Bytes& data)
{
    return WavFileBuilder().format (format).data (data).build();
}

WavFormat withExtension (WavFormat format, const Bytes& extension)
{
    format.extension = extension;
    return format;
}

struct WavCase
{
    const char* name;
    Bytes file;
    WavLoadStatus status;
    std::string line; // the one stderr line, without its newline; empty for none
    std::optional<std::vector<float>> samples = std::nullopt;
};

std::vector<WavCase> wavCases()
{
    const Bytes junk (28, 0x11);
    const Bytes pcm16 = WavFileBuilder::pcm16 (kSamples);
    const auto fmt16 = WavFormat::pcm (48000, 16);
    const std::string nextChunk = "Error while reading for next chunk.";
    const std::string unsupported = "Error: Unsupported WAV format detected. ";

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

class WavReaderTable : public testing::TestWithParam<WavCase>
{
};
} // namespace

TEST_P (WavReaderTable, GivesItsStatusAndOneMessageLine)
{
    const auto& c = GetParam();
    const auto result = loadBytes (c.file);

    EXPECT_EQ (result.status, c.status) << c.name << ": got " << toString (result.status) << ", expected "
                                        << toString (c.status);
    EXPECT_EQ (result.messages, c.line.empty() ? std::string() : c.line + "\n") << c.name;

    if (c.samples)
    {
        ASSERT_EQ (result.samples.size(), c.samples->size()) << c.name;
        for (size_t i = 0; i < c.samples->size(); ++i)
            EXPECT_FLOAT_EQ (result.samples[i], (*c.samples)[i]) << c.name << " sample " << i;
        EXPECT_DOUBLE_EQ (result.sampleRate, 48000.0) << c.name;
    }

    // Never more samples than the file's bytes could hold.
    EXPECT_LE (result.samples.capacity() * 2, c.file.size()) << c.name;
}

INSTANTIATE_TEST_SUITE_P (CraftedFiles, WavReaderTable, testing::ValuesIn (wavCases()),
                          [] (const testing::TestParamInfo<WavCase>& caseInfo)
                          {
                              std::string name;
                              for (const char* p = caseInfo.param.name; *p != 0; ++p)
                                  name += std::isalnum (static_cast<unsigned char> (*p)) ? *p : '_';
                              return name;
                          });

TEST (WavReader, ReadsFullScaleIntegerSamplesWithTheirSign)
{
    // 0x7FFF..., 0x80..., -1 LSB: the conversions scale by 2^-15, 2^-23 and 2^-31 exactly.
    const Bytes pcm16{0xff, 0x7f, 0x00, 0x80, 0xff, 0xff};
    const Bytes pcm24{0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff};
    const Bytes pcm32{0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0xff};

    const auto r16 = loadBytes (withFormat (WavFormat::pcm (44100, 16), pcm16));
    const auto r24 = loadBytes (withFormat (WavFormat::pcm (44100, 24), pcm24));
    const auto r32 = loadBytes (withFormat (WavFormat::pcm (44100, 32), pcm32));

    ASSERT_EQ (r16.samples.size(), 3u);
    EXPECT_FLOAT_EQ (r16.samples[0], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ (r16.samples[1], -1.0f);
    EXPECT_FLOAT_EQ (r16.samples[2], -1.0f / 32768.0f);

    ASSERT_EQ (r24.samples.size(), 3u);
    EXPECT_FLOAT_EQ (r24.samples[0], static_cast<float> (8388607.0 / 8388608.0));
    EXPECT_FLOAT_EQ (r24.samples[1], -1.0f);
    EXPECT_FLOAT_EQ (r24.samples[2], static_cast<float> (-1.0 / 8388608.0));

    ASSERT_EQ (r32.samples.size(), 3u);
    EXPECT_FLOAT_EQ (r32.samples[1], -1.0f);
    EXPECT_FLOAT_EQ (r32.samples[2], static_cast<float> (-1.0 / 2147483648.0));
    EXPECT_DOUBLE_EQ (r32.sampleRate, 44100.0);
}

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

TEST (WavReader, KeepsTheSampleRateOfTheFormatChunkWhenALaterStepFails)
{
    const auto result = loadBytes (withFormat (WavFormat::pcm (22050, 8), Bytes (8, 0x80)));
    EXPECT_EQ (result.status, WavLoadStatus::UnsupportedBitDepth);
    EXPECT_DOUBLE_EQ (result.sampleRate, 22050.0);
    EXPECT_TRUE (result.samples.empty());
}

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

TEST (WavReader, StreamOverloadWritesItsMessagesToTheGivenStream)
{
    const auto bytes = withFormat (WavFormat::pcm (48000, 16, 2), WavFileBuilder::pcm16 (kSamples));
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

TEST (WavReader, FindChunkStopsAtTheEndOfAFileOfUnknownChunks)
{
    // Chunks that each point exactly at the next one, then the end: the search ends there.
    const auto bytes = WavFileBuilder().chunk ("abcd", Bytes (6)).chunk ("efgh", Bytes (3)).buildWithoutHeader();
    std::istringstream stream (std::string (bytes.begin(), bytes.end()));
    char id[4];
    EXPECT_FALSE (WavReader::findChunk (stream, id, static_cast<std::int64_t> (bytes.size())));
}

TEST (WavReader, FindChunkNeverSeeksBackwards)
{
    // A chunk of size -8 would point back at its own header: an endless loop if followed.
    const auto bytes = WavFileBuilder().chunkWithSize ("JUNK", -8, {}).chunk ("fmt ", Bytes (16)).buildWithoutHeader();
    std::istringstream stream (std::string (bytes.begin(), bytes.end()));
    char id[4];
    EXPECT_FALSE (WavReader::findChunk (stream, id, static_cast<std::int64_t> (bytes.size())));
    EXPECT_FALSE (stream.good());
}
