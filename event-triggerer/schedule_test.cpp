#include "event-triggerer/schedule.h"

#include <gtest/gtest.h>
