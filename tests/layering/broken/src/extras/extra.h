// A module nobody placed in the order.
#include "url/url.h"
