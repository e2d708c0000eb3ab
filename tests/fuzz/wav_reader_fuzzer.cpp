// libFuzzer target for the WAV reader: any byte string must end in a status,
// never a crash, a hang, a leak, or a sample buffer larger than the bytes hold.
//
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//       tests/fuzz/wav_reader_fuzzer.cpp dsp/WavReader.cpp -o wav_reader_fuzzer
//   ./wav_reader_fuzzer -malloc_limit_mb=16 tests/fuzz/corpus/wav_reader

#include "dsp/WavReader.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace
{
/** A read-only, seekable view of the fuzzer's bytes (no copy). */
class ByteView : public std::streambuf
{
public:
    ByteView (const std::uint8_t* data, std::size_t size)
    {
        auto* begin = reinterpret_cast<char*> (const_cast<std::uint8_t*> (data));
        setg (begin, begin, begin + size);
    }

protected:
    pos_type seekoff (off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override
    {
        if ((which & std::ios_base::in) == 0)
            return pos_type (off_type (-1));
        off_type base = 0;
        if (direction == std::ios_base::cur)
            base = gptr() - eback();
        else if (direction == std::ios_base::end)
            base = egptr() - eback();
        const off_type target = base + offset;
        if (target < 0 || target > egptr() - eback())
            return pos_type (off_type (-1));
        setg (eback(), eback() + target, egptr());
        return pos_type (target);
    }

    pos_type seekpos (pos_type position, std::ios_base::openmode which) override
    {
        return seekoff (off_type (position), std::ios_base::beg, which);
    }
};

/** Swallows the reader's message lines. */
class NullBuffer : public std::streambuf
{
protected:
    int_type overflow (int_type c) override { return traits_type::not_eof (c); }
    std::streamsize xsputn (const char*, std::streamsize n) override { return n; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    ByteView bytes (data, size);
    std::istream stream (&bytes);
    NullBuffer sink;
    std::ostream messages (&sink);

    std::vector<float> samples;
    double sampleRate = 0.0;
    std::string reason;
    const auto status = WavReader::load (stream, samples, sampleRate, messages, &reason);

    const auto value = static_cast<int> (status);
    if (value < static_cast<int> (WavLoadStatus::Ok) || value > static_cast<int> (WavLoadStatus::NotMono))
        __builtin_trap();

    // A refusal always tells the user why, on one line; a file that reads has no reason.
    if ((status == WavLoadStatus::Ok) != reason.empty() || reason.find ('\n') != std::string::npos)
        __builtin_trap();

    // The smallest sample is 2 bytes: never more samples, nor more reserved, than that allows.
    if (samples.capacity() > size / 2)
        __builtin_trap();
    return 0;
}
