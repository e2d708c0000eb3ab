#pragma once

// Crafts WAV files byte by byte for tests: well-formed ones and every kind of
// broken one (sizes that lie, missing chunks, odd padding). Header-only.
//
//   auto bytes = zel::test::WavFileBuilder()
//                    .chunk ("JUNK", std::vector<std::uint8_t> (28))
//                    .format (zel::test::WavFormat::pcm (48000, 16))
//                    .data (zel::test::WavFileBuilder::pcm16 ({ 0.5f, -0.5f }))
//                    .build();
//   zel::test::TempFolder folder;
//   auto path = folder.write ("ir.wav", bytes);

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace zel::test
{
using Bytes = std::vector<std::uint8_t>;

/** Little-endian byte assembly. */
struct ByteWriter
{
    Bytes bytes;

    ByteWriter& id (const char* fourCharacters)
    {
        bytes.insert (bytes.end(), fourCharacters, fourCharacters + 4);
        return *this;
    }
    ByteWriter& u16 (std::uint16_t v)
    {
        bytes.push_back (static_cast<std::uint8_t> (v & 0xff));
        bytes.push_back (static_cast<std::uint8_t> (v >> 8));
        return *this;
    }
    ByteWriter& u32 (std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back (static_cast<std::uint8_t> ((v >> (8 * i)) & 0xff));
        return *this;
    }
    ByteWriter& i32 (std::int32_t v) { return u32 (static_cast<std::uint32_t> (v)); }
    ByteWriter& append (const Bytes& more)
    {
        bytes.insert (bytes.end(), more.begin(), more.end());
        return *this;
    }
};

/** The fields of a "fmt " chunk. */
struct WavFormat
{
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 48000;
    std::uint16_t bitsPerSample = 16;
    Bytes extension; ///< body bytes after the first 16 (e.g. the 2-byte extension size)

    static WavFormat pcm (std::uint32_t rate, std::uint16_t bits, std::uint16_t channels = 1)
    {
        WavFormat f;
        f.sampleRate = rate;
        f.bitsPerSample = bits;
        f.channels = channels;
        return f;
    }
    static WavFormat ieeeFloat (std::uint32_t rate, std::uint16_t bits = 32)
    {
        auto f = pcm (rate, bits);
        f.formatTag = 3;
        return f;
    }
    static WavFormat withTag (std::uint16_t tag, std::uint32_t rate = 48000, std::uint16_t bits = 16)
    {
        auto f = pcm (rate, bits);
        f.formatTag = tag;
        return f;
    }

    Bytes body() const
    {
        const std::uint16_t blockAlign = static_cast<std::uint16_t> (channels * ((bitsPerSample + 7) / 8));
        ByteWriter w;
        w.u16 (formatTag)
            .u16 (channels)
            .u32 (sampleRate)
            .u32 (sampleRate * blockAlign)
            .u16 (blockAlign)
            .u16 (bitsPerSample);
        w.append (extension);
        return w.bytes;
    }
};

/** A RIFF/WAVE file as a list of chunks; each chunk's size field may lie. */
class WavFileBuilder
{
public:
    /** A chunk with its true size and a pad byte when that size is odd. */
    WavFileBuilder& chunk (const char* id, const Bytes& body)
    {
        return chunkWithSize (id, static_cast<std::int32_t> (body.size()), body, (body.size() & 1) != 0);
    }

    /** A chunk whose size field says `declaredSize`, whatever the body holds. */
    WavFileBuilder& chunkWithSize (const char* id, std::int32_t declaredSize, const Bytes& body, bool pad = false)
    {
        ByteWriter w;
        w.id (id).i32 (declaredSize).append (body);
        if (pad)
            w.bytes.push_back (0);
        chunks.append (w.bytes);
        return *this;
    }

    WavFileBuilder& format (const WavFormat& f) { return chunk ("fmt ", f.body()); }
    WavFileBuilder& data (const Bytes& sampleBytes) { return chunk ("data", sampleBytes); }

    /** Bytes placed as they are, between chunks. */
    WavFileBuilder& raw (const Bytes& bytes)
    {
        chunks.append (bytes);
        return *this;
    }

    /** Bytes placed in front of the "RIFF" header. */
    WavFileBuilder& prefix (const Bytes& bytes)
    {
        leading.append (bytes);
        return *this;
    }

    /** Replaces the form type "WAVE" (4 bytes). */
    WavFileBuilder& formType (const char* fourCharacters)
    {
        std::memcpy (form, fourCharacters, 4);
        return *this;
    }

    /** "RIFF", the RIFF size, the form type, then the chunks. */
    Bytes build() const
    {
        ByteWriter w;
        w.append (leading.bytes);
        w.id ("RIFF").u32 (static_cast<std::uint32_t> (4 + chunks.bytes.size())).id (form).append (chunks.bytes);
        return w.bytes;
    }

    /** The chunks alone, with no RIFF header. */
    Bytes buildWithoutHeader() const { return chunks.bytes; }

    //==========================================================================
    static Bytes pcm8 (const std::vector<float>& samples)
    {
        Bytes b;
        for (float s : samples)
            b.push_back (static_cast<std::uint8_t> (std::clamp (std::lround (s * 128.0f) + 128, 0L, 255L)));
        return b;
    }
    static Bytes pcm16 (const std::vector<float>& samples)
    {
        ByteWriter w;
        for (float s : samples)
            w.u16 (static_cast<std::uint16_t> (
                static_cast<std::int16_t> (std::clamp (std::lround (s * 32768.0), -32768L, 32767L))));
        return w.bytes;
    }
    static Bytes pcm24 (const std::vector<float>& samples)
    {
        Bytes b;
        for (float s : samples)
        {
            const auto v = static_cast<std::int32_t> (std::clamp (std::lround (s * 8388608.0), -8388608L, 8388607L));
            const auto u = static_cast<std::uint32_t> (v);
            b.push_back (static_cast<std::uint8_t> (u & 0xff));
            b.push_back (static_cast<std::uint8_t> ((u >> 8) & 0xff));
            b.push_back (static_cast<std::uint8_t> ((u >> 16) & 0xff));
        }
        return b;
    }
    static Bytes pcm32 (const std::vector<float>& samples)
    {
        ByteWriter w;
        for (float s : samples)
            w.i32 (
                static_cast<std::int32_t> (std::clamp (std::llround (s * 2147483648.0), -2147483648LL, 2147483647LL)));
        return w.bytes;
    }
    static Bytes float32 (const std::vector<float>& samples)
    {
        ByteWriter w;
        for (float s : samples)
        {
            std::uint32_t bits;
            std::memcpy (&bits, &s, 4);
            w.u32 (bits);
        }
        return w.bytes;
    }
    static Bytes float64 (const std::vector<float>& samples)
    {
        ByteWriter w;
        for (float s : samples)
        {
            const double d = s;
            std::uint64_t bits;
            std::memcpy (&bits, &d, 8);
            w.u32 (static_cast<std::uint32_t> (bits & 0xffffffffu)).u32 (static_cast<std::uint32_t> (bits >> 32));
        }
        return w.bytes;
    }

    /** A plain mono 16-bit file. */
    static Bytes monoPcm16 (const std::vector<float>& samples, std::uint32_t rate = 48000)
    {
        return WavFileBuilder().format (WavFormat::pcm (rate, 16)).data (pcm16 (samples)).build();
    }

    /** A plain mono 32-bit float file. */
    static Bytes monoFloat32 (const std::vector<float>& samples, std::uint32_t rate = 48000)
    {
        return WavFileBuilder().format (WavFormat::ieeeFloat (rate)).data (float32 (samples)).build();
    }

private:
    ByteWriter leading;
    ByteWriter chunks;
    char form[4] = {'W', 'A', 'V', 'E'};
};
} // namespace zel::test
