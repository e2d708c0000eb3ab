#pragma once

// Small helpers shared by the model tests.

#include <exception>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zel::test
{
/** The message of the exception f throws, or "(nothing thrown)". */
inline std::string what_of (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(nothing thrown)";
}

/** n values uniformly distributed in [-1, 1), the same for the same seed on every run. */
template <typename T> std::vector<T> random_values (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<T> dist (T (-1), T (1));
    std::vector<T> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}
} // namespace zel::test
