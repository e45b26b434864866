#pragma once
#include "Mid/Mid.h"
