#include "processor/ModelLoader.h"

#include "model/nam/json_util.h"
#include "model/nam/model_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ModelLoader
{
namespace
{
using json = nlohmann::json;

/** Pulls the long number lists of a model document ("weights") out of the text, so the
    JSON library only builds a tree of the small rest, and each list goes to the engine as
    the floats it holds (a JSON binary value, see nam::read_weights) with no tree node per
    value.

    The scanner follows the structure just far enough to know the place of every list
    (a JSON pointer) and copies the rest of the text unchanged, with "[]" where a list
    was. A list is taken only when it is a flat list of numbers in strict JSON syntax;
    anything else (a value that is no finite float included) stays in the text for the JSON
    library to read and the engine to refuse with its own message. Where the
    scanner cannot be sure of a place (an escaped or repeated key, deep nesting), it
    gives up and the whole text goes to the JSON library as it stands. */
class WeightListScanner
{
public:
    struct List
    {
        json::json_pointer where;
        json::binary_t floats; ///< the list's values as floats, in the machine's byte order
    };

    WeightListScanner (const char* text, size_t size) : p (text), begin (text), end (text + size) {}

    /** True when the text could be scanned; then stripped() and lists() hold the result. */
    bool scan()
    {
        out.reserve (4096);
        skipSpace();
        if (! value (json::json_pointer(), 0, false))
            return false;
        out.append (copiedUpTo, (size_t) (end - copiedUpTo));
        return true;
    }

    const std::string& stripped() const noexcept { return out; }
    std::vector<List>& lists() noexcept { return found; }

private:
    static constexpr int maxDepth = 64;

    void skipSpace() noexcept
    {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    /** Skips a string starting at its opening quote; false when it does not end or holds an escape (hasEscape). */
    bool string (std::string_view& contents, bool& hasEscape) noexcept
    {
        const char* start = ++p;
        hasEscape = false;
        while (p < end && *p != '"')
        {
            if (*p == '\\')
            {
                hasEscape = true;
                if (++p == end)
                    return false;
            }
            ++p;
        }
        if (p == end)
            return false;
        contents = std::string_view (start, (size_t) (p - start));
        ++p;
        return true;
    }

    bool value (const json::json_pointer& where, int depth, bool isWeights)
    {
        if (p == end || depth > maxDepth)
            return false;
        if (*p == '{')
            return object (where, depth);
        if (*p == '[')
        {
            if (isWeights && numberList (where))
                return true;
            return array (where, depth);
        }
        if (*p == '"')
        {
            std::string_view s;
            bool escaped = false;
            return string (s, escaped);
        }
        // A scalar: the JSON library checks its spelling.
        while (p < end && *p != ',' && *p != ']' && *p != '}' && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t')
            ++p;
        return true;
    }

    /** A list at p (its opening bracket) of items separated by commas up to `close`: each
        item is read by item(), which returns false to refuse the list. */
    template <typename Item> bool items (char close, Item&& item)
    {
        ++p;
        skipSpace();
        if (p < end && *p == close)
        {
            ++p;
            return true;
        }
        while (p < end)
        {
            if (! item())
                return false;
            skipSpace();
            if (p < end && *p == ',')
            {
                ++p;
                skipSpace();
                continue;
            }
            if (p < end && *p == close)
            {
                ++p;
                return true;
            }
            return false;
        }
        return false;
    }

    bool object (const json::json_pointer& where, int depth)
    {
        std::vector<std::string_view> keys;
        return items ('}', [&]
        {
            if (*p != '"')
                return false;
            std::string_view key;
            bool escaped = false;
            if (! string (key, escaped) || escaped)
                return false;
            for (const auto& k : keys)
                if (k == key)
                    return false; // the library keeps the last of repeated keys: leave it to the library
            keys.push_back (key);
            skipSpace();
            if (p == end || *p != ':')
                return false;
            ++p;
            skipSpace();
            return value (where / std::string (key), depth + 1, key == "weights");
        });
    }

    bool array (const json::json_pointer& where, int depth)
    {
        size_t index = 0;
        return items (']', [&] { return value (where / index++, depth + 1, false); });
    }

    /** One number in strict JSON syntax; false (p unchanged) for anything else. The value
        is the double nearest to the text, as std::from_chars reads it. */
    bool number (double& v) noexcept
    {
        // Up to 15 significant digits make an exact double `digits`; with a power of ten of
        // at most 22 (also exact) one multiplication or division rounds it as from_chars
        // would. That covers the embedded models' weights; anything else goes to from_chars.
        constexpr int maxExactDigits = 15;
        constexpr int maxExactPower = 22;
        static constexpr double powers[maxExactPower + 1] = { 1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };
        std::uint64_t digits = 0;
        int significant = 0; // digits taken into `digits`, from the first that is not zero
        int power = 0;       // of ten, applied to `digits`
        const auto take = [&] (char c, bool fraction)
        {
            if (significant == 0 && c == '0')
            {
                power -= fraction ? 1 : 0;
                return;
            }
            if (++significant <= maxExactDigits)
            {
                digits = digits * 10 + (std::uint64_t) (c - '0');
                power -= fraction ? 1 : 0;
            }
            else if (! fraction)
            {
                ++power;
            }
        };

        const char* q = p;
        const bool negative = q < end && *q == '-';
        if (negative)
            ++q;
        if (q == end || *q < '0' || *q > '9')
            return false;
        if (*q == '0')
            ++q;
        else
            while (q < end && *q >= '0' && *q <= '9')
                take (*q++, false);
        bool integer = true;
        if (q < end && *q == '.')
        {
            integer = false;
            if (++q == end || *q < '0' || *q > '9')
                return false;
            while (q < end && *q >= '0' && *q <= '9')
                take (*q++, true);
        }
        int exponent = 0;
        bool exponentFits = true;
        if (q < end && (*q == 'e' || *q == 'E'))
        {
            integer = false;
            ++q;
            const bool negativeExponent = q < end && *q == '-';
            if (q < end && (*q == '+' || *q == '-'))
                ++q;
            if (q == end || *q < '0' || *q > '9')
                return false;
            while (q < end && *q >= '0' && *q <= '9')
            {
                if (exponent < 10000)
                    exponent = exponent * 10 + (*q - '0');
                else
                    exponentFits = false;
                ++q;
            }
            if (negativeExponent)
                exponent = -exponent;
        }

        const int scale = power + exponent;
        if (exponentFits && significant <= maxExactDigits && scale >= -maxExactPower && scale <= maxExactPower)
        {
            const auto exact = (double) digits;
            v = scale < 0 ? exact / powers[-scale] : exact * powers[scale];
            if (negative)
                v = -v;
        }
        else
        {
            const auto result = std::from_chars (p, q, v);
            if (result.ec != std::errc() || result.ptr != q)
                return false; // out of range: the library reads it and the engine refuses it
        }
        // The library keeps integers as integers, so "-0" is a plain zero.
        if (integer && v == 0.0)
            v = 0.0;
        p = q;
        return true;
    }

    /** Takes a flat list of finite float values at p (its opening bracket); on anything
        else p is left where it was. Each value is read as a double and narrowed, as the
        engine narrows the numbers of a list. */
    bool numberList (const json::json_pointer& where)
    {
        const char* start = p;
        json::binary_t floats;
        // About one value per 12 characters of text in the files the product embeds.
        floats.reserve (sizeof (float) * std::min ((size_t) (end - p) / 12 + 1, (size_t) 1 << 20));
        const bool ok = items (']', [&]
        {
            double v = 0.0;
            if (! number (v) || ! nam::is_finite_float (v))
                return false;
            const auto f = static_cast<float> (v);
            unsigned char bytes[sizeof (float)];
            std::memcpy (bytes, &f, sizeof (float));
            floats.insert (floats.end(), bytes, bytes + sizeof (float));
            return true;
        });
        if (! ok)
        {
            p = start;
            return false;
        }
        out.append (copiedUpTo, (size_t) (start - copiedUpTo));
        out.append ("[]");
        copiedUpTo = p;
        found.push_back ({ where, std::move (floats) });
        return true;
    }

    const char* p;
    const char* begin;
    const char* end;
    const char* copiedUpTo = begin;
    std::string out;
    std::vector<List> found;
};

/** The document as the JSON library would read it from the text. */
json parseDocument (const char* data, size_t size)
{
    WeightListScanner scanner (data, size);
    if (! scanner.scan())
        return json::parse (data, data + size);

    auto document = json::parse (scanner.stripped());
    for (auto& list : scanner.lists())
        document.at (list.where) = json::binary (std::move (list.floats));
    return document;
}

} // namespace

std::unique_ptr<nam::DSP> buildModelFromText (const char* data, size_t size)
{
    if (data == nullptr || size == 0)
        return nullptr;

    auto document = parseDocument (data, size);
    if (! document.is_object())
        return nullptr;

    nam::ModelData record;
    for (auto& [key, value] : document.items())
    {
        if (key == "version")
            record.version = value.get<std::string>();
        else if (key == "architecture")
            record.architecture = value.get<std::string>();
        else if (key == "config")
            record.config = std::move (value);
        else if (key == "metadata")
            record.metadata = std::move (value);
        else if (key == "weights" && (value.is_array() || value.is_binary()))
            record.weights = nam::read_weights (value);
        else if (key == "sample_rate")
            record.expected_sample_rate = value.get<double>();
    }
    return nam::build_dsp_from_model_data (record);
}

std::unique_ptr<nam::DSP> loadModelText (const char* data, size_t size) noexcept
{
    try
    {
        return buildModelFromText (data, size);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}
} // namespace ModelLoader
