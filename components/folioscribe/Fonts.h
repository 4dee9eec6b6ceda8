// The fonts every document is set in. Only the font files of the families below are offered
// to pango, so a row looks the same on every machine that has them installed; the
// CJK family takes what DejaVu lacks.
#pragma once

#include <pango/pango.h>

namespace Folioscribe {

inline constexpr char kSansFamilies[] = "DejaVu Sans,WenQuanYi Micro Hei";
inline constexpr char kMonoFamilies[] = "DejaVu Sans Mono,WenQuanYi Micro Hei Mono";

// A pango context at 72 dots per inch (one unit = one PDF point), unhinted metrics. Built on
// first use and kept for the life of the process; callers hold the writer's lock.
PangoContext* SharedPangoContext();

}  // namespace Folioscribe
