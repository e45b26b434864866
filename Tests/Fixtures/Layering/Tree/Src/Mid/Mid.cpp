#include "Mid/Mid.h"
#include <vector>
