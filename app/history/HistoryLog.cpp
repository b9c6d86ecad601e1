#include "HistoryLog.h"
