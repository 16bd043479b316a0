#include "core/transfer/JobLists.h"
