#include "App/low/Low.h"
#include "App/high/Back.h"
