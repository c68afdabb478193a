#include "foco/foco.h"

namespace volcet::foco {

void iniciar(Desktop&) {}

}  // namespace volcet::foco
