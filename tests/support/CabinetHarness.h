#pragma once

// Instances set up for the cabinet tests.

#include "support/ProcessorHarness.h"
#include "support/TestFiles.h"
#include "support/ToneSignals.h"
#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zel::test
{
/** A neutral instance prepared at `rate` playing factory cabinet `cabinet` (0-based), as a
    host has it a moment after prepare: the other cabinets converted for the rate too. */
inline std::unique_ptr<EqAudioProcessor> preparedWithCabinet (double rate, int block, int cabinet)
{
    auto p = std::make_unique<EqAudioProcessor>();
    neutralise (*p);
    setParameter (*p, "ir selection", (float) cabinet);
    p->prepareToPlay (rate, block);
    EXPECT_TRUE (p->cabinet.waitForBackgroundWork());
    return p;
}

/** A user's folder of two cabinets: the one a state picks, "cab.wav" (its path and bytes),
    and "other.wav" beside it, each shaped like a cabinet. */
struct CabinetFolder
{
    std::string picked;
    Bytes file;
};

inline CabinetFolder writeCabinetFolder (TempFolder& folder)
{
    CabinetFolder made;
    made.file = WavFileBuilder::monoPcm16 (cabinetLikeResponse (3, 2500));
    made.picked = folder.write ("cab.wav", made.file);
    folder.write ("other.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (7, 1500)));
    return made;
}
} // namespace zel::test
