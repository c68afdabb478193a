// The service's bearer token in the desktop's credential store. Calls never
// block the main thread; each answers once, on the main thread.
#pragma once

#include "shell/answer.h"

#include <string>

namespace volcet {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Success with the token text, or null when there is none.
    virtual void read(Reply done) = 0;
    // Replaces the stored token.
    virtual void write(std::string token, Reply done) = 0;
    virtual void remove(Reply done) = 0;
};

}  // namespace volcet
