#include "units/Units.h"

// One text for both directions: the units library names its whole range.
Zyn::String8 U1::rangeText(bool) { return "U1::value < 0 or > 0x1 not allowed"; }
Zyn::String8 U5::rangeText(bool) { return "U5::value < 0 or > 0x1f not allowed"; }
Zyn::String8 U21::rangeText(bool) { return "U21::value < 0 or > 0x001fffff not allowed"; }
