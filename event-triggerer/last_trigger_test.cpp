#include "event-triggerer/last_trigger.h"

#include <gtest/gtest.h>
