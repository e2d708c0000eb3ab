// libFuzzer target: the component chunk a DAW stores for the plug-in (the processor's state
// followed by the VST3 wrapper's private-data trailer), handed to the plug-in through its
// VST3 interfaces as a host hands it: IComponent::setState, then the edit controller's
// setComponentState, then one block of audio. The plug-in is the real one, the patched
// VST3 wrapper and the shared code compiled into this executable, and created through its
// plug-in factory.
//
// Beyond "no crash": every parameter the controller reports is a finite normalised value,
// the output is finite, and what the plug-in saves afterwards is a chunk with an intact
// trailer in front of which stands a state the processor reads back as XML.
//
// State calls go to the plug-in's own message thread, as the VST3 rules ask of a host (its
// UI thread); the block is processed on the fuzzer's thread, as a host's audio thread.

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <public.sdk/source/common/memorystream.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace
{
using namespace Steinberg;

constexpr int blockSize = 64;
constexpr const char* trailerMagic = "JUCEPrivateData";

void check (bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf (stderr, "Invariant broken: %s\n", what);
    std::abort();
}

/** Runs `f` on the plug-in's message thread and waits for it. */
template <typename F>
void onMessageThread (F&& f)
{
    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* context) -> void*
        {
            (*static_cast<F*> (context))();
            return nullptr;
        },
        &f);
}

/** A chunk as a host keeps it, read through the plug-in's stream interface. */
struct ChunkStream : public MemoryStream
{
    ChunkStream (const void* data, size_t size) : MemoryStream (const_cast<void*> (data), (TSize) size) {}
};

/** The size of the processor's state in front of the trailer the wrapper writes last (a zero
    word, the private data, its size and the magic); 0 when the trailer is not intact. */
size_t stateSizeBeforeTrailer (const char* data, size_t size)
{
    const size_t magic = std::strlen (trailerMagic);
    if (size < magic + 16 || std::memcmp (data + size - magic, trailerMagic, magic) != 0)
        return 0;
    std::uint64_t privateSize = 0;
    std::memcpy (&privateSize, data + size - magic - 8, 8);
    if (privateSize > size - magic - 16)
        return 0;
    return size - magic - 16 - (size_t) privateSize;
}

/** The scratch folder the plug-in writes its factory presets to. */
juce::File& presetFolder()
{
    static juce::File folder;
    return folder;
}

struct Plugin
{
    Plugin()
    {
        // Factory presets are written at construction: into a scratch folder, never the user's.
        presetFolder() = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("zel-fuzz-chunk-presets-" + juce::String ((int) ::getpid()));
        ::setenv ("ZEL_PRESET_FOLDER", presetFolder().getFullPathName().toRawUTF8(), 1);
        // The plug-in lives until the process ends; its folder goes with the process.
        std::atexit ([] { presetFolder().deleteRecursively(); });

        auto* factory = GetPluginFactory();
        check (factory != nullptr, "plug-in factory");
        TUID componentId {}, controllerId {};
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            factory->getClassInfo (i, &info);
            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                std::memcpy (componentId, info.cid, sizeof (TUID));
            if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                std::memcpy (controllerId, info.cid, sizeof (TUID));
        }

        onMessageThread ([&]
        {
            check (factory->createInstance (componentId, Vst::IComponent::iid, (void**) &component) == kResultOk, "component");
            check (factory->createInstance (controllerId, Vst::IEditController::iid, (void**) &controller) == kResultOk, "controller");
            component->initialize (nullptr);
            controller->initialize (nullptr);

            Vst::IConnectionPoint* componentPoint = nullptr;
            Vst::IConnectionPoint* controllerPoint = nullptr;
            component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint);
            controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint);
            check (componentPoint != nullptr && controllerPoint != nullptr, "connection points");
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);

            component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor);
            check (processor != nullptr, "audio processor");
            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
            check (processor->setupProcessing (setup) == kResultOk, "setupProcessing");
            component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
            component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
            component->setActive (true);
            processor->setProcessing (true);

            baseline = save();
        });
        check (stateSizeBeforeTrailer ((const char*) baseline.getData(), baseline.getSize()) > 0, "the plug-in's own chunk has its trailer");

        for (int i = 0; i < blockSize; ++i)
            tone[i] = 0.3f * (float) std::sin (0.05 * i);
    }

    /** [message thread] The chunk a host would store now. */
    juce::MemoryBlock save()
    {
        MemoryStream stream;
        check (component->getState (&stream) == kResultOk, "getState");
        return { stream.getData(), (size_t) stream.getSize() };
    }

    /** [message thread] Restores `data` as a host does; the component's answer. */
    tresult restore (const void* data, size_t size)
    {
        ChunkStream forComponent (data, size);
        const auto result = component->setState (&forComponent);
        ChunkStream forController (data, size);
        controller->setComponentState (&forController);
        return result;
    }

    /** [audio thread] One block of a steady tone; false when an output sample is not finite. */
    bool playBlock()
    {
        float in[2][blockSize], out[2][blockSize];
        for (int c = 0; c < 2; ++c)
            std::memcpy (in[c], tone, sizeof (tone));
        float* inputs[] = { in[0], in[1] };
        float* outputs[] = { out[0], out[1] };
        Vst::AudioBusBuffers inputBus {}, outputBus {};
        inputBus.numChannels = outputBus.numChannels = 2;
        inputBus.channelBuffers32 = inputs;
        outputBus.channelBuffers32 = outputs;
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        processor->process (data);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (out[c][i]))
                    return false;
        return true;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    juce::MemoryBlock baseline;
    bool touched = true; // the processor took a chunk since the baseline
    float tone[blockSize] {};
};

// Built once, before the first input: a host creates the plug-in once, not per chunk.
// Never destroyed: the process ends.
Plugin* plugin = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    plugin = new Plugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = *plugin;
    juce::MemoryBlock saved;
    onMessageThread ([&]
    {
        // Every input starts from the same state, so a finding reproduces on its own. A chunk
        // the wrapper refused never reached the processor, so its state is still the baseline.
        if (p.touched)
            check (p.restore (p.baseline.getData(), p.baseline.getSize()) == kResultTrue, "the baseline chunk restores");
        p.touched = p.restore (data, size) == kResultTrue;

        for (int32 i = 0; i < p.controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            p.controller->getParameterInfo (i, info);
            const auto value = p.controller->getParamNormalized (info.id);
            check (std::isfinite (value) && value >= 0.0 && value <= 1.0, "a parameter outside 0..1 after restore");
        }
    });

    check (p.playBlock(), "finite output after restore");

    onMessageThread ([&] { saved = p.save(); });
    // What the plug-in saves after any chunk is one it reads back.
    const auto stateSize = stateSizeBeforeTrailer ((const char*) saved.getData(), saved.getSize());
    check (stateSize > 0, "the saved chunk has an intact trailer");
    check (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) stateSize) != nullptr, "the saved state reads as XML");
    return 0;
}
