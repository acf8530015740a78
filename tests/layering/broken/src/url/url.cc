// Fine: its own header.
#include "url/host.h"
