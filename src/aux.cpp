#include "aux.h"

namespace AUX {

int planeBoxOverlap(float*, float*, float*) { return 0; }
int triBoxOverlap(float*, float*, float (*)[3]) { return 0; }

}  // namespace AUX
