#pragma once

// Number conversions for values read from model files. A JSON number can hold any
// double (or 64-bit integer); converting one that is out of range for float or int is
// undefined behaviour in C++, so every narrowing from a model file goes through here.

#include <nlohmann/json.hpp>

namespace nam
{
/** value as float; a finite value beyond the float range becomes +/- infinity, NaN stays NaN. */
float narrow_to_float (double value) noexcept;

/** True when value is finite and within the float range, so it converts to a finite float. */
bool is_finite_float (double value) noexcept;

/** A JSON number as double. Anything but a number (booleans included) throws the JSON
    library's type error 302, "type must be number, but is ...". */
double json_number (const nlohmann::json& value);

/** value itself when it is an array; anything else throws the JSON library's type error
    302, "type must be array, but is ...". (Iterating a JSON scalar would yield the scalar.) */
const nlohmann::json& json_array (const nlohmann::json& value);

/** A JSON number as float, narrowed with narrow_to_float. Errors as json_number. */
float json_float (const nlohmann::json& value);

/** A JSON number as int, as the JSON library converts it (floating-point values are
    truncated toward zero). A number outside the int range throws std::out_of_range
    "Model config value out of int range: <value>"; a value of another type passes to the
    JSON library's own conversion and its errors. */
int json_int (const nlohmann::json& value);

/** object[key] as json_int, or fallback when the key is absent. */
int json_int_or (const nlohmann::json& object, const char* key, int fallback);
} // namespace nam
