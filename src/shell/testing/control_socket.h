// Test host only: a Unix socket through which tests evaluate script in the
// real pages and read window state. Never part of the product executable.
#pragma once

#include <string>

namespace volcet {

class GtkShell;

// Listens on the socket path; one JSON request per line, one answer per line:
//   {"id":1,"window":"panel","script":"return 1 + 1"}   -> {"id":1,"ok":true,"value":2}
//   {"id":2,"window":"widget","info":true}              -> {"id":2,"ok":true,"value":{...}}
void attach_control_socket(GtkShell& shell, const std::string& path);

}  // namespace volcet
