#include "core/transfer/TransferWorker.h"
