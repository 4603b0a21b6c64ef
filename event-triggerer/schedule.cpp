#include "event-triggerer/schedule.h"
