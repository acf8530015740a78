// Reaches sideways into a module of its own level.
#include "messages/catalogue.h"
#include "url/url.h"
