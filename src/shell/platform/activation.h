// Which application the person is using: the desktop's active window and the
// application that owns it.
#pragma once

#include <cstdint>
#include <functional>

namespace volcet {

// The desktop's handle of another application's window (0: none).
using ForeignWindow = std::uint64_t;

struct ActivatedApp {
    bool ours = false;       // a window of this process became active
    ForeignWindow window = 0;  // the active window when it is another application's
    bool owner_changed = true;  // false when the same application only switched windows
};

class Activation {
public:
    virtual ~Activation() = default;
    // Starts watching; the handler runs on the main thread each time the
    // active window changes to one of a known application. Once per process.
    virtual void watch(std::function<void(const ActivatedApp&)> handler) = 0;
    // True when the active window belongs to this process.
    virtual bool ours_active() const = 0;
    // False once the window is gone (its application quit or closed it).
    virtual bool exists(ForeignWindow window) const = 0;
    // Asks the desktop to make the window active again.
    virtual void activate(ForeignWindow window) = 0;
};

}  // namespace volcet
