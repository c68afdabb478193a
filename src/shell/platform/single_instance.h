// One running process of the app per desktop session: the first start holds
// a well-known name on the session bus; a later start hands over to it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace volcet {

// The name held by the running process.
class InstanceName {
public:
    virtual ~InstanceName() = default;
    // What a later start asks for: bring the app forward. Runs on the main thread.
    virtual void on_show(std::function<void()> show) = 0;
    // Gives the name up before this process starts its successor, so the
    // new process holds it; returns once the bus has let it go.
    virtual void release() = 0;
    // Holds the name again (the successor did not start).
    virtual void reclaim() = 0;
};

struct InstanceClaim {
    // Set when this process holds the name.
    std::unique_ptr<InstanceName> held;
    // True when another process holds it and this start should end (status 0).
    bool handed_over = false;
};

// The bus name is also the object path (dots as slashes) and the interface
// of the one method, Show. When another process holds the name, it is asked
// to show itself unless `quietly`, and the claim is handed over. The parent
// that started this process as its successor is waited for briefly instead.
// Without a session bus there is nothing to hold: neither field is set.
InstanceClaim claim_instance(const std::string& name, bool quietly);

}  // namespace volcet
