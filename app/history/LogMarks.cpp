#include "LogMarks.h"
