// Shared by the text and codec tests.
#pragma once

#include <string>

#include "zyn/core/Base.h"

// The text of the RangeException that f throws, or "<accepted>" when it throws none.
template <class F>
std::string refusal(F&& f) {
  try {
    f();
  } catch (Zyn::RangeException const& e) {
    return e.text();
  }
  return "<accepted>";
}
