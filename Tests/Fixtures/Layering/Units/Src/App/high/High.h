#pragma once
#include "App/low/Low.h"
#include "Base/Base.h"
