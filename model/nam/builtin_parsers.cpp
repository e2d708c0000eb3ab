// The architectures built into the engine, registered at program start in this order:
// "Linear", "LSTM", "WaveNet", "ConvNet", "SlimmableContainer". Each architecture adds
// its one line below (with a declaration of its parser here, so this file needs no
// architecture headers). An architecture that is not listed is not known to the
// engine: loading it fails with "No config parser registered for architecture: ...".

#include "model/nam/registry.h"

namespace nam
{
namespace detail
{
void register_builtin_parsers (ConfigParserRegistry& registry)
{
    // "Linear"

    // "LSTM"

    // "WaveNet"

    // "ConvNet"

    // "SlimmableContainer"

    (void) registry;
}
} // namespace detail
} // namespace nam
