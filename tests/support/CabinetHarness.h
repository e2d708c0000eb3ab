#pragma once

// Instances set up for the cabinet tests.

#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <memory>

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
} // namespace zel::test
