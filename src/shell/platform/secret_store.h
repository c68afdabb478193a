// The bearer token as one Secret Service item of the application (the
// desktop keyring), through libsecret's asynchronous calls: a locked keyring
// that asks the person to unlock it never holds up the main thread.
#pragma once

#include "shell/platform/credential_store.h"

#include <memory>
#include <string>

namespace volcet {

// One item of the application: schema `<identifier>.Token`, attribute
// "application" = the identifier; `label` is what keyring tools show.
std::unique_ptr<CredentialStore> make_secret_service_store(const std::string& identifier, const std::string& label);

}  // namespace volcet
