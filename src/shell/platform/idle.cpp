#include "shell/platform/idle.h"

#include <algorithm>
#include <cmath>

namespace volcet {

double idle_answer(std::optional<double> reading) {
    if (!reading || !std::isfinite(*reading) || *reading < 0) return 0;
    return *reading;
}

std::optional<double> idle_since_input(const std::vector<IdleStamps>& seats, double timeout_s, double now) {
    std::optional<double> least;
    for (const IdleStamps& seat : seats) {
        // Not idle: input within the time-out, so the person is there. Idle:
        // the last input came the time-out before "idled". The compositor
        // starts its timer when the notification is made, so before the
        // first "resumed" this counts from then: someone already away when
        // the app started is read as away since the start.
        double since = seat.idled ? now - std::max(*seat.idled - timeout_s, seat.created) : 0;
        least = least ? std::min(*least, since) : since;
    }
    return least;
}

}  // namespace volcet
