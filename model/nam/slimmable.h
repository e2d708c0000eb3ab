#pragma once

// A model that holds several networks of one amplifier at different costs and can be
// told which to run by a slimming value between 0 and 1 (smaller = cheaper).

#include <vector>

namespace nam
{
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;

    /** [message thread] Chooses the network for value; prepares it before it starts running. */
    virtual void set_slim_value (double value) = 0;

    /** The values at which the choice changes, ascending. */
    virtual std::vector<double> get_slim_points() const = 0;
};
} // namespace nam
