// Every GUI test may open windows: the X server gets the window manager's atoms before
// any test runs (see support/XServerAtoms.h).

#include "support/XServerAtoms.h"

namespace
{
const bool atomsInterned = (zel::test::internWindowManagerAtoms(), true);
} // namespace
