// Prints whether the running executable's application folder can be replaced
// by this user: the update probe exactly as the app runs it.
#include "main/update_probe.h"

#include <cstdio>

int main() {
    std::puts(volcet::actualizable() ? "true" : "false");
    return 0;
}
