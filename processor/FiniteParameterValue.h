#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>

/** The one place the chain reads parameter values through. It stands where the raw value
    pointer of a parameter would (`value->load()`), and gives the parameter's current value
    or, when a host has set it to NaN or an infinity, the last finite value it had: a
    non-finite host value is ignored. Lock-free and allocation-free. [any thread] */
class FiniteParameterValue
{
public:
    FiniteParameterValue (std::nullptr_t = nullptr) noexcept {}

    FiniteParameterValue (const FiniteParameterValue&) = delete;
    FiniteParameterValue& operator= (const FiniteParameterValue&) = delete;

    /** Binds the parameter's raw value (the value it holds now becomes the fallback). */
    FiniteParameterValue& operator= (std::atomic<float>* rawValue) noexcept
    {
        raw = rawValue;
        const float v = raw != nullptr ? raw->load() : 0.0f;
        last.store (std::isfinite (v) ? v : 0.0f, std::memory_order_relaxed);
        return *this;
    }

    const FiniteParameterValue* operator->() const noexcept { return this; }

    float load (std::memory_order order = std::memory_order_seq_cst) const noexcept
    {
        const float v = raw != nullptr ? raw->load (order) : last.load (std::memory_order_relaxed);
        if (! std::isfinite (v))
            return last.load (std::memory_order_relaxed);
        last.store (v, std::memory_order_relaxed);
        return v;
    }

private:
    std::atomic<float>* raw = nullptr;
    mutable std::atomic<float> last { 0.0f };
};
