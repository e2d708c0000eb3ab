/*
 * Converts JSON numbers from model files to float and int without the undefined behaviour of an
 * out-of-range cast. json_number and json_array check the JSON type first and throw the library's
 * type error 302 on a mismatch. json_float narrows through narrow_to_float. json_int range-checks
 * each of the library's three number kinds before letting the library convert, and json_int_or
 * adds a fallback for a missing key.
 */
#include "model/nam/json_util.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam
{
float narrow_to_float (double value) noexcept
{
    constexpr double maxFloat = std::numeric_limits<float>::max();
    // A finite double beyond the float range saturates instead of being cast: 1e39 gives
    // +infinity. NaN fails both comparisons and falls through to the cast.
    if (value > maxFloat)
        return std::numeric_limits<float>::infinity();
    if (value < -maxFloat)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float> (value); // NaN and in-range values convert as they are
}

bool is_finite_float (double value) noexcept
{
    // The float bound turns away values such as 1e39, which are finite as double but would become
    // infinite as float.
    return std::isfinite (value) && std::fabs (value) <= static_cast<double> (std::numeric_limits<float>::max());
}

double json_number (const nlohmann::json& value)
{
    if (!value.is_number())
        throw nlohmann::json::type_error::create (302, std::string ("type must be number, but is ") + value.type_name(),
                                                  &value);
    return value.get<double>();
}

const nlohmann::json& json_array (const nlohmann::json& value)
{
    if (!value.is_array())
        throw nlohmann::json::type_error::create (302, std::string ("type must be array, but is ") + value.type_name(),
                                                  &value);
    return value;
}

float json_float (const nlohmann::json& value)
{
    return narrow_to_float (json_number (value));
}

int json_int (const nlohmann::json& value)
{
    constexpr auto lo = static_cast<long long> (std::numeric_limits<int>::min());
    constexpr auto hi = static_cast<long long> (std::numeric_limits<int>::max());
    const auto outOfRange = [&value]
    { return std::out_of_range ("Model config value out of int range: " + value.dump()); };

    // Unsigned JSON integers can exceed the long long range, so they are compared as unsigned.
    if (value.is_number_unsigned())
    {
        if (value.get<unsigned long long>() > static_cast<unsigned long long> (hi))
            throw outOfRange();
    }
    else if (value.is_number_integer())
    {
        const auto v = value.get<long long>();
        if (v < lo || v > hi)
            throw outOfRange();
    }
    else if (value.is_number_float())
    {
        // Truncation keeps the value in range exactly when it lies strictly between these.
        const auto v = value.get<double>();
        // For example, 2147483647.9 truncates to the int maximum and passes, while 2147483648.0 is
        // refused. The negated form also refuses NaN, because every comparison with NaN is false.
        if (!(v > static_cast<double> (lo) - 1.0 && v < static_cast<double> (hi) + 1.0))
            throw outOfRange();
    }
    return value.get<int>();
}

int json_int_or (const nlohmann::json& object, const char* key, int fallback)
{
    const auto it = object.find (key);
    return it == object.end() ? fallback : json_int (*it);
}
} // namespace nam
