#include "tree_common.h"
