#include "main/widget_window.h"

namespace volcet {

void place(Desktop&) {}

void guardar(Desktop&, bool) {}

}  // namespace volcet
