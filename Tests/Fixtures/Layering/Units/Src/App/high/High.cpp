#include "App/high/High.h"
