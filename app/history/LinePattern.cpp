#include "LinePattern.h"
