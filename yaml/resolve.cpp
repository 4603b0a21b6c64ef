#include "yaml/resolve.h"
