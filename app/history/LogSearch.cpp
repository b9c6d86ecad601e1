#include "LogSearch.h"
