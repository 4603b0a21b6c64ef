#include "event-triggerer/key_order.h"
