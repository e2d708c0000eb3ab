// The model-file fuzzer's seed corpus (tests/fuzz/corpus/model_file/) is written by the
// builders in support/ModelFiles.h. This test keeps the committed files in step with them;
// run it with ZEL_WRITE_FUZZ_CORPUS=1 to write the files again.

#include "model/nam/model_file.h"
#include "support/ModelFiles.h"
#include "support/SeedCorpus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
namespace mf = zel::test::model_files;

namespace
{
const fs::path corpus_folder()
{
    return fs::path (ZEL_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "model_file";
}
} // namespace

// The comparison, and the rewriting when ZEL_WRITE_FUZZ_CORPUS is set, happen inside
// expectSeedCorpusMatches; a builder changed in support/ModelFiles.h fails here until the corpus
// folder is written again.
TEST (FuzzSeedCorpus, CommittedFilesMatchTheBuilders)
{
    zel::test::expectSeedCorpusMatches (corpus_folder(), mf::fuzz_seeds());
}

// Only the document reader runs here, not the architecture builders, so a seed such as
// unknown_architecture.json counts as read: its architecture name is refused only later, when a
// model is built.
TEST (FuzzSeedCorpus, ValidSeedsReadAndBrokenOnesAreRefusedAsTheReaderSays)
{
    // Files whose document the reader itself must refuse; every other seed reads (and may
    // still fail in its architecture).
    const std::set<std::string> unreadable{
        "unsupported_version.json", "version_out_of_range.json", "version_not_a_string.json", "missing_weights.json",
        "weights_not_numbers.json", "weight_beyond_float.json",  "not_an_object.json",        "truncated.json"};
    for (const auto& [name, text] : mf::fuzz_seeds())
    {
        // The reader's diagnostics go to a capture so they do not clutter the test log. The catch
        // below swallows every exception, so the capture is always released at the
        // GetCapturedStderr call.
        testing::internal::CaptureStderr();
        bool read = false;
        try
        {
            nam::ModelData data;
            // json::parse throws before the reader runs for truncated.json. That parse error lands
            // in the same catch and counts as unreadable, just like a refusal by read_model_data.
            nam::read_model_data (nlohmann::json::parse (text), data);
            read = true;
        }
        catch (const std::exception&)
        {
        }
        testing::internal::GetCapturedStderr();
        // read must be true exactly when the name is absent from the set. A seed that reads but
        // was listed, or is refused but not listed, fails with its name.
        EXPECT_EQ (read, unreadable.count (name) == 0) << name;
    }
}

namespace
{
/** What each seed gives when built: a model (empty text) or the start of the message it is
    refused with. Every architecture is registered at program start, so a seed refused as
    "not registered" fails like any other wrong outcome. */
constexpr const char* anyRefusal = "*"; // refused, whatever the message says

// One row per seed. refusal is "" for a seed that must build, anyRefusal for one that must fail
// with any message, and otherwise the expected start of the exception text.
struct SeedOutcome
{
    const char* name;
    const char* refusal;
};
// Rows are found by name, so their order does not matter. A row whose seed no longer exists is
// never looked at. Because only a prefix is compared, rows such as the two "memory in bytes" and
// "work of a reset" ones fix the wording but not the computed numbers that follow.
const SeedOutcome seedOutcomes[] = {
    {"linear.json", ""},
    {"linear_no_bias_partial_version.json", ""},
    {"lstm.json", ""},
    {"lstm_two_layers.json", ""},
    {"convnet.json", ""},
    {"convnet_batchnorm.json", ""},
    {"wavenet.json", ""},
    {"wavenet_gated.json", ""},
    {"wavenet_blended_film_head.json", ""},
    {"wavenet_slimmable.json", ""},
    {"wavenet_condition_dsp.json", ""},
    {"container.json", ""},
    {"unsupported_version.json", "Model config is an unsupported version 0.8.0."},
    {"version_out_of_range.json", "Version string out of range: 0.5.99999999999"},
    {"version_not_a_string.json", "[json.exception.type_error.302] type must be string"},
    {"missing_weights.json", "Corrupted model file is missing weights."},
    {"weights_not_numbers.json", "[json.exception.type_error.302] type must be number"},
    {"weight_beyond_float.json", "Corrupted model file: weight 1 is not a finite float (1e+39)."},
    {"unknown_architecture.json", "No config parser registered for architecture: Foo"},
    {"metadata_wrong_type.json", "[json.exception.type_error.302] type must be number"},
    {"linear_weight_count_mismatch.json", "Params vector does not match expected size based on architecture parameters"},
    {"linear_negative_receptive_field.json", anyRefusal},
    {"convnet_zero_dilation.json", anyRefusal},
    {"convnet_unknown_activation.json", "Unknown activation type: relu"},
    {"wavenet_bad_gating_mode.json", "Invalid gating_mode: Gated"},
    {"wavenet_weight_count_mismatch.json", "Weight mismatch: provided 40 weights, but the model expects more."},
    {"wavenet_unknown_slimming_method.json", "SlimmableWavenet: unsupported slimmable method 'uniform'"},
    {"container_empty.json", "SlimmableContainer: 'submodels' must be a non-empty array"},
    {"not_an_object.json", "[json.exception.type_error.304] cannot use at() with array"},
    {"truncated.json", "[json.exception.parse_error.101] parse error"},
    {"linear_partitioned.json", ""},
    {"linear_fft_stereo.json", ""},
    {"linear_direct_to_two_outputs.json", ""},
    {"linear_unknown_implementation.json", "Unsupported Linear implementation: partitioned fft"},
    {"lstm_too_few_weights.json", "LSTM: the weights end before the network does (10 given, 160 needed)"},
    {"lstm_no_layers.json", ""},
    {"convnet_groups.json", ""},
    {"convnet_leftover_weights.json", "Didn't touch all the weights when initializing ConvNet"},
    {"convnet_batchnorm_number.json", "[json.exception.type_error.302] type must be boolean, but is number"},
    {"container_of_each_kind.json", ""},
    {"wavenet_condition_container.json", ""},
    {"wavenet_condition_slimmable.json", ""},
    {"hostile_nested_containers.json", "Model file: models nested more than 16 deep are refused."},
    {"hostile_nested_condition_models.json", "Model file: models nested more than 16 deep are refused."},
    {"hostile_far_dilation.json", "Model file: a dilation of 536870911 is too large (the limit is 65536)."},
    {"hostile_slimmable_default_widths.json", "Model file: a channel count of 2147483647 is too large (the limit is 1024)."},
    {"hostile_many_layers.json", "Model file: a total layer count of 1100 is too large (the limit is 1024)."},
    {"hostile_linear_511_inputs.json", "Model file: memory in bytes (input history) of "},
    {"hostile_lstm_100_layers.json", "Model file: work of a reset in operations of "},
    {"longest_warm_up_condition_model.json", ""},
};
} // namespace

TEST (FuzzSeedCorpus, EverySeedBuildsAFiniteModelOrIsRefusedWithItsMessage)
{
    // What the fuzzer checks for every input, here for the seeds (also under the sanitizers),
    // with the outcome each seed was written for.
    std::map<std::string, const SeedOutcome*> outcomes;
    // Keyed by file name; if a name appeared twice in the table, the later row would replace the
    // earlier one.
    for (const auto& o : seedOutcomes)
        outcomes[o.name] = &o;
    for (const auto& [name, text] : mf::fuzz_seeds())
    {
        SCOPED_TRACE (name);
        testing::internal::CaptureStderr();
        std::string message;
        bool built = false, finite = true;
        try
        {
            auto model = nam::create_dsp_from_json (nlohmann::json::parse (text));
            // A null model is turned into an exception so it lands in message. built stays false,
            // and such a seed passes only where a refusal beginning with that text is expected.
            built = model != nullptr;
            if (!built)
                throw std::runtime_error ("no model and no error");
            // Each input channel pointer shares the same buffer of 0.25s; the model is fed three
            // blocks of 64 frames after a reset sized for 64.
            model->reset (48000.0, 64);
            std::vector<double> in (64, 0.25);
            std::vector<double*> ins (static_cast<size_t> (model->num_input_channels()), in.data());
            // Outputs start as NaN, so a channel the model never writes fails the finite check
            // below.
            std::vector<std::vector<double>> outs (static_cast<size_t> (model->num_output_channels()),
                                                   std::vector<double> (64, std::nan ("")));
            std::vector<double*> outPtrs;
            for (auto& o : outs)
                outPtrs.push_back (o.data());
            // The same output buffers are reused, so only the last of the three blocks is checked
            // for finiteness. The earlier blocks matter only through the state they leave behind.
            for (int block = 0; block < 3; ++block)
                model->process (ins.data(), outPtrs.data(), 64);
            for (const auto& o : outs)
                finite = finite && std::all_of (o.begin(), o.end(), [] (double y) { return std::isfinite (y); });
        }
        catch (const std::exception& e)
        {
            message = e.what();
        }
        testing::internal::GetCapturedStderr();

        const auto found = outcomes.find (name);
        if (found == outcomes.end())
        {
            // The failure prints a ready-made table row holding the observed message (empty if the
            // seed built), to be pasted into seedOutcomes.
            ADD_FAILURE() << "a seed without a listed outcome: {\"" << name << "\", \"" << message << "\"},";
            continue;
        }
        const std::string refusal = found->second->refusal;
        // finite starts true and is cleared only by a model that played. Refused seeds, and models
        // that threw while playing, pass this check.
        EXPECT_TRUE (finite) << "a built model plays finite samples";
        if (refusal.empty())
            EXPECT_TRUE (built) << "refused: " << message;
        else if (refusal == anyRefusal)
            EXPECT_FALSE (built) << "a broken seed built a model";
        else
            EXPECT_EQ (message.substr (0, refusal.size()), refusal) << "built: " << built;
    }
}
