// A toolkit header in a plain module.
#include <string>
#include <glib.h>
#include "url/url.h"
