#include "Helper.h"
#include "Low/Low.h"
