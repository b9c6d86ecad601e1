#include "LogSource.h"
