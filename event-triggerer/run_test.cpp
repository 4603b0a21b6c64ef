#include "event-triggerer/run.h"

#include <gtest/gtest.h>
