// What a large custom cabinet folder costs a host: a state restore on the message thread
// (the host's project load or preset recall) naming a file in the folder, and the folder
// read itself, when the folder is new to the instance and when it did not change.

#include "processor/EqAudioProcessor.h"
#include "support/ProcessorHarness.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
/** A mono 16-bit WAV file of `samples` samples of a decaying noise burst. */
std::vector<char> cabinetFile (int samples, int seed)
{
    std::vector<char> out;
    auto put = [&] (std::uint32_t v, int bytes)
    {
        for (int k = 0; k < bytes; ++k)
            out.push_back ((char) ((v >> (8 * k)) & 0xff));
    };
    out.insert (out.end(), { 'R', 'I', 'F', 'F' });
    put (36u + 2u * (std::uint32_t) samples, 4);
    out.insert (out.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put (16, 4);
    put (1, 2);
    put (1, 2);
    put (48000, 4);
    put (96000, 4);
    put (2, 2);
    put (16, 2);
    out.insert (out.end(), { 'd', 'a', 't', 'a' });
    put (2u * (std::uint32_t) samples, 4);
    std::uint32_t r = 12345u + (std::uint32_t) seed;
    for (int i = 0; i < samples; ++i)
    {
        r = r * 1664525u + 1013904223u;
        const double noise = ((double) (r >> 8) / 16777216.0 - 0.5) * std::exp (-(double) i / 600.0);
        put ((std::uint32_t) (std::int16_t) std::lround (noise * 20000.0), 2);
    }
    return out;
}

/** A folder of `count` cabinet files, made once per process. */
struct Folder
{
    Folder (int count, int samples)
    {
        path = std::filesystem::temp_directory_path()
               / ("zel-bench-cabinets-" + std::to_string (count) + "-" + std::to_string (samples) + "-"
                  + juce::Uuid().toString().toStdString());
        std::filesystem::create_directories (path);
        for (int i = 0; i < count; ++i)
        {
            const auto bytes = cabinetFile (samples, i % 17);
            std::ofstream (path / ("ir" + std::to_string (100000 + i) + ".wav"), std::ios::binary)
                .write (bytes.data(), (std::streamsize) bytes.size());
        }
        first = (path / "ir100000.wav").string();
        second = (path / "ir100001.wav").string();
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (path, ignored);
    }
    std::filesystem::path path;
    std::string first, second;
};

Folder& folderOf (int kind)
{
    static Folder small (10000, 200), halfSeconds (1000, 24000);
    return kind == 0 ? small : halfSeconds;
}

/** The host's restore on the message thread, the same project again and again. */
void BM_RestoreNamingAFileInALargeFolder (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto& folder = folderOf ((int) state.range (0));
    EqAudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    const auto saved = zel::test::customCabinetState (folder.first);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    p.cabinet.waitForBackgroundWork(); // the picked file is read on the cabinet's worker thread
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10); // then the folder, once
    for (auto _ : state)
        p.setStateInformation (saved.getData(), (int) saved.getSize());
    state.SetLabel (state.range (0) == 0 ? "10,000 files of 200 samples" : "1,000 half-second files");
}
BENCHMARK (BM_RestoreNamingAFileInALargeFolder)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

/** The folder read on the message thread: a folder the instance has not read (another
    file of it picked each time), and one that did not change. */
void BM_ReadALargeCustomFolder (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto& folder = folderOf ((int) state.range (0));
    const bool changed = state.range (1) != 0;
    EqAudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    p.loadCustomIrFolder (folder.first);
    bool flip = false;
    for (auto _ : state)
    {
        flip = changed && ! flip;
        benchmark::DoNotOptimize (p.loadCustomIrFolder (flip ? folder.second : folder.first).size());
    }
    state.SetLabel (juce::String (state.range (0) == 0 ? "10,000 files of 200 samples" : "1,000 half-second files")
                        .toStdString()
                    + (changed ? ", read afresh" : ", unchanged"));
}
BENCHMARK (BM_ReadALargeCustomFolder)->Args ({ 0, 1 })->Args ({ 0, 0 })->Args ({ 1, 1 })->Args ({ 1, 0 })->Unit (benchmark::kMillisecond);
} // namespace
