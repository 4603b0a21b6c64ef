#include "event-triggerer/key_order.h"

#include <gtest/gtest.h>
