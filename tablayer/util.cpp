// String and path utilities of the table layer.
#include "tablayer/tablayer.h"
