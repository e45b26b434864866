#pragma once
#include "App/high/High.h"
