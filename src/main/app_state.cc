#include "main/app_state.h"
