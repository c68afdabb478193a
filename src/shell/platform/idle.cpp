#include "shell/platform/idle.h"

#include <cmath>

namespace volcet {

double idle_answer(std::optional<double> reading) {
    if (!reading || !std::isfinite(*reading) || *reading < 0) return 0;
    return *reading;
}

}  // namespace volcet
