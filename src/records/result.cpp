#include "records/result.h"
