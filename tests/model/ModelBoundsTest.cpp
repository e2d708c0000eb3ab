// What a model file makes the engine hold and do, measured in a child process:
//  - the bytes a loaded model holds once reset for 4096-frame blocks and run for one, against
//    the memory it was charged at load (glibc's count of allocated bytes, not the formula);
//  - for files of at most 64 KB (or the size their family names) at the edge of every bound
//    of every architecture (found by asking the loader, not by the bounds' formulas), each with
//    ordinary random weights, zeros and weights near 1e-20, and for the files that once took
//    the loader seconds, gigabytes or its stack: refused, or loaded, reset and run for one
//    block within 300 MB on one core and a 1 MiB thread stack, with finite output, and never a
//    runaway.
// Each run happens in a forked child, so one process's heap and peak never mix with another's.
// The processor time of each run is printed here, not judged: it depends on the machine and on
// what else runs on it. model_bench's BM_ModelBoundEdge measures it for the same edge files.

#include "model/nam/slimmable.h"
#include "support/ModelBoundFiles.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace zel::test::model_bounds;

// A file within the bounds costs at most about a second of processor time on one core; a
// 64 KB file that a missing bound lets through costs tens of seconds or more (and most also
// pass the 300 MB). The child is stopped far past the first, so that a slow or busy machine
// never fails a bounded file; the held-out files are checked by the bound that refuses them.
constexpr rlim_t runawayCpuSeconds = 20;
constexpr long long maxPeakBytes = 300LL * 1000 * 1000;
constexpr size_t threadStackBytes = 1 << 20;

bool under_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// ---- the child ----------------------------------------------------------------------------------

enum class Outcome : int
{
    refused = 0, // a std::exception other than bad_alloc
    ran = 1,     // loaded, reset for 4096-frame blocks, one block run
    out_of_memory = 2,
    crashed = 3, // the child died (a signal, the processor-time limit)
};

struct Report
{
    Outcome outcome = Outcome::crashed;
    double cpu_seconds = 0.0;
    long long peak_bytes = 0;    // growth of the resident set's high-water mark
    long long held_bytes = 0;    // heap the model holds after the block, as glibc counts it
    long long charged_bytes = 0; // memory the load charged
    bool finite = false;         // every output sample of the block is finite
    char message[200] = {};
};

long long heap_in_use()
{
    const auto info = mallinfo2();
    return static_cast<long long> (info.uordblks + info.hblkhd);
}

long long status_bytes (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string prefix = std::string (key) + ":";
    while (std::getline (status, line))
        if (line.rfind (prefix, 0) == 0)
            return std::stoll (line.substr (prefix.size())) * 1024; // kB
    return -1;
}

double cpu_seconds()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Job
{
    const std::string* text;
    Report report;
};

/** Loads the file, resets it for 4096-frame blocks and runs one (load_reset_and_run_one_block)
    on this thread, and records how that ended. */
void run_file (Job& job)
{
    auto& report = job.report;
    try
    {
        auto model = load_reset_and_run_one_block (*job.text, &report.charged_bytes, 4096, &report.finite);
        report.outcome = Outcome::ran;
        (void)model.release(); // kept: the child measures what it holds, then exits
    }
    catch (const std::bad_alloc&)
    {
        report.outcome = Outcome::out_of_memory;
    }
    catch (const std::exception& e)
    {
        report.outcome = Outcome::refused;
        std::snprintf (report.message, sizeof (report.message), "%s", e.what());
    }
}

void* run_job (void* job)
{
    run_file (*static_cast<Job*> (job));
    return nullptr;
}

struct Child
{
    pid_t pid = -1;
    int fd = -1;
};

Report finish_child (const Child& child);

/** Starts the file in a forked child on one core, a 1 MiB thread stack and a processor-time
    limit; finish_child reports what it did. held_bytes is the heap left in use once the
    document and the block's buffers are gone, which is the model's. Children run side by
    side, each measured on its own. */
Child start_child (const std::string& text, int slot = 0)
{
    int fds[2];
    if (pipe (fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
    {
        close (fds[0]);
        // One core: the slot-th of those this process may use, so children side by side
        // run on cores of their own.
        cpu_set_t allowed, one;
        CPU_ZERO (&one);
        int core = sched_getcpu() >= 0 ? sched_getcpu() : 0;
        if (sched_getaffinity (0, sizeof (allowed), &allowed) == 0 && CPU_COUNT (&allowed) > 0)
        {
            int index = slot % CPU_COUNT (&allowed);
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET (c, &allowed) && index-- == 0)
                {
                    core = c;
                    break;
                }
        }
        CPU_SET (core, &one);
        sched_setaffinity (0, sizeof (one), &one);
        const rlimit cpu{runawayCpuSeconds, runawayCpuSeconds + 1}; // a runaway is stopped (SIGXCPU)
        setrlimit (RLIMIT_CPU, &cpu);

        std::ofstream ("/proc/self/clear_refs") << "5"; // the high-water mark starts here
        const long long rssBefore = status_bytes ("VmRSS");
        const long long heapBefore = heap_in_use();
        const double cpuBefore = cpu_seconds();

        Job job{&text, {}};
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setstacksize (&attributes, threadStackBytes);
        pthread_t thread;
        if (pthread_create (&thread, &attributes, run_job, &job) == 0)
            pthread_join (thread, nullptr);

        job.report.cpu_seconds = cpu_seconds() - cpuBefore;
        job.report.peak_bytes = status_bytes ("VmHWM") - rssBefore;
        if (job.report.outcome == Outcome::ran)
            job.report.held_bytes = heap_in_use() - heapBefore;
        [[maybe_unused]] const auto written = write (fds[1], &job.report, sizeof (job.report));
        _exit (0);
    }
    close (fds[1]);
    return {pid, fds[0]};
}

Report finish_child (const Child& child)
{
    if (child.pid < 0)
        return {};
    Report report;
    const auto got = read (child.fd, &report, sizeof (report));
    close (child.fd);
    int status = 0;
    waitpid (child.pid, &status, 0);
    if (got != static_cast<ssize_t> (sizeof (report)) || !WIFEXITED (status))
    {
        report = Report{};
        std::snprintf (report.message, sizeof (report.message), "child died (%s)",
                       WIFSIGNALED (status) ? strsignal (WTERMSIG (status)) : "no report");
    }
    return report;
}

Report run_in_child (const std::string& text)
{
    return finish_child (start_child (text));
}

std::string describe (const Report& r)
{
    static const char* names[] = {"refused", "ran", "out of memory", "crashed"};
    std::ostringstream s;
    s << names[static_cast<int> (r.outcome)] << ", " << r.cpu_seconds << " s, peak " << r.peak_bytes / 1000000.0
      << " MB, held " << r.held_bytes / 1000000.0 << " MB, charged " << r.charged_bytes / 1000000.0 << " MB"
      << (r.outcome == Outcome::ran && !r.finite ? ", output not finite" : "")
      << (r.message[0] != 0 ? std::string (": ") + r.message : std::string());
    return s.str();
}

// ---- the held-out files: each took today's engine past a bound it claimed to hold ------------

/** 511 input channels of a one-tap filter: 136 bytes that held half a gigabyte of history. */
json linear_511_inputs()
{
    return linear (1, 511, 1);
}

/** 100 LSTM layers of one unit at a rate asking the longest warm-up: seconds of reset. */
json lstm_100_layers()
{
    return lstm (100, 1, 524288.0);
}

/** A WaveNet whose condition model is a two-weight LSTM (no layers) asking a 262144-sample
    warm-up at its rate. */
json warm_up_condition_model()
{
    return wavenet_longest_warm_up (8, 36, 0);
}

/** A slimmable WaveNet whose condition model carries 30000 levels of nested arrays it does
    not read: a copy of the document recursed that deep (60 KB of file). As text, since
    writing it out would recurse too. */
std::string nested_junk_in_condition_dsp()
{
    auto doc = mf::wavenet_slimmable();
    doc["config"]["condition_dsp"] = mf::wavenet_small();
    doc["config"]["condition_dsp"]["junk"] = "JUNK";
    std::string text = doc.dump();
    const std::string marker = "\"JUNK\"";
    const int depth = 30000;
    text.replace (text.find (marker), marker.size(), std::string (depth, '[') + std::string (depth, ']'));
    return text;
}

/** 200 fixed-shape WaveNets in a container: 4,600 layers that were charged nothing. */
json a2_container_200()
{
    return container_of (200, a2_wavenet());
}

/** A slimmable WaveNet whose allowed_channels holds 200,000 negative widths before its full one. */
json negative_allowed_channels()
{
    auto doc = wavenet (8, 8);
    std::vector<int> widths;
    for (int i = 0; i < 200000; ++i)
        widths.push_back (i - 200000);
    widths.push_back (8);
    doc["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                               {"kwargs", {{"allowed_channels", widths}}}};
    return doc;
}

/** A WaveNet of 2 channels and 400 layers whose PReLU has 20,000 slopes, once copied into
    every layer (hundreds of megabytes, never charged). */
json prelu_slopes_copied()
{
    return wavenet (2, 400, nullptr, 1, 1, prelu (20000));
}

/** A batch-normalised ConvNet whose scale is finite in the file but overflows the float range
    once folded (a weight of 1e30 over the root of a variance of 1e-30). */
json batch_norm_overflow()
{
    auto doc = convnet (2, {1}, true);
    auto& w = doc["weights"];
    // Layer 0: 2 x 1 x 2 convolution weights, then means, variances, weights, biases, epsilon.
    const size_t variances = 4 + 2, gains = variances + 2;
    w[variances] = 1e-30;
    w[gains] = 1e30;
    w[gains + 2 + 2] = 0.0; // epsilon
    return doc;
}

// Bookkeeping the charge leaves out: vector headers, activation objects, the transform's
// plan, the weights of the file as the model keeps them.
constexpr long long bookkeepingSlack = 2 << 20;

void expect_report_within_bounds (const std::string& what, size_t bytes, const Report& r)
{
    SCOPED_TRACE (what + " (" + std::to_string (bytes) + " bytes)");
    const bool fine = r.outcome == Outcome::refused || r.outcome == Outcome::ran;
    EXPECT_TRUE (fine) << describe (r);
    EXPECT_LE (r.peak_bytes, maxPeakBytes) << describe (r);
    if (r.outcome == Outcome::ran)
    {
        EXPECT_LE (r.held_bytes, limits::max_model_memory_bytes) << describe (r);
        EXPECT_LE (r.held_bytes, r.charged_bytes + bookkeepingSlack) << "more than the load charged: " << describe (r);
        EXPECT_TRUE (r.finite) << describe (r);
    }
    std::printf ("  %-100s %s\n", what.c_str(), describe (r).c_str());
}

void expect_within_bounds (const std::string& what, const std::string& text)
{
    expect_report_within_bounds (what, text.size(), run_in_child (text));
}
} // namespace

TEST (ModelBounds, WhatAModelHoldsAfterAResetIsWithinWhatItsLoadCharged)
{
    if (under_sanitizer())
        GTEST_SKIP() << "the sanitizers' allocators hold more than the model asks for";
    // One file per architecture that fills much of the memory bound in the part it charges.
    const std::pair<const char*, json> cases[] = {
        {"Linear, 250 inputs (history)", linear (1, 250, 1)},
        {"Linear, 150 channels of 4000 partitioned taps", linear (4000, 150, 150, "fft")},
        {"Linear, 30 channels of 4000 direct taps", linear (4000, 30, 30, "direct")},
        {"Linear, no taps: the bias", linear (0, 1, 1)},
        {"LSTM, one layer of 60 units", lstm (1, 60, 48000.0)},
        {"ConvNet, 200 inputs (history)", convnet (1, {1}, false, 200)},
        {"ConvNet, 128 channels in 32 groups, 3 layers", convnet (128, std::vector<int> (3, 4096), true, 32, 32)},
        {"WaveNet, 60 channels, 4 layers (block buffers)", wavenet (60, 4)},
        {"WaveNet, 2 channels, 300 layers", wavenet (2, 300)},
        {"WaveNet, 256 channels in 64 groups, 2 layers", wavenet (256, 2, nullptr, 1, 64)},
        {"WaveNet with a condition model", wavenet (8, 8, mf::wavenet_small())},
        {"WaveNet with an LSTM condition model", wavenet (8, 8, lstm (2, 8, 48000.0))},
        {"slimmable WaveNet with a condition model", slimmable_with_condition (8, 8)},
        {"container of 4 fixed-shape (A2) WaveNets", container_of (4, a2_wavenet())},
        {"container of 8 WaveNets", [] {
             std::vector<std::pair<double, json>> list;
             for (int i = 0; i < 8; ++i)
                 list.push_back ({(i + 1.0) / 8, wavenet (16, 8)});
             return mf::container (list);
         }()},
    };
    for (const auto& [what, doc] : cases)
    {
        SCOPED_TRACE (what);
        const auto r = run_in_child (doc.dump());
        ASSERT_EQ (r.outcome, Outcome::ran) << describe (r);
        EXPECT_LE (r.held_bytes, r.charged_bytes + bookkeepingSlack) << describe (r);
        std::printf ("  %-60s %s\n", what, describe (r).c_str());
    }
}

TEST (ModelBounds, TheHeldOutFilesAreRefusedOrRunWithinTheBounds)
{
    if (under_sanitizer())
        GTEST_SKIP() << "processor time and resident memory are the sanitizers' there";
    expect_within_bounds ("Linear with 511 inputs", linear_511_inputs().dump());
    expect_within_bounds ("100 LSTM layers at 524288 Hz", lstm_100_layers().dump());
    expect_within_bounds ("a condition model asking a 262144-sample warm-up", warm_up_condition_model().dump());
    expect_within_bounds ("nested junk in condition_dsp", nested_junk_in_condition_dsp());
    expect_within_bounds ("200 fixed-shape WaveNets in a container", a2_container_200().dump());
    expect_within_bounds ("200,000 negative allowed_channels", negative_allowed_channels().dump());
    expect_within_bounds ("20,000 PReLU slopes in 400 layers", prelu_slopes_copied().dump());
    expect_within_bounds ("a batch normalisation that overflows once folded", batch_norm_overflow().dump());
}

TEST (ModelBounds, AFileOfAtMost64KBAtTheEdgeOfEveryBoundIsRefusedOrRunsWithinTheBounds)
{
    if (under_sanitizer())
        GTEST_SKIP() << "processor time and resident memory are the sanitizers' there";
    for (const auto& family : families())
    {
        // The edge with each kind of weights, side by side, and one past it.
        const int k = largest_loading (family);
        std::vector<std::pair<std::string, std::string>> runs;
        for (const auto kind : weightKinds)
            runs.emplace_back (std::string (family.what) + ", k = " + std::to_string (k) + ", " + name (kind),
                               edge_text (family, k, kind));
        const auto beyond = edge_text (family, k + 1, Weights::random);
        if (beyond.size() <= family.max_bytes)
            runs.emplace_back (std::string (family.what) + ", k = " + std::to_string (k + 1) + ", random weights", beyond);
        std::vector<Child> children;
        for (const auto& run : runs)
            children.push_back (start_child (run.second, static_cast<int> (children.size())));
        for (size_t i = 0; i < runs.size(); ++i)
            expect_report_within_bounds (runs[i].first, runs[i].second.size(), finish_child (children[i]));
    }
}

TEST (ModelBounds, TheHeldOutFilesAreRefusedWithTheBoundTheyPass)
{
    // Where a held-out file goes past a bound, the message names it; the others load.
    const auto message = [] (const std::string& text)
    {
        try
        {
            nam::create_dsp_from_json (json::parse (text));
            return std::string();
        }
        catch (const std::exception& e)
        {
            return std::string (e.what());
        }
    };
    EXPECT_EQ (message (linear_511_inputs().dump()).rfind ("Model file: memory in bytes (input history) of ", 0), 0u);
    EXPECT_EQ (message (lstm_100_layers().dump()).rfind ("Model file: work of a reset in operations of ", 0), 0u);
    EXPECT_EQ (message (warm_up_condition_model().dump()).rfind ("Model file: work of a reset in operations of ", 0),
               0u);
    EXPECT_EQ (message (nested_junk_in_condition_dsp()), "");
    EXPECT_EQ (message (a2_container_200().dump()), "Model file: a total layer count of 1028 is too large (the limit is 1024).");
    EXPECT_EQ (message (negative_allowed_channels().dump()),
               "Model file: an allowed_channels list length of 200001 is too large (the limit is 8).");
    EXPECT_EQ (message (prelu_slopes_copied().dump()),
               "Model file: a PReLU slope count of 20000 is too large (the limit is 1024).");
    EXPECT_EQ (message (batch_norm_overflow().dump()),
               "ConvNet: batch normalisation folds to a scale or shift that is not finite");
}

TEST (ModelBounds, ASlopeListAsLongAsTheChannelsServesEveryNarrowerWidthOfASlimmableWaveNet)
{
    // The narrower networks take the first slopes of the full list: the list is bounded by
    // the full channels, not by each width's.
    auto doc = wavenet (4, 4, nullptr, 1, 1, prelu (4));
    doc["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
    bool finite = false;
    auto model = load_reset_and_run_one_block (doc.dump(), nullptr, 512, &finite);
    auto* slimmable = dynamic_cast<nam::SlimmableModel*> (model.get());
    ASSERT_NE (slimmable, nullptr);
    for (const double value : {0.0, 0.3, 0.6, 1.0})
    {
        SCOPED_TRACE (value);
        EXPECT_NO_THROW (slimmable->set_slim_value (value));
        std::vector<double> in (512, 0.25), out (512);
        double* ins[] = {in.data()};
        double* outs[] = {out.data()};
        model->process (ins, outs, 512);
        model->process (ins, outs, 512);
        for (const double y : out)
            ASSERT_TRUE (std::isfinite (y));
    }
}

TEST (ModelBounds, AFixedShapeModelIsChargedAsTheGeneralWaveNetOfItsShape)
{
    // The same network with a leaky slope a hair from 0.01 is not of the fixed shape, so the
    // general WaveNet runs it: its charges are the reference.
    const auto fixed = a2_wavenet();
    auto general = fixed;
    for (auto& a : general["config"]["layers"][0]["activation"])
        a["negative_slope"] = 0.0101;
    nam::create_dsp_from_json (general);
    const long long generalWork = limits::charged_work(), generalMemory = limits::charged_memory();
    nam::create_dsp_from_json (fixed);
    const long long fixedWork = limits::charged_work(), fixedMemory = limits::charged_memory();
    EXPECT_GT (generalWork, 5000);
    EXPECT_NEAR (static_cast<double> (fixedWork), static_cast<double> (generalWork), 0.1 * generalWork);
    EXPECT_GT (fixedMemory, 300000) << "its 23 history rings, about 0.4 MB for 3 channels";
    EXPECT_LE (fixedMemory, generalMemory);
}

TEST (ModelBounds, AFileThatLoadsGivesFiniteOutputWhereverItsWeightsOverflow)
{
    const auto huge = [] (json doc, double value)
    {
        for (auto& w : doc["weights"])
            w = value * (w.get<double>() < 0 ? -1.0 : 1.0);
        return doc;
    };
    auto slope = convnet_with (2, prelu (1));
    slope["config"]["activation"]["negative_slopes"] = {3e38};
    const std::pair<const char*, json> cases[] = {
        {"a PReLU slope of 3e38", slope},
        {"a WaveNet of weights 1e30", huge (wavenet (4, 4), 1e30)},
        {"a ConvNet of weights 3e38", huge (convnet (2, {1, 2}, false), 3e38)},
        {"an LSTM of weights 3e38", huge (lstm (1, 4, 48000.0), 3e38)},
        {"partitioned Linear taps of 3e38", huge (linear (4000, 1, 1, "fft"), 3e38)},
        {"direct Linear taps of 3e38", huge (linear (64, 1, 1, "direct"), 3e38)},
        {"a fixed-shape WaveNet of weights 1e30", huge (a2_wavenet(), 1e30)},
        {"a container of them", container_of (2, huge (wavenet (4, 4), 1e30))},
    };
    for (const auto& [what, doc] : cases)
    {
        SCOPED_TRACE (what);
        bool finite = false;
        ASSERT_NO_THROW (load_reset_and_run_one_block (doc.dump(), nullptr, 4096, &finite));
        EXPECT_TRUE (finite);
    }
}
