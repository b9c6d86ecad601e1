#include "LineIndex.h"
