// What a DAW opening a project pays for Zel Trune, measured through the built VST3 loaded
// with JUCE's VST3 hosting: creating an instance, its first prepare, a prepare at a
// changed rate, the peak memory of one and four instances, and the first blocks after a
// restore that selects another model (while playing, and between a prepare and the first
// block, as a host restoring a project after activating it does) and after a restart whose
// first block moves the amplifier's knobs.
//
//   host_load_bench [path/to/Zel Trune.vst3] [--repeats N]
//
// Every case runs in a process of its own (this program started again with --case), so
// each starts as a host does: the module not yet loaded, nothing cached, and its own
// memory high-water mark. The bundle is scanned once by the parent and its description
// handed to the cases, as a host keeps its plug-in list. CPU is the whole process's CPU
// time (every thread), wall is elapsed time. Blocks are timed on the calling thread;
// their worst of the first 10 is set against the median block of steady playing.
// Preset files go to a temporary folder.

#include "support/ToneSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int blockFrames = 32;

double cpuMs (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec * 1e3 + (double) t.tv_nsec * 1e-6;
}

double processCpuMs() { return cpuMs (CLOCK_PROCESS_CPUTIME_ID); }
double threadCpuMs() { return cpuMs (CLOCK_THREAD_CPUTIME_ID); }

double wallMs()
{
    using namespace std::chrono;
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

/** VmHWM of this process in MB. */
double peakResidentMb()
{
    std::ifstream status ("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        double kb = 0.0;
        if (key == "VmHWM:" && status >> kb)
            return kb / 1024.0;
    }
    return 0.0;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

double maximum (const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); }

/** CPU and wall time of one call. */
struct Cost
{
    double cpu = 0.0, wall = 0.0;
};

template <typename Fn> Cost measure (Fn&& fn)
{
    const double c0 = processCpuMs(), w0 = wallMs();
    fn();
    return { processCpuMs() - c0, wallMs() - w0 };
}

/** One line "key value" per result, read back by the parent. */
void put (const std::string& key, double value) { std::cout << "@ " << key << ' ' << value << std::endl; }

/** The host side of one case: an instance, the guitar phrase it plays, and the block buffer. */
class Host
{
public:
    Host (const juce::PluginDescription& d, double r) : description (d), rate (r), buffer (2, blockFrames)
    {
        phrase = zel::test::guitarPhrase (rate, 0.25f);
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto plugin = format.createInstanceFromDescription (description, rate, blockFrames, error);
        if (plugin == nullptr)
        {
            std::cerr << "cannot create the plug-in: " << error << std::endl;
            std::exit (2);
        }
        return plugin;
    }

    static void prepare (juce::AudioPluginInstance& plugin, double sampleRate)
    {
        plugin.setRateAndBufferSizeDetails (sampleRate, blockFrames);
        plugin.prepareToPlay (sampleRate, blockFrames);
    }

    /** One block of the phrase (both channels); wall time in microseconds. */
    double block (juce::AudioPluginInstance& plugin)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockFrames; ++i)
                buffer.setSample (c, i, phrase[(position + (size_t) i) % phrase.size()]);
        position += blockFrames;
        const double w0 = wallMs();
        plugin.processBlock (buffer, midi);
        return (wallMs() - w0) * 1e3;
    }

    void play (juce::AudioPluginInstance& plugin, int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            block (plugin);
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    double rate;

private:
    std::vector<float> phrase;
    size_t position = 0;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64).equalsIgnoreCase (name))
            return p;
    std::cerr << "no parameter \"" << name << "\"" << std::endl;
    std::exit (2);
}

/** "amp gain" (1..10) and the voice, moved as a host's automation moves them. */
void setAmp (juce::AudioPluginInstance& plugin, float gain, bool amp1)
{
    parameterNamed (plugin, "Amp Gain")->setValueNotifyingHost ((gain - 1.0f) / 9.0f);
    parameterNamed (plugin, "is amp 1")->setValueNotifyingHost (amp1 ? 1.0f : 0.0f);
}

std::vector<double> otherRates (double rate)
{
    std::vector<double> others;
    for (double r : { 44100.0, 48000.0, 96000.0 })
        if (r != rate)
            others.push_back (r);
    return others;
}

/** Create, first prepare and the first block; then changed-rate prepares: to each other
    rate and back, three times. */
void startCase (const juce::PluginDescription& d, double rate)
{
    Host host (d, rate);
    const double before = peakResidentMb();
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    const auto create = measure ([&] { plugin = host.create(); });
    const auto prepare = measure ([&] { Host::prepare (*plugin, rate); });
    const auto first = measure ([&] { host.block (*plugin); });
    put ("create_cpu", create.cpu);
    put ("create_wall", create.wall);
    put ("prepare_cpu", prepare.cpu);
    put ("prepare_wall", prepare.wall);
    put ("first_block_cpu", first.cpu);

    // What runs once the calls have returned (the message loop turning, as in a host).
    const double idle0 = processCpuMs();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    put ("after_cpu", processCpuMs() - idle0);
    put ("peak_mb", peakResidentMb());
    put ("peak_before_mb", before);

    std::vector<double> changedCpu, changedWall;
    for (int round = 0; round < 3; ++round)
        for (double other : otherRates (rate))
            for (double to : { other, rate })
            {
                plugin->releaseResources();
                const auto c = measure ([&] { Host::prepare (*plugin, to); });
                changedCpu.push_back (c.cpu);
                changedWall.push_back (c.wall);
                host.play (*plugin, 4);
            }
    put ("changed_cpu_median", median (changedCpu));
    put ("changed_cpu_max", maximum (changedCpu));
    put ("changed_wall_max", maximum (changedWall));
}

/** Peak memory of `count` instances, each created, prepared and played a block. */
void memoryCase (const juce::PluginDescription& d, double rate, int count)
{
    Host host (d, rate);
    put ("peak_before_mb", peakResidentMb());
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    for (int i = 0; i < count; ++i)
    {
        plugins.push_back (host.create());
        Host::prepare (*plugins.back(), rate);
        host.play (*plugins.back(), 2);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    put ("peak_mb", peakResidentMb());
}

/** The worst of the first 10 blocks after a restore that selects another model and after a
    restart with automation in its first block, against the median block; five trials each. */
void blocksCase (const juce::PluginDescription& d, double rate)
{
    Host host (d, rate);
    auto plugin = host.create();
    Host::prepare (*plugin, rate);

    setAmp (*plugin, 1.7f, true);
    host.play (*plugin, 400);
    juce::MemoryBlock low, high;
    plugin->getStateInformation (low);
    setAmp (*plugin, 8.7f, false);
    host.play (*plugin, 400);
    plugin->getStateInformation (high);

    const auto worstOfTen = [&]
    {
        double worst = 0.0;
        for (int b = 0; b < 10; ++b)
            worst = std::max (worst, host.block (*plugin));
        return worst;
    };
    std::vector<double> playingWorst, activatedWorst, restartWorst;
    for (int trial = 0; trial < 5; ++trial)
    {
        // A restore while playing.
        plugin->setStateInformation (low.getData(), (int) low.getSize());
        host.play (*plugin, 3000); // the switch lands and settles
        plugin->setStateInformation (high.getData(), (int) high.getSize());
        playingWorst.push_back (worstOfTen());

        // A host that activates, then restores the project's state before the first block;
        // and a restart whose first block carries the automation's first values.
        for (auto* worst : { &activatedWorst, &restartWorst })
        {
            setAmp (*plugin, 1.7f, true);
            host.play (*plugin, 3000);
            plugin->releaseResources();
            Host::prepare (*plugin, rate);
            if (worst == &activatedWorst)
                plugin->setStateInformation (high.getData(), (int) high.getSize());
            else
                setAmp (*plugin, 8.7f, false);
            worst->push_back (worstOfTen());
        }
    }

    host.play (*plugin, 3000);
    std::vector<double> steady;
    for (int b = 0; b < 3000; ++b)
        steady.push_back (host.block (*plugin));
    put ("median_block_us", median (steady));
    put ("playing_worst_us", maximum (playingWorst));
    put ("playing_worst_median_us", median (playingWorst));
    put ("activated_worst_us", maximum (activatedWorst));
    put ("activated_worst_median_us", median (activatedWorst));
    put ("restart_worst_us", maximum (restartWorst));
    put ("restart_worst_median_us", median (restartWorst));
    put ("budget_us", 1e6 * blockFrames / rate);
}

int runCase (const juce::StringArray& args)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::PluginDescription d;
    const auto xml = juce::parseXML (juce::File (args[2]));
    if (xml == nullptr || ! d.loadFromXml (*xml))
        return 2;
    const double rate = args[3].getDoubleValue();
    if (args[1] == "start")
        startCase (d, rate);
    else if (args[1] == "memory")
        memoryCase (d, rate, args[4].getIntValue());
    else if (args[1] == "blocks")
        blocksCase (d, rate);
    else
        return 2;
    return 0;
}

//==============================================================================
using Results = std::map<std::string, double>;

Results runChild (const juce::String& self, const juce::StringArray& caseArgs)
{
    juce::ChildProcess child;
    juce::StringArray command { self, "--case" };
    command.addArray (caseArgs);
    Results results;
    if (! child.start (command, juce::ChildProcess::wantStdOut))
    {
        std::cerr << "cannot start " << command.joinIntoString (" ") << std::endl;
        return results;
    }
    const auto output = child.readAllProcessOutput();
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("@ "))
            results[line.fromFirstOccurrenceOf ("@ ", false, false).upToFirstOccurrenceOf (" ", false, false).toStdString()] =
                line.fromLastOccurrenceOf (" ", false, false).getDoubleValue();
    if (results.empty())
        std::cerr << "case " << caseArgs.joinIntoString (" ") << " gave nothing:\n" << output << std::endl;
    return results;
}

std::vector<double> column (const std::vector<Results>& runs, const std::string& key)
{
    std::vector<double> v;
    for (const auto& r : runs)
        if (auto it = r.find (key); it != r.end())
            v.push_back (it->second);
    return v;
}

/** "median (least-most)" of one figure over the processes of a case: the machine's load
    shows in the spread. */
std::string range (const std::vector<double>& v)
{
    if (v.empty())
        return "-";
    char text[64];
    const double lo = *std::min_element (v.begin(), v.end()), hi = maximum (v);
    if (v.size() == 1)
        std::snprintf (text, sizeof (text), "%.0f", lo);
    else
        std::snprintf (text, sizeof (text), "%.0f (%.0f-%.0f)", median (v), lo, hi);
    return text;
}

std::string kHz (double rate)
{
    char text[16];
    std::snprintf (text, sizeof (text), "%g kHz", rate / 1000.0);
    return text;
}

int runAll (const juce::String& self, juce::String bundle, int repeats)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto work = juce::File::createTempFile ("host-load-bench");
    work.createDirectory();
    setenv ("ZEL_PRESET_FOLDER", work.getChildFile ("presets").getFullPathName().toRawUTF8(), 1);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);
    if (types.size() != 1)
    {
        std::cerr << "no single plug-in type in " << bundle << std::endl;
        return 2;
    }
    const auto descriptionFile = work.getChildFile ("description.xml");
    types[0]->createXml()->writeTo (descriptionFile);
    const auto desc = descriptionFile.getFullPathName();

    std::cout << "Zel Trune through the VST3 (" << bundle << "), " << blockFrames << "-frame blocks, "
              << repeats << " processes per rate; a figure over several processes is their median (least-most)\n\n";

    const std::vector<double> rates { 44100.0, 48000.0, 96000.0 };
    std::cout << "| rate | create CPU ms | create wall ms | first prepare CPU ms | first prepare wall ms "
                 "| create + prepare CPU ms | CPU in the 0.5 s after | changed-rate prepare CPU ms, median | max | max wall |\n"
                 "|---|---|---|---|---|---|---|---|---|---|\n";
    for (double rate : rates)
    {
        std::vector<Results> runs;
        for (int i = 0; i < repeats; ++i)
            runs.push_back (runChild (self, { "start", desc, juce::String (rate) }));
        std::vector<double> sum;
        for (const auto& r : runs)
            sum.push_back (r.at ("create_cpu") + r.at ("prepare_cpu"));
        std::cout << "| " << kHz (rate) << " | " << range (column (runs, "create_cpu")) << " | "
                  << range (column (runs, "create_wall")) << " | " << range (column (runs, "prepare_cpu")) << " | "
                  << range (column (runs, "prepare_wall")) << " | " << range (sum) << " | "
                  << range (column (runs, "after_cpu")) << " | " << range (column (runs, "changed_cpu_median")) << " | "
                  << range (column (runs, "changed_cpu_max")) << " | " << range (column (runs, "changed_wall_max"))
                  << " |" << std::endl;
    }

    std::cout << "\nPeak resident memory (VmHWM), MB: the process before the first instance, with one and four "
                 "instances, and what each instance adds\n\n"
                 "| rate | before | 1 instance | 4 instances | first instance adds | each further instance |\n"
                 "|---|---|---|---|---|---|\n";
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto one = runChild (self, { "memory", desc, juce::String (rate), "1" });
        const auto four = runChild (self, { "memory", desc, juce::String (rate), "4" });
        if (one.empty() || four.empty())
            continue;
        const double base = one.at ("peak_before_mb");
        char row[256];
        std::snprintf (row, sizeof (row), "| %s | %.1f | %.1f | %.1f | %.1f | %.1f |", kHz (rate).c_str(), base,
                       one.at ("peak_mb"), four.at ("peak_mb"), one.at ("peak_mb") - base,
                       (four.at ("peak_mb") - one.at ("peak_mb")) / 3.0);
        std::cout << row << std::endl;
    }

    std::cout << "\nThe first 10 blocks, us (wall): worst block over five trials (the median trial's worst), and "
                 "x the median block of steady playing\n\n"
                 "| rate | block budget | median block | restore selecting another model, while playing "
                 "| after prepare, before the first block | restart, \"amp gain\" 1.7 -> 8.7 and the voice in its first block |\n"
                 "|---|---|---|---|---|---|\n";
    for (double rate : rates)
    {
        const auto r = runChild (self, { "blocks", desc, juce::String (rate) });
        if (r.empty())
            continue;
        const double m = r.at ("median_block_us");
        const auto cell = [&] (const std::string& key)
        {
            char text[96];
            std::snprintf (text, sizeof (text), "%.0f (%.0f), x%.1f", r.at (key + "_worst_us"),
                           r.at (key + "_worst_median_us"), r.at (key + "_worst_us") / m);
            return std::string (text);
        };
        std::cout << "| " << kHz (rate) << " | " << (int) std::lround (r.at ("budget_us")) << " | "
                  << (int) std::lround (m) << " | " << cell ("playing") << " | " << cell ("activated") << " | "
                  << cell ("restart") << " |" << std::endl;
    }

    work.deleteRecursively();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 0; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() >= 4 && args[1] == "--case")
    {
        args.remove (1);
        return runCase (args);
    }

    juce::String bundle = ZEL_VST3_BUNDLE;
    int repeats = 5;
    for (int i = 1; i < args.size(); ++i)
    {
        if (args[i] == "--repeats" && i + 1 < args.size())
            repeats = juce::jmax (1, args[++i].getIntValue());
        else
            bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[i]).getFullPathName();
    }
    return runAll (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), bundle, repeats);
}
