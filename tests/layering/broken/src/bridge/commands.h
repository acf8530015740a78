// Reaches up into the program assembly.
#include "main/app_state.h"
#include "common/text.h"
