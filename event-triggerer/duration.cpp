#include "event-triggerer/duration.h"
